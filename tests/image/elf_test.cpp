// ELF, Intel HEX and S-record files of one firmware, all made by the host's
// binutils: each placed image must equal what objcopy -O binary writes.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "image/elf_image.h"
#include "image/intel_hex.h"
#include "image/placement.h"
#include "image/srecord.h"

namespace fw::image {
namespace {

constexpr SentWindow kWindow{512, 55808};
// objcopy's raw binary starts at the lowest load address.
constexpr std::uint64_t kBase = FWTEST_FIRMWARE_BASE;

Bytes ReadFile(const std::string& name) {
  std::ifstream in(std::string(FWTEST_FIRMWARE_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Text(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// What the download reads of objcopy's binary: its first kWindow.end bytes,
// zeros past a shorter one.
Bytes Reference(const std::string& name) {
  Bytes bin = ReadFile(name);
  bin.resize(kWindow.end, 0);
  return bin;
}

Placement Placed(const ReadResult& read) {
  EXPECT_FALSE(read.error) << read.error->where << ": " << read.error->what;
  return Place(read.chunks, kBase, kWindow);
}

struct Source {
  const char* name;
  const char* file;
  const char* reference;  // objcopy -O binary of the same firmware
};

void PrintTo(const Source& c, std::ostream* os) {
  *os << c.name;
}

class AgainstObjcopy : public ::testing::TestWithParam<Source> {};

TEST_P(AgainstObjcopy, PlacesExactlyWhatObjcopyWrites) {
  const Source& c = GetParam();
  const std::string file(c.file);
  const Bytes content = ReadFile(file);
  const ReadResult read = file.ends_with(".hex")    ? ReadIntelHex(Text(content))
                          : file.ends_with(".srec") ? ReadSRecord(Text(content))
                                                    : ReadElf(content);
  const Placement placement = Placed(read);
  ASSERT_FALSE(placement.error) << placement.error->where << ": " << placement.error->what;
  const Bytes reference = Reference(c.reference);
  ASSERT_EQ(placement.image.size(), reference.size());
  for (std::size_t i = 0; i < reference.size(); ++i)
    ASSERT_EQ(placement.image[i], reference[i]) << "image byte " << i;

  // The vector table's block and the configuration word far up in flash.
  using Why = AddressRange::Why;
  ASSERT_EQ(placement.not_written.size(), 2u);
  EXPECT_EQ(placement.not_written[0].first, kBase);
  EXPECT_EQ(placement.not_written[0].last, kBase + kWindow.first_sent - 1);
  EXPECT_EQ(placement.not_written[0].why, Why::BeforeFirstSent);
  EXPECT_EQ(placement.not_written[1].first, 0x08010000u);
  EXPECT_EQ(placement.not_written[1].last, 0x08010007u);
  EXPECT_EQ(placement.not_written[1].why, Why::PastEnd);
}

INSTANTIATE_TEST_SUITE_P(Formats, AgainstObjcopy,
                         ::testing::Values(Source{"IntelHex", "firmware.hex", "firmware.bin"},
                                           Source{"SRecord", "firmware.srec", "firmware.bin"},
                                           Source{"Elf64", "firmware.elf", "firmware.bin"},
                                           Source{"Elf32", "firmware32.elf", "firmware32.bin"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ElfTest, TheHeadersSegmentAndNoBitsSectionsGiveNothingAndDataComesFromItsLoadAddress) {
  const ReadResult read = ReadElf(ReadFile("firmware.elf"));
  ASSERT_FALSE(read.error) << read.error->what;
  // The linker maps the headers into segment 0, at an address below the
  // flash; .bss has no bytes in the file.
  for (const Chunk& chunk : read.chunks) {
    EXPECT_GE(chunk.address, kBase) << chunk.origin;
    EXPECT_EQ(chunk.origin.find("segment 0 "), std::string::npos) << chunk.origin;
    EXPECT_EQ(chunk.origin.find(".bss"), std::string::npos) << chunk.origin;
  }
  const auto data = std::find_if(read.chunks.begin(), read.chunks.end(), [](const Chunk& c) {
    return c.origin.find("(.data)") != std::string::npos;
  });
  ASSERT_NE(data, read.chunks.end());
  EXPECT_LT(data->address, 0x20000000u) << "placed at its RAM address, not its load address";
  EXPECT_EQ(data->data, (Bytes{0xEF, 0xBE, 0xAD, 0xDE, 0xBE, 0xBA, 0xFE, 0xCA}));
}

TEST(ElfTest, FilesWithoutFirmwareAreRefused) {
  // An object file has sections but no program headers.
  const ReadResult object = ReadElf(ReadFile("firmware.o"));
  ASSERT_TRUE(object.error);
  EXPECT_NE(object.error->what.find("no loadable segment (PT_LOAD)"), std::string::npos)
      << object.error->what;

  Bytes cut = ReadFile("firmware.elf");
  cut.resize(0x1100);  // inside the code segment's bytes
  const ReadResult truncated = ReadElf(cut);
  ASSERT_TRUE(truncated.error);
  EXPECT_NE(truncated.error->what.find("past the end of the file"), std::string::npos)
      << truncated.error->what;

  // A program for the host, with its loader's interpreter.
  std::ifstream host("/bin/true", std::ios::binary);
  ASSERT_TRUE(host);
  const ReadResult program =
      ReadElf(Bytes((std::istreambuf_iterator<char>(host)), std::istreambuf_iterator<char>()));
  ASSERT_TRUE(program.error);
  EXPECT_NE(program.error->what.find("a program for an operating system, not firmware: it names "
                                     "an interpreter (PT_INTERP, /lib"),
            std::string::npos)
      << program.error->what;

  const Bytes magic_only{0x7F, 'E', 'L', 'F', 9, 9, 9, 0};
  const ReadResult garbage = ReadElf(magic_only);
  ASSERT_TRUE(garbage.error);
  EXPECT_NE(garbage.error->what.find("ELF header"), std::string::npos) << garbage.error->what;
}

}  // namespace
}  // namespace fw::image
