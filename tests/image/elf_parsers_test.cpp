// The linked test firmware, its object file and damaged copies of them,
// read with libelf and with ELFIO (the Windows build's parser).

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "tests/image/elf_parsers.h"

namespace fw::image {
namespace {

Bytes ReadFile(const std::string& name) {
  std::ifstream in(std::string(FWTEST_FIRMWARE_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class ElfParsers : public ::testing::TestWithParam<const char*> {};

TEST_P(ElfParsers, AgreeOnTheFileAndOnEveryCutAndDamagedCopy) {
  const Bytes file = ReadFile(GetParam());
  ExpectParsersAgree(file, "the whole file");
  // Cut anywhere in the headers, then at every 64th byte.
  for (std::size_t size = 0; size < file.size(); size += size < 256 ? 1 : 64)
    ExpectParsersAgree(std::span(file).first(size), "cut to " + std::to_string(size) + " bytes");
  // Each byte of the ELF and program headers changed.
  for (std::size_t at = 0; at < std::min<std::size_t>(file.size(), 0x100); ++at) {
    for (const std::uint8_t value : {0x00, 0xFF, 0x7F}) {
      Bytes damaged = file;
      damaged[at] = value;
      ExpectParsersAgree(damaged,
                         "byte " + std::to_string(at) + " set to " + std::to_string(value));
    }
  }
}

// Header fields a linker never writes so, where libelf and ELFIO would
// otherwise read different tables (both found by fuzzing): both refuse.
TEST_P(ElfParsers, RefuseTablesNoLinkerWritesAlike) {
  const Bytes file = ReadFile(GetParam());
  ASSERT_GE(file.size(), 64u);
  ASSERT_EQ(file[5], 1) << "the test files are little-endian";
  const bool wide = file[4] == 2;
  const auto set = [&](Bytes& bytes, std::size_t at, std::size_t size, std::uint64_t value) {
    for (std::size_t i = 0; i < size; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  struct Field {
    const char* what;
    std::size_t at, size;
    std::uint64_t value;
  };
  const Field fields[] = {
      {"program headers at offset 0", wide ? 32u : 28u, wide ? 8u : 4u, 0},
      {"e_phnum 0xFFFF (extended numbering)", wide ? 56u : 44u, 2, 0xFFFF},
      {"e_shnum 0 beside a section table", wide ? 60u : 48u, 2, 0},
      {"e_shstrndx 0xFFFF (extended numbering)", wide ? 62u : 50u, 2, 0xFFFF},
  };
  for (const Field& field : fields) {
    Bytes changed = file;
    set(changed, field.at, field.size, field.value);
    if (changed == file)
      continue;  // the file has no such table to begin with
    ExpectParsersAgree(changed, field.what);
    EXPECT_TRUE(elf::Chunks(elf::ParseWithLibelf(changed), changed).error.has_value()) << field.what;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, ElfParsers,
                         ::testing::Values("firmware.elf", "firmware32.elf", "firmware.o"));

}  // namespace
}  // namespace fw::image
