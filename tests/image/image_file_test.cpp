// Image files loaded from disk as fwflash and the window load them: what
// is not a firmware image, what would flash nothing, and the messages that
// say where the data lies and how to place it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "image/image_file.h"
#include "image/intel_hex.h"
#include "image/srecord.h"

namespace fw::image {
namespace {

// Writes small firmware files to a temporary directory, loads them with LoadImageFile and checks
// the image or the refusal that comes back. Builders further down make ELF, tar, UTF-16 and Intel
// HEX content in memory, so no sample files are needed. Two tables drive parameterized tests: one
// lists refusals and their wording, the other compares reading from disk with reading the same
// text whole. The tests share this window: image bytes 512 to 55,807, which are blocks 1 to 108 of
// 512 bytes (109 * 512 = 55,808), with block 0 left out.
constexpr SentWindow kWindow{512, 55808};

class ImageFileTest : public ::testing::Test {
 protected:
  // The process id in the directory name keeps test processes running at the same time apart.
  // Tests within one process run in turn and reuse the name, which works because TearDown removes
  // the directory after each.
  void SetUp() override {
    m_dir =
        std::filesystem::temp_directory_path() / ("fwtool-image-file-" + std::to_string(getpid()));
    std::filesystem::create_directories(m_dir);
  }
  // GoogleTest runs this even when a failed ASSERT has ended the test body early, so no files are
  // left for the next test.
  void TearDown() override { std::filesystem::remove_all(m_dir); }

  // The file has the same name without an extension every time, so a format can't be told from the
  // name: it comes from the content or from the format the caller forces. A second call in one
  // test replaces the first file, so load one before writing the next.
  std::filesystem::path Write(const std::string& content) {
    const std::filesystem::path path = m_dir / "image";
    // The stream is a temporary, closed at the end of this statement, so the content is on disk
    // before the path is returned. Binary mode keeps CR, LF and Ctrl-Z as given.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  std::filesystem::path m_dir;
};

// Flattens an error into one text, so that a test can search it without knowing whether a phrase
// stands in the main message or in one of the extra lines.
std::string Joined(const LoadError& error) {
  std::string text = error.where + ": " + error.what;
  for (const std::string& line : error.more) text += "\n  " + line;
  return text;
}

// A 64-bit ELF file without sections: one loadable segment of 16 bytes at
// `address`.
std::string Elf64Segment(std::uint64_t address) {
  // 120 bytes are the 64-byte ELF header and one 56-byte program header. Fields not set below stay
  // zero, among them the section table's offset and count.
  std::string file(120, '\0');
  // Stores a value little-endian, as the header's data encoding byte declares: put(16, 2, 2) gives
  // 02 00. The 64-bit parameter keeps the shift by up to 56 bits valid for the 8-byte fields.
  const auto put = [&file](std::size_t at, std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) file[at + i] = static_cast<char>(value >> (8 * i));
  };
  // The literal is split because E is a hex digit and "\x7FE" would be read as one escape. The
  // explicit length 8 keeps the closing NUL. After the magic, 02 means 64-bit, the first 01
  // little-endian and the second 01 the ELF version.
  file.replace(0, 8,
               std::string("\x7F"
                           "ELF\x02\x01\x01\0",
                           8));
  put(16, 2, 2);    // e_type: an executable
  put(20, 1, 4);    // e_version
  put(32, 64, 8);   // e_phoff
  put(52, 64, 2);   // e_ehsize
  put(54, 56, 2);   // e_phentsize
  put(56, 1, 2);    // e_phnum
  put(58, 64, 2);   // e_shentsize
  put(64, 1, 4);    // p_type: PT_LOAD
  put(68, 5, 4);    // p_flags
  // The data follows directly after the headers, so this must stay equal to the length the string
  // is created with.
  put(72, 120, 8);  // p_offset
  // The virtual address and, in the next line, the physical address are the same, so the tests
  // hold whichever of the two places the segment.
  put(80, address, 8);
  put(88, address, 8);
  // File size and memory size are equal, so the segment has no zero-filled tail.
  put(96, 16, 8);   // p_filesz
  put(104, 16, 8);  // p_memsz
  // Distinct values, 0xA0 to 0xAF, let a test tell the segment's first byte from its last.
  for (int i = 0; i < 16; ++i) file += static_cast<char>(0xA0 + i);
  return file;
}

// A tar archive (POSIX ustar) holding one file: a 512-byte header, the
// file, zeros to the block and the two zero blocks at the end.
std::string Tar(const std::string& name, const std::string& content) {
  // The name is copied to the front of the header and must fit its 100-byte field; a longer one
  // would run into the mode at offset 100.
  std::string header(512, '\0');
  header.replace(0, name.size(), name);
  char field[16];
  // The size is written as 11 octal digits: 2000 bytes become 00000003720. The field's twelfth
  // byte stays NUL and ends the number.
  std::snprintf(field, sizeof field, "%011o", static_cast<unsigned>(content.size()));
  header.replace(124, 11, field);
  header.replace(100, 7, "0000644");
  // The checksum is defined over the header with its own field taken as eight spaces, so they must
  // be in place before the sum is taken.
  header.replace(148, 8, "        ");
  header[156] = '0';
  // Split so that the NUL and the version digits "00" aren't read as the single octal escape \000.
  header.replace(257, 8,
                 std::string("ustar\0"
                             "00",
                             8));
  unsigned sum = 0;
  for (const char c : header) sum += static_cast<unsigned char>(c);
  std::snprintf(field, sizeof field, "%06o", sum);
  // Six octal digits and a NUL replace seven of the eight spaces; the last space stays, which is
  // the customary form of this field.
  header.replace(148, 7, std::string(field, 6) + '\0');
  std::string archive = header + content;
  // Rounds up to whole blocks, then adds the two end blocks. With 2000 bytes of content, 2512
  // becomes 2560 and the archive is 3584 bytes long.
  archive.resize((archive.size() + 511) / 512 * 512 + 1024, '\0');
  return archive;
}

// `text` in UTF-16 without a byte-order mark.
std::string Utf16(const std::string& text, bool big_endian) {
  std::string out;
  // Puts a zero byte before or after each character, which is right for ASCII text only. The
  // braces build a two-character string, so the NUL is kept.
  for (const char c : text) out += big_endian ? std::string{'\0', c} : std::string{c, '\0'};
  return out;
}

// One file that must be refused, with the arguments it is loaded with and the error expected.
struct Refused {
  const char* name;
  std::string content;
  // Left empty, the loader has to recognize the format by content; set, it stands for a format
  // named by the user.
  std::optional<Format> forced;
  std::uint64_t base;
  LoadError::Kind kind;
  std::vector<std::string> says;  // each found in the message
  // Phrases that must be absent, for hints that would mislead, such as offering --format bin for a
  // damaged HEX file.
  std::vector<std::string> never_says = {};
};

// GoogleTest calls this to describe a parameter; the case's name is readable where the file's raw
// content is not.
void PrintTo(const Refused& c, std::ostream* os) {
  *os << c.name;
}

// The base fixture is a plain Test, shared with the TEST_F tests, so the parameter is added
// through WithParamInterface.
class RefusedFile : public ImageFileTest, public ::testing::WithParamInterface<Refused> {};

TEST_P(RefusedFile, IsNotFlashedAndTheMessageSaysWhy) {
  const Refused& c = GetParam();
  const LoadResult result = LoadImageFile(Write(c.content), c.forced, c.base, kWindow);
  // Stops here if the file was accepted, because the checks below dereference the error.
  ASSERT_TRUE(result.error) << c.name;
  EXPECT_FALSE(result.image);
  EXPECT_EQ(result.error->kind, c.kind) << Joined(*result.error);
  // Phrases are searched for, not compared whole, so a message may say more than the table lists.
  for (const std::string& text : c.says)
    EXPECT_NE(Joined(*result.error).find(text), std::string::npos) << Joined(*result.error);
  for (const std::string& text : c.never_says)
    EXPECT_EQ(Joined(*result.error).find(text), std::string::npos) << Joined(*result.error);
}

using Kind = LoadError::Kind;
// Four bytes at 0x08000000: the first record sets the upper address half to 0x0800. The base
// decides the outcome: with 0 the data lies far past the window, with 0x08000000 it falls in block
// 0, and with 0x08000200 it lies below the base.
const std::string kStm32 = ":020000040800F2\n:0400000001020304F2\n:00000001FF\n";

// A byte's place in the image is its address minus the base. HexFromBlockZeroOn puts four bytes at
// 0x1FE to 0x201: two fall in block 0 and two in block 1, yet the file is refused and the message
// names the first two. SRecordWithABaseTooHigh gives 0x08000200 - 0x08000100 = 0x100, again in
// block 0. In the wrapping cases, the bytes at 0xFFFFFFFE and 0xFFFFFFFF fit the window, while the
// next two come out at addresses 0 and 1.
INSTANTIATE_TEST_SUITE_P(
    Files, RefusedFile,
    ::testing::Values(
        Refused{"HexWithoutItsBase",
                kStm32,
                std::nullopt,
                0,
                Kind::NothingSent,
                {"nothing of it would be flashed: none of its data lands in blocks 1 to 108 "
                 "(0x00000200 to 0x0000D9FF with --base 0x00000000)",
                 "its data lies at 0x08000000 to 0x08000003", "--base 0x08000000 would place it"}},
        // Linked past a block 0 kept free: the flash starts a block lower.
        Refused{"HexPastAFreeBlockZero",
                ":020000040800F2\n:0402000001020304F0\n:00000001FF\n",
                std::nullopt,
                0,
                Kind::NothingSent,
                {"--base 0x08000000 would place it"}},
        Refused{"HexWithOnlyItsEnd",
                ":00000001FF\n",
                std::nullopt,
                0,
                Kind::NothingSent,
                {"nothing of it would be flashed: it holds no data"}},
        Refused{"HexOfZeros",
                ":0403000000000000F9\n:00000001FF\n",
                std::nullopt,
                0,
                Kind::NothingSent,
                {"is all zero bytes, and blank blocks are skipped"},
                {"would place it"}},
        // Linked at the flash's start, its vector table would be lost:
        // block 0 is never sent.
        Refused{"HexOnlyInBlockZero",
                kStm32,
                std::nullopt,
                0x08000000,
                Kind::BlockZero,
                {"data at 0x08000000 to 0x08000003 would land in block 0 (image bytes 0 to 511), "
                 "which is never sent",
                 "the firmware must be linked to start at 0x08000200 or above"},
                {"places it"}},
        Refused{"HexFromBlockZeroOn",
                ":020000040800F2\n:0401FE0001020304F3\n:00000001FF\n",
                std::nullopt,
                0x08000000,
                Kind::BlockZero,
                {"data at 0x080001FE to 0x080001FF would land in block 0"}},
        // A --base one block too high: the same data, its fix named.
        Refused{"SRecordWithABaseTooHigh",
                "S3090800020001020304E2\nS70508000000F2\n",
                std::nullopt,
                0x08000100,
                Kind::BlockZero,
                {"data at 0x08000200 to 0x08000203 would land in block 0",
                 "if the target's flash starts at 0x08000000, --base 0x08000000 places it"}},
        Refused{"ElfInBlockZero",
                Elf64Segment(0x100),
                std::nullopt,
                0,
                Kind::BlockZero,
                {"data at 0x00000100 to 0x0000010F would land in block 0"}},
        // The tail of a record past 0xFFFFFFFF wraps, as in Intel HEX, and
        // lies below the base instead of in the image.
        Refused{"SRecordPastTheTopOf32Bits",
                "S309FFFFFFFEAABBCCDDED\nS70500000000FA\n",
                std::nullopt,
                0xFFFF8000,
                Kind::Unsound,
                {"line 1: data at 0x00000000 to 0x00000001 lies below the base address "
                 "0xFFFF8000"}},
        Refused{"HexPastTheTopOf32Bits",
                ":02000004FFFFFC\n:04FFFE00AABBCCDDF1\n:00000001FF\n",
                std::nullopt,
                0xFFFF8000,
                Kind::Unsound,
                {"line 2: data at 0x00000000 to 0x00000001 lies below the base address "
                 "0xFFFF8000"}},
        // Ctrl-Z is padding after the last record only.
        Refused{"HexWithCtrlZBeforeARecord",
                ":020000040800F2\n:0402000001020304F0\n\x1A\n:00000001FF\n",
                std::nullopt,
                0x08000000,
                Kind::Unsound,
                {"line 3: "}},
        Refused{"TarOfARawImage",
                Tar("fw.bin", std::string(2000, '\x5A')),
                std::nullopt,
                0,
                Kind::NotImage,
                {"a tar archive: unpack it"}},
        Refused{"TarOfAHexFile",
                Tar("fw.hex", kStm32),
                std::nullopt,
                0x08000000,
                Kind::NotImage,
                {"a tar archive: unpack it"}},
        Refused{"SRecordCutAtALineEnd",
                "S3090800020001020304E2\nS3090800020405060708CE\n",
                std::nullopt,
                0x08000000,
                Kind::Unsound,
                {"after line 2: the file ends without an end record (S7, S8 or S9) or a count "
                 "record"}},
        Refused{"HexAsUtf16WithoutAMark",
                Utf16(kStm32, false),
                std::nullopt,
                0x08000000,
                Kind::NotImage,
                {"an Intel HEX file saved as UTF-16 text"}},
        Refused{"SRecordAsUtf16BigEndianWithoutAMark",
                Utf16("S70508000000F2\n", true),
                std::nullopt,
                0x08000000,
                Kind::NotImage,
                {"an S-record file saved as UTF-16 text"}},
        Refused{"EmptyFile",
                "",
                std::nullopt,
                0,
                Kind::NothingSent,
                {"nothing of it would be flashed: the file is empty"}},
        Refused{"RawOfZeros",
                std::string(60000, '\0'),
                std::nullopt,
                0,
                Kind::NothingSent,
                {"its bytes 512 to 55,807 (blocks 1 to 108) are all zero"}},
        Refused{"RawOnlyInBlockZero",
                std::string(300, '\xAA'),
                std::nullopt,
                0,
                Kind::NothingSent,
                {"the file is 300 bytes, all in block 0 (image bytes 0 to 511), which is never "
                 "sent",
                 "its nonzero bytes at 0x00000000 to 0x0000012B: block 0"}},
        Refused{"Gzip",
                std::string("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\x03", 10),
                std::nullopt,
                0,
                Kind::NotImage,
                {"a gzip file: unpack it first"}},
        Refused{"ForcedElfOnHex",
                kStm32,
                Format::Elf,
                0,
                Kind::Unsound,
                {"not an ELF file: it is an Intel HEX file by its content; leave --format elf "
                 "out"}},
        Refused{"ForcedElfOnRaw",
                std::string("\x00\x20\x00\x20\x01\x01", 6),
                Format::Elf,
                0,
                Kind::Unsound,
                {"not an ELF file: it is a raw binary image, beginning 00 20 00 20 and not with "
                 "the ELF magic 7F 45 4C 46"}},
        // A text file is no raw image: following a hint to send it as one
        // would flash its text.
        Refused{"HexWithAWrongChecksum",
                ":0400000001020304F1\n:00000001FF\n",
                std::nullopt,
                0,
                Kind::Unsound,
                {"line 1: wrong checksum"},
                {"--format bin"}},
        Refused{"HexCutShort",
                ":0400000001020304F2\n",
                std::nullopt,
                0,
                Kind::Unsound,
                {"after line 1: the file ends without an end-of-file record"},
                {"--format bin"}},
        Refused{"BinaryBeginningLikeAHexRecord",
                std::string(":00000001FF\n\x00\x20\x00\x20\x01\x01", 18),
                std::nullopt,
                0,
                Kind::Unsound,
                {"line 2: ", "holds bytes no text file has; --format bin sends the file as it is"}},
        Refused{"DataBelowTheBase",
                kStm32,
                std::nullopt,
                0x08000200,
                Kind::Unsound,
                {"line 2: data at 0x08000000 to 0x08000003 lies below the base address "
                 "0x08000200",
                 "the file's data starts at 0x08000000; --base 0x08000000 would place it"}},
        // Adjacent records are merged as they are read; the message still
        // names the two lines.
        Refused{"RecordsThatDisagree",
                ":0402000001020304F0\n:0402040005060708DC\n:0402080009090909CE\n"
                ":01020500AA4E\n:00000001FF\n",
                std::nullopt,
                0,
                Kind::Unsound,
                {"line 4: gives address 0x00000205 the byte 0xAA, but line 2 gives it 0x06"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Two ways a path can't be read, each with its own wording: a name that doesn't exist, and the
// test's directory itself.
TEST_F(ImageFileTest, AFileThatCannotBeReadSaysWhy) {
  const LoadResult missing = LoadImageFile(m_dir / "missing.hex", std::nullopt, 0, kWindow);
  ASSERT_TRUE(missing.error);
  EXPECT_EQ(missing.error->kind, Kind::Unreadable);
  EXPECT_EQ(missing.error->what, "no such file");
  const LoadResult folder = LoadImageFile(m_dir, std::nullopt, 0, kWindow);
  ASSERT_TRUE(folder.error);
  EXPECT_EQ(folder.error->what, "is a directory");
}

TEST_F(ImageFileTest, FormatBinSendsAnyFileAsItIs) {
  std::string gzip("\x1F\x8B\x08\x00", 4);
  // Filling with 0x01 puts nonzero bytes into block 1 (bytes 512 to 999); zeros there would leave
  // nothing to send.
  gzip.resize(1000, '\x01');
  const LoadResult result = LoadImageFile(Write(gzip), Format::Bin, 0, kWindow);
  // The streamed message is evaluated only when the check fails, so the error isn't dereferenced
  // when there is none.
  ASSERT_TRUE(result.image) << result.error->what;
  EXPECT_EQ(result.image->format, Format::Bin);
  // The buffer has the file's length and is not padded to the end of the window.
  EXPECT_EQ(result.image->buffer.size(), 1000u);
}

// Combines a UTF-8 byte-order mark, lone CR line ends and a closing Ctrl-Z. The data at 0x08000200
// less the base is image byte 512, the first byte of block 1.
TEST_F(ImageFileTest, AHexFileIsPlacedAtItsBase) {
  const LoadResult result =
      LoadImageFile(Write("\xEF\xBB\xBF"
                          ":020000040800F2\r:0402000001020304F0\r:00000001FF\r\x1A"),
                    std::nullopt, 0x08000000, kWindow);
  ASSERT_TRUE(result.image) << Joined(*result.error);
  EXPECT_EQ(result.image->format, Format::Hex);
  EXPECT_EQ(result.image->buffer[512], 1);
  EXPECT_EQ(result.image->buffer[515], 4);
  EXPECT_TRUE(result.image->not_written.empty());
}

TEST_F(ImageFileTest, TheTopOfThe64BitAddressSpaceNeitherWrapsNorLosesItsLastByte) {
  // Only 4096 bytes lie from here to the top of the address space, fewer than the window's 55,808,
  // so base plus window end doesn't fit in 64 bits.
  constexpr std::uint64_t kTop = 0xFFFFFFFFFFFFF000;
  // The segment's last byte is 0xFFFFFFFFFFFFFFFF.
  const LoadResult last =
      LoadImageFile(Write(Elf64Segment(UINT64_MAX - 15)), std::nullopt, kTop, kWindow);
  ASSERT_TRUE(last.image) << Joined(*last.error);
  // The segment starts at 0xFFFFFFFFFFFFFFF0, which is 0xFF0 past the base, so its 16 bytes end at
  // 0xFFF.
  EXPECT_EQ(last.image->buffer[0xFF0], 0xA0);
  EXPECT_EQ(last.image->buffer[0xFFF], 0xAF);
  // The highest address is inclusive; one past it would wrap to 0.
  EXPECT_EQ(last.image->highest, UINT64_MAX);

  // The segment at the base itself lands in block 0. The lowest address the message offers is the
  // base plus 512.
  const LoadResult in_block0 =
      LoadImageFile(Write(Elf64Segment(kTop)), std::nullopt, kTop, kWindow);
  ASSERT_TRUE(in_block0.error);
  EXPECT_EQ(in_block0.error->kind, Kind::BlockZero);
  EXPECT_NE(Joined(*in_block0.error).find("linked to start at 0xFFFFFFFFFFFFF200 or above"),
            std::string::npos)
      << Joined(*in_block0.error);

  // With this base just 16 addresses are left, all in block 0, so block 1 would start past the
  // top.
  const LoadResult past =
      LoadImageFile(Write(Elf64Segment(UINT64_MAX - 15)), std::nullopt, UINT64_MAX - 15, kWindow);
  ASSERT_TRUE(past.error);
  EXPECT_NE(
      Joined(*past.error).find("blocks 1 to 108 lie past the end of the 64-bit address space"),
      std::string::npos)
      << Joined(*past.error);
}

// A record line of `type` with `data` at the 16-bit `offset`.
std::string HexRecord(std::uint8_t type, std::uint16_t offset, const Bytes& data) {
  // Length, offset high byte, offset low byte and type come first, and the checksum covers them
  // along with the data. The length is one byte, so data may hold at most 255 bytes.
  Bytes bytes{static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(offset >> 8),
              static_cast<std::uint8_t>(offset), type};
  bytes.insert(bytes.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (const std::uint8_t b : bytes) sum += b;
  // Makes all bytes of the record add up to 0 modulo 256. For type 4 with data 08 00 the sum is
  // 0x0E and the checksum 0xF2; a sum ending in 00 gives 0x100, which the cast turns into 0.
  bytes.push_back(static_cast<std::uint8_t>(0x100 - (sum & 0xFF)));
  std::string line = ":";
  char digits[3];
  for (const std::uint8_t b : bytes) {
    std::snprintf(digits, sizeof digits, "%02X", b);
    line += digits;
  }
  return line;
}

// Read a block at a time, a file of several blocks is placed as the whole
// text's reading places it: lines across the blocks' seams, CR LF split
// between two blocks, data far past the image merged into ranges.
TEST_F(ImageFileTest, AFileOfManyBlocksIsPlacedAsItsWholeTextIs) {
  std::string text = HexRecord(4, 0, {0x08, 0x00}) + "\r\n";
  // 120,000 records of 16 bytes reach from 0x08000200 to 0x081D4DFF. A data line takes 45
  // characters with its CR LF, so the text is over 5 MB long.
  for (std::uint32_t n = 0; n < 120'000; ++n) {
    // Starting at a multiple of 16 makes the offset hit each 64 KiB boundary exactly, so the test
    // for a new upper address below misses none and no record straddles one.
    const std::uint32_t offset = 0x200 + n * 16;
    if (offset % 0x10000 == 0 || n == 0)
      text += HexRecord(4, 0, {0x08, static_cast<std::uint8_t>(offset >> 16)}) + "\r\n";
    Bytes data(16);
    for (std::size_t i = 0; i < data.size(); ++i)
      data[i] = static_cast<std::uint8_t>(n * 7 + i + 1);
    text += HexRecord(0, static_cast<std::uint16_t>(offset), data) + "\r\n";
  }
  text += HexRecord(1, 0, {}) + "\r\n";
  // Blanks before a record, so that the first block (1 MiB) ends between a
  // CR and its LF.
  constexpr std::size_t kSeam = std::size_t{1} << 20;
  // Finds the last CR at or before the first block's final byte. Inserting kSeam - 1 - cr blanks
  // ahead of it moves it exactly there: a CR 10 characters short gets 10 blanks.
  const std::size_t cr = text.rfind('\r', kSeam - 1);
  text.insert(text.find('\n') + 1, kSeam - 1 - cr, ' ');
  // Guards the setup: should the line layout change, the test fails here and doesn't quietly stop
  // covering the split.
  ASSERT_EQ(text.substr(kSeam - 1, 2), "\r\n");
  ASSERT_GT(text.size(), 3 * kSeam);

  const LoadResult streamed = LoadImageFile(Write(text), std::nullopt, 0x08000000, kWindow);
  ASSERT_TRUE(streamed.image) << Joined(*streamed.error);
  // The whole-text reader and Place give the reference that the streamed image is compared with.
  const ReadResult whole = ReadIntelHex(text);
  ASSERT_FALSE(whole.error);
  const Placement placed = Place(whole.chunks, 0x08000000, kWindow);
  EXPECT_EQ(streamed.image->buffer, placed.image);
  // One range shows that the thousands of records past the window were merged: it runs from
  // 0x0800DA00, the first address after block 108, to the last data byte.
  ASSERT_EQ(streamed.image->not_written.size(), 1u);
  EXPECT_EQ(streamed.image->not_written[0].first, 0x08000000u + kWindow.end);
  EXPECT_EQ(streamed.image->not_written[0].last, 0x08000200u + 120'000 * 16 - 1);
  EXPECT_EQ(streamed.image->highest, 0x08000200u + 120'000 * 16 - 1);

  // Each seam between blocks falls somewhere in a line; where one splits a
  // CR from its LF, the two stay one line ending: a later error names the
  // same line in both readings.
  const std::string broken = text.substr(0, text.size() - 13) + "\r\nnot a record\r\n";
  // The 13 characters cut off are the end record :00000001FF and its CR LF, so the bad line comes
  // after data and a blank line, with no end record before it.
  const LoadResult refused = LoadImageFile(Write(broken), std::nullopt, 0x08000000, kWindow);
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->where, ReadIntelHex(broken).error->where);
}

// Read as a stream from disk or whole from memory, a text gives the same
// bytes, or the same error at the same line: byte-order mark, padding,
// every kind of line end, blanks, a last line without its end.
struct SameBothWays {
  const char* name;
  // A colon anywhere makes the test read this as Intel HEX, so S-record text must not contain one.
  std::string text;
  // A line longer than any record is read cut: the same line is named,
  // with what the cut part shows.
  bool same_what = true;
};

void PrintTo(const SameBothWays& c, std::ostream* os) {
  *os << c.name;
}

class StreamedAsWhole : public ImageFileTest, public ::testing::WithParamInterface<SameBothWays> {};

TEST_P(StreamedAsWhole, GivesWhatTheWholeTextGives) {
  const std::string& text = GetParam().text;
  const bool hex = text.find(':') != std::string::npos;
  // The format is forced, so the two readers are compared without the detection of formats having
  // a say.
  const LoadResult streamed =
      LoadImageFile(Write(text), hex ? Format::Hex : Format::Srec, 0x08000000, kWindow);
  const ReadResult whole = hex ? ReadIntelHex(text) : ReadSRecord(text);
  // The whole-text result decides what is expected: if it is an error, the streamed reading must
  // fail at the same place, and there is no image to compare.
  if (whole.error) {
    ASSERT_TRUE(streamed.error) << "streamed, it was taken";
    EXPECT_EQ(streamed.error->where, whole.error->where);
    if (GetParam().same_what) {
      EXPECT_EQ(streamed.error->what, whole.error->what);
    }
    return;
  }
  ASSERT_TRUE(streamed.image) << Joined(*streamed.error);
  EXPECT_EQ(streamed.image->buffer, Place(whole.chunks, 0x08000000, kWindow).image);
}

// Four bytes at 0x08000200, in block 1 for the base used, so a valid file has something to send.
// The end record is missing because the cases add their own endings; the S-record line below holds
// the same bytes at the same address.
const std::string kHexBody = ":020000040800F2\n:0402000001020304F0\n";
const std::string kSrecBody = "S3090800020001020304E2\n";

// The overlong line has 70,001 characters, where the longest Intel HEX record has 521 (a colon and
// 260 bytes as digits), hence its false for the wording. SRecordCutMidLine announces 9 bytes and
// has 4. In S5030001FB the count is 1, for the one data record, and FB is the complement of 03 +
// 00 + 01.
INSTANTIATE_TEST_SUITE_P(
    Texts, StreamedAsWhole,
    ::testing::Values(
        SameBothWays{"HexPlain", kHexBody + ":00000001FF\n"},
        SameBothWays{"HexByteOrderMarkCrLf",
                     "\xEF\xBB\xBF:020000040800F2\r\n:0402000001020304F0\r\n"
                     ":00000001FF\r\n"},
        SameBothWays{"HexCrOnlyNoLastEnd", ":020000040800F2\r:0402000001020304F0\r:00000001FF"},
        SameBothWays{"HexBlanksAndBlankLines", "  " + kHexBody + "\n\t\n:00000001FF  \n\n"},
        SameBothWays{"HexCtrlZStuckToTheEnd", kHexBody + ":00000001FF\x1A"},
        SameBothWays{"HexNulPadding", kHexBody + ":00000001FF\r\n" + std::string(700, '\0')},
        SameBothWays{"HexCtrlZThenARecord", kHexBody + "\x1A\n:00000001FF\n"},
        SameBothWays{"HexNulInsideARecord",
                     ":020000040800F2\n:0402000001\x00"
                     "0304F0\n:00000001FF\n"},
        SameBothWays{"HexCutShort", kHexBody},
        SameBothWays{"HexRecordAfterTheEnd", kHexBody + ":00000001FF\n" + kHexBody},
        SameBothWays{"HexLineLongerThanAnyRecord", kHexBody + ":" + std::string(70000, '0') + "\n",
                     false},
        SameBothWays{"SRecordEndless", kSrecBody},
        SameBothWays{"SRecordCutMidLine", kSrecBody + "S30908000204"},
        SameBothWays{"SRecordCountLastNoNewline", kSrecBody + "S5030001FB"},
        SameBothWays{"SRecordEndAndPadding",
                     kSrecBody + "S70508000000F2\n\x1A\x1A" + std::string(30, '\0')}),
    [](const auto& info) { return std::string(info.param.name); });

// The choice is between the block holding the data and the one below it, as firmware may leave
// block 0 free. For 0x08000234 these are 0x08000200 and 0x08000000, and the second is rounder; for
// 0x08004400 the block below is 0x08004200, so the data's own block stays. Data at 0x100 is in the
// block at 0, which has none below it.
TEST(SuggestedBaseTest, IsTheRounderOfTheBlockAtOrBelowTheData) {
  EXPECT_EQ(SuggestedBase(0x08000000, 512), 0x08000000u);
  EXPECT_EQ(SuggestedBase(0x08000200, 512), 0x08000000u);
  EXPECT_EQ(SuggestedBase(0x08000234, 512), 0x08000000u);
  EXPECT_EQ(SuggestedBase(0x08004000, 512), 0x08004000u);
  EXPECT_EQ(SuggestedBase(0x08004400, 512), 0x08004400u);
  EXPECT_EQ(SuggestedBase(0x100, 512), 0u);
}

}  // namespace
}  // namespace fw::image
