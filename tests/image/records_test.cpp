// Intel HEX and S-record: what each record puts where, and every malformed
// line named by its number with what is wrong.

#include <gtest/gtest.h>

#include <string>

#include "image/intel_hex.h"
#include "image/srecord.h"

namespace fw::image {
namespace {

// Feeds text straight to ReadIntelHex and ReadSRecord, without files or placement, and compares
// what comes back: either chunks with address, bytes and origin, or an error with the line it
// names. Good input goes through ExpectChunks, which takes the expected chunks in order as Placed
// values; malformed input goes through ExpectRefused. Both formats share the row types, and the
// tables differ in the reader they call.
struct Placed {
  std::uint64_t address;
  Bytes data;
  std::string origin;
};

// An ASSERT here returns from this helper alone, not from the calling test. The count is checked
// before the loop so that indexing the result stays in range.
void ExpectChunks(const ReadResult& result, const std::vector<Placed>& expected) {
  ASSERT_FALSE(result.error) << result.error->where << ": " << result.error->what;
  ASSERT_EQ(result.chunks.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(result.chunks[i].address, expected[i].address) << "chunk " << i;
    EXPECT_EQ(result.chunks[i].data, expected[i].data) << "chunk " << i;
    EXPECT_EQ(result.chunks[i].origin, expected[i].origin) << "chunk " << i;
  }
}

TEST(IntelHexTest, AddressRecordsMoveTheDataAndAnOffsetWrapsOnlyInsideASegment) {
  // CR LF endings, a blank line and blanks around records are taken as
  // they come; start addresses are no data. After a linear address (04) a
  // record runs on across 64 KiB; after a segment address (02) it wraps to
  // the segment's start.
  const ReadResult result = ReadIntelHex(
      ":020000040800F2\r\n"
      ":04FFFE00AABBCCDDF1\r\n"
      "\r\n"
      "  :020000021000EC  \r\n"
      ":0100100011DE\r\n"
      ":03FFFF00010203F9\r\n"
      ":0400000508000101ED\r\n"
      ":0400000300000100F8\r\n"
      ":00000001FF\r\n");
  ExpectChunks(result, {{0x0800FFFE, {0xAA, 0xBB, 0xCC, 0xDD}, "line 2"},
                        {0x10010, {0x11}, "line 5"},
                        {0x1FFFF, {0x01}, "line 6"},
                        {0x10000, {0x02, 0x03}, "line 6"}});
}

TEST(RecordsTest, ARecordPast0xFFFFFFFFWrapsTo0InBothFormats) {
  const std::vector<Placed> wrapped{{0xFFFFFFFE, {0xAA, 0xBB}, "line 2"},
                                    {0x0, {0xCC, 0xDD}, "line 2"}};
  ExpectChunks(ReadIntelHex(":02000004FFFFFC\n"
                            ":04FFFE00AABBCCDDF1\n"
                            ":00000001FF\n"),
               wrapped);
  ExpectChunks(ReadSRecord("S00600004844521B\n"
                           "S309FFFFFFFEAABBCCDDED\n"
                           "S70500000000FA\n"),
               wrapped);
}

// Files as tools write them, each read as the one chunk of its two data
// records: adjacent records are merged as they are read.
struct GoodFile {
  const char* name;
  std::string text;
  std::uint64_t address;
  const char* origin;
};

void PrintTo(const GoodFile& c, std::ostream* os) {
  *os << c.name;
}

class GoodFiles : public ::testing::TestWithParam<GoodFile> {};

TEST_P(GoodFiles, AreReadWhole) {
  const GoodFile& c = GetParam();
  // A colon marks the text as Intel HEX; none of the S-record samples holds one.
  const ReadResult result =
      c.text.find(':') != std::string::npos ? ReadIntelHex(c.text) : ReadSRecord(c.text);
  ExpectChunks(result, {{c.address, {1, 2, 3, 4, 5, 6, 7, 8}, c.origin}});
}

// The same eight bytes at 0 to 7 in both formats, without end records, so that each row can add
// its own ending. The HEX checksum is the two's complement of the sum (0x0E gives 0xF2), the
// S-record one the one's complement (0x11 gives 0xEE).
const std::string kHexRecords = ":0400000001020304F2\n:0400040005060708DE\n";
const std::string kSRecords = "S107000001020304EE\nS107000405060708DA\n";

INSTANTIATE_TEST_SUITE_P(
    Texts, GoodFiles,
    ::testing::Values(
        GoodFile{"HexAcrossA64KiBBoundary",
                 ":020000040800F2\n:08FFFC000102030405060708D9\n:00000001FF\n", 0x0800FFFC,
                 "line 2"},
        GoodFile{"HexWithByteOrderMark", "\xEF\xBB\xBF" + kHexRecords + ":00000001FF\n", 0,
                 "lines 1 to 2"},
        GoodFile{"HexWithCtrlZAndNulPadding",
                 kHexRecords + ":00000001FF\r\n\x1A" + std::string(200, '\0'), 0, "lines 1 to 2"},
        GoodFile{"HexWithCrOnlyLineEnds", ":0400000001020304F2\r:0400040005060708DE\r:00000001FF\r",
                 0, "lines 1 to 2"},
        GoodFile{"SRecordWithoutEndButACount", "S00600004844521B\n" + kSRecords + "S5030002FA\n", 0,
                 "lines 2 to 3"},
        GoodFile{"SRecordWithByteOrderMarkAndPadding",
                 "\xEF\xBB\xBF" + kSRecords + "S9030000FC\n\x1A\x1A", 0, "lines 1 to 2"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RecordsTest, CoveringKeepsOnlyTheRecordsThatGiveTheAddressEachOnItsOwn) {
  const ReadResult hex = ReadIntelHex(kHexRecords + ":0400060009090909D2\n:00000001FF\n", 6);
  ExpectChunks(hex, {{4, {5, 6, 7, 8}, "line 2"}, {6, {9, 9, 9, 9}, "line 3"}});
  const ReadResult srec = ReadSRecord(kSRecords + "S9030000FC\n", 1);
  ExpectChunks(srec, {{0, {1, 2, 3, 4}, "line 1"}});
}

// The place must match exactly, while the message need only contain the given text.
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
  // A refused file gives no chunks at all, not even those of good lines before the bad one, so a
  // caller cannot use half a file.
  EXPECT_TRUE(result.chunks.empty());
}

// A separate class from BadSRecord, although the rows have the same type, because a suite's rows
// run through all of its tests and each table belongs to one reader.
class BadIntelHex : public ::testing::TestWithParam<BadFile> {};

TEST_P(BadIntelHex, IsRefusedNamingTheLine) {
  ExpectRefused(ReadIntelHex(GetParam().text), GetParam());
}

// Columns count from 1 and include the colon, which puts the G at 16. Where a count or type is
// wrong, the checksum is right for the line as written, so the checksum cannot be what refuses it:
// in CountTooLarge 05 and the data sum to 0x0F, giving 0xF1. An empty text has no line to name, so
// its place is empty.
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
    ::testing::Values(
        BadFile{"WrongChecksum", "S107000001020304EF\nS9030000FC\n", "line 1",
                "wrong checksum 0xEF, the record's bytes give 0xEE"},
        BadFile{"NotARecord", "S107000001020304EE\n:00000001FF\nS9030000FC\n", "line 2",
                "does not start with S0 to S9"},
        BadFile{"Reserved", "S4030000FC\nS9030000FC\n", "line 1", "S4 is a reserved record type"},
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
        BadFile{"CutShortWithoutEnd", "S005000066771D\nS107000001020304EE", "after line 2",
                "ends in the middle of a line, without an end record"},
        // Cut at a line's end: srec_cat writes a count last when it writes
        // no end record, other tools always write an end.
        BadFile{"CutAtALineEndWithoutEndOrCount", "S107000001020304EE\nS107000405060708DA\n",
                "after line 2",
                "without an end record (S7, S8 or S9) or a count record (S5 or S6) after its "
                "data: cut short?"},
        BadFile{"CountThenMoreDataWithoutEnd",
                "S107000001020304EE\nS5030001FB\nS107000405060708DA\n", "after line 3",
                "or a count record (S5 or S6) after its data"},
        BadFile{"CountAfterLostLinesWithoutEnd", "S107000001020304EE\nS5030002FA\n", "line 2",
                "count record says 2 data records, the file has 1"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fw::image
