#pragma once

// An ELF file's program and section headers, as a parser gives them, and
// the one rule that turns them into firmware. Two parsers fill the layout:
// libelf where the system has it, ELFIO (headers only) everywhere else; the
// tests and a fuzz target hold the two to the same answers.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "image/image_chunks.h"

namespace fw::image::elf {

inline constexpr std::uint32_t kLoad = 1;     // PT_LOAD
inline constexpr std::uint32_t kInterp = 3;   // PT_INTERP
inline constexpr std::uint32_t kNoBits = 8;   // SHT_NOBITS
inline constexpr std::uint64_t kAlloc = 0x2;  // SHF_ALLOC

struct Segment {
  std::size_t index = 0;  // as `readelf -l` numbers the program headers
  std::uint32_t type = 0;
  std::uint64_t offset = 0;
  std::uint64_t file_size = 0;
  std::uint64_t vaddr = 0;
  std::uint64_t paddr = 0;
  std::uint64_t memory_size = 0;
};

struct Section {
  std::size_t index = 0;
  std::uint64_t name_offset = 0;  // into the section names' string table
  std::uint32_t type = 0;
  std::uint64_t flags = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t addr = 0;
};

// Every program header and every section header but the null one (0).
struct Layout {
  std::vector<Segment> segments;
  std::vector<Section> sections;
  // The section that holds the sections' names (e_shstrndx), if any.
  std::optional<std::size_t> names_index;
  // Where the program and section header tables end, as the ELF header
  // gives them: a file shorter than that was cut short.
  std::uint64_t headers_end = 0;
  // An ELF version other than 1, header table entries of another size
  // than their class has, or tables no linker writes (UnusualTables()): the
  // tables cannot be read as the file means them.
  bool damaged_header = false;
};

// The end of a table of `count` entries of `size` bytes from `offset`;
// the largest value where it does not fit 64 bits.
std::uint64_t TableEnd(std::uint64_t offset, std::uint64_t size, std::uint64_t count);

// Header tables that no linker writes for firmware, and that libelf and
// ELFIO read apart: a program header table at offset 0, over the ELF header
// itself, and counts kept outside the header (extended numbering: e_phnum
// 0xFFFF, e_shnum 0 beside a section table, e_shstrndx 0xFFFF), which only
// files of more than 65,279 sections need.
bool UnusualTables(std::uint64_t phoff, std::uint64_t phnum, std::uint64_t shoff,
                   std::uint64_t shnum, std::uint64_t shstrndx);

struct Parsed {
  Layout layout;
  std::optional<ReadError> error;  // the file is not an ELF file the parser can read
};

Parsed ParseWithLibelf(std::span<const std::uint8_t> file);
Parsed ParseWithElfio(std::span<const std::uint8_t> file);
// The same from the file at `path`, reading only its headers (libelf with
// the file itself, ELFIO lazily): a file of any size costs its headers.
Parsed ParseFileWithLibelf(const std::filesystem::path& path);
Parsed ParseFileWithElfio(const std::filesystem::path& path);

// Gives `size` bytes of the file from `offset` in `out`; false when it
// cannot.
using ReadBytes = std::function<bool(std::uint64_t offset, std::size_t size, std::uint8_t* out)>;

// Firmware as where it lies in the file: `size` bytes from `offset`, for
// `address`.
struct Piece {
  std::uint64_t address = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::string origin;
};
struct Pieces {
  std::vector<Piece> pieces;
  std::optional<ReadError> error;
};

// Where what `objcopy -O binary` writes of the file lies (see ReadElf()),
// without its bytes: `read` is asked only for the names of sections and an
// interpreter's path.
Pieces FirmwarePieces(const Parsed& parsed, std::uint64_t file_size, const ReadBytes& read);

// What `objcopy -O binary` writes of the file (see ReadElf()).
ReadResult Chunks(const Parsed& parsed, std::span<const std::uint8_t> file);

}  // namespace fw::image::elf
