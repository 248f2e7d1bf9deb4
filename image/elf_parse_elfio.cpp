// ELF headers read through ELFIO, a library of C++ headers: it builds
// wherever the project does, Windows included.

#include <elfio/elfio.hpp>

#include <algorithm>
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

}  // namespace

Parsed ParseWithElfio(std::span<const std::uint8_t> file) {
  std::istringstream stream(std::string(file.begin(), file.end()), std::ios::binary);
  ELFIO::elfio reader;
  // Lazily: only the headers are read here; the bytes are taken from the
  // file by the offsets they give.
  if (!reader.load(stream, true))
    return Fail("its ELF header or program headers cannot be read: cut short or damaged?");
  // ELFIO reads past the end of the file without saying so, and goes on.
  if (stream.fail())
    return Fail("its headers run past the end of the file: cut short?");
  Parsed parsed;
  parsed.layout.headers_end =
      std::max(TableEnd(reader.get_segments_offset(), reader.get_segment_entry_size(),
                        reader.segments.size()),
               TableEnd(reader.get_sections_offset(), reader.get_section_entry_size(),
                        reader.sections.size()));
  const bool wide = reader.get_class() == ELFIO::ELFCLASS64;
  // The section count as the header gives it: ELFIO lists no sections
  // when their entry size is wrong.
  const auto half = [&file](std::size_t at) {
    return file[ELFIO::EI_DATA] == ELFIO::ELFDATA2MSB ? (file[at] << 8) | file[at + 1]
                                                      : file[at] | (file[at + 1] << 8);
  };
  const std::uint64_t declared_sections = static_cast<std::uint64_t>(half(wide ? 60 : 48));
  const auto odd_size = [](std::uint64_t given, std::uint64_t expected, std::uint64_t count) {
    return count > 0 && given != expected;
  };
  parsed.layout.damaged_header =
      file[ELFIO::EI_VERSION] != ELFIO::EV_CURRENT ||
      odd_size(reader.get_segment_entry_size(),
               wide ? sizeof(ELFIO::Elf64_Phdr) : sizeof(ELFIO::Elf32_Phdr),
               reader.segments.size()) ||
      odd_size(reader.get_section_entry_size(),
               wide ? sizeof(ELFIO::Elf64_Shdr) : sizeof(ELFIO::Elf32_Shdr), declared_sections);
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

}  // namespace fw::image::elf
