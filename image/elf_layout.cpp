#include "image/elf_layout.h"

#include <algorithm>
#include <limits>

namespace fw::image::elf {

namespace {

constexpr std::uint64_t kNoEnd = std::numeric_limits<std::uint64_t>::max();

Pieces Fail(std::string where, std::string what) {
  Pieces result;
  result.error = ReadError{std::move(where), std::move(what)};
  return result;
}

// a + b <= limit, without overflowing.
bool FitsWithin(std::uint64_t a, std::uint64_t b, std::uint64_t limit) {
  return a <= limit && b <= limit - a;
}

// `size` bytes from `start` stay within the 64-bit address space: the last
// of them may be its last address.
bool InAddressSpace(std::uint64_t start, std::uint64_t size) {
  return size == 0 || size - 1 <= kNoEnd - start;
}

// A section's name, read from the file's string table here rather than by
// either parser, so that both give one name; empty where there is none.
std::string NameOf(const Layout& layout, const Section& section, std::uint64_t file_size,
                   const ReadBytes& read) {
  // Longer names are cut there (characters).
  constexpr std::size_t kLongestName = 256;
  if (!layout.names_index)
    return {};
  const auto table = std::find_if(layout.sections.begin(), layout.sections.end(),
                                  [&](const Section& s) { return s.index == *layout.names_index; });
  if (table == layout.sections.end() || table->type == kNoBits ||
      !FitsWithin(table->offset, table->size, file_size) || section.name_offset >= table->size)
    return {};
  std::string name(static_cast<std::size_t>(
                       std::min<std::uint64_t>(kLongestName, table->size - section.name_offset)),
                   '\0');
  if (!read(table->offset + section.name_offset, name.size(),
            reinterpret_cast<std::uint8_t*>(name.data())))
    return {};
  const std::size_t end = name.find('\0');
  if (end == std::string::npos)
    return {};  // not terminated inside its table, or too long to show
  name.resize(end);
  return name;
}

}  // namespace

std::uint64_t TableEnd(std::uint64_t offset, std::uint64_t size, std::uint64_t count) {
  if (count == 0)
    return 0;
  if (size != 0 && count > kNoEnd / size)
    return kNoEnd;
  return FitsWithin(offset, size * count, kNoEnd) ? offset + size * count : kNoEnd;
}

bool UnusualTables(std::uint64_t phoff, std::uint64_t phnum, std::uint64_t shoff,
                   std::uint64_t shnum, std::uint64_t shstrndx) {
  constexpr std::uint64_t kExtended = 0xFFFF;  // PN_XNUM, SHN_XINDEX
  return (phnum > 0 && phoff == 0) || phnum == kExtended || (shnum == 0 && shoff != 0) ||
         shstrndx == kExtended;
}

Pieces FirmwarePieces(const Parsed& parsed, std::uint64_t file_size, const ReadBytes& read) {
  if (parsed.error)
    return Fail(parsed.error->where, parsed.error->what);
  const Layout& layout = parsed.layout;
  if (layout.damaged_header)
    return Fail("",
                "its ELF header gives another version or table entry size than ELF has, "
                "or header tables no linker writes for firmware: damaged?");
  // Read on, a cut section table would hide which segments hold firmware.
  if (layout.headers_end > file_size)
    return Fail("", "its program or section headers run past the end of the file: cut short?");
  // A linker that writes no physical addresses leaves them all 0; objcopy
  // then takes the virtual ones, and so does this.
  const bool virtual_only =
      !layout.segments.empty() && std::all_of(layout.segments.begin(), layout.segments.end(),
                                              [](const Segment& s) { return s.paddr == 0; });
  const auto load_address = [virtual_only](const Segment& s) {
    return virtual_only ? s.vaddr : s.paddr;
  };
  // An interpreter is what an operating system's loader runs first: such a
  // file is a program for that system, not firmware for a boot loader.
  for (const Segment& segment : layout.segments) {
    if (segment.type != kInterp)
      continue;
    std::string interpreter;
    if (FitsWithin(segment.offset, segment.file_size, file_size)) {
      interpreter.assign(static_cast<std::size_t>(std::min<std::uint64_t>(segment.file_size, 200)),
                         '\0');
      if (!read(segment.offset, interpreter.size(),
                reinterpret_cast<std::uint8_t*>(interpreter.data())))
        interpreter.clear();
      interpreter.resize(std::min(interpreter.size(), interpreter.find('\0')));
      for (char& c : interpreter) {
        if (c < 0x20 || c > 0x7E)
          c = '?';
      }
    }
    return Fail("segment " + std::to_string(segment.index),
                "a program for an operating system, not firmware: it names an interpreter "
                "(PT_INTERP" +
                    (interpreter.empty() ? std::string(")") : ", " + interpreter + ")") +
                    " for the system's loader");
  }
  std::vector<const Segment*> loads;
  for (const Segment& segment : layout.segments) {
    if (segment.type != kLoad)
      continue;
    const std::string where = "segment " + std::to_string(segment.index);
    if (!FitsWithin(segment.offset, segment.file_size, file_size))
      return Fail(where, "its bytes run past the end of the file: cut short?");
    if (!InAddressSpace(load_address(segment), segment.file_size))
      return Fail(where, "runs past the end of the address space");
    loads.push_back(&segment);
  }
  if (loads.empty())
    return Fail("", "no loadable segment (PT_LOAD): is it linked? An object file has none");

  Pieces result;
  if (layout.sections.empty()) {
    // Without sections there is no telling headers from firmware; a
    // loader would take every segment.
    for (const Segment* segment : loads) {
      if (segment->file_size > 0)
        result.pieces.push_back(Piece{load_address(*segment), segment->offset, segment->file_size,
                                      "segment " + std::to_string(segment->index)});
    }
    if (result.pieces.empty())
      return Fail("", "its loadable segments hold no bytes in the file: nothing to flash");
    return result;
  }

  for (const Section& section : layout.sections) {
    if ((section.flags & kAlloc) == 0 || section.type == kNoBits || section.size == 0)
      continue;
    const std::string given = NameOf(layout, section, file_size, read);
    const std::string name = given.empty() ? "section " + std::to_string(section.index) : given;
    if (!FitsWithin(section.offset, section.size, file_size))
      return Fail(name, "its bytes run past the end of the file: cut short?");
    const auto holds = [&section](const Segment* s) {
      return section.offset >= s->offset && section.offset - s->offset <= s->file_size &&
             section.size <= s->file_size - (section.offset - s->offset) &&
             section.addr >= s->vaddr &&
             FitsWithin(section.addr - s->vaddr, section.size, s->memory_size);
    };
    const auto holder = std::find_if(loads.begin(), loads.end(), holds);
    if (holder != loads.end()) {
      const Segment& segment = **holder;
      result.pieces.push_back(
          Piece{load_address(segment) + (section.offset - segment.offset), section.offset,
                section.size, "segment " + std::to_string(segment.index) + " (" + name + ")"});
    } else {
      // objcopy places a section outside every segment at its own address.
      if (!InAddressSpace(section.addr, section.size))
        return Fail(name, "runs past the end of the address space");
      result.pieces.push_back(
          Piece{section.addr, section.offset, section.size, name + " (in no segment)"});
    }
  }
  if (result.pieces.empty())
    return Fail("",
                "no loadable segment holds an allocated section with contents: nothing to "
                "flash");
  return result;
}

ReadResult Chunks(const Parsed& parsed, std::span<const std::uint8_t> file) {
  const Pieces pieces = FirmwarePieces(
      parsed, file.size(), [file](std::uint64_t offset, std::size_t size, std::uint8_t* out) {
        if (offset > file.size() || size > file.size() - offset)
          return false;
        std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(offset), size, out);
        return true;
      });
  ReadResult result;
  result.error = pieces.error;
  if (result.error)
    return result;
  for (const Piece& piece : pieces.pieces)
    result.chunks.push_back(
        Chunk{piece.address,
              Bytes(file.begin() + static_cast<std::ptrdiff_t>(piece.offset),
                    file.begin() + static_cast<std::ptrdiff_t>(piece.offset + piece.size)),
              piece.origin});
  return result;
}

}  // namespace fw::image::elf
