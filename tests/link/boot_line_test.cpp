// The firmware's line after a download: the CRC-32 its digest is written
// in, the expected text's placeholders, the matcher's lines and its bound
// on memory, and how a line is shown. The CRC check value is the
// published catalogue's for CRC-32/ISO-HDLC; with zlib present, random
// buffers are compared with zlib's own crc32().

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "link/boot_line.h"
#include "link/bytes.h"
#include "link/crc32.h"

#ifdef FWTEST_HAVE_ZLIB
#include <zlib.h>
#endif

namespace fw {
namespace {

// Takes the length from the string, not from a terminator, so a zero byte inside the text would be
// checksummed too.
std::uint32_t Crc(const std::string& text) {
  return Crc32(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

TEST(Crc32, CatalogueCheckValueAndPartsMakeTheWhole) {
  EXPECT_EQ(Crc("123456789"), 0xCBF43926u);
  // No input at all gives zero, the value that chaining has to start from.
  EXPECT_EQ(Crc(""), 0u);
  const std::string text = "app 2.1 sn=5012";
  const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
  // The checksum of the first 5 bytes, "app 2", goes in as the third argument while the other 10
  // are read, and the result must equal one pass over all 15.
  EXPECT_EQ(Crc32(data + 5, text.size() - 5, Crc32(data, 5)), Crc(text));
}

#ifdef FWTEST_HAVE_ZLIB
TEST(Crc32, AgreesWithZlibOnRandomBuffers) {
  // A fixed seed makes the same buffers on each run, so a failure can be repeated.
  std::mt19937 random(20270102);
  for (const std::size_t size : {1u, 3u, 511u, 512u, 55296u}) {
    Bytes data(size);
    // The cast keeps the low 8 bits of each 32-bit random number.
    for (std::uint8_t& b : data) b = static_cast<std::uint8_t>(random());
    EXPECT_EQ(Crc32(data.data(), data.size()),
              crc32(0L, data.data(), static_cast<uInt>(data.size())))
        << size << " bytes";
  }
}
#endif

TEST(BootText, PlaceholdersExpandAndMistakesAreNamed) {
  const BootValues values{"5012", "1a2b3c4d", std::string(64, 'e')};
  struct Case {
    std::string text;
    bool serial_given;
    std::string expanded;  // when it is good
    std::string error;     // a part of the error when it is not
  };
  // A doubled "{{" yields one literal "{", while a lone "}" passes through as it is. "{serial}" is
  // good or bad depending on the flag beside it, since a text may ask for a number only when
  // boards are given one.
  const std::vector<Case> cases{
      {"app 2.1 sn={serial} crc={image-crc32}", true, "app 2.1 sn=5012 crc=1a2b3c4d", ""},
      {"sha={image-sha256}", false, "sha=" + std::string(64, 'e'), ""},
      {"{{literal} {image-crc32}{image-crc32}", false, "{literal} 1a2b3c4d1a2b3c4d", ""},
      {"no placeholder }", false, "no placeholder }", ""},
      {"sn={serial}", false, "", "no board is given one"},
      {"crc={crc32}", false, "", "unknown placeholder \"{crc32}\""},
      {"crc={image-crc32", false, "", "unclosed"},
      {"crc={", false, "", "unclosed"},
  };
  for (const Case& c : cases) {
    // The check runs first, and only a text that passes it is expanded.
    const std::optional<std::string> error = BootTextError(c.text, c.serial_given);
    if (c.error.empty()) {
      EXPECT_FALSE(error) << c.text << ": " << error.value_or("");
      EXPECT_EQ(ExpandBootText(c.text, values), c.expanded);
    } else {
      // ASSERT rather than EXPECT, because the next line dereferences the optional.
      ASSERT_TRUE(error) << c.text;
      EXPECT_NE(error->find(c.error), std::string::npos) << *error;
    }
  }
}

// Fed in the pieces given, as a port hands them over.
BootLineMatcher Fed(const std::string& expected, const std::vector<std::string>& pieces) {
  BootLineMatcher matcher(expected);
  for (const std::string& piece : pieces)
    matcher.Feed(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size());
  return matcher;
}

TEST(BootLineMatcher, FindsTheLineThatHoldsTheText) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    bool matched;
    std::optional<std::string> line;
    int text_lines;
  };
  const std::string expected = "sn=5012 crc=1a2b3c4d";
  // The last number counts finished, printable lines that did not match. In the boot log case
  // "booting" counts as 1, the blank line adds nothing and the matching line is left out. With no
  // match, the line reported is the text line that was seen; an unfinished line gives neither a
  // match nor a count. The garbage case passes its length, 9, because its zero byte would
  // otherwise end the string early.
  const std::vector<Case> cases{
      {"one line", {"app 2.1 sn=5012 crc=1a2b3c4d\r\n"}, true, "app 2.1 sn=5012 crc=1a2b3c4d", 0},
      {"in pieces, behind a boot log",
       {"boot", "ing\r\n\r\napp 2.1 sn=50", "12 crc=1a2b3c4d", "\n"},
       true,
       "app 2.1 sn=5012 crc=1a2b3c4d",
       1},
      {"a CR alone ends a line", {"app sn=5012 crc=1a2b3c4d\rmore"}, true,
       "app sn=5012 crc=1a2b3c4d", 0},
      {"another digest", {"app 2.1 sn=5012 crc=deadbeef\r\n"}, false,
       "app 2.1 sn=5012 crc=deadbeef", 1},
      {"another number", {"app 2.1 sn=5013 crc=1a2b3c4d\r\n"}, false,
       "app 2.1 sn=5013 crc=1a2b3c4d", 1},
      {"the text without its line end", {"app 2.1 sn=5012 crc=1a2b3c4d"}, false, std::nullopt, 0},
      {"binary garbage is no line of text",
       {std::string("\x81\x92\xff\x00\x13\xe0\xfe\r\n", 9)}, false, std::nullopt, 0},
      {"nothing", {}, false, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    const BootLineMatcher matcher = Fed(expected, c.pieces);
    EXPECT_EQ(matcher.Matched(), c.matched) << c.name;
    EXPECT_EQ(matcher.Line(), c.line) << c.name;
    EXPECT_EQ(matcher.TextLines(), c.text_lines) << c.name;
  }
}

TEST(BootLineMatcher, AMegabyteWithoutANewlineIsBoundedAndThenForgotten) {
  BootLineMatcher matcher("app 2.1");
  const Bytes junk(1 << 20, 'a');
  // The text inside an overlong line does not count: it is no banner.
  const std::string inside = "app 2.1";
  matcher.Feed(reinterpret_cast<const std::uint8_t*>(inside.data()), inside.size());
  // Four feeds of 1,048,576 bytes continue the line begun by the 7 bytes above, with no line end
  // among them.
  for (int i = 0; i < 4; ++i) matcher.Feed(junk.data(), junk.size());
  EXPECT_LE(matcher.Partial().size(), BootLineMatcher::kMaxLine);
  EXPECT_TRUE(matcher.Overlong());
  // The byte count covers discarded input as well: 4 * 1,048,576 + 7 = 4,194,311.
  EXPECT_EQ(matcher.Bytes(), 4u * junk.size() + inside.size());
  // The leading line end closes the overlong line; without it the banner would be just more of
  // that line and could not match.
  const std::string end = "\r\napp 2.1 crc=1a2b3c4d\r\n";
  EXPECT_TRUE(matcher.Feed(reinterpret_cast<const std::uint8_t*>(end.data()), end.size()));
  // However many feeds it spanned, the long line counts once.
  EXPECT_EQ(matcher.OverlongLines(), 1);
  EXPECT_EQ(matcher.Line(), "app 2.1 crc=1a2b3c4d");
}

TEST(ShownText, PrintableAndCut) {
  EXPECT_EQ(ShownText("app\t2.1", 80), "app 2.1");
  // Each unprintable byte becomes a four-character escape with upper-case digits. The explicit
  // length 3 keeps the zero byte in the string.
  EXPECT_EQ(ShownText(std::string("a\x00\xff", 3), 80), "a\\x00\\xFF");
  // The limit applies to the text before the dots, so the result here is 13 characters long. In
  // the case below, 8 letters and a four-character escape would make 12, over the limit of 10, so
  // the escape is dropped whole.
  EXPECT_EQ(ShownText(std::string(200, 'x'), 10), std::string(10, 'x') + "...");
  // An escape is never cut in two.
  EXPECT_EQ(ShownText(std::string("abcdefgh\x01", 9), 10), "abcdefgh...");
}

}  // namespace
}  // namespace fw
