// fwflash with HEX, S-record and ELF files: the real program against fwsim,
// with objcopy's conversions of one firmware as the reference. What is not
// sound ends fwflash before the port is touched; what is not written is said.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "link/bytes.h"
#include "station/exit_codes.h"
#include "tests/cli/run_program.h"
#include "tests/support/fwsim_process.h"

namespace fw::test {
namespace {

using std::chrono::seconds;

constexpr std::size_t kBlock = 512;
// Blocks 0 to 108, 55,808 bytes: the last byte the download reads is 55,807 (offset 0xD9FF), and
// 0xDA00 is the first one past it.
constexpr std::size_t kSpan = 109 * kBlock;
const std::string kFirmware = FWTEST_FIRMWARE_DIR;
// The flash's start: the firmware is linked from 0x08000200 on, past the
// block 0 that is never sent.
const std::string kBase = "0x08000000";

// A file that cannot be read fails the test, yet the caller goes on with empty bytes: an ASSERT
// cannot be used in a function that returns a value, so callers must check the size or content
// they get.
Bytes FileBytes(const std::string& path) {
  const std::optional<Bytes> bytes = ReadWholeFile(path);
  EXPECT_TRUE(bytes) << path;
  return bytes.value_or(Bytes{});
}

// objcopy's raw binary, which starts at the lowest load address, as the
// download reads it with --base 0x08000000: from image byte 512, 55,808
// bytes in all, zero-filled.
Bytes ReferenceImage(std::size_t at) {
  // `at` is 512 for the formats that carry addresses, since the firmware starts at 0x08000200, and
  // 0 for the raw binary, which is taken from its own first byte.
  Bytes image(at, 0);
  const Bytes bin = FileBytes(kFirmware + "/firmware.bin");
  image.insert(image.end(), bin.begin(), bin.end());
  // Cuts as well as fills: firmware.bin has data up to offset 0xFE07, so the copy is longer than
  // 55,808 bytes and loses its tail here, as it does in the download.
  image.resize(kSpan, 0);
  return image;
}

std::string Sha256(const Bytes& bytes) {
  return QCryptographicHash::hash(QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<qsizetype>(bytes.size())),
                                  QCryptographicHash::Sha256)
      .toHex()
      .toStdString();
}

// Parses the whole of stdout as one document, so a second record or stray text after the first is
// a parse error and fails the test. The object is then empty, and lookups in it give empty strings
// or 0.
QJsonObject JsonRecord(const std::string& out) {
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(out), &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << out;
  return doc.object();
}

// Flattens the ranges into one string, so that a single comparison covers their number, order,
// bounds and reasons. Each ends with "; ", the last too, which is why the expected strings end
// with a space; no ranges give an empty string.
std::string NotWritten(const QJsonObject& record) {
  std::string text;
  for (const QJsonValue& range : record.value("not_written").toArray()) {
    const QJsonObject r = range.toObject();
    text += r.value("first").toString().toStdString() + ".." +
            r.value("last").toString().toStdString() + " " +
            r.value("reason").toString().toStdString() + "; ";
  }
  return text;
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// Gives each test a folder of its own. Objects local to a test body, such as the simulators, are
// gone before TearDown() removes the folder they write to.
class ImageFormatsTest : public ::testing::Test {
 protected:
  void SetUp() override { m_dir = MakeTempFolder("fwflash-formats"); }
  void TearDown() override { std::filesystem::remove_all(m_dir); }

  // Binary mode keeps the line ends and zero bytes of `content` as they are; the UTF-16, gzip and
  // tar cases depend on that.
  std::string Write(const std::string& name, const std::string& content) {
    const std::string path = m_dir + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  ProgramRun Fwflash(const std::vector<std::string>& args) {
    return RunProgram(FWFLASH_PATH, args);
  }

  std::string m_dir;
};

// One firmware file that must flash. `args` go before the file's path; `format` is the expected
// image_format and also picks where the reference is placed and how many blocks must be written.
struct Flashed {
  const char* name;
  const char* file;
  std::vector<std::string> args;
  const char* format;
  const char* not_written;  // as NotWritten() gives it
  const char* note;         // a line of the note before the run
};

// GoogleTest finds this by argument-dependent lookup and prints the name for a failed case;
// without it, the struct would be shown as raw bytes.
void PrintTo(const Flashed& c, std::ostream* os) {
  *os << c.name;
}

class EachFormat : public ImageFormatsTest, public ::testing::WithParamInterface<Flashed> {};

TEST_P(EachFormat, FlashesWhatObjcopysBinaryHoldsAndSaysWhatIsNotWritten) {
  const Flashed& c = GetParam();
  const std::string dump = m_dir + "/flash.bin";
  FwsimProcess sim({"--dump", dump});
  std::vector<std::string> args{"--json", "--step-sleep", "0", "--port", sim.PtyPath()};
  args.insert(args.end(), c.args.begin(), c.args.end());
  args.push_back(kFirmware + "/" + c.file);

  const ProgramRun run = Fwflash(args);

  // Checked before the exit code, which for a program killed at the limit tells of the kill and
  // not of fwflash's own verdict.
  ASSERT_FALSE(run.timed_out);
  ASSERT_EQ(run.exit_code, station::kExitDone) << run.err;
  ASSERT_EQ(sim.WaitExit(seconds(5)), 0);
  // A std::string on one side makes this a comparison of text; two const char* would compare
  // addresses.
  const Bytes reference = ReferenceImage(c.format == std::string("bin") ? 0 : kBlock);
  const Bytes flash = FileBytes(dump);
  // Has to stop the test when wrong: the iterators below step kBlock into `flash`, and std::equal
  // reads the reference for as long as `flash` lasts, so another size could run out of bounds.
  ASSERT_EQ(flash.size(), kSpan);
  // Block 0 is never sent; the rest of the flash is the image byte for byte.
  EXPECT_TRUE(std::all_of(flash.begin(), flash.begin() + kBlock, [](auto b) { return b == 0; }));
  EXPECT_TRUE(std::equal(flash.begin() + kBlock, flash.end(), reference.begin() + kBlock));

  const QJsonObject record = JsonRecord(run.out);
  EXPECT_EQ(record.value("image_format").toString().toStdString(), c.format);
  // The digest covers all 55,808 bytes the download reads, block 0 included. For the raw binary
  // that block holds firmware bytes while the flash stays zero there, so the reference is hashed
  // and not the dump.
  EXPECT_EQ(record.value("flash_sha256").toString().toStdString(), Sha256(reference));
  EXPECT_EQ(record.value("image_sha256").toString().toStdString(),
            Sha256(FileBytes(kFirmware + "/" + c.file)));
  // Placed at the flash's start, the vector table's block is written too;
  // a raw image's first 512 bytes are block 0.
  EXPECT_EQ(record.value("blocks_written").toInt(), c.format == std::string("bin") ? 3 : 4);
  EXPECT_EQ(NotWritten(record), c.not_written);
  EXPECT_NE(run.err.find(c.note), std::string::npos) << run.err;
}

// The firmware has eight bytes at 0x08010000. Less the base 0x08000000, that is image byte 65,536,
// beyond 55,807, so they are past-end. firmware.bin starts at 0x08000200, so there the same bytes
// have offset 0x08010000 - 0x08000200 = 0xFE00. 134217728 is 0x08000000 in decimal: --base takes
// either form, and the note prints hex.
INSTANTIATE_TEST_SUITE_P(
    Files, EachFormat,
    ::testing::Values(
        Flashed{"IntelHex",
                "firmware.hex",
                {"--base", kBase},
                "hex",
                "0x08010000..0x08010007 past-end; ",
                "  0x08010000 to 0x08010007: past the image's end"},
        Flashed{
            "SRecord",
            "firmware.srec",
            {"--base", kBase},
            "srec",
            "0x08010000..0x08010007 past-end; ",
            "  0x08010000 to 0x08010007: past the image's end (image byte 55,807 is the last the "
            "download reads)"},
        Flashed{"Elf",
                "firmware.elf",
                {"--base", "134217728"},
                "elf",
                "0x08010000..0x08010007 past-end; ",
                "fwflash: part of firmware.elf (ELF, base 0x08000000) is not written:"},
        // Forced, and told apart from the raw binary by more than its name.
        Flashed{"Elf32Forced",
                "firmware32.elf",
                {"--format", "elf", "--base", kBase},
                "elf",
                "0x08010000..0x08010007 past-end; ",
                "fwflash: part of firmware32.elf (ELF, base 0x08000000) is not written:"},
        // A raw image's addresses are its offsets; its first byte is 0.
        Flashed{"RawBinary",
                "firmware.bin",
                {},
                "bin",
                "0x00000001..0x000001FF block-0; 0x0000FE00..0x0000FE07 past-end; ",
                "fwflash: part of firmware.bin (raw binary, addresses are its offsets) is not "
                "written:"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImageFormatsTest, SeveralPortsGetTheImageCheckedAndNamedOnce) {
  FwsimProcess first({"--dump", m_dir + "/first.bin"});
  FwsimProcess second({"--dump", m_dir + "/second.bin"});

  const ProgramRun run = Fwflash({"--step-sleep", "0", "--base", kBase, "--port", first.PtyPath(),
                                  "--port", second.PtyPath(), kFirmware + "/firmware.hex"});

  ASSERT_EQ(run.exit_code, station::kExitDone) << run.err;
  const std::string note = "part of firmware.hex";
  // The second search starts one past the first hit, so it finds a repeat if there is one. The
  // ASSERT between them matters: with no note at all the second search would find nothing either,
  // and its check would pass.
  const std::size_t at = run.err.find(note);
  ASSERT_NE(at, std::string::npos) << run.err;
  EXPECT_EQ(run.err.find(note, at + 1), std::string::npos) << run.err;
  ASSERT_EQ(first.WaitExit(seconds(5)), 0);
  ASSERT_EQ(second.WaitExit(seconds(5)), 0);
  EXPECT_EQ(FileBytes(m_dir + "/first.bin"), FileBytes(m_dir + "/second.bin"));
}

TEST_F(ImageFormatsTest, ARawImageRunsAsBeforeAndNamesNonzeroBytesPastWhatIsRead) {
  // 4,192 bytes longer than what the download reads. Apart from the two marks below, the 108 data
  // blocks are zero, hence blocks_written=2 and blocks_blank=106 for both files.
  Bytes image(60000, 0);
  image[kBlock + 5] = 0x42;  // block 1
  image[kSpan - 1] = 0x43;   // the last byte read, block 108
  const std::string zeros_past = m_dir + "/zeros-past.bin";
  WriteFile(zeros_past, image);
  image[kSpan] = 1;  // the first byte not read
  // 58003 is 0xE293, the end of the reported range: it runs from the first to the last nonzero
  // byte, over the zeros between them, and leaves out the zeros up to byte 59,999.
  image[58003] = 2;
  const std::string data_past = m_dir + "/data-past.bin";
  WriteFile(data_past, image);

  for (const auto& [path, noted] : {std::pair{zeros_past, false}, std::pair{data_past, true}}) {
    FwsimProcess sim;
    const ProgramRun run = Fwflash({"--step-sleep", "0", "--port", sim.PtyPath(), path});
    EXPECT_EQ(run.exit_code, station::kExitDone) << run.err;
    EXPECT_NE(run.out.find(" result=done blocks_written=2 blocks_blank=106 "), std::string::npos)
        << run.out;
    EXPECT_EQ(run.err.find("is not written") != std::string::npos, noted) << path << "\n"
                                                                          << run.err;
    if (noted) {
      EXPECT_NE(run.err.find("  0x0000DA00 to 0x0000E293: past the image's end"), std::string::npos)
          << run.err;
    }
  }
}

struct Refused {
  const char* name;
  const char* file;  // written to the test's folder, or taken from the firmware's
  // nullopt takes the file from the firmware's folder; an empty string would instead be written
  // out as an empty file.
  std::optional<std::string> content;
  std::vector<std::string> args;
  std::string message;  // in stderr, with {PATH} for the file's path
};

void PrintTo(const Refused& c, std::ostream* os) {
  *os << c.name;
}

class RefusedImage : public ImageFormatsTest, public ::testing::WithParamInterface<Refused> {};

TEST_P(RefusedImage, EndsWith66NamingTheFileAndWhereBeforeThePortIsTouched) {
  const Refused& c = GetParam();
  const std::string path = c.content ? Write(c.file, *c.content) : kFirmware + "/" + c.file;
  const std::string stats = m_dir + "/stats.json";
  FwsimProcess sim({"--stats", stats});
  std::vector<std::string> args = c.args;
  args.insert(args.end(), {"--port", sim.PtyPath(), path});

  const ProgramRun run = Fwflash(args);

  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, station::kExitImage) << run.err;
  std::string message = c.message;
  // The temporary folder's name is known only now, so the path is put in here. The 6 is the length
  // of "{PATH}"; only the first one is replaced, and a message without it is searched for as it
  // stands.
  if (const std::size_t at = message.find("{PATH}"); at != std::string::npos)
    message.replace(at, 6, path);
  EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
  // Nothing should have been sent, so there is no run for the simulator to finish: it is stopped,
  // and its statistics are read after that.
  sim.Stop();
  const Bytes json = FileBytes(stats);
  EXPECT_NE(std::string(json.begin(), json.end()).find("\"rx_bytes\": 0,"), std::string::npos)
      << "fwsim received something: " << std::string(json.begin(), json.end());
}

INSTANTIATE_TEST_SUITE_P(
    Files, RefusedImage,
    ::testing::Values(
        Refused{"HexChecksum",
                "a.hex",
                ":020000040800F2\n:0400000001020304F1\n:00000001FF\n",
                {},
                "fwflash: image \"{PATH}\" (Intel HEX), line 2: wrong checksum 0xF1, the record's "
                "bytes give 0xF2"},
        Refused{"HexMalformedLine",
                "a.hex",
                ":020000040800F2\n:0400000001020304F2\nhello\n",
                {},
                "fwflash: image \"{PATH}\" (Intel HEX), line 3: not an Intel HEX record"},
        Refused{"HexWithoutEnd",
                "a.hex",
                ":020000040800F2\n:0400000001020304F2\n",
                {},
                "fwflash: image \"{PATH}\" (Intel HEX), after line 2: the file ends without an "
                "end-of-file record"},
        Refused{"HexRecordsDisagree",
                "a.hex",
                ":03010000010203F6\n:03010100020304F2\n:0101020009F3\n:00000001FF\n",
                {},
                "fwflash: image \"{PATH}\" (Intel HEX), line 3: gives address 0x00000102 the byte "
                "0x09, but line 1 gives "
                "it 0x03"},
        Refused{"HexBelowBase",
                "a.hex",
                ":0400000001020304F2\n:00000001FF\n",
                {"--base", "0x100"},
                "fwflash: image \"{PATH}\" (Intel HEX), line 1: data at 0x00000000 to 0x00000003 "
                "lies below the base "
                "address 0x00000100"},
        Refused{"SRecordChecksum",
                "a.srec",
                "S107000001020304EF\nS9030000FC\n",
                {},
                "fwflash: image \"{PATH}\" (S-record), line 1: wrong checksum 0xEF, the record's "
                "bytes give 0xEE"},
        Refused{"SRecordMalformedLine",
                "a.srec",
                "S107000001020304EE\nS1070000\nS9030000FC\n",
                {},
                "fwflash: image \"{PATH}\" (S-record), line 2: too short for an S1 record"},
        Refused{"SRecordCutShort",
                "a.srec",
                "S107000001020304EE",
                {},
                "fwflash: image \"{PATH}\" (S-record), after line 1: the file ends in the middle "
                "of a line, without an end record"},
        Refused{"ElfWithoutLoadableSegment",
                "firmware.o",
                std::nullopt,
                {},
                "fwflash: image \"{PATH}\" (ELF): no loadable segment (PT_LOAD)"},
        Refused{"ElfBelowBase",
                "firmware.elf",
                std::nullopt,
                {"--base", "0x08000400"},
                "fwflash: image \"{PATH}\" (ELF), segment 1 (.text): data at 0x08000200 to "
                "0x080003FF lies below the base "
                "address 0x08000400"},
        // A raw image read as HEX because it was asked for.
        Refused{"ForcedFormat",
                "firmware.bin",
                std::nullopt,
                {"--format", "hex"},
                "fwflash: image \"{PATH}\" (Intel HEX), line 1: not an Intel HEX record"},
        // Linked at what --base takes for the flash's start, its vector
        // table would be lost.
        Refused{"ElfInBlockZero",
                "firmware.elf",
                std::nullopt,
                {"--base", "0x08000200"},
                "fwflash: image \"{PATH}\" (ELF): data at 0x08000200 to 0x080003FF would land in "
                "block 0 (image bytes 0 to 511), which is never sent: the board would not get "
                "it\n  the firmware must be linked to start at 0x08000400 or above"},
        Refused{"HostProgram",
                "true",
                [] {
                  // Runs while the parameters are built, before a test body starts. The system's
                  // own /bin/true serves as an ELF file that has loadable segments but is not
                  // firmware.
                  const Bytes program = FileBytes("/bin/true");
                  return std::string(program.begin(), program.end());
                }(),
                {},
                "(ELF), segment 1: a program for an operating system, not firmware"},
        Refused{"TarOfAHexFile",
                "fw.tar",
                [] {
                  // Three 512-byte blocks: the header, the file's content and one of zeros. Only
                  // the name, the magic with its version, and the content are filled in.
                  std::string tar(1536, '\0');
                  tar.replace(0, 6, "fw.hex");
                  // The literal is split so that the digits after \0 are not taken into an octal
                  // escape, and the length 8 is given because a string built from the literal
                  // alone would stop at the zero byte.
                  tar.replace(257, 8,
                              std::string("ustar\0"
                                          "00",
                                          8));
                  // The content is a valid HEX record, so the refusal has to come from the archive
                  // around it.
                  tar.replace(512, 12, ":00000001FF\n");
                  return tar;
                }(),
                {"--base", kBase},
                "is not a firmware image: a tar archive: unpack it"},
        Refused{"SRecordCutAtALineEnd",
                "a.srec",
                "S107020001020304EC\nS107020405060708D8\n",
                {},
                "fwflash: image \"{PATH}\" (S-record), after line 2: the file ends without an "
                "end record (S7, S8 or S9) or a count record (S5 or S6) after its data"},
        Refused{"StrictWithDataPastTheEnd",
                "firmware.hex",
                std::nullopt,
                {"--strict", "--base", kBase},
                "  0x08010000 to 0x08010007: past the image's end (image byte 55,807 is the last "
                "the download reads)\nfwflash: --strict: nothing is flashed"},
        // What would flash nothing is no success, even for a station that
        // loops over boards.
        Refused{"HexWithoutItsBase",
                "blinky.hex",
                ":020000040800F2\n:0400000001020304F2\n:00000001FF\n",
                {"--loop"},
                "fwflash: image \"{PATH}\" (Intel HEX): nothing of it would be flashed: none of "
                "its data lands in blocks 1 to 108 (0x00000200 to 0x0000D9FF with --base "
                "0x00000000)\n  its data lies at 0x08000000 to 0x08000003\n  --base 0x08000000 "
                "would place it"},
        Refused{"HexWithOnlyItsEnd",
                "end.hex",
                ":00000001FF\n",
                {"--strict"},
                "fwflash: image \"{PATH}\" (Intel HEX): nothing of it would be flashed: it holds "
                "no data"},
        Refused{"Gzip",
                "fw.hex.gz",
                std::string("\x1F\x8B\x08\x08\x01\x02\x03\x04\x00\x03"
                            "fw.hex",
                            16),
                {},
                "fwflash: image \"{PATH}\" is not a firmware image: a gzip file: unpack it first"},
        Refused{"WindowsProgram",
                "fw.exe",
                "MZ" + std::string(200, '\x90'),
                {},
                "is not a firmware image: a Windows or DOS program (MZ)"},
        Refused{"ArArchive",
                "libfw.a",
                "!<arch>\nfirmware.o/     0           0     0     644     1000      `\n",
                {},
                "is not a firmware image: an ar archive"},
        Refused{"HexSavedAsUtf16",
                "fw.hex",
                [] {
                  std::string text("\xFF\xFE", 2);
                  // Each ASCII character becomes a low byte and a zero byte, as in little-endian
                  // UTF-16: ':' is 3A 00. The braces build a two-character string from the pair.
                  for (const char c : std::string(":00000001FF\r\n")) text += std::string{c, '\0'};
                  return text;
                }(),
                {},
                "is not a firmware image: an Intel HEX file saved as UTF-16 text"},
        Refused{"ForcedElfOnHex",
                "fw.hex",
                ":00000001FF\n",
                {"--format", "elf"},
                "(ELF): not an ELF file: it is an Intel HEX file by its content; leave --format "
                "elf out"}),
    [](const auto& info) { return std::string(info.param.name); });

struct BadOption {
  const char* name;
  std::vector<std::string> args;
  const char* message;
};

void PrintTo(const BadOption& c, std::ostream* os) {
  *os << c.name;
}

class ImageOptions : public ImageFormatsTest, public ::testing::WithParamInterface<BadOption> {};

TEST_P(ImageOptions, AreUsageErrors) {
  std::vector<std::string> args = GetParam().args;
  // The file is one that flashes in other tests, so the option is what the command line is refused
  // for. No simulator is needed, as the run must end on its options.
  args.insert(args.end(), {"--port", "/dev/null", kFirmware + "/firmware.hex"});
  const ProgramRun run = Fwflash(args);
  EXPECT_EQ(run.exit_code, station::kExitUsage) << run.err;
  EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
}

// 0x10000000000000000 is 2 to the power of 64, one more than 64 bits can hold. 8000000A has a hex
// digit but no 0x, so it is refused rather than guessed to be hex; 08000000 could be meant either
// way, so the message offers both spellings.
INSTANTIATE_TEST_SUITE_P(
    Values, ImageOptions,
    ::testing::Values(
        BadOption{"UnknownFormat",
                  {"--format", "ihex"},
                  "--format needs bin, hex, srec or elf, got 'ihex'"},
        BadOption{"BaseNotANumber", {"--base", "flash"}, "--base needs an address, hex with 0x"},
        BadOption{"BaseHexWithoutPrefix", {"--base", "8000000A"}, "got '8000000A'"},
        BadOption{"BaseNegative", {"--base", "-1"}, "got '-1'"},
        BadOption{"BasePrefixOnly", {"--base", "0x"}, "got '0x'"},
        BadOption{"BaseTooLarge", {"--base", "0x10000000000000000"}, "got '0x10000000000000000'"},
        BadOption{"BaseWithALeadingZero",
                  {"--base", "08000000"},
                  "--base 08000000 is ambiguous with its leading zero: write 0x08000000 for hex, "
                  "or 8000000 for decimal"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fw::test
