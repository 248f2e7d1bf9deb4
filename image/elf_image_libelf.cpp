// ELF files read through libelf (elfutils).

#include <gelf.h>
#include <libelf.h>

#include <memory>
#include <string>
#include <vector>

#include "image/elf_image.h"

namespace fw::image {

namespace {

// Turns an ELF file held in memory into chunks of bytes with load addresses, with libelf decoding
// the headers. ReadElf() gathers the PT_LOAD segments and checks their ranges, then walks the
// sections and places each through the segment that holds it. The first failure ends the read. The
// bytes are cut from the caller's span, not from the copy libelf works on.
struct ElfCloser {
  void operator()(Elf* elf) const { elf_end(elf); }
};

std::string LibelfError() {
  // -1 asks for the most recent libelf error, so this must run before another libelf call replaces
  // it. The fallback matters because a std::string cannot be built from null.
  const char* text = elf_errmsg(-1);
  return text != nullptr ? text : "unknown libelf error";
}

// Starts from a new result, so chunks gathered before the failure are dropped.
ReadResult Fail(std::string where, std::string what) {
  ReadResult result;
  result.error = ReadError{std::move(where), std::move(what)};
  return result;
}

// a + b <= limit, without overflowing.
bool FitsWithin(std::uint64_t a, std::uint64_t b, std::uint64_t limit) {
  // The first test keeps limit - a from wrapping. With a = 10, b = 5 and limit = 12, 5 <= 2 fails.
  return a <= limit && b <= limit - a;
}

struct Segment {
  // Kept because other header types are skipped: after a PT_NOTE at 0, the first entry in the list
  // has index 1.
  std::size_t index;  // as `readelf -l` numbers the program headers
  GElf_Phdr header;
};

}  // namespace

bool ElfSupported() {
  return true;
}

ReadResult ReadElf(std::span<const std::uint8_t> file) {
  // libelf requires this call before it opens anything.
  if (elf_version(EV_CURRENT) == EV_NONE)
    return Fail("", "libelf is too old for this file: " + LibelfError());
  // libelf may convert headers in place; it gets a copy of its own.
  std::vector<char> copy(file.begin(), file.end());
  // The descriptor points into the copy, so it is declared after it and closed before the copy is
  // freed.
  const std::unique_ptr<Elf, ElfCloser> elf(elf_memory(copy.data(), copy.size()));
  // libelf also opens data that is not ELF, so a non-null descriptor is not enough.
  if (!elf || elf_kind(elf.get()) != ELF_K_ELF)
    return Fail("", "not an ELF file libelf can read: " + LibelfError());
  GElf_Ehdr ehdr;
  if (gelf_getehdr(elf.get(), &ehdr) == nullptr)
    return Fail("", "its ELF header cannot be read: " + LibelfError());

  std::size_t phnum = 0;
  if (elf_getphdrnum(elf.get(), &phnum) != 0)
    return Fail("", "its program headers cannot be read: " + LibelfError());
  std::vector<Segment> loads;
  for (std::size_t i = 0; i < phnum; ++i) {
    GElf_Phdr phdr;
    if (gelf_getphdr(elf.get(), static_cast<int>(i), &phdr) == nullptr)
      return Fail("segment " + std::to_string(i), "cannot be read: " + LibelfError());
    if (phdr.p_type != PT_LOAD)
      continue;
    // This check keeps the later p_offset + p_filesz sums from wrapping and the byte copies inside
    // the file.
    if (!FitsWithin(phdr.p_offset, phdr.p_filesz, file.size()))
      return Fail("segment " + std::to_string(i),
                  "its bytes run past the end of the file: cut short?");
    if (!FitsWithin(phdr.p_paddr, phdr.p_filesz, UINT64_MAX))
      return Fail("segment " + std::to_string(i), "runs past the end of the address space");
    loads.push_back(Segment{i, phdr});
  }
  if (loads.empty())
    return Fail("", "no loadable segment (PT_LOAD): is it linked? An object file has none");

  // Does no checking itself; callers must have tested the range against file.size().
  const auto bytes = [&file](std::uint64_t offset, std::uint64_t size) {
    return Bytes(file.begin() + static_cast<std::ptrdiff_t>(offset),
                 file.begin() + static_cast<std::ptrdiff_t>(offset + size));
  };
  ReadResult result;
  std::size_t shnum = 0;
  if (elf_getshdrnum(elf.get(), &shnum) != 0)
    return Fail("", "its section headers cannot be read: " + LibelfError());
  if (shnum == 0) {
    // Without sections there is no telling headers from firmware; a
    // loader would take every segment.
    for (const Segment& segment : loads) {
      if (segment.header.p_filesz > 0)
        result.chunks.push_back(Chunk{segment.header.p_paddr,
                                      bytes(segment.header.p_offset, segment.header.p_filesz),
                                      "segment " + std::to_string(segment.index)});
    }
    if (result.chunks.empty())
      return Fail("", "its loadable segments hold no bytes in the file: nothing to flash");
    return result;
  }

  std::size_t names = 0;
  // Missing names are no error: sections are then called by their number.
  const bool have_names = elf_getshdrstrndx(elf.get(), &names) == 0;
  for (Elf_Scn* scn = elf_nextscn(elf.get(), nullptr); scn != nullptr;
       scn = elf_nextscn(elf.get(), scn)) {
    GElf_Shdr shdr;
    if (gelf_getshdr(scn, &shdr) == nullptr)
      return Fail("section " + std::to_string(elf_ndxscn(scn)), "cannot be read: " + LibelfError());
    // Comes before the range check because a SHT_NOBITS section such as .bss has a size but no
    // bytes in the file.
    if ((shdr.sh_flags & SHF_ALLOC) == 0 || shdr.sh_type == SHT_NOBITS || shdr.sh_size == 0)
      continue;
    const char* raw_name = have_names ? elf_strptr(elf.get(), names, shdr.sh_name) : nullptr;
    const std::string name =
        raw_name != nullptr ? raw_name : "section " + std::to_string(elf_ndxscn(scn));
    if (!FitsWithin(shdr.sh_offset, shdr.sh_size, file.size()))
      return Fail(name, "its bytes run past the end of the file: cut short?");
    const Segment* holder = nullptr;
    for (const Segment& segment : loads) {
      const GElf_Phdr& p = segment.header;
      // The section must lie inside the segment both in the file and in virtual memory. The first
      // match in program header order wins.
      if (shdr.sh_offset >= p.p_offset &&
          shdr.sh_offset + shdr.sh_size <= p.p_offset + p.p_filesz && shdr.sh_addr >= p.p_vaddr &&
          FitsWithin(shdr.sh_addr - p.p_vaddr, shdr.sh_size, p.p_memsz)) {
        holder = &segment;
        break;
      }
    }
    if (holder != nullptr) {
      // For a segment at file offset 0x1000 and physical address 0x8000, a section at offset
      // 0x1200 lands at 0x8200.
      result.chunks.push_back(
          Chunk{holder->header.p_paddr + (shdr.sh_offset - holder->header.p_offset),
                bytes(shdr.sh_offset, shdr.sh_size),
                "segment " + std::to_string(holder->index) + " (" + name + ")"});
    } else {
      // objcopy places a section outside every segment at its own address.
      if (!FitsWithin(shdr.sh_addr, shdr.sh_size, UINT64_MAX))
        return Fail(name, "runs past the end of the address space");
      result.chunks.push_back(
          Chunk{shdr.sh_addr, bytes(shdr.sh_offset, shdr.sh_size), name + " (in no segment)"});
    }
  }
  if (result.chunks.empty())
    return Fail("",
                "no loadable segment holds an allocated section with contents: nothing to "
                "flash");
  return result;
}

}  // namespace fw::image
