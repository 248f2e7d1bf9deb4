/*
 * Runs the same bytes through both ELF parsers and the shared chunk step, then fails the calling
 * test wherever the two results differ.
 */
#pragma once

// libelf and ELFIO must read every ELF file alike: the same chunks from a
// file they take, and the same files refused.

#include <gtest/gtest.h>

#include <string>

#include "image/elf_layout.h"

namespace fw::image {

// Turns a result into one line for the failure message, either the refusal or the list of chunks.
inline std::string Described(const ReadResult& read) {
  if (read.error)
    return "refused (" + read.error->where + ": " + read.error->what + ")";
  std::string text;
  for (const Chunk& chunk : read.chunks)
    text += chunk.origin + " at " + AddressText(chunk.address) + ", " +
            std::to_string(chunk.data.size()) + " bytes; ";
  return text;
}

inline void ExpectParsersAgree(std::span<const std::uint8_t> file, const std::string& what) {
  const ReadResult libelf = elf::Chunks(elf::ParseWithLibelf(file), file);
  const ReadResult elfio = elf::Chunks(elf::ParseWithElfio(file), file);
  // Only whether each parser refused is compared, not the wording of its error. The chunk counts
  // must match before the loop, which indexes both lists.
  ASSERT_EQ(libelf.error.has_value(), elfio.error.has_value())
      << what << "\n  libelf: " << Described(libelf) << "\n  ELFIO:  " << Described(elfio);
  ASSERT_EQ(libelf.chunks.size(), elfio.chunks.size()) << what;
  for (std::size_t i = 0; i < libelf.chunks.size(); ++i) {
    EXPECT_EQ(libelf.chunks[i].address, elfio.chunks[i].address) << what << ", chunk " << i;
    EXPECT_EQ(libelf.chunks[i].origin, elfio.chunks[i].origin) << what << ", chunk " << i;
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both byte arrays.
    EXPECT_TRUE(libelf.chunks[i].data == elfio.chunks[i].data) << what << ", chunk " << i;
  }
}

}  // namespace fw::image
