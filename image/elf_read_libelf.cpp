// This build reads ELF files with libelf.

#include "image/elf_image.h"
#include "image/elf_layout.h"

namespace fw::image {

ReadResult ReadElf(std::span<const std::uint8_t> file) {
  return elf::Chunks(elf::ParseWithLibelf(file), file);
}

elf::Pieces ReadElfPieces(const std::filesystem::path& path, std::uint64_t size,
                          const elf::ReadBytes& read) {
  return elf::FirmwarePieces(elf::ParseFileWithLibelf(path), size, read);
}

}  // namespace fw::image
