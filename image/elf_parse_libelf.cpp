// ELF headers read through libelf (elfutils).

#include <gelf.h>
#include <libelf.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "image/elf_layout.h"

namespace fw::image::elf {

namespace {

// Ends the descriptor on each way out of Parse(), early failures included; unique_ptr skips the
// call for a null one.
struct ElfCloser {
  void operator()(Elf* elf) const { elf_end(elf); }
};

std::string LibelfError() {
  // -1 asks for the text of the most recent error, so this must run before another libelf call can
  // replace it.
  const char* text = elf_errmsg(-1);
  return text != nullptr ? text : "unknown libelf error";
}

Parsed Fail(std::string where, std::string what) {
  Parsed parsed;
  parsed.error = ReadError{std::move(where), std::move(what)};
  return parsed;
}

// The layout libelf gives of `elf` (from memory or from a file).
Parsed Parse(const std::unique_ptr<Elf, ElfCloser>& elf) {
  // Both callers pass the descriptor on unchecked, so a failed open arrives here as null. libelf
  // also opens ar archives and plain data, which the kind check turns away.
  if (!elf || elf_kind(elf.get()) != ELF_K_ELF)
    return Fail("", "its ELF header cannot be read: " + LibelfError());
  GElf_Ehdr ehdr;
  if (gelf_getehdr(elf.get(), &ehdr) == nullptr)
    return Fail("", "its ELF header cannot be read: " + LibelfError());

  Parsed parsed;
  // The later of the two ends counts: 2 program headers of 56 bytes from 64 end at 176, 10 section
  // headers of 64 from 4096 end at 4736, so the file needs at least 4736 bytes.
  parsed.layout.headers_end = std::max(TableEnd(ehdr.e_phoff, ehdr.e_phentsize, ehdr.e_phnum),
                                       TableEnd(ehdr.e_shoff, ehdr.e_shentsize, ehdr.e_shnum));
  // The expected size follows the file's class: a program header takes 32 bytes in a 32-bit file
  // and 56 in a 64-bit one. An absent table may give any entry size.
  const auto odd_size = [&](std::uint64_t given, Elf_Type type, std::uint64_t count) {
    return count > 0 && given != gelf_fsize(elf.get(), type, 1, EV_CURRENT);
  };
  // Only noted here, not an error yet: FirmwarePieces() refuses the file on this flag.
  parsed.layout.damaged_header =
      ehdr.e_ident[EI_VERSION] != EV_CURRENT ||
      odd_size(ehdr.e_phentsize, ELF_T_PHDR, ehdr.e_phnum) ||
      odd_size(ehdr.e_shentsize, ELF_T_SHDR, ehdr.e_shnum) ||
      UnusualTables(ehdr.e_phoff, ehdr.e_phnum, ehdr.e_shoff, ehdr.e_shnum, ehdr.e_shstrndx);
  std::size_t phnum = 0;
  if (elf_getphdrnum(elf.get(), &phnum) != 0)
    return Fail("", "its program headers cannot be read: " + LibelfError());
  for (std::size_t i = 0; i < phnum; ++i) {
    GElf_Phdr phdr;
    if (gelf_getphdr(elf.get(), static_cast<int>(i), &phdr) == nullptr)
      return Fail("segment " + std::to_string(i), "cannot be read: " + LibelfError());
    parsed.layout.segments.push_back(Segment{i, phdr.p_type, phdr.p_offset, phdr.p_filesz,
                                             phdr.p_vaddr, phdr.p_paddr, phdr.p_memsz});
  }

  std::size_t shnum = 0;
  if (elf_getshdrnum(elf.get(), &shnum) != 0)
    return Fail("", "its section headers cannot be read: " + LibelfError());
  // Failure is tolerated: without an index, NameOf() gives no names and sections are called by
  // number.
  std::size_t names = 0;
  if (elf_getshdrstrndx(elf.get(), &names) == 0 && names != SHN_UNDEF)
    parsed.layout.names_index = names;
  // Starting from nullptr gives section 1 first, which leaves out the null section as Layout
  // requires.
  for (Elf_Scn* scn = elf_nextscn(elf.get(), nullptr); scn != nullptr;
       scn = elf_nextscn(elf.get(), scn)) {
    GElf_Shdr shdr;
    if (gelf_getshdr(scn, &shdr) == nullptr)
      return Fail("section " + std::to_string(elf_ndxscn(scn)), "cannot be read: " + LibelfError());
    parsed.layout.sections.push_back(Section{elf_ndxscn(scn), shdr.sh_name, shdr.sh_type,
                                             shdr.sh_flags, shdr.sh_offset, shdr.sh_size,
                                             shdr.sh_addr});
  }
  return parsed;
}

}  // namespace

Parsed ParseWithLibelf(std::span<const std::uint8_t> file) {
  // libelf requires this call before it opens any descriptor.
  if (elf_version(EV_CURRENT) == EV_NONE)
    return Fail("", "libelf is too old for this file: " + LibelfError());
  // libelf may convert headers in place; it gets a copy of its own.
  std::vector<char> copy(file.begin(), file.end());
  // The temporary descriptor ends with this statement, before `copy` is freed; the result holds
  // values only, no pointers into it.
  return Parse(std::unique_ptr<Elf, ElfCloser>(elf_memory(copy.data(), copy.size())));
}

Parsed ParseFileWithLibelf(const std::filesystem::path& path) {
  if (elf_version(EV_CURRENT) == EV_NONE)
    return Fail("", "libelf is too old for this file: " + LibelfError());
  // Read, not mapped: libelf reads the headers it is asked for and no more.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return Fail("", std::string("cannot be read: ") + std::strerror(errno));
  // The descriptor is ended at the semicolon, so libelf is done with `fd` before it is closed.
  Parsed parsed = Parse(std::unique_ptr<Elf, ElfCloser>(elf_begin(fd, ELF_C_READ, nullptr)));
  ::close(fd);
  return parsed;
}

}  // namespace fw::image::elf
