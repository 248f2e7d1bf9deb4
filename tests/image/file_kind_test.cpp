// What a file is, told by its first bytes: the firmware formats, and the
// files that must not go on the wire as a raw image.

#include <gtest/gtest.h>

#include <string>

#include "image/file_kind.h"

namespace fw::image {
namespace {

// Feeds the opening bytes of many kinds of file to Identify and checks both halves of its answer:
// the format, and the words that explain a head that is no firmware image. Each table row becomes
// one run of a single parameterised test, so a new kind of file needs a new row and no new test
// code. Helpers build the heads that are awkward to write as literals, such as UTF-16 text and tar
// headers. A separate test puts LooksLikeText through text, padded text and binary bytes.
struct Told {
  const char* name;
  // A std::string, because many heads hold NUL bytes. Such a row must give its length explicitly,
  // since construction from a bare literal stops at the first NUL.
  std::string head;
  // Empty for a head that must be refused; a raw image, and even an empty file, still expects
  // Format::Bin.
  std::optional<Format> format;
  const char* what;  // in FileKind::what; "" for an image
};

// gtest finds this by argument-dependent lookup and prints the row's name instead of its raw
// bytes.
void PrintTo(const Told& c, std::ostream* os) {
  *os << c.name;
}

// Widens ASCII text by giving each character a zero byte, before it for big-endian and after it
// otherwise: 'S' becomes 00 53 or 53 00. The mark is copied as given, so it must agree with
// big_endian; an empty one gives text without a mark.
std::string Utf16(const std::string& bom, const std::string& text, bool big_endian) {
  std::string out = bom;
  for (const char c : text) {
    out += big_endian ? std::string(1, '\0') + c : std::string(1, c) + '\0';
  }
  return out;
}

class IdentifyTest : public ::testing::TestWithParam<Told> {};

TEST_P(IdentifyTest, TellsWhatTheFileIs) {
  const Told& c = GetParam();
  const FileKind kind =
      Identify(std::span(reinterpret_cast<const std::uint8_t*>(c.head.data()), c.head.size()));
  EXPECT_EQ(kind.format, c.format) << kind.what;
  // An empty expectation needs its own comparison: find("") succeeds in every string, so the
  // substring check would accept any message.
  if (std::string(c.what).empty())
    EXPECT_EQ(kind.what, "");
  else
    EXPECT_NE(kind.what.find(c.what), std::string::npos) << kind.what;
}

const std::string kHex = ":020000040800F2\r\n:00000001FF\r\n";

// Row names become part of the test names, so they must be unique and free of spaces and
// punctuation. Some literals are split after a hex escape because the escape takes every hex digit
// that follows: unsplit, \x7F would swallow the E of ELF.
INSTANTIATE_TEST_SUITE_P(
    Heads, IdentifyTest,
    ::testing::Values(
        Told{"ElfMagic",
             std::string("\x7F"
                         "ELF\x01\x01\x01",
                         7),
             Format::Elf, ""},
        Told{"HexRecord", ":020000040800F2\n:00", Format::Hex, ""},
        Told{"HexAfterByteOrderMarkAndBlankLine", "\xEF\xBB\xBF\r\n:00000001FF\r\n", Format::Hex,
             ""},
        Told{"SRecordHeader", "S00F000068656C6C6F202020202000003C\n", Format::Srec, ""},
        Told{"SRecordData", "S30808000000070809D7", Format::Srec, ""},
        // Text that begins like a record goes to its reader, which says
        // what is wrong with it.
        Told{"TextBeginningWithAColon", ":hello world\n", Format::Hex, ""},
        Told{"TextBeginningLikeAnSRecord", "S1 and more\n", Format::Srec, ""},
        // Raw images whose first byte happens to be ':' or 'S', or that
        // begin with text bytes and go on with code.
        Told{"ColonThenBinary", std::string(":\x10\x00\x20\x01\x01", 6), Format::Bin, ""},
        Told{"SThenBinary", std::string("S1\x00\x20", 4), Format::Bin, ""},
        Told{"VectorTable", std::string("\x00\x20\x00\x20\x01\x01\x00\x08", 8), Format::Bin, ""},
        Told{"ErasedFlash", std::string(600, '\xFF'), Format::Bin, ""},
        Told{"MzThenCode", std::string("MZ\x00\x20\x01\x01\x00\x08", 8), Format::Bin, ""},
        Told{"Empty", "", Format::Bin, ""},
        // What is no firmware image.
        Told{"Gzip", std::string("\x1F\x8B\x08\x00\x00\x00\x00\x00", 8), std::nullopt,
             "a gzip file: unpack it first"},
        Told{"Xz",
             std::string("\xFD"
                         "7zXZ\0\0\x04",
                         8),
             std::nullopt, "an xz file: unpack it first"},
        Told{"Bzip2", "BZh91AY&SY\x12\x34", std::nullopt, "a bzip2 file: unpack it first"},
        Told{"Zstd", std::string("\x28\xB5\x2F\xFD\x04\x00", 6), std::nullopt,
             "a zstd file: unpack it first"},
        Told{"Zip", std::string("PK\x03\x04\x14\x00", 6), std::nullopt, "a zip archive"},
        Told{"WindowsProgram", "MZ" + std::string(62, '\x90'), std::nullopt,
             "a Windows or DOS program (MZ)"},
        Told{"ArArchive", "!<arch>\ndebian-binary   ", std::nullopt, "an ar archive"},
        Told{"HexAsUtf16", Utf16("\xFF\xFE", kHex, false), std::nullopt,
             "an Intel HEX file saved as UTF-16 text (as Windows PowerShell 5 writes with '>')"},
        Told{"SRecordAsUtf16BigEndian", Utf16("\xFE\xFF", "S9030000FC\n", true), std::nullopt,
             "an S-record file saved as UTF-16"},
        Told{"HexAsUtf32",
             [] {
               // The UTF-32 mark begins with the UTF-16 one, FF FE, so this row fails if the
               // shorter mark alone decides.
               std::string out("\xFF\xFE\0\0", 4);
               for (const char c : kHex) out += std::string(1, c) + std::string(3, '\0');
               return out;
             }(),
             std::nullopt, "an Intel HEX file saved as UTF-32"},
        Told{"OtherUtf16Text", Utf16("\xFF\xFE", "hello\r\n", false), std::nullopt,
             "text in UTF-16"},
        Told{"HexAsUtf16WithoutAMark", Utf16("", kHex, false), std::nullopt,
             "an Intel HEX file saved as UTF-16 text"},
        Told{"SRecordAsUtf16BigEndianWithoutAMark", Utf16("", "S9030000FC\n", true), std::nullopt,
             "an S-record file saved as UTF-16"},
        // Halfwords of small values, as a 16-bit target's tables hold them,
        // are no text.
        Told{"HalfwordTable", std::string("\x10\x00\x20\x00\x30\x00\x40\x00\x01\x00\x02\x00", 12),
             Format::Bin, ""},
        Told{"TarArchive",
             [] {
               std::string header(1024, '\0');
               header.replace(0, 6, "fw.bin");
               // The tar magic sits at offset 257, after the name and other header fields. Eight
               // bytes replace eight, so the header keeps its length. The literal is split because
               // \0 followed by 00 would be read as one octal escape.
               header.replace(257, 8,
                              std::string("ustar\0"
                                          "00",
                                          8));
               return header;
             }(),
             std::nullopt, "a tar archive: unpack it"},
        Told{"GnuTarArchive",
             [] {
               std::string header(1024, '\0');
               header.replace(0, 6, "fw.hex");
               // The GNU variant has two spaces and a NUL where the other header has a NUL and
               // "00".
               header.replace(257, 8, std::string("ustar  \0", 8));
               return header;
             }(),
             std::nullopt, "a tar archive"},
        Told{"WebPage", "<!DOCTYPE html>\n<html><body>", std::nullopt, "a web page (HTML or XML)"},
        Told{"TiTxt", "@F000\n31 40 00 03\nq\n", std::nullopt, "a TI-TXT file"},
        Told{"OtherText", "firmware version 1.2\nbuilt today\n", std::nullopt,
             "a text file, but neither Intel HEX nor S-record: its first line is \"firmware "
             "version 1.2\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LooksLikeTextTest, TakesTextWithPaddingAndUtf8ButNotBinary) {
  const auto text = [](const std::string& s) {
    return LooksLikeText(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
  };
  EXPECT_TRUE(text(":00000001FF\r\n"));
  // An end-of-file character and NULs after the last line count as padding; the NUL between digits
  // further down does not.
  EXPECT_TRUE(text(std::string(":00000001FF\n\x1A\0\0", 15)));
  EXPECT_TRUE(text("S0 \xC3\xA9t\xC3\xA9\n"));      // UTF-8
  // E2 82 are the first two bytes of a three-byte UTF-8 character.
  EXPECT_TRUE(text("cut in the middle \xE2\x82"));  // a head may end inside a character
  EXPECT_FALSE(
      text(std::string(":0000\0"
                       "0001FF\n",
                       12)));
  // FF occurs nowhere in valid UTF-8, so erased flash cannot pass as text.
  EXPECT_FALSE(text("\xFF\xFF\xFF\xFF"));
  // These bytes are valid ASCII, yet control characters like them do not make text.
  EXPECT_FALSE(text("\x01\x02"));
  EXPECT_FALSE(text(""));
}

}  // namespace
}  // namespace fw::image
