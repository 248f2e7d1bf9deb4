// fwflash's boot check end to end: the real program against fwsim on a
// pseudo-terminal whose board, once its download is over, runs a firmware
// that prints its own digest and number (--app-banner). Each way that line
// can be right or wrong gives its own result, exit status and message, and
// the JSON line carries what came.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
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

// A block is 512 bytes, which is what places kField: 0x9000 is 36,864, and 36,864 / 512 = 72. The
// image made in SetUp ends after block 29, so the number cannot fall on image data.
constexpr std::size_t kBlock = 512;
// Where the board's number goes: block 72, blank in the image.
constexpr const char* kField = "0x9000:u32le";

// Gives a test its own folder, image and environment. GoogleTest builds a new fixture for each
// test, so the records start out empty, and the board counts and serial numbers checked below
// depend on that.
class BootCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = MakeTempFolder("fwflash-boot");
    // The serial numbers' records go to a file of the test's own.
    m_env["XDG_DATA_HOME"] = m_dir + "/data";
    m_env["XDG_STATE_HOME"] = m_dir + "/state";
    m_env["XDG_CONFIG_HOME"] = m_dir + "/config";
    Bytes image(30 * kBlock, 0);
    // Block 0 stays zero, the data starts at block 1. 37 shares no factor with 253, so the values
    // run through 0 to 252 in every 253 bytes and none of blocks 1 to 29 comes out blank. The
    // first byte, at 512, is 18,955 % 253 = 233.
    for (std::size_t i = kBlock; i < image.size(); ++i)
      image[i] = static_cast<std::uint8_t>((i * 37 + 11) % 253);
    m_image = m_dir + "/app.bin";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a test hands the path to another process.
    std::ofstream(m_image, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }

  std::string m_dir;
  std::string m_image;
  std::map<std::string, std::string> m_env;
};

// Reads the last line of the output as a JSON object. With a single line find_last_of gives npos,
// and npos + 1 wraps to 0, so the whole text is taken. Text that is not a JSON object gives an
// empty one, whose missing fields then fail the caller's comparisons instead of crashing.
QJsonObject LastJson(const std::string& out) {
  std::string line = out;
  while (!line.empty() && line.back() == '\n') line.pop_back();
  line = line.substr(line.find_last_of('\n') + 1);
  return QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
}

// One board's run. `message` has to occur somewhere in the JSON line's message, while `exit_code`,
// `result` and `end` are compared in full.
struct Case {
  const char* name;
  std::vector<std::string> sim;    // besides the banner
  std::vector<std::string> flash;  // besides --boot-expect
  int exit_code;
  const char* result;
  const char* end;      // boot.end
  const char* message;  // found in the JSON line's message
};

TEST_F(BootCheckTest, EachLineTheFirmwareGivesEndsTheBoardItsOwnWay) {
  const std::string banner = "app 2.1 sn={serial} crc={image-crc32}";
  const std::vector<std::string> serial{"--serial", kField};
  // The order counts: the boards take their serial numbers in turn from the shared records, and
  // the end of the test asks for number 2, the board of the second case. In the third case number
  // 3 is stored as 03 00 00 00, which read big-endian is 50,331,648, so the line names another
  // number.
  const std::vector<Case> cases{
      {"the good line", {}, {}, station::kExitDone, "done", "matched",
       "the firmware's line came 0.1"},
      {"a flash that kept one byte wrong", {"--fault", "flash-keeps-wrong@check#9"}, {},
       station::kExitBootFailed, "boot-failed", "other-line",
       "but the firmware reports another image: expected a line holding \"sn="},
      {"another board's number", {"--app-serial", "0x9000:u32be"}, {}, station::kExitBootFailed,
       "boot-failed", "other-line", "the last line seen"},
      {"no line", {"--fault", "no-banner@close2"}, {"--boot-timeout", "1"},
       station::kExitBootFailed, "boot-failed", "no-line",
       "the firmware did not start: no line holding \"sn="},
      {"a line after the wait", {"--fault", "banner-late@close2"}, {"--boot-timeout", "1"},
       station::kExitBootFailed, "boot-failed", "no-line", "within 1.00 s of CmdClose2"},
      // fwsim ends once its line is out, so the line goes away behind the bytes.
      {"a line at another rate", {"--app-baud", "9600"}, {}, station::kExitBootFailed,
       "boot-failed", "line-lost", "another baud rate than 115200? see --boot-baud"},
      {"the same line, listened for at its rate", {"--app-baud", "9600"}, {"--boot-baud", "9600"},
       station::kExitDone, "done", "matched", "the firmware's line came"},
      {"binary garbage", {"--app-banner", "\\x81\\x92\\xff\\x00\\x13\\xe0"}, {},
       station::kExitBootFailed, "boot-failed", "line-lost", "none of them a line of text"},
      {"a megabyte without a newline", {"--app-noise", "1048576"}, {}, station::kExitBootFailed,
       "boot-failed", "line-lost", "(1 line longer than 4096 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> sim_args{"--baud", "0", "--app-serial", "0x9000:u32le",
                                      "--app-banner", banner};
    // The case's options go last, so a case that gives --app-serial or --app-banner again counts
    // on the later value replacing the common one.
    sim_args.insert(sim_args.end(), c.sim.begin(), c.sim.end());
    FwsimProcess sim(sim_args);
    // The text waited for leaves out the banner's leading "app 2.1 ": the firmware's line has to
    // hold it, not equal it.
    std::vector<std::string> args{"--port", sim.PtyPath(), "--json", "--step-sleep", "0",
                                  "--boot-expect", "sn={serial} crc={image-crc32}"};
    args.insert(args.end(), serial.begin(), serial.end());
    args.insert(args.end(), c.flash.begin(), c.flash.end());
    args.push_back(m_image);
    const auto started = std::chrono::steady_clock::now();
    const ProgramRun run = RunProgram(FWFLASH_PATH, args, m_env);
    const auto took = std::chrono::steady_clock::now() - started;
    // A run that had to be cut off has no result worth comparing, so the test ends here, the
    // remaining cases included.
    ASSERT_FALSE(run.timed_out) << run.err;
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    const QJsonObject json = LastJson(run.out);
    EXPECT_EQ(json.value("result").toString().toStdString(), c.result) << run.out;
    const QJsonObject boot = json.value("boot").toObject();
    EXPECT_EQ(boot.value("end").toString().toStdString(), c.end) << run.out;
    // 9600 is expected when --boot-baud is the first of exactly two extra options. A case that
    // combined it with another option would be held to 115200 here, so this condition has to
    // change along with such a case.
    EXPECT_EQ(boot.value("baud").toInt(), c.flash.size() == 2 && c.flash[0] == "--boot-baud"
                                               ? 9600
                                               : 115200);
    const std::string message = json.value("message").toString().toStdString();
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    // Said as printable text of a sane length, whatever came.
    EXPECT_LT(message.size(), 700u) << message;
    // The board's own number and the digest of what it was sent are what
    // was expected; only a board that printed them passes.
    const std::string number = json.value("serial").toObject().value("value").toString().toStdString();
    const std::string crc = json.value("image_crc32").toString().toStdString();
    // Checked before the digest is used: with an empty one, the text built from it below would say
    // nothing about the image.
    ASSERT_EQ(crc.size(), 8u);
    EXPECT_EQ(boot.value("expected").toString().toStdString(), "sn=" + number + " crc=" + crc);
    // `expected` holds the --boot-expect text filled in, `text` the whole line as it came, so the
    // "app 2.1 " in front belongs to this comparison.
    if (std::string(c.end) == "matched") {
      EXPECT_EQ(boot.value("text").toString().toStdString(), "app 2.1 sn=" + number + " crc=" + crc);
      EXPECT_GE(boot.value("seconds").toDouble(), 0.1);
    }
    // No wait runs past its time-out: 1 s, or the default 5 s.
    EXPECT_LT(took, std::chrono::seconds(8));
  }

  // The records count the boards that failed their check apart from the
  // transfer's failures, and their numbers are void.
  const ProgramRun report = RunProgram(FWFLASH_PATH, {"records", "--json"}, m_env);
  ASSERT_EQ(report.exit_code, station::kExitDone) << report.err;
  const QJsonObject summary =
      QJsonDocument::fromJson(QByteArray::fromStdString(report.out)).object();
  // The cases share one m_env and one image, so their records add up in a single entry of
  // per_image.
  const QJsonObject tally = summary.value("per_image").toArray().first().toObject();
  // Nine boards: two done (the good line, and the one listened for at 9600 baud) and seven
  // boot-failed. A new case that passes has to raise the 2 in both places below.
  EXPECT_EQ(tally.value("boards").toInt(), static_cast<int>(cases.size())) << report.out;
  EXPECT_EQ(tally.value("done").toInt(), 2) << report.out;
  EXPECT_EQ(tally.value("boot_failed").toInt(), static_cast<int>(cases.size()) - 2) << report.out;
  EXPECT_EQ(tally.value("failed").toInt(), 0) << report.out;
  // The second board's number: its flash kept a byte wrong.
  const ProgramRun story = RunProgram(FWFLASH_PATH, {"records", "--serial", "2", "--json"}, m_env);
  const QJsonObject number = QJsonDocument::fromJson(QByteArray::fromStdString(story.out))
                                 .object()
                                 .value("numbers")
                                 .toArray()
                                 .first()
                                 .toObject();
  EXPECT_EQ(number.value("state").toString().toStdString(), "void") << story.out;
  // "boot-failed:" is 12 characters long; the wording after it is left open.
  EXPECT_EQ(number.value("reason").toString().left(12).toStdString(), "boot-failed:") << story.out;
}

// A real run first supplies the two digests, then the dry run must print the same ones. Its
// --boot-expect text comes back with {image-crc32} filled in and {serial} as it was written.
TEST_F(BootCheckTest, ADryRunTellsTheDigestsAFirmwareMustPrintAndWhatIsWaitedFor) {
  FwsimProcess sim({"--baud", "0", "--app-banner", "app 2.1 crc={image-crc32}"});
  const ProgramRun run = RunProgram(
      FWFLASH_PATH, {"--port", sim.PtyPath(), "--json", "--boot-expect", "crc={image-crc32}", m_image},
      m_env);
  ASSERT_EQ(run.exit_code, station::kExitDone) << run.err;
  const std::string crc = LastJson(run.out).value("image_crc32").toString().toStdString();
  const std::string sha = LastJson(run.out).value("sent_sha256").toString().toStdString();
  const ProgramRun dry = RunProgram(
      FWFLASH_PATH,
      {"--dry-run", "--port", sim.PtyPath(), "--boot-expect", "app 2.1 sn={serial} crc={image-crc32}",
       "--boot-timeout", "2.5", "--boot-baud", "9600", "--serial", kField, m_image},
      m_env);
  EXPECT_EQ(dry.exit_code, station::kExitDone) << dry.err;
  EXPECT_NE(dry.out.find("the bytes sent: image_crc32 " + crc + ", sent_sha256 " + sha),
            std::string::npos)
      << dry.out;
  EXPECT_NE(dry.out.find("then would wait up to 2.5 s after CmdClose2 for the firmware's line "
                         "holding \"app 2.1 sn={serial} crc=" +
                         crc + "\" at 9600 baud"),
            std::string::npos)
      << dry.out;
}

// The port named here does not exist, so a run that got as far as opening it would end as a port
// error. The usage exit status shows that the options were judged first.
TEST_F(BootCheckTest, MistakesInTheCheckAreRefusedBeforeAnyPortOpens) {
  struct Refused {
    std::vector<std::string> args;
    const char* says;
  };
  const std::vector<Refused> cases{
      {{"--boot-expect", "sn={serial}"}, "no board is given one"},
      {{"--boot-expect", "crc={crc}"}, "unknown placeholder \"{crc}\""},
      {{"--boot-expect", ""}, "--boot-expect needs the text"},
      {{"--boot-timeout", "2"}, "--boot-timeout goes only with --boot-expect"},
      {{"--boot-expect", "app", "--boot-timeout", "0"}, "--boot-timeout needs a number"},
      {{"--boot-expect", "app", "--boot-baud", "fast"}, "--boot-baud needs a whole number"},
  };
  for (const Refused& c : cases) {
    std::vector<std::string> args{"--port", "/dev/null-no-such-port"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(m_image);
    const ProgramRun run = RunProgram(FWFLASH_PATH, args, m_env);
    EXPECT_EQ(run.exit_code, station::kExitUsage) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace fw::test
