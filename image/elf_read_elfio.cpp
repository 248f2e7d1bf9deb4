// This build reads ELF files with ELFIO: where the system has no libelf,
// as on Windows.

#include "image/elf_image.h"
#include "image/elf_layout.h"

namespace fw::image {

ReadResult ReadElf(std::span<const std::uint8_t> file) {
  return elf::Chunks(elf::ParseWithElfio(file), file);
}

}  // namespace fw::image
