#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "image/elf_layout.h"
#include "image/image_chunks.h"

namespace fw::image {

// The firmware of an ELF file (32- or 64-bit, either byte order): what
// `objcopy -O binary` writes of it. That is each section that is allocated
// and has contents in the file (not SHT_NOBITS), at its load address: the
// physical address of the PT_LOAD segment that holds it plus the section's
// offset within that segment (the virtual address where every program
// header's physical address is 0, as objcopy has it). A segment that holds
// no such section, such as the ELF headers a linker maps when its script
// has no PHDRS, gives nothing. A file without section headers gives its
// PT_LOAD segments' file bytes whole. Each chunk is one section, named by its segment and
// section; a file without a loadable segment is an error.
ReadResult ReadElf(std::span<const std::uint8_t> file);

// The same for the file at `path`, `size` bytes long, without its bytes:
// where each piece lies in the file (`read` gives its bytes as needed).
elf::Pieces ReadElfPieces(const std::filesystem::path& path, std::uint64_t size,
                          const elf::ReadBytes& read);

}  // namespace fw::image
