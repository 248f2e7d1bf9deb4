// Frame building and checking, CRC-16 and hex text. The CRC check values
// are those of the published CRC catalogue entries for CRC-16/MCRF4XX and
// its two near neighbours; the frame vectors were worked out by hand from
// that catalogue definition, not by this code.

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "link/frame.h"
#include "tests/support/virtual_target.h"

namespace fw {
namespace {

using test::FromHex;

std::uint16_t Crc(const Bytes& data) {
  std::uint8_t lo = 0;
  std::uint8_t hi = 0;
  EXPECT_TRUE(CalcCrc16(data, lo, hi));
  return static_cast<std::uint16_t>(hi << 8 | lo);
}

TEST(Crc16, CheckValueIsMcrf4xxNotItsNeighbours) {
  constexpr std::uint16_t kMcrf4xx = 0x6F91;
  constexpr std::uint16_t kX25 = 0x906E;     // same, but the result inverted
  constexpr std::uint16_t kKermit = 0x2189;  // same, but starting from 0x0000
  const std::uint16_t crc = Crc(ToBytes("123456789"));
  EXPECT_EQ(crc, kMcrf4xx);
  EXPECT_NE(crc, kX25);
  EXPECT_NE(crc, kKermit);

  std::uint8_t lo = 0;
  std::uint8_t hi = 0;
  CalcCrc16(ToBytes("123456789"), lo, hi);
  EXPECT_EQ(lo, 0x91) << "low byte goes to the first out-parameter";
  EXPECT_EQ(hi, 0x6F);
}

TEST(Crc16, NothingToCoverLeavesTheInitialValue) {
  EXPECT_EQ(Crc({}), 0xFFFF);

  const std::uint8_t data[] = {0x12, 0x34};
  for (int count : {0, -1, -512}) {
    // Preset so that an early return without writing them shows.
    std::uint8_t lo = 0x12;
    std::uint8_t hi = 0x34;
    EXPECT_TRUE(CalcCrc16Buf(data, count, lo, hi));
    EXPECT_EQ(lo, 0xFF) << "count " << count;
    EXPECT_EQ(hi, 0xFF) << "count " << count;
  }
}

TEST(Crc16, BufferAndStringFormsAgreeOverABlock) {
  Bytes block(512);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 7 + 3);
  std::uint8_t lo = 0;
  std::uint8_t hi = 0;
  CalcCrc16Buf(block.data(), 512, lo, hi);
  EXPECT_EQ(static_cast<std::uint16_t>(hi << 8 | lo), Crc(block));
  // Only `count` bytes count: the first 511 differ from all 512.
  CalcCrc16Buf(block.data(), 511, lo, hi);
  EXPECT_EQ(static_cast<std::uint16_t>(hi << 8 | lo), Crc(Bytes(block.begin(), block.end() - 1)));
}

struct MakeFrameRow {
  const char* payload;
  const char* frame;
};

void PrintTo(const MakeFrameRow& row, std::ostream* os) {
  *os << row.payload << " -> " << row.frame;
}

class MakeFrameVectors : public testing::TestWithParam<MakeFrameRow> {};

TEST_P(MakeFrameVectors, LengthBytePayloadCrcLowHigh) {
  const Bytes frame = MakeFrame(FromHex(GetParam().payload));
  EXPECT_EQ(BytesToHex(frame), GetParam().frame);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, MakeFrameVectors,
    testing::Values(MakeFrameRow{"05", "03057D8D"}, MakeFrameRow{"0301", "040301B361"},
                    MakeFrameRow{"", "02952C"}, MakeFrameRow{"00", "0300D0DA"},
                    MakeFrameRow{"31", "0331DAFA"}, MakeFrameRow{"001234", "05001234F0BC"}),
    [](const auto& info) {
      return std::string("payload_") + (*info.param.payload ? info.param.payload : "empty");
    });

struct CheckRow {
  const char* name;
  const char* bytes;
  bool whole_frame;  // CheckFrameLength
  bool crc_right;    // CheckFrameCrc
};

void PrintTo(const CheckRow& row, std::ostream* os) {
  *os << row.bytes;
}

class FrameChecks : public testing::TestWithParam<CheckRow> {};

TEST_P(FrameChecks, LengthAndCrcJudgedApart) {
  const Bytes s = FromHex(GetParam().bytes);
  EXPECT_EQ(CheckFrameLength(s), GetParam().whole_frame);
  EXPECT_EQ(CheckFrameCrc(s), GetParam().crc_right);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, FrameChecks,
    testing::Values(CheckRow{"Good", "03057D8D", true, true},
                    CheckRow{"CrcBytesSwapped", "03058D7D", true, false},
                    // The length byte is covered by the CRC, and ties the length.
                    CheckRow{"LengthByteChanged", "04057D8D", false, false},
                    // The CRC of 03 05 7D is 0x008D: only the length check sees the surplus.
                    CheckRow{"ZeroAppended", "03057D8D00", false, true},
                    CheckRow{"OtherByteAppended", "03057D8D55", false, false},
                    CheckRow{"FirstThreeBytes", "03057D", false, false},
                    CheckRow{"EmptyPayloadFrame", "02952C", false, false},
                    CheckRow{"Empty", "", false, false}, CheckRow{"OneByte", "00", false, false},
                    // A stray byte in front whose value happens to match the length.
                    CheckRow{"StrayLengthByteInFront", "040300D0DA", true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MakeFrame, LongestPayloadFillsTheLengthByte) {
  const Bytes payload(kMaxPayload, 0xA5);
  const Bytes frame = MakeFrame(payload);
  ASSERT_EQ(frame.size(), 256u);
  EXPECT_EQ(frame[0], 255);
  EXPECT_TRUE(CheckFrameLength(frame));
  EXPECT_TRUE(CheckFrameCrc(frame));
}

TEST(MakeFrame, PayloadTheLengthByteCannotDescribeIsRefused) {
  EXPECT_THROW(MakeFrame(Bytes(kMaxPayload + 1, 0)), FrameTooLong);
  // Callers that only know the standard exception still catch it.
  EXPECT_THROW(MakeFrame(Bytes(300, 0)), std::length_error);
}

TEST(MakeFrame, LeavesEveryPayloadByteAsItIs) {
  Bytes payload;
  for (int b = 0; b < 253; ++b) payload.push_back(static_cast<std::uint8_t>(b));
  const Bytes frame = MakeFrame(payload);
  EXPECT_EQ(Bytes(frame.begin() + 1, frame.end() - 2), payload);
}

TEST(BytesToHex, TwoUpperCaseDigitsPerByteLeadingZerosKept) {
  EXPECT_EQ(BytesToHex(FromHex("00ABFF")), "00ABFF");
  EXPECT_EQ(BytesToHex({0x0A}), "0A");
  EXPECT_EQ(BytesToHex({}), "");
  EXPECT_EQ(BytesToHex(MakeFrame({0x05})), "03057D8D");
}

struct MidRow {
  std::size_t first;
  std::size_t count;
  const char* expected;
};

void PrintTo(const MidRow& row, std::ostream* os) {
  *os << "Mid(first " << row.first << ", count " << row.count << ")";
}

class MidPositions : public testing::TestWithParam<MidRow> {};

TEST_P(MidPositions, CountsFromOneAndClipsAtTheEnd) {
  const Bytes text = ToBytes("0300D0DA");
  EXPECT_EQ(ToText(Mid(text, GetParam().first, GetParam().count)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Bytes, MidPositions,
                         testing::Values(MidRow{1, 2, "03"}, MidRow{3, 2, "00"},
                                         MidRow{5, 4, "D0DA"}, MidRow{7, 4, "DA"},
                                         MidRow{8, 1, "A"}, MidRow{9, 1, ""}, MidRow{0, 2, ""},
                                         MidRow{1, 0, ""}));

TEST(Bytes, TextRoundTripKeepsEveryValue) {
  const Bytes all = FromHex("00FF0D0A11132B");
  EXPECT_EQ(ToBytes(ToText(all)), all);
  EXPECT_EQ(ToText(ToBytes("0A")), "0A");
}

}  // namespace
}  // namespace fw
