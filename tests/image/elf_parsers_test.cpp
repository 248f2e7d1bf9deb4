// The linked test firmware, its object file and damaged copies of them,
// read with libelf and with ELFIO (the Windows build's parser).

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "tests/image/elf_parsers.h"

namespace fw::image {
namespace {

Bytes ReadFile(const std::string& name) {
  std::ifstream in(std::string(FWTEST_FIRMWARE_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class ElfParsers : public ::testing::TestWithParam<const char*> {};

TEST_P(ElfParsers, AgreeOnTheFileAndOnEveryCutAndDamagedCopy) {
  const Bytes file = ReadFile(GetParam());
  ExpectParsersAgree(file, "the whole file");
  // Cut anywhere in the headers, then at every 64th byte.
  for (std::size_t size = 0; size < file.size(); size += size < 256 ? 1 : 64)
    ExpectParsersAgree(std::span(file).first(size), "cut to " + std::to_string(size) + " bytes");
  // Each byte of the ELF and program headers changed.
  for (std::size_t at = 0; at < std::min<std::size_t>(file.size(), 0x100); ++at) {
    for (const std::uint8_t value : {0x00, 0xFF, 0x7F}) {
      Bytes damaged = file;
      damaged[at] = value;
      ExpectParsersAgree(damaged,
                         "byte " + std::to_string(at) + " set to " + std::to_string(value));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, ElfParsers,
                         ::testing::Values("firmware.elf", "firmware32.elf", "firmware.o"));

}  // namespace
}  // namespace fw::image
