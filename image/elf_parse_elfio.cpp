// ELF headers read through ELFIO, a library of C++ headers: it builds
// wherever the project does, Windows included.

#include <elfio/elfio.hpp>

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
  for (const auto& segment : reader.segments)
    parsed.layout.segments.push_back(Segment{segment->get_index(), segment->get_type(),
                                             segment->get_offset(), segment->get_file_size(),
                                             segment->get_virtual_address(),
                                             segment->get_physical_address(),
                                             segment->get_memory_size()});
  for (const auto& section : reader.sections) {
    if (section->get_index() == 0)
      continue;  // the null section, which libelf does not list either
    parsed.layout.sections.push_back(Section{section->get_index(), section->get_name(),
                                             section->get_type(), section->get_flags(),
                                             section->get_offset(), section->get_size(),
                                             section->get_address()});
  }
  return parsed;
}

}  // namespace fw::image::elf
