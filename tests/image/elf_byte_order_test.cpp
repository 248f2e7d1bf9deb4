// Big- and little-endian ELF files of both classes, written here with
// libelf's writer (the host's linker makes only its own kind), read back
// by the reader and by objcopy -O binary: the two must place the same bytes,
// and libelf and ELFIO must read them alike.

#include <fcntl.h>
#include <gelf.h>
#include <gtest/gtest.h>
#include <libelf.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/elf_image.h"
#include "image/placement.h"
#include "tests/image/elf_parsers.h"

namespace fw::image {
namespace {

// Place is given kText as its base, so .text's 700 bytes take image offsets 0 to 699 and cross the
// first sent offset, 512. The 40 bytes of .data start at offset 0x600 (1536), well below the end.
constexpr SentWindow kWindow{512, 55808};
constexpr std::uint64_t kFlash = 0x08000000;
constexpr std::uint64_t kText = 0x08000200;
constexpr std::uint64_t kDataLoad = 0x08000800;  // where .data is stored; it runs at kRam
constexpr std::uint64_t kRam = 0x20000000;

struct Section {
  const char* name;
  std::uint32_t type;
  std::uint64_t flags;
  std::uint64_t address;
  Bytes bytes;  // for SHT_NOBITS only its size counts
  // WriteElf fills this in as it lays out the file. The program headers then take their file
  // offsets from it, so segments and sections point at the same bytes.
  std::uint64_t offset = 0;
};

// Setting the lowest bit keeps each byte nonzero, so a byte that was never placed can't pass for
// the zero fill around it. With seed 7 the pattern starts 11, 19, 25.
Bytes Pattern(std::size_t size, unsigned seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * seed + 11) | 1);
  return bytes;
}

// An executable with three loadable segments: the ELF and program headers
// alone (as a linker without PHDRS maps them), .text, and .data loaded
// from flash with .bss after it. With `zero_paddr` every physical address
// is 0, as some linkers leave them, and .data runs where it is stored.
void WriteElf(const std::string& path, int elf_class, int byte_order, bool zero_paddr) {
  // Once the physical addresses are all 0, the virtual address is the only one left that can say
  // where .data is stored. It must then be kDataLoad, or .data would land in RAM, outside the
  // window.
  const std::uint64_t data_runs = zero_paddr ? kDataLoad : kRam;
  // libelf refuses its other calls until the version has been agreed here. The ASSERT macros
  // return from the function on failure, which is why it returns void.
  ASSERT_NE(elf_version(EV_CURRENT), EV_NONE);
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  Elf* elf = elf_begin(fd, ELF_C_WRITE, nullptr);
  ASSERT_NE(elf, nullptr) << elf_errmsg(-1);
  ASSERT_NE(gelf_newehdr(elf, elf_class), nullptr) << elf_errmsg(-1);
  ASSERT_NE(gelf_newphdr(elf, 3), nullptr) << elf_errmsg(-1);
  // For ELF32 this is 52 + 3 * 32 = 148 bytes and for ELF64 64 + 3 * 56 = 232. Both stay below
  // 0x100, where the first section's bytes begin.
  const std::uint64_t header_bytes =
      gelf_fsize(elf, ELF_T_EHDR, 1, EV_CURRENT) + 3 * gelf_fsize(elf, ELF_T_PHDR, 1, EV_CURRENT);

  // The order matters: the segments below pick .text, .data and .bss by index 0, 1 and 2, and .bss
  // must follow .data directly in memory. The .comment section has no SHF_ALLOC flag and lies in
  // no segment, so its bytes must not show up in the image.
  std::vector<Section> sections{
      {".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, kText, Pattern(700, 7)},
      {".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, data_runs, Pattern(40, 13)},
      {".bss", SHT_NOBITS, SHF_ALLOC | SHF_WRITE, data_runs + 40, Bytes(64)},
      {".comment", SHT_PROGBITS, 0, 0, Pattern(20, 3)},
  };
  // An ELF string table starts with a NUL so that offset 0 means the empty name. The names that
  // follow begin at 1, 7, 13 and 18, and .shstrtab at 27.
  std::string names(1, '\0');
  std::vector<std::size_t> name_at;
  for (const Section& s : sections) {
    name_at.push_back(names.size());
    names += s.name;
    names += '\0';
  }
  const std::size_t shstrtab_name = names.size();
  names += ".shstrtab";
  names += '\0';

  std::uint64_t offset = 0x100;  // past the headers
  for (std::size_t i = 0; i < sections.size(); ++i) {
    Section& s = sections[i];
    s.offset = offset;
    Elf_Scn* scn = elf_newscn(elf);
    ASSERT_NE(scn, nullptr) << elf_errmsg(-1);
    Elf_Data* data = elf_newdata(scn);
    // libelf keeps this pointer and reads the bytes only in elf_update, so neither the sections
    // vector nor its byte buffers may be resized before then. The same holds for the names string
    // below.
    data->d_buf = s.bytes.data();
    data->d_size = s.bytes.size();
    data->d_type = ELF_T_BYTE;
    data->d_align = 1;
    GElf_Shdr shdr;
    gelf_getshdr(scn, &shdr);
    shdr.sh_name = name_at[i];
    shdr.sh_type = s.type;
    shdr.sh_flags = s.flags;
    shdr.sh_addr = s.address;
    shdr.sh_offset = offset;
    shdr.sh_size = s.bytes.size();
    shdr.sh_addralign = 1;
    ASSERT_TRUE(gelf_update_shdr(scn, &shdr)) << elf_errmsg(-1);
    // A SHT_NOBITS section takes no room in the file. Here .text is at 256, .data at 956, and .bss
    // and .comment both at 996.
    if (s.type != SHT_NOBITS)
      offset += s.bytes.size();
  }
  Elf_Scn* strings = elf_newscn(elf);
  Elf_Data* strings_data = elf_newdata(strings);
  strings_data->d_buf = names.data();
  strings_data->d_size = names.size();
  strings_data->d_type = ELF_T_BYTE;
  strings_data->d_align = 1;
  GElf_Shdr strings_header;
  gelf_getshdr(strings, &strings_header);
  strings_header.sh_name = shstrtab_name;
  strings_header.sh_type = SHT_STRTAB;
  strings_header.sh_offset = offset;
  strings_header.sh_size = names.size();
  strings_header.sh_addralign = 1;
  ASSERT_TRUE(gelf_update_shdr(strings, &strings_header)) << elf_errmsg(-1);
  offset += names.size();

  GElf_Ehdr ehdr;
  gelf_getehdr(elf, &ehdr);
  // libelf encodes the headers in this byte order when elf_update writes them, so the host's own
  // order doesn't matter. The section contents are ELF_T_BYTE and are written unchanged.
  ehdr.e_ident[EI_DATA] = static_cast<unsigned char>(byte_order);
  ehdr.e_type = ET_EXEC;
  ehdr.e_machine = EM_NONE;
  ehdr.e_version = EV_CURRENT;
  ehdr.e_entry = kText;
  ehdr.e_phoff = gelf_fsize(elf, ELF_T_EHDR, 1, EV_CURRENT);
  // Rounded up to a multiple of 8, the alignment of ELF64 section headers. The names end at 1016 +
  // 37 = 1053, so the table goes to 1056.
  ehdr.e_shoff = (offset + 7) & ~std::uint64_t{7};
  ehdr.e_shstrndx = elf_ndxscn(strings);
  ASSERT_TRUE(gelf_update_ehdr(elf, &ehdr)) << elf_errmsg(-1);

  const Section& text = sections[0];
  const Section& data = sections[1];
  const auto physical = [zero_paddr](std::uint64_t address) { return zero_paddr ? 0 : address; };
  // The fields run type, flags, offset, virtual address, physical address, file size, memory size,
  // alignment. The first segment holds no section and lies below the flash, so a reader that
  // placed it would go wrong. The third has 40 bytes in the file and 104 in memory; the other 64
  // are .bss.
  const GElf_Phdr segments[3] = {
      {PT_LOAD, PF_R, 0, kFlash - 0x1000, physical(kFlash - 0x1000), header_bytes, header_bytes, 1},
      {PT_LOAD, PF_R | PF_X, text.offset, kText, physical(kText), text.bytes.size(),
       text.bytes.size(), 1},
      {PT_LOAD, PF_R | PF_W, data.offset, data_runs, physical(kDataLoad), data.bytes.size(),
       data.bytes.size() + sections[2].bytes.size(), 1},
  };
  for (int i = 0; i < 3; ++i) {
    GElf_Phdr phdr = segments[i];
    ASSERT_TRUE(gelf_update_phdr(elf, i, &phdr)) << elf_errmsg(-1);
  }
  // Without this flag libelf works out its own layout and may move the sections, and the segment
  // offsets set above would no longer match.
  elf_flagelf(elf, ELF_C_SET, ELF_F_LAYOUT);
  ASSERT_GE(elf_update(elf, ELF_C_WRITE), 0) << elf_errmsg(-1);
  elf_end(elf);
  close(fd);
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Kind {
  const char* name;
  int elf_class;
  int byte_order;
  const char* bfd_target;  // objcopy's name for it: a file for no machine is generic ELF
  bool zero_paddr = false;
};

void PrintTo(const Kind& c, std::ostream* os) {
  *os << c.name;
}

class ElfByteOrder : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    // The process id and the kind's name keep test processes that run side by side out of each
    // other's files.
    m_dir = std::filesystem::temp_directory_path() /
            ("fwtool-elf-" + std::to_string(getpid()) + "-" + GetParam().name);
    std::filesystem::create_directories(m_dir);
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }
  std::filesystem::path m_dir;
};

TEST_P(ElfByteOrder, PlacesWhatObjcopyWrites) {
  const std::string elf = m_dir / "firmware.elf";
  const std::string bin = m_dir / "firmware.bin";
  WriteElf(elf, GetParam().elf_class, GetParam().byte_order, GetParam().zero_paddr);
  const Bytes file = ReadFile(elf);
  // EI_DATA is index 5, so the size is checked before the two bytes are read. They prove that the
  // file really has the class and byte order this case is named for.
  ASSERT_GT(file.size(), 5u);
  ASSERT_EQ(file[EI_CLASS], GetParam().elf_class);
  ASSERT_EQ(file[EI_DATA], GetParam().byte_order);

  const std::string command = std::string(FWTEST_OBJCOPY) + " -I " + GetParam().bfd_target +
                              " -O binary '" + elf + "' '" + bin + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  Bytes reference = ReadFile(bin);
  // objcopy stops after the last stored byte, at 0x628 = 1576 bytes. The zeros bring the reference
  // up to the full image size that Place returns.
  reference.resize(kWindow.end, 0);

  const ReadResult read = ReadElf(file);
  ASSERT_FALSE(read.error) << read.error->where << ": " << read.error->what;
  // objcopy's binary starts at the lowest load address: .text's.
  const Placement placed = Place(read.chunks, kText, kWindow);
  ASSERT_FALSE(placed.error) << placed.error->where << ": " << placed.error->what;
  EXPECT_EQ(placed.image, reference);
  EXPECT_EQ(placed.lowest, kText);
  // The highest address is inclusive: 40 bytes from 0x08000800 end at 0x08000827. The .bss after
  // them must not raise it.
  EXPECT_EQ(placed.highest, kDataLoad + 39);
  ExpectParsersAgree(file, GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ElfByteOrder,
    ::testing::Values(
        Kind{"Elf32Big", ELFCLASS32, ELFDATA2MSB, "elf32-big"},
        Kind{"Elf64Big", ELFCLASS64, ELFDATA2MSB, "elf64-big"},
        Kind{"Elf32Little", ELFCLASS32, ELFDATA2LSB, "elf32-little"},
        Kind{"Elf64Little", ELFCLASS64, ELFDATA2LSB, "elf64-little"},
        Kind{"Elf32LittleWithoutPhysicalAddresses", ELFCLASS32, ELFDATA2LSB, "elf32-little", true},
        Kind{"Elf64BigWithoutPhysicalAddresses", ELFCLASS64, ELFDATA2MSB, "elf64-big", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fw::image
