// The serial field: its spelling on the command line, the bytes of each
// format, the values that do not fit, and where it may lie.

#include "image/serial_field.h"

#include <gtest/gtest.h>

namespace fw::image {
namespace {

// The iterator constructor copies the characters alone, so the expected bytes carry no closing
// zero and their count can be compared with FieldSize.
Bytes Ascii(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// A spelling that does not parse records a failure and yields a default field through value_or, so
// the test goes on without reading an empty optional.
SerialField Field(const std::string& text) {
  const SerialFieldParse parsed = ParseSerialField(text);
  EXPECT_TRUE(parsed.field) << text << ": " << parsed.error;
  return parsed.field.value_or(SerialField{});
}

TEST(SerialField, EachFormatWritesTheNumberAsItsTargetReadsIt) {
  struct Case {
    const char* spec;
    std::uint64_t value;
    Bytes bytes;
  };
  // 0x800 and 2048 are the same address, so one address check below covers both the hex and the
  // decimal spelling.
  const Case cases[] = {
      {"0x800:u32le", 0x12345678, {0x78, 0x56, 0x34, 0x12}},
      {"0x800:u32be", 0x12345678, {0x12, 0x34, 0x56, 0x78}},
      {"0x800:u64le", 0x0102030405060708, {8, 7, 6, 5, 4, 3, 2, 1}},
      {"0x800:u64be", 0xFFFFFFFFFFFFFFFF, Bytes(8, 0xFF)},
      {"2048:dec:6", 4711, Ascii("004711")},
      {"2048:hex:4", 0xBEEF, Ascii("BEEF")},
      {"2048:bcd:6", 123456, {0x12, 0x34, 0x56}},
      // An odd count of digits leaves the first nibble 0.
      {"2048:bcd:3", 987, {0x09, 0x87}},
      {"2048:dec:20", 18446744073709551615u, Ascii("18446744073709551615")},
  };
  for (const Case& c : cases) {
    const SerialField field = Field(c.spec);
    EXPECT_EQ(field.address, 0x800u) << c.spec;
    EXPECT_EQ(FieldSize(field), c.bytes.size()) << c.spec;
    // The expected bytes are wrapped in an optional so that a refused number compares unequal
    // instead of being dereferenced.
    EXPECT_EQ(NumberBytes(field, c.value), std::optional<Bytes>(c.bytes)) << c.spec;
    // The text must be all that follows the first colon, the N included: "2048:dec:6" gives back
    // "dec:6".
    EXPECT_EQ(SerialFormatText(field),
              std::string(c.spec).substr(std::string(c.spec).find(':') + 1));
  }
}

TEST(SerialField, ANumberThatDoesNotFitItsFormatIsRefused) {
  // Each value is the first one past its format's limit: 0x100000000 needs a 33rd bit and 10000 a
  // fifth digit. The limit is the count of digits, not the room in the bytes: bcd:3 fills two
  // bytes, which could hold four digits, and still refuses 1000.
  const std::pair<const char*, std::uint64_t> cases[] = {
      {"0x800:u32le", 0x100000000}, {"0x800:dec:4", 10000}, {"0x800:hex:2", 0x100},
      {"0x800:bcd:2", 100},         {"0x800:bcd:3", 1000},
  };
  for (const auto& [spec, value] : cases)
    EXPECT_FALSE(NumberBytes(Field(spec), value)) << spec << " " << value;
  // The largest that fits does.
  EXPECT_TRUE(NumberBytes(Field("0x800:dec:4"), 9999));
  EXPECT_TRUE(NumberBytes(Field("0x800:u32be"), 0xFFFFFFFF));
}

TEST(SerialField, BadSpellingsSayWhatIsWrong) {
  // The second text is searched for within the error, so the wording around it may change without
  // breaking a row. N has its own upper limit per format, 20 digits for dec and hex but 64 for
  // bytes.
  const std::pair<const char*, const char*> cases[] = {
      {"0x800", "expected ADDR:FORMAT"},        {"0x8g0:u32le", "is not a number"},
      {"-5:u32le", "is not a number"},          {"0x800:u16le", "unknown format"},
      {"0x800:dec", "needs N from 1 to 20"},    {"0x800:dec:0", "needs N from 1 to 20"},
      {"0x800:hex:21", "needs N from 1 to 20"}, {"0x800:bytes:65", "needs N from 1 to 64"},
      {"0x800:u32le:4", "takes no :N"},
  };
  for (const auto& [spec, message] : cases) {
    const SerialFieldParse parsed = ParseSerialField(spec);
    EXPECT_FALSE(parsed.field) << spec;
    EXPECT_NE(parsed.error.find(message), std::string::npos) << spec << ": " << parsed.error;
  }
}

TEST(SerialField, ListValuesAreNumbersOrExactlyTheFieldsBytes) {
  const SerialField mac = Field("0x800:bytes:6");
  // Digits of either case are read, so 3a in the list and 0x3A in the field are the same byte.
  EXPECT_EQ(ListValueBytes(mac, "00:1B:44:11:3a:B7"),
            std::optional<Bytes>({0x00, 0x1B, 0x44, 0x11, 0x3A, 0xB7}));
  EXPECT_EQ(ListValueBytes(mac, "001b44113ab7"), ListValueBytes(mac, "00-1B-44-11-3A-B7"));
  // In order: a byte too few, a byte too many, half a byte at the end, no hex digits, a separator
  // before the first byte, one after the last, and nothing at all.
  for (const char* bad : {"00:1B:44:11:3A", "00:1B:44:11:3A:B7:01", "00:1B:44:11:3A:B", "zz",
                          ":001B44113AB7", "001B44113AB7:", ""})
    EXPECT_FALSE(ListValueBytes(mac, bad)) << bad;

  const SerialField number = Field("0x800:u32be");
  EXPECT_EQ(ListValueBytes(number, "0x01020304"), std::optional<Bytes>({1, 2, 3, 4}));
  // 16909060 is 0x01020304 in decimal, so both spellings must end in the same four bytes.
  EXPECT_EQ(ListValueBytes(number, "16909060"), std::optional<Bytes>({1, 2, 3, 4}));
  // 4294967296 is 2^32, one more than four bytes can hold.
  EXPECT_FALSE(ListValueBytes(number, "4294967296"));
  EXPECT_FALSE(ListValueBytes(number, "12 "));
}

TEST(SerialField, TheFieldMustLieWhollyInTheWrittenBlocks) {
  struct Case {
    const char* spec;
    std::uint64_t base;
    std::optional<std::size_t> offset;
  };
  // Blocks are 512 bytes long, so blocks 1 to 108 cover the offsets 512 to 55807. A u32 at 55804
  // ends exactly on 55807, while one at 55805 would need 55808.
  const Case cases[] = {
      {"512:u32le", 0, 512},                           // first byte of block 1
      {"55804:u32le", 0, 55804},                       // last four bytes of block 108
      {"55805:u32le", 0, std::nullopt},                // one byte past block 108
      {"508:u32le", 0, std::nullopt},                  // in block 0, never sent
      {"511:u32le", 0, std::nullopt},                  // straddles blocks 0 and 1
      {"0x08000200:u32le", 0x08000000, 512},           // placed with the base
      {"0x080001FF:u32le", 0x08000000, std::nullopt},  // into block 0 at the base
      {"0x07FFFF00:u32le", 0x08000000, std::nullopt},  // below the base
      {"0xFFFFFFFFFFFFFFFF:u64le", 0, std::nullopt},   // no wrap past the top
  };
  for (const Case& c : cases) {
    const FieldPlace place = PlaceField(Field(c.spec), c.base);
    EXPECT_EQ(place.offset, c.offset) << c.spec << ": " << place.error;
    // A place has either an offset or an error text, and this fails if both or neither are set.
    EXPECT_EQ(place.error.empty(), c.offset.has_value()) << c.spec;
  }
  EXPECT_NE(PlaceField(Field("55805:u32le"), 0).error.find("not wholly in blocks 1 to 108"),
            std::string::npos);
}

TEST(SerialField, OverlapAndPatchSeeOnlyTheFieldsBytes) {
  Bytes image(1024, 0);
  image[600] = 0x5A;
  // The field covers 598 to 601 and so takes in the 0x5A at 600. The next check starts one byte
  // behind it and must see only zeros.
  EXPECT_TRUE(OverlapsData(image, 598, 4));
  EXPECT_FALSE(OverlapsData(image, 601, 4));
  EXPECT_FALSE(OverlapsData(image, 2000, 4));  // past a short image: zeros

  // The field starts two bytes before the end of the 1024, so 1022 + 4 gives the new size of 1026.
  const Bytes patched = Patched(image, 1022, {1, 2, 3, 4});
  ASSERT_EQ(patched.size(), 1026u);  // a short image grows to hold the field
  EXPECT_EQ(patched[600], 0x5A);
  EXPECT_EQ(Bytes(patched.begin() + 1022, patched.end()), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(image.size(), 1024u);  // the shared image stays as it was
}

}  // namespace
}  // namespace fw::image
