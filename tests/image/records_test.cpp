// Intel HEX and S-record: what each record puts where, and every malformed
// line named by its number with what is wrong.

#include <gtest/gtest.h>

#include <string>

#include "image/intel_hex.h"
#include "image/srecord.h"

namespace fw::image {
namespace {

struct Placed {
  std::uint64_t address;
  Bytes data;
  std::string origin;
};

void ExpectChunks(const ReadResult& result, const std::vector<Placed>& expected) {
  ASSERT_FALSE(result.error) << result.error->where << ": " << result.error->what;
  ASSERT_EQ(result.chunks.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(result.chunks[i].address, expected[i].address) << "chunk " << i;
    EXPECT_EQ(result.chunks[i].data, expected[i].data) << "chunk " << i;
    EXPECT_EQ(result.chunks[i].origin, expected[i].origin) << "chunk " << i;
  }
}

TEST(IntelHexTest, AddressRecordsMoveTheDataAndAnOffsetWrapsInsideItsSegment) {
  // CR LF endings, a blank line and blanks around records are taken as
  // they come; start addresses are no data.
  const ReadResult result = ReadIntelHex(
      ":020000040800F2\r\n"
      ":04FFFE00AABBCCDDF1\r\n"
      "\r\n"
      "  :020000021000EC  \r\n"
      ":0100100011DE\r\n"
      ":0400000508000101ED\r\n"
      ":0400000300000100F8\r\n"
      ":00000001FF\r\n");
  ExpectChunks(result, {{0x0800FFFE, {0xAA, 0xBB}, "line 2"},
                        {0x08000000, {0xCC, 0xDD}, "line 2"},
                        {0x10010, {0x11}, "line 5"}});
}

TEST(SRecordTest, EachAddressSizeAndTheCountRecord) {
  const ReadResult result = ReadSRecord(
      "S005000066771D\n"
      "S107000001020304EE\n"
      "S206123456050652\n"
      "S30808000000070809D7\n"
      "S5030003F9\n"
      "S70508000000F2\n");
  ExpectChunks(result, {{0x0000, {1, 2, 3, 4}, "line 2"},
                        {0x123456, {5, 6}, "line 3"},
                        {0x08000000, {7, 8, 9}, "line 4"}});
}

struct BadFile {
  const char* name;
  const char* text;
  const char* where;
  const char* what;  // found in the message
};

void PrintTo(const BadFile& c, std::ostream* os) {
  *os << c.name;
}

void ExpectRefused(const ReadResult& result, const BadFile& c) {
  ASSERT_TRUE(result.error) << c.text;
  EXPECT_EQ(result.error->where, c.where);
  EXPECT_NE(result.error->what.find(c.what), std::string::npos) << result.error->what;
  EXPECT_TRUE(result.chunks.empty());
}

class BadIntelHex : public ::testing::TestWithParam<BadFile> {};

TEST_P(BadIntelHex, IsRefusedNamingTheLine) {
  ExpectRefused(ReadIntelHex(GetParam().text), GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Lines, BadIntelHex,
    ::testing::Values(
        BadFile{"WrongChecksum", ":0400000001020304F2\n:0400000001020304F1\n:00000001FF\n",
                "line 2", "wrong checksum 0xF1, the record's bytes give 0xF2"},
        BadFile{"NoColon", ":0400000001020304F2\n0400000001020304F2\n:00000001FF\n", "line 2",
                "does not start with ':'"},
        BadFile{"NotAHexDigit", ":04000000010203G4F2\n:00000001FF\n", "line 1",
                "'G' at column 16 is not a hex digit"},
        BadFile{"OddDigits", ":0400000001020304F\n:00000001FF\n", "line 1",
                "odd number of hex digits"},
        BadFile{"CountTooLarge", ":0500000001020304F1\n:00000001FF\n", "line 1",
                "count says 5 data bytes, the line holds 4"},
        BadFile{"TooShort", ":0000\n:00000001FF\n", "line 1", "too short for a record"},
        BadFile{"UnknownType", ":00000006FA\n:00000001FF\n", "line 1", "unknown record type 0x06"},
        BadFile{"EndWithData", ":01000001AA54\n", "line 1",
                "end-of-file record (type 01) needs 0 data bytes, it has 1"},
        BadFile{"ShortLinearAddress", ":0100000408F3\n:00000001FF\n", "line 1",
                "extended linear address record (type 04) needs 2 data bytes"},
        BadFile{"RecordAfterTheEnd", ":00000001FF\n:0400000001020304F2\n", "line 2",
                "after the end-of-file record of line 1"},
        BadFile{"CutShort", ":0400000001020304F2\n:0400000001020304F2\n", "after line 2",
                "without an end-of-file record"},
        BadFile{"Empty", "", "", "without an end-of-file record"}),
    [](const auto& info) { return std::string(info.param.name); });

class BadSRecord : public ::testing::TestWithParam<BadFile> {};

TEST_P(BadSRecord, IsRefusedNamingTheLine) {
  ExpectRefused(ReadSRecord(GetParam().text), GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Lines, BadSRecord,
    ::testing::Values(BadFile{"WrongChecksum", "S107000001020304EF\nS9030000FC\n", "line 1",
                              "wrong checksum 0xEF, the record's bytes give 0xEE"},
                      BadFile{"NotARecord", "S107000001020304EE\n:00000001FF\nS9030000FC\n",
                              "line 2", "does not start with S0 to S9"},
                      BadFile{"Reserved", "S4030000FC\nS9030000FC\n", "line 1",
                              "S4 is a reserved record type"},
                      BadFile{"NotAHexDigit", "S10700000102030xEE\nS9030000FC\n", "line 1",
                              "'x' at column 16 is not a hex digit"},
                      BadFile{"OddDigits", "S107000001020304E\nS9030000FC\n", "line 1",
                              "odd number of hex digits"},
                      BadFile{"CountTooLarge", "S108000001020304ED\nS9030000FC\n", "line 1",
                              "count says 8 bytes follow it, the line holds 7"},
                      BadFile{"TooShortForItsAddress", "S2030000FC\nS9030000FC\n", "line 1",
                              "too short for an S2 record"},
                      BadFile{"LostLines", "S107000001020304EE\nS5030002FA\nS9030000FC\n", "line 2",
                              "count record says 2 data records, the file has 1"},
                      BadFile{"RecordAfterTheEnd", "S9030000FC\nS107000001020304EE\n", "line 2",
                              "after the end record of line 1"},
                      BadFile{"CutShort", "S005000066771D\nS107000001020304EE\n", "after line 2",
                              "without an end record"}),
    [](const auto& info) { return std::string(info.param.name); });

struct Detected {
  const char* name;
  std::string head;
  Format format;
};

void PrintTo(const Detected& c, std::ostream* os) {
  *os << c.name;
}

class DetectFormatTest : public ::testing::TestWithParam<Detected> {};

TEST_P(DetectFormatTest, TellsTheFormatByContent) {
  const std::string& head = GetParam().head;
  EXPECT_EQ(
      DetectFormat(std::span(reinterpret_cast<const std::uint8_t*>(head.data()), head.size())),
      GetParam().format);
}

INSTANTIATE_TEST_SUITE_P(
    Heads, DetectFormatTest,
    ::testing::Values(
        Detected{"ElfMagic",
                 std::string("\x7F"
                             "ELF\x01\x01\x01",
                             7),
                 Format::Elf},
        Detected{"HexRecord", ":020000040800F2\n:00", Format::Hex},
        Detected{"HexAfterByteOrderMarkAndBlankLine", "\xEF\xBB\xBF\r\n:00000001FF\r\n",
                 Format::Hex},
        Detected{"SRecordHeader", "S00F000068656C6C6F202020202000003C\n", Format::Srec},
        Detected{"SRecordData", "S30808000000070809D7", Format::Srec},
        // Raw images whose first byte happens to be ':' or 'S'.
        Detected{"ColonThenBinary", std::string(":\x10\x00\x20\x01\x01", 6), Format::Bin},
        Detected{"ColonThenWords", ":hello world\n", Format::Bin},
        Detected{"SThenBinary", std::string("S1\x00\x20", 4), Format::Bin},
        Detected{"VectorTable", std::string("\x00\x20\x00\x20\x01\x01\x00\x08", 8), Format::Bin},
        Detected{"Empty", "", Format::Bin}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fw::image
