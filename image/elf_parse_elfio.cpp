// ELF headers read through ELFIO, a library of C++ headers: it builds
// wherever the project does, Windows included.

#include <elfio/elfio.hpp>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "image/elf_layout.h"

namespace fw::image::elf {

namespace {

Parsed Fail(std::string what) {
  Parsed parsed;
  parsed.error = ReadError{"", std::move(what)};
  return parsed;
}

// The ELF header's own fields, read here: ELFIO lists no section when their
// entry size is wrong, and gives nothing when it cannot read the tables.
struct Header {
  bool wide = false;
  std::uint64_t headers_end = 0;
  std::uint64_t phoff = 0, shoff = 0;
  std::uint64_t phentsize = 0, phnum = 0, shentsize = 0, shnum = 0, shstrndx = 0;
};

Parsed Parse(std::istream& stream, std::span<const std::uint8_t> file, std::uint64_t size);

std::optional<Header> ReadHeader(std::span<const std::uint8_t> file) {
  if (file.size() < 6)
    return std::nullopt;
  Header h;
  h.wide = file[ELFIO::EI_CLASS] == ELFIO::ELFCLASS64;
  if (file.size() < (h.wide ? 64u : 52u))
    return std::nullopt;
  const bool big = file[ELFIO::EI_DATA] == ELFIO::ELFDATA2MSB;
  const auto field = [&](std::size_t at, std::size_t size) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i)
      value |= std::uint64_t{file[at + i]} << (8 * (big ? size - 1 - i : i));
    return value;
  };
  h.phoff = h.wide ? field(32, 8) : field(28, 4);
  h.shoff = h.wide ? field(40, 8) : field(32, 4);
  h.phentsize = field(h.wide ? 54 : 42, 2);
  h.phnum = field(h.wide ? 56 : 44, 2);
  h.shentsize = field(h.wide ? 58 : 46, 2);
  h.shnum = field(h.wide ? 60 : 48, 2);
  h.shstrndx = field(h.wide ? 62 : 50, 2);
  h.headers_end = std::max(TableEnd(h.phoff, h.phentsize, h.phnum),
                           TableEnd(h.shoff, h.shentsize, h.shnum));
  return h;
}

}  // namespace

Parsed ParseWithElfio(std::span<const std::uint8_t> file) {
  std::istringstream stream(std::string(file.begin(), file.end()), std::ios::binary);
  return Parse(stream, file.first(std::min<std::size_t>(file.size(), 64)), file.size());
}

Parsed ParseFileWithElfio(const std::filesystem::path& path) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream)
    return Fail("cannot be read");
  std::uint8_t head[64] = {};
  stream.read(reinterpret_cast<char*>(head), sizeof head);
  const std::size_t got = static_cast<std::size_t>(stream.gcount());
  std::error_code ec;
  const std::uint64_t size = std::filesystem::file_size(path, ec);
  stream.clear();
  stream.seekg(0);
  return Parse(stream, std::span<const std::uint8_t>(head, got), ec ? got : size);
}

namespace {

// The layout ELFIO gives of `stream`, whose first bytes are `head` and
// which is `size` bytes long.
Parsed Parse(std::istream& stream, std::span<const std::uint8_t> file, std::uint64_t size) {
  const std::optional<Header> header = ReadHeader(file);
  // ELFIO seeks to a table's entries in signed arithmetic, which a huge
  // offset overflows: a table that runs past the end is refused before
  // ELFIO reads it, as the layout's rule would refuse it afterwards.
  if (header && header->headers_end > size)
    return Fail("its program or section headers run past the end of the file: cut short?");
  ELFIO::elfio reader;
  // Lazily: only the headers are read here; the bytes are taken from the
  // file by the offsets they give. ELFIO reads past the end of the file
  // without saying so, and goes on.
  if (!reader.load(stream, true) || stream.fail())
    return Fail("its ELF header or program headers cannot be read: damaged?");
  if (!header)
    return Fail("its ELF header cannot be read: cut short?");
  Parsed parsed;
  parsed.layout.headers_end = header->headers_end;
  const auto odd_size = [](std::uint64_t given, std::uint64_t expected, std::uint64_t count) {
    return count > 0 && given != expected;
  };
  parsed.layout.damaged_header =
      file[ELFIO::EI_VERSION] != ELFIO::EV_CURRENT ||
      odd_size(header->phentsize,
               header->wide ? sizeof(ELFIO::Elf64_Phdr) : sizeof(ELFIO::Elf32_Phdr),
               header->phnum) ||
      odd_size(header->shentsize,
               header->wide ? sizeof(ELFIO::Elf64_Shdr) : sizeof(ELFIO::Elf32_Shdr),
               header->shnum) ||
      UnusualTables(header->phoff, header->phnum, header->shoff, header->shnum, header->shstrndx);
  for (const auto& segment : reader.segments)
    parsed.layout.segments.push_back(
        Segment{segment->get_index(), segment->get_type(), segment->get_offset(),
                segment->get_file_size(), segment->get_virtual_address(),
                segment->get_physical_address(), segment->get_memory_size()});
  for (const auto& section : reader.sections) {
    if (section->get_index() == 0)
      continue;  // the null section, which libelf does not list either
    parsed.layout.sections.push_back(Section{
        section->get_index(), section->get_name_string_offset(), section->get_type(),
        section->get_flags(), section->get_offset(), section->get_size(), section->get_address()});
  }
  if (const ELFIO::Elf_Half names = reader.get_section_name_str_index(); names != ELFIO::SHN_UNDEF)
    parsed.layout.names_index = names;
  return parsed;
}

}  // namespace

}  // namespace fw::image::elf
