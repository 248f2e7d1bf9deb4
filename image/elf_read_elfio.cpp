// This build reads ELF files with ELFIO: where the system has no libelf,
// as on Windows.

#include "image/elf_image.h"
#include "image/elf_layout.h"

namespace fw::image {

ReadResult ReadElf(std::span<const std::uint8_t> file) {
  return elf::Chunks(elf::ParseWithElfio(file), file);
}

elf::Pieces ReadElfPieces(const std::filesystem::path& path, std::uint64_t size,
                          const elf::ReadBytes& read) {
  return elf::FirmwarePieces(elf::ParseFileWithElfio(path), size, read);
}

}  // namespace fw::image
