// fwflash as a user runs it: the real program against fwsim on a
// pseudo-terminal, judged by its exit code, its messages and fwsim's flash.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <filesystem>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "link/bytes.h"
#include "station/exit_codes.h"
#include "tests/cli/run_program.h"
#include "tests/support/fwsim_process.h"

namespace fw::test {
namespace {

constexpr std::size_t kBlock = 512;
// 109 * 512 = 55,808 bytes, the size fwsim's flash dump must have. Block 0 has its place in it
// although it is not sent, so block n starts at n * 512 in the dump and in the image alike.
constexpr std::size_t kSpan = 109 * kBlock;  // blocks 0..108

constexpr int kDone = station::kExitDone;
constexpr int kFailed = station::kExitFailed;
constexpr int kOpenRefused = station::kExitOpenRefused;
constexpr int kStopped = station::kExitStopped;
constexpr int kUsage = station::kExitUsage;
constexpr int kImage = station::kExitImage;
constexpr int kPort = station::kExitPort;

// Runs the real program with a folder and an environment of the test's own. A test that needs a
// configuration, a state folder or a sysfs tree points m_env there before it calls Fwflash, since
// the environment is handed over at each run.
class FwflashTest : public ::testing::Test {
 protected:
  void SetUp() override { m_dir = MakeTempFolder("fwflash-test"); }
  void TearDown() override {
    // The name is empty when SetUp got no folder; there is nothing to remove then.
    if (!m_dir.empty())
      std::filesystem::remove_all(m_dir);
  }

  // Data in the given blocks only, a nonzero block 0 (never sent), and
  // the file `length` bytes long.
  std::string WriteImage(const std::vector<int>& blocks, std::size_t length) {
    // Blocks not listed stay zero and so count as blank. The file has the same name each time, so
    // a second call in one test replaces the first image.
    Bytes image(length, 0);
    // The min covers a file shorter than one block. Block 0 is filled with a nonzero value so that
    // sending it by mistake would show.
    for (std::size_t i = 0; i < std::min(kBlock, length); ++i) image[i] = 0xB0;
    for (int n : blocks) {
      for (std::size_t i = 0; i < kBlock; ++i) {
        const std::size_t at = n * kBlock + i;
        // A listed block may reach past the end of the file; the bytes beyond it are dropped. With
        // a length of 54 * 512 + 100, block 54 gets its first 100 bytes. The | 1 below keeps each
        // byte odd and therefore nonzero, so even a cut-off block is not blank.
        if (at < length)
          image[at] = static_cast<std::uint8_t>((n * 31 + i * 7) | 1);
      }
    }
    const std::string path = m_dir + "/image.bin";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(length));
    return path;
  }

  // With `signal_when` the signal goes out once the given text is on stderr, which ties it to a
  // stage of the run and not to a delay that a slow machine would upset.
  ProgramRun Fwflash(const std::vector<std::string>& args,
                     std::optional<SignalWhen> signal_when = std::nullopt) {
    return RunProgram(FWFLASH_PATH, args, m_env, signal_when);
  }

  std::string m_dir;
  std::map<std::string, std::string> m_env;
};

// How every summary line begins: the port as given and the device opened.
std::string Lead(const FwsimProcess& sim) {
  return "port=" + sim.PtyPath() + " device=" + sim.PtyPath() + " ";
}

// The one message line about how the run ended: fwflash's last stderr line.
std::string LastLine(const std::string& text) {
  std::string trimmed = text;
  while (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
  return trimmed.substr(trimmed.find_last_of('\n') + 1);
}

// Compares the flash with the image block by block after a run whose file ends inside a block.
// What the file does not cover must read as zeros in the flash, just as the blank blocks between
// the data must.
TEST_F(FwflashTest, SparseShortImageLandsInTheFlashAsTheImageHasIt) {
  // Block 54 is cut off inside the file; the rest of it, and blocks 55 on,
  // count as zeros.
  const std::size_t length = 54 * kBlock + 100;
  const std::string image = WriteImage({1, 2, 54}, length);
  const std::string dump = m_dir + "/flash.bin";
  FwsimProcess sim({"--dump", dump});

  const ProgramRun run = Fwflash({"--port", sim.PtyPath(), image});

  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, kDone) << run.err;
  // rfind with position 0 matches at the very start of the text or not at all. Of blocks 1 to 108
  // three hold data, which leaves 105 blank, and the cut-off block 54 counts in full: 3 * 512 =
  // 1,536 bytes.
  EXPECT_EQ(run.out.rfind(
                Lead(sim) + "result=done blocks_written=3 blocks_blank=105 data_bytes=1536 ", 0),
            0u)
      << run.out;
  EXPECT_NE(LastLine(run.err).find("done: 3 blocks written and confirmed"), std::string::npos)
      << run.err;
  // The dump is read after fwsim has exited, so that it is complete.
  ASSERT_EQ(sim.WaitExit(std::chrono::seconds(5)), 0);
  const std::optional<Bytes> flash = ReadWholeFile(dump);
  ASSERT_TRUE(flash);
  ASSERT_EQ(flash->size(), kSpan);
  std::ifstream in(image, std::ios::binary);
  // The extra parentheses around the first iterator are needed: without them this line would
  // declare a function instead of reading the file.
  Bytes expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Pads the file with zeros up to the end of block 108, which is what the flash is expected to
  // hold there.
  expected.resize(kSpan, 0);
  // Starts at 1 because the image has 0xB0 throughout block 0, which is not sent, so the two would
  // differ there.
  for (std::size_t n = 1; n <= 108; ++n) {
    EXPECT_TRUE(std::equal(flash->begin() + n * kBlock, flash->begin() + (n + 1) * kBlock,
                           expected.begin() + n * kBlock))
        << "block " << n;
  }
}

// One run against a simulator that is told how to behave. The expected line is looked for in the
// last stderr line alone, so a message that is followed by another one does not pass.
struct SimCase {
  const char* name;
  std::vector<std::string> sim_args;
  std::vector<std::string> extra_args;  // before the port
  int exit_code;
  const char* last_line;  // found in fwflash's last stderr line
  const char* result;     // the summary's result= value
};

// GoogleTest finds this overload by the parameter's type and shows the case's name in its output,
// where it would otherwise print the struct's raw bytes.
void PrintTo(const SimCase& c, std::ostream* os) {
  *os << c.name;
}

class FwflashAgainstSim : public FwflashTest, public ::testing::WithParamInterface<SimCase> {};

TEST_P(FwflashAgainstSim, EndsWithItsCodeAndOneClearLine) {
  const SimCase& c = GetParam();
  // Blocks 1 and 3 hold data and block 2 is blank, so a message that counted the blocks sent,
  // instead of naming their place in the image, would say 2 where 3 is expected.
  const std::string image = WriteImage({1, 3}, 4 * kBlock);
  FwsimProcess sim(c.sim_args);
  std::vector<std::string> args = c.extra_args;
  args.insert(args.end(), {"--port", sim.PtyPath(), image});

  const ProgramRun run = Fwflash(args);

  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
  EXPECT_NE(LastLine(run.err).find(c.last_line), std::string::npos) << run.err;
  EXPECT_EQ(run.out.rfind(Lead(sim) + "result=" + c.result + " ", 0), 0u) << run.out;
  // One port gives one summary line on stdout. Progress and messages belong on stderr, so a script
  // can read stdout as it is.
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
}

// The number after # counts over the whole run, not within a block. A block takes four pieces,
// numbered from 0, so piece#6 is piece 1 of the second data block, which is block 3; check#2 is
// that block's check. The lambda at the end turns `name` into the test's name, so names must be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Exits, FwflashAgainstSim,
    ::testing::Values(
        SimCase{"BlockRefused",
                {"--fault", "refuse@block#1"},
                {},
                kFailed,
                "fwflash: Failed: CmdBlock for block 1 refused (status 0x01)",
                "failed"},
        SimCase{"PieceBadCrc",
                {"--fault", "badcrc@piece#6"},
                {},
                kFailed,
                "fwflash: Failed: CmdPiece 1 of block 3 answered with a bad frame CRC",
                "failed"},
        SimCase{"OtherBlockCrc",
                {"--fault", "wrongcrc@check#2"},
                {},
                kFailed,
                "fwflash: Failed: CmdCheck of block 3 answered with another block CRC (expected ",
                "failed"},
        SimCase{"OpenRefusedQuietly",
                {"--fault", "refuse@open1"},
                {},
                kOpenRefused,
                "did not take the opening command: CmdOpen1 refused (status 0x01)",
                "open-refused"},
        SimCase{"NoAnnouncementWithinWakeTimeout",
                {"--fault", "silent@wake"},
                {"--wake-timeout", "0.5"},
                kStopped,
                "no answer from the boot loader within 0.5 s; stopped while waiting",
                "stopped"},
        SimCase{"ThroughASlowUsbAdapter",
                {"--usb-latency", "16"},
                {},
                kDone,
                "fwflash: done: 2 blocks written and confirmed",
                "done"},
        SimCase{"At921600Baud",
                {"--baud", "921600"},
                {"--baud", "921600"},
                kDone,
                "fwflash: done: 2 blocks written and confirmed",
                "done"},
        SimCase{"LineVanishesMidRun",
                {"--fault", "vanish@piece#2"},
                {},
                kPort,
                "fwflash: port error: ",
                "port-error"}),
    [](const ::testing::TestParamInfo<SimCase>& info) { return std::string(info.param.name); });

// The block is built so that the wrong comparison would succeed: the simulator leaves out the
// block CRC, and the two bytes that follow the status happen to equal the CRC expected for this
// block.
TEST_F(FwflashTest, CheckAnswerWithoutCrcIsNeverAConfirmedBlock) {
  // Block 1 inverted has CRC 0xDAD0, the trailer of the status-only answer
  // 03 00 D0 DA, so a comparison that reads into the trailer would pass.
  const std::string image = m_dir + "/trailer-crc.bin";
  Bytes bytes(2 * kBlock, 0x00);
  bytes[0] = 0xB0;
  // The last two bytes of a block are enough to bring a 16-bit CRC to a chosen value, so the rest
  // can stay zero. Changing a byte of this block moves its CRC away from the trailer, and the test
  // would then pass without testing the case.
  bytes[2 * kBlock - 2] = 0xB7;
  bytes[2 * kBlock - 1] = 0x44;
  std::ofstream(image, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  FwsimProcess sim({"--fault", "nocrc@check#1"});

  const ProgramRun run = Fwflash({"--port", sim.PtyPath(), image});

  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, kFailed) << run.err;
  // The message has to say that the CRC is absent. A report of another block CRC would mean that
  // bytes which are not a CRC had been compared as one.
  EXPECT_NE(LastLine(run.err).find("Failed: CmdCheck of block 1 answered without a CRC"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.out.rfind(Lead(sim) + "result=failed ", 0), 0u) << run.out;
}

// A client that wakes the boot loader, reads its announcement and leaves:
// the bytes it read, up to the announcement's 11.
Bytes ReadAnnouncementAndLeave(const std::string& pty) {
  // O_NOCTTY keeps the pty from becoming the test's controlling terminal, and O_CLOEXEC keeps the
  // descriptor from being inherited by programs started later.
  const int fd = open(pty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
    return {};
  termios raw{};
  tcgetattr(fd, &raw);
  // Raw mode passes the bytes through unchanged. In a terminal's usual mode input is held back
  // until a newline, and what arrives is echoed to the other side.
  cfmakeraw(&raw);
  tcsetattr(fd, TCSANOW, &raw);
  Bytes got;
  if (write(fd, "+", 1) == 1) {
    pollfd p{fd, POLLIN, 0};
    std::uint8_t buffer[16];
    // Each wait lasts up to 1.5 s, and a time-out ends the loop with what has come so far. The
    // read asks for no more than is still missing, so a repeated announcement is not taken into
    // the result, and 11 bytes fit the 16-byte buffer.
    while (got.size() < 11 && poll(&p, 1, 1500) > 0) {
      const ssize_t n = read(fd, buffer, 11 - got.size());
      // End of file or an error: poll would go on reporting the descriptor as ready, and the loop
      // would spin without getting further.
      if (n <= 0)
        break;
      got.insert(got.end(), buffer, buffer + n);
    }
  }
  close(fd);
  return got;
}

// A boot loader that repeats its announcement answers the next client too.
TEST_F(FwflashTest, AnnouncementReadByAnEarlierClientLeavesARepeatingSimulatorReady) {
  const std::string image = WriteImage({1, 2}, 3 * kBlock);
  FwsimProcess sim({"--time-limit", "30", "--announce", "every"});
  // A full announcement shows that the first client did wake the simulator and took its answer
  // away, which is the situation the second client has to cope with.
  ASSERT_EQ(ReadAnnouncementAndLeave(sim.PtyPath()).size(), 11u);

  // A mute simulator would keep the wake-up going until the time-out.
  const ProgramRun run = Fwflash({"--port", sim.PtyPath(), "--wake-timeout", "10", image});

  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, kDone) << run.err;
  EXPECT_EQ(run.out.rfind(Lead(sim) + "result=done ", 0), 0u) << run.out;
}

// The simulator does not answer the wake-up and no time-out is set, so the run is still waiting
// when the signal comes, and the signal is what ends it. The message names the port first, which
// makes that text a fitting moment to send it.
TEST_F(FwflashTest, CtrlCDuringTheWakeUpStopsQuietly) {
  const std::string image = WriteImage({1}, 2 * kBlock);
  FwsimProcess sim({"--fault", "silent@wake"});

  const ProgramRun run =
      Fwflash({"--port", sim.PtyPath(), image}, SignalWhen{"through " + sim.PtyPath(), SIGINT});

  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, kStopped) << run.err;
  EXPECT_NE(LastLine(run.err).find("stopped by interrupt while waiting for the boot loader"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.out.rfind(Lead(sim) + "result=stopped ", 0), 0u) << run.out;
}

// Without --wake-timeout the wake-up waits for good; a few seconds in, the
// user is told once what to try.
TEST_F(FwflashTest, ALongWakeUpSaysOnceWhatToDo) {
  const std::string image = WriteImage({1}, 2 * kBlock);
  FwsimProcess sim({"--fault", "silent@wake"});
  // The same text triggers the signal and is looked for afterwards, so if its wording changes in
  // the program the run has nothing to stop it before the runner's own limit.
  const std::string hint = "no answer from the boot loader yet: reset or power the target";

  const ProgramRun run = Fwflash({"--port", sim.PtyPath(), image}, SignalWhen{hint, SIGINT});

  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, kStopped) << run.err;
  const std::size_t at = run.err.find(hint);
  ASSERT_NE(at, std::string::npos) << run.err;
  // The second search starts one character after the first find, so it can succeed only on a
  // repetition.
  EXPECT_EQ(run.err.find(hint, at + 1), std::string::npos) << run.err;
  for (const std::string& part :
       {sim.PtyPath() + " is its port", std::string("115200 baud"), std::string("Ctrl-C")}) {
    // Searched from the hint onwards, since the port's name also stands in messages before it.
    EXPECT_NE(run.err.find(part, at), std::string::npos) << part << "\n" << run.err;
  }
}

// The same silent simulator as above, but the run ends by itself after 3.5 s, so no signal is
// needed. It still counts as stopped, not as failed.
TEST_F(FwflashTest, AWakeTimeoutGivesNoHint) {
  const std::string image = WriteImage({1}, 2 * kBlock);
  FwsimProcess sim({"--fault", "silent@wake"});

  const ProgramRun run = Fwflash({"--port", sim.PtyPath(), "--wake-timeout", "3.5", image});

  EXPECT_EQ(run.exit_code, kStopped) << run.err;
  EXPECT_EQ(run.err.find("no answer from the boot loader yet"), std::string::npos) << run.err;
}

// The signal goes out when block 2 is reported, with six data blocks still to come. That leaves
// room for the stop to be noticed before the image is through; a much shorter image could finish
// first and end as done.
TEST_F(FwflashTest, SigtermBetweenBlocksStopsAtTheNextPoll) {
  const std::string image = WriteImage({1, 2, 3, 4, 5, 6, 7, 8}, 9 * kBlock);
  const std::string dump = m_dir + "/flash.bin";
  FwsimProcess sim({"--dump", dump});

  const ProgramRun run =
      Fwflash({"--port", sim.PtyPath(), image}, SignalWhen{"block 2 of 108 written", SIGTERM});

  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, kStopped) << run.err;
  const std::string last = LastLine(run.err);
  // The message names the kind of signal: "termination" for SIGTERM, where the test with SIGINT
  // expects "interrupt".
  EXPECT_NE(last.find("stopped by termination "), std::string::npos) << run.err;
  EXPECT_NE(last.find(" blocks were written"), std::string::npos) << run.err;
  // The stop is seen within a block or two of the signal, never at the end.
  EXPECT_EQ(run.out.find("blocks_written=8"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.rfind(Lead(sim) + "result=stopped ", 0), 0u) << run.out;
}

// Refusing the second opening command keeps the trace short and yet shows an accepted and a
// refused answer. The exit code is that of a failure: the quieter open-refused belongs to
// CmdOpen1.
TEST_F(FwflashTest, TraceShowsEachFrameAndAnswerInHex) {
  const std::string image = WriteImage({1}, 2 * kBlock);
  FwsimProcess sim({"--fault", "refuse@open2"});

  const ProgramRun run = Fwflash({"--trace", "--port", sim.PtyPath(), image});

  EXPECT_EQ(run.exit_code, kFailed) << run.err;
  for (const char* expected :
       {"] > 2B x ", " (received during the wake-up)", "] > CmdOpen1 05 02 ",
        "] < 03 00 D0 DA (accepted)", "] > CmdOpen2 03 05 7D 8D", "] < 03 01 59 CB (refused)"}) {
    EXPECT_NE(run.err.find(expected), std::string::npos) << expected << "\n" << run.err;
  }
}

// A call that ends before a boot loader is reached, so no simulator is started for it.
struct LocalCase {
  const char* name;
  std::vector<std::string> args;  // "IMAGE" and "DIR" stand for a readable image and a folder
  int exit_code;
  const char* message;
};

void PrintTo(const LocalCase& c, std::ostream* os) {
  *os << c.name;
}

class FwflashWithoutSim : public FwflashTest, public ::testing::WithParamInterface<LocalCase> {};

TEST_P(FwflashWithoutSim, RefusesWithItsCodeAndOneMessage) {
  const LocalCase& c = GetParam();
  const std::string image = WriteImage({1}, 2 * kBlock);
  std::vector<std::string> args;
  // Puts the test's own paths in for the two placeholder words, which the static table cannot
  // know, as the folder is made in SetUp.
  for (const std::string& a : c.args) args.push_back(a == "IMAGE" ? image : a == "DIR" ? m_dir : a);

  const ProgramRun run = Fwflash(args);

  EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
  const std::size_t at = run.err.find(c.message);
  EXPECT_NE(at, std::string::npos) << run.err;
  // Must not be found again behind the first place. If the message is missing altogether, `at` is
  // npos and at + 1 wraps to 0, so this search finds nothing either and the failure is reported
  // once, by the line above.
  EXPECT_EQ(run.err.find(c.message, at + 1), std::string::npos) << "said twice:\n" << run.err;
  // A port that does not open is one run that ended in a port error; a bad
  // call or image is no run at all.
  if (c.exit_code == kPort) {
    EXPECT_NE(run.out.find(" result=port-error blocks_written=0 "), std::string::npos) << run.out;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
  } else {
    // Stdout stays empty, so a script that counts summary lines does not take a refused call for a
    // run.
    EXPECT_EQ(run.out, "");
  }
}

// The usage cases are refused although their port or image would fail too, and the image cases end
// with the image's code, before the port matters. The newline at the end of "unknown option
// --speed" is part of the check: no suggestion may follow when no option is close. The relative
// path is compared up to "(/" because the working folder behind it differs from one machine to the
// next.
INSTANTIATE_TEST_SUITE_P(
    Exits, FwflashWithoutSim,
    ::testing::Values(
        LocalCase{"NoArguments", {}, kUsage, "no --port given"},
        LocalCase{"NoImage", {"--port", "/dev/null"}, kUsage, "no image given"},
        LocalCase{
            "TwoImages", {"--port", "/dev/null", "IMAGE", "IMAGE"}, kUsage, "more than one image"},
        LocalCase{
            "UnknownOption", {"--speed", "9600", "IMAGE"}, kUsage, "unknown option --speed\n"},
        LocalCase{"SwappedLetters",
                  {"--prot", "COM1", "IMAGE"},
                  kUsage,
                  "unknown option --prot: did you mean --port?"},
        LocalCase{"OneLetterWrong",
                  {"--jsan", "--port", "COM1", "IMAGE"},
                  kUsage,
                  "unknown option --jsan: did you mean --json?"},
        LocalCase{"BeginningOfAnOption",
                  {"--wake", "5", "--port", "COM1", "IMAGE"},
                  kUsage,
                  "unknown option --wake: did you mean --wake-timeout?"},
        LocalCase{"BaudNotANumber",
                  {"--baud", "fast", "--port", "/dev/null", "IMAGE"},
                  kUsage,
                  "--baud needs a whole number of baud, got 'fast'"},
        LocalCase{"StepSleepAbove100",
                  {"--step-sleep", "101", "--port", "/dev/null", "IMAGE"},
                  kUsage,
                  "--step-sleep needs a whole number of ms from 0 to 100, got '101'"},
        LocalCase{"StepSleepNegative",
                  {"--step-sleep", "-1", "--port", "/dev/null", "IMAGE"},
                  kUsage,
                  "--step-sleep needs a whole number of ms from 0 to 100"},
        LocalCase{"BadWakeTimeout",
                  {"--wake-timeout", "soon", "--port", "/dev/null", "IMAGE"},
                  kUsage,
                  "--wake-timeout needs a number of seconds"},
        LocalCase{"MissingImage",
                  {"--port", "/dev/null", "/nonexistent/image.bin"},
                  kImage,
                  "cannot read image \"/nonexistent/image.bin\": no such file"},
        LocalCase{"ImageIsAFolder", {"--port", "/dev/null", "DIR"}, kImage, ": is a directory"},
        LocalCase{"MissingDevice",
                  {"--port", "/nonexistent/ttyUSB7", "IMAGE"},
                  kPort,
                  "port error: /nonexistent/ttyUSB7: no such device"},
        // A name with a slash is a path from the working folder, named
        // whole where it fails; a bare name is one in /dev.
        LocalCase{"RelativeMissingDevice",
                  {"--port", "no-such-folder/ttyFW", "IMAGE"},
                  kPort,
                  "port error: no-such-folder/ttyFW (/"},
        LocalCase{"BareNameLooksInDev",
                  {"--port", "fwtool-no-such-tty", "IMAGE"},
                  kPort,
                  "port error: fwtool-no-such-tty (/dev/fwtool-no-such-tty): no such device"},
        LocalCase{"UnmappedComNumber",
                  {"--port", "COM15", "IMAGE"},
                  kPort,
                  "port error: COM15: no device is mapped to this port"},
        LocalCase{"ComAboveTheListedOnes",
                  {"--port", "COM16", "IMAGE"},
                  kPort,
                  "port error: COM16: no device is mapped to this port; the ports are COM1 to "
                  "COM15"}),
    [](const ::testing::TestParamInfo<LocalCase>& info) { return std::string(info.param.name); });

TEST_F(FwflashTest, ARelativePortPathIsTakenFromTheWorkingFolder) {
  // Below the working folder, without "./" before it.
  FwsimProcess sim;
  // The folder has to lie in the working folder, so it cannot be in m_dir. The process id in its
  // name keeps test processes that run at the same time apart.
  const std::filesystem::path folder =
      std::filesystem::current_path() / ("fwflash-relative-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  std::filesystem::create_symlink(sim.PtyPath(), folder / "ptyr");
  // It has a slash but no leading "/" or "./". The slash is what makes it a path; a bare name
  // would be looked up in /dev.
  const std::string relative = folder.filename().string() + "/ptyr";

  const ProgramRun run = Fwflash({"--port", relative, WriteImage({1}, 2 * kBlock)});
  // Removed right after the run and before the checks, since TearDown clears m_dir and not this
  // folder.
  std::filesystem::remove_all(folder);

  EXPECT_EQ(run.exit_code, kDone) << run.err;
  // The device is shown as the absolute path of the link itself, not as the pty it points to.
  EXPECT_EQ(run.out.rfind("port=" + relative + " device=" + (folder / "ptyr").string() +
                              " result=done blocks_written=1 ",
                          0),
            0u)
      << run.out;
  // One data block is one.
  EXPECT_NE(LastLine(run.err).find("done: 1 block written and confirmed, 107 blank blocks "
                                   "skipped"),
            std::string::npos)
      << run.err;
}

// Two things show that no port is opened: the missing second device causes no error, and the
// simulator behind the first counts no received bytes. In the text, blocks 1 to 3 are bytes 512 to
// 4 * 512 - 1 = 2,047, and four data blocks leave 108 - 4 = 104 blank ones.
TEST_F(FwflashTest, DryRunTellsWhatWouldBeWrittenAndOpensNoPort) {
  const std::string stats = m_dir + "/stats.json";
  FwsimProcess sim({"--stats", stats});
  const ProgramRun run =
      Fwflash({"--dry-run", "--port", sim.PtyPath(), "--port", "/nonexistent/ttyUSB7",
               "--step-sleep", "3", WriteImage({1, 2, 3, 7}, 10 * kBlock)});

  EXPECT_EQ(run.exit_code, kDone) << run.err;
  for (const std::string line :
       {"dry run: no port is opened and nothing is sent\n",
        "would write 4 data blocks (2,048 bytes) of blocks 1 to 108 and skip 104 blank blocks; "
        "block 0 is never sent\n",
        "  blocks 1 to 3: image bytes 512 to 2,047\n", "  block 7: image bytes 3,584 to 4,095\n",
        "port /nonexistent/ttyUSB7: 115200 baud, 8N1, step sleep 3 ms\n"})
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\nin:\n" << run.out;
  EXPECT_EQ(run.out.find("result="), std::string::npos) << run.out;
  // The statistics are read after fwsim has been stopped. A count that was still open could miss a
  // late byte.
  sim.Stop();
  const std::optional<Bytes> json = ReadWholeFile(stats);
  ASSERT_TRUE(json);
  EXPECT_NE(std::string(json->begin(), json->end()).find("\"rx_bytes\": 0,"), std::string::npos)
      << "fwsim received something";

  // What would stop a run stops a dry run too.
  const ProgramRun refused =
      Fwflash({"--dry-run", "--port", sim.PtyPath(), "--strict", WriteImage({1}, 60000)});
  EXPECT_EQ(refused.exit_code, kImage) << refused.err;
  EXPECT_EQ(refused.out, "");
}

// A symlink named COMn in the ports folder gives a device its number. The test follows such
// entries through the listing and through --port, with a device that is there and with one that
// has gone.
TEST_F(FwflashTest, ListAndPortTakeComNumbersFromThePortsFolder) {
  m_env["XDG_CONFIG_HOME"] = m_dir + "/config";
  const std::string ports = m_dir + "/config/fwtool/ports";
  ASSERT_EQ(std::system(("mkdir -p '" + ports + "'").c_str()), 0);
  // Refusing the first opening command gives an exit code that a port failing to open does not
  // have, so the last run below can tell the two apart.
  FwsimProcess sim({"--fault", "refuse@open1"});
  ASSERT_EQ(symlink(sim.PtyPath().c_str(), (ports + "/COM12").c_str()), 0);

  // An entry whose device has gone keeps its number and is not listed.
  ASSERT_EQ(symlink("/dev/pts/0.gone", (ports + "/COM13").c_str()), 0);

  const ProgramRun list = Fwflash({"--list"});
  EXPECT_EQ(list.exit_code, kDone) << list.err;
  // The device is named once, beside the entry that maps it.
  EXPECT_NE(list.out.find("COM12  " + sim.PtyPath() + "  mapped from " + ports + "/COM12\n"),
            std::string::npos)
      << list.out;
  EXPECT_EQ(list.out.find("COM13"), std::string::npos) << list.out;
  const ProgramRun gone = Fwflash({"--port", "COM13", WriteImage({1}, 2 * kBlock)});
  EXPECT_EQ(gone.exit_code, kPort) << gone.err;
  EXPECT_NE(gone.err.find("port error: COM13 (/dev/pts/0.gone): no such device"), std::string::npos)
      << gone.err;

  // The boot loader's refusal proves the line behind com12 was reached.
  const ProgramRun flash = Fwflash({"--port", "com12", WriteImage({1}, 2 * kBlock)});
  // The port is given in lower case and reported as COM12, so the number is matched without regard
  // to case.
  EXPECT_EQ(flash.exit_code, kOpenRefused) << flash.err;
  EXPECT_NE(flash.err.find("through COM12 (" + sim.PtyPath() + ")"), std::string::npos)
      << flash.err;
}

// A port given as COMn is named so in what fwflash says of it, its device
// in brackets: the wake-up hint, the line lost.
struct NamedCase {
  const char* name;
  std::vector<std::string> sim_args;
  // Sent SIGINT once this is on stderr; empty: the run ends by itself.
  const char* stop_at;
  // What stderr says, "DEVICE" standing for the pty.
  const char* expected;
};
void PrintTo(const NamedCase& c, std::ostream* os) {
  *os << c.name;
}

class PortNamed : public FwflashTest, public ::testing::WithParamInterface<NamedCase> {};

TEST_P(PortNamed, AsGivenWithItsDeviceInBrackets) {
  const NamedCase& c = GetParam();
  m_env["XDG_CONFIG_HOME"] = m_dir + "/config";
  const std::string ports = m_dir + "/config/fwtool/ports";
  std::filesystem::create_directories(ports);
  FwsimProcess sim(c.sim_args);
  ASSERT_EQ(symlink(sim.PtyPath().c_str(), (ports + "/COM12").c_str()), 0);
  std::optional<SignalWhen> stop;
  // With an empty `stop_at` no signal is set up, and the simulator's fault has to end the run.
  if (*c.stop_at != '\0')
    stop = SignalWhen{c.stop_at, SIGINT};
  const ProgramRun run = Fwflash({"--port", "COM12", WriteImage({1, 2, 3}, 4 * kBlock)}, stop);
  std::string expected = c.expected;
  // Each `expected` must contain DEVICE: without it find gives npos and replace throws. The 6 is
  // the length of that word.
  expected.replace(expected.find("DEVICE"), 6, sim.PtyPath());
  EXPECT_NE(run.err.find(expected), std::string::npos) << expected << "\n" << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Messages, PortNamed,
    ::testing::Values(NamedCase{"WakeUpHint",
                                {"--fault", "silent@wake"},
                                "no answer from the boot loader yet",
                                "check that COM12 (DEVICE) is its port"},
                      NamedCase{"LineLost",
                                {"--fault", "vanish@piece#2"},
                                "",
                                "fwflash: port error: COM12 (DEVICE): the line was lost"}),
    [](const ::testing::TestParamInfo<NamedCase>& info) { return std::string(info.param.name); });

// Uses the machine's own first serial port, because a pty has no place in sysfs that could
// identify it. The state folder is new, so the numbering starts from nothing.
TEST_F(FwflashTest, AnEnumeratedDeviceKeepsItsNumberInTheStateFolder) {
  const std::filesystem::path sysfs = "/sys/class/tty/ttyS0/device";
  std::error_code error;
  // Resolves the sysfs link to the real path of the device. That path, not the name /dev/ttyS0, is
  // what the number is kept under.
  const std::filesystem::path identity = std::filesystem::canonical(sysfs, error);
  if (error || access("/dev/ttyS0", F_OK) != 0)
    GTEST_SKIP() << "no /dev/ttyS0 with a place in sysfs";
  m_env["XDG_CONFIG_HOME"] = m_dir + "/config";
  m_env["XDG_STATE_HOME"] = m_dir + "/state";
  const std::string numbers = m_dir + "/state/fwtool/com-numbers";

  // First seen: it takes the lowest free number, which is written down.
  const ProgramRun first = Fwflash({"--list"});
  EXPECT_EQ(first.exit_code, kDone) << first.err;
  EXPECT_NE(first.out.find("COM1   /dev/ttyS0"), std::string::npos) << first.out;
  std::ifstream written(numbers);
  const std::string kept((std::istreambuf_iterator<char>(written)),
                         std::istreambuf_iterator<char>());
  // The whole file is compared: a line is the number, a tab, the identity and a newline. The next
  // step writes a line in this form by hand, so a change of format has to be made in both places.
  EXPECT_EQ(kept, "COM1\t" + identity.string() + "\n");

  // Given COM7 once, it stays COM7, also with COM1 free.
  std::ofstream(numbers) << "COM7\t" << identity.string() << "\n";
  const ProgramRun later = Fwflash({"--list"});
  EXPECT_NE(later.out.find("COM7   /dev/ttyS0"), std::string::npos) << later.out;
  // The space behind COM1 matters, since COM10 to COM15 begin with the same letters.
  EXPECT_EQ(later.out.find("COM1 "), std::string::npos) << later.out;
}

TEST_F(FwflashTest, ListMarksAPortThisUserCannotOpenAndSaysWhy) {
  // A user without the device's group, as a new user before joining
  // dialout: root (as CI runs) looks through the eyes of nobody.
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
    GTEST_SKIP() << "needs root and setpriv to become another user";
  m_env["XDG_CONFIG_HOME"] = m_dir + "/config";
  const std::string ports = m_dir + "/config/fwtool/ports";
  // The other user has to be able to pass through the test's folder and read the ports folder.
  // Otherwise the mapping itself could not be seen, and the missing mark would say nothing about
  // the device.
  ASSERT_EQ(std::system(("mkdir -p '" + ports + "' && chmod -R 755 '" + m_dir + "'").c_str()), 0);
  FwsimProcess sim;
  // The pty is root's, mode 0620 (group tty): nobody may not open it.
  ASSERT_EQ(symlink(sim.PtyPath().c_str(), (ports + "/COM4").c_str()), 0);

  // setpriv changes the user and the group and drops the supplementary groups, then runs fwflash
  // in its place. Root's supplementary groups could otherwise still open the device.
  const ProgramRun list = RunProgram(
      "/usr/bin/setpriv",
      {"--reuid=65534", "--regid=65534", "--clear-groups", FWFLASH_PATH, "--list"}, m_env);
  EXPECT_EQ(list.exit_code, kDone) << list.err;
  std::istringstream lines(list.out);
  std::string line;
  bool seen = false;
  while (std::getline(lines, line)) {
    if (line.rfind("COM4 ", 0) != 0)
      continue;
    // The checks sit inside the loop, so without this flag a listing that lacks COM4 would pass
    // untested.
    seen = true;
    EXPECT_NE(line.find("  [cannot open: permission denied: "), std::string::npos) << line;
    // A mapped port is one --port all takes.
    EXPECT_EQ(line.find("not in --port all"), std::string::npos) << line;
  }
  EXPECT_TRUE(seen) << list.out;
  // Root itself may open it: no mark.
  const ProgramRun as_root = Fwflash({"--list"});
  EXPECT_EQ(as_root.out.find("cannot open"), std::string::npos) << as_root.out;
}

// 0 is a whole number, so it gets past the option check that stops "fast" as a usage error. The
// refusal comes from the port, and with it the port's exit code and a summary line.
TEST_F(FwflashTest, ARateThePortRefusesIsAPortError) {
  FwsimProcess sim;
  const ProgramRun run = Fwflash({"--baud", "0", "--port", sim.PtyPath(), WriteImage({1}, 1024)});
  EXPECT_EQ(run.exit_code, kPort) << run.err;
  EXPECT_NE(LastLine(run.err).find("port error: " + sim.PtyPath() + " does not accept 0 baud"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.out.rfind(
                "port=" + sim.PtyPath() + " device=" + sim.PtyPath() + " result=port-error ", 0),
            0u)
      << run.out;
}

// The summary's field `name`, or "" when it has none.
std::string Field(const std::string& summary, const std::string& name) {
  // The space in front keeps a name from matching the end of a longer one. It also means that the
  // first field, port=, cannot be read this way.
  const std::size_t at = summary.find(" " + name + "=");
  if (at == std::string::npos)
    return {};
  // Skips the space, the name and the equals sign: for "sleeps" that is 6 + 2 = 8 characters. The
  // value ends at the next space or newline, or with the text when neither follows.
  const std::size_t begin = at + name.size() + 2;
  return summary.substr(begin, summary.find_first_of(" \n", begin) - begin);
}

// A number from fwsim's flat --stats JSON, -1 when it is missing.
double StatsNumber(const std::string& json, const std::string& key) {
  // The 4 added to the key's length below covers its two quotes, the colon and the space, so the
  // number starts right there. A change in how the JSON is spaced would make the key count as
  // missing.
  const std::size_t at = json.find("\"" + key + "\": ");
  return at == std::string::npos ? -1 : std::stod(json.substr(at + key.size() + 4));
}

// Checks the program's own counts against the simulator's, so neither side is taken at its word.
// The byte counts cross over: what fwflash sent is what fwsim received.
TEST_F(FwflashTest, StepSleepZeroDropsThePausesAndFwsimCountsTheSameTraffic) {
  const std::string stats = m_dir + "/stats.json";
  FwsimProcess sim({"--stats", stats});

  const ProgramRun run =
      Fwflash({"--step-sleep", "0", "--port", sim.PtyPath(), WriteImage({1, 3}, 4 * kBlock)});

  // Has to hold before the fields are converted: a summary without them gives an empty text, on
  // which std::stoi throws.
  ASSERT_EQ(run.exit_code, kDone) << run.err;
  EXPECT_EQ(Field(run.out, "step_sleep"), "0") << run.out;
  // Only the wake-up's pauses (one a "+" and one after the announcement)
  // and the last one are left.
  EXPECT_EQ(std::stoi(Field(run.out, "sleeps")), std::stoi(Field(run.out, "wake_tries")) + 2)
      << run.out;
  EXPECT_EQ(run.err.find("latency"), std::string::npos) << "a pty has no latency timer\n"
                                                        << run.err;
  ASSERT_EQ(sim.WaitExit(std::chrono::seconds(5)), 0);
  std::ifstream in(stats);
  const std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Two opening, two closing, and six commands for each of the two blocks;
  // a turnaround between each answer and the next command.
  EXPECT_EQ(StatsNumber(json, "commands"), 16) << json;
  // 2 + 2 + 2 * 6 = 16 commands have 15 gaps between them.
  EXPECT_EQ(StatsNumber(json, "turnaround_count"), 15) << json;
  EXPECT_EQ(StatsNumber(json, "rx_bytes"), std::stod(Field(run.out, "tx_bytes"))) << json;
  EXPECT_EQ(StatsNumber(json, "tx_bytes"), std::stod(Field(run.out, "rx_bytes"))) << json;
  EXPECT_GE(StatsNumber(json, "turnaround_max_ms"), StatsNumber(json, "turnaround_mean_ms"));
  EXPECT_GT(StatsNumber(json, "last_answer_s"), StatsNumber(json, "first_wake_s"));
}

TEST_F(FwflashTest, DefaultRunRecordsItsStepSleep) {
  FwsimProcess sim;
  const ProgramRun run = Fwflash({"--port", sim.PtyPath(), WriteImage({1}, 2 * kBlock)});
  ASSERT_EQ(run.exit_code, kDone) << run.err;
  EXPECT_EQ(Field(run.out, "step_sleep"), "10") << run.out;
  // The wake-up's pauses and the last one stay even with --step-sleep 0, as the test above shows.
  // The 108 + 4 = 112 in the middle are those the step sleep governs. The 108 is there although a
  // single block holds data, so blank blocks are part of that count.
  EXPECT_EQ(std::stoi(Field(run.out, "sleeps")),
            std::stoi(Field(run.out, "wake_tries")) + 1 + 108 + 4 + 1)
      << run.out;
}

// A sysfs tree in a folder, holding a latency_timer for one pty as a USB
// serial adapter's driver would.
class FwflashLatencyTimer : public FwflashTest {
 protected:
  // The attribute's path for `pty` (/dev/pts/N is pts!N to the kernel).
  std::string TimerFor(const std::string& pty) {
    // Drops "/dev/", so /dev/pts/3 becomes pts/3 and then pts!3. A path that does not begin with
    // those five characters would be cut wrongly.
    std::string name = pty.substr(5);
    std::replace(name.begin(), name.end(), '/', '!');
    const std::string folder = m_dir + "/sys/class/tty/" + name + "/device";
    EXPECT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
    // Calling TimerFor also redirects fwflash to the tree in the test's folder, so it has to be
    // called before the run. The timer file itself is left for the caller to make, as a plain file
    // or as a link.
    m_env["FWTOOL_SYSFS_ROOT"] = m_dir + "/sys";
    return folder + "/latency_timer";
  }
  static std::string Contents(const std::string& path) {
    // A file that does not open gives an empty text, which a caller uses to tell that it is not
    // readable.
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
};

TEST_F(FwflashLatencyTimer, AWritableTimerIsSetTo1MsWithoutAWord) {
  FwsimProcess sim;
  const std::string timer = TimerFor(sim.PtyPath());
  std::ofstream(timer) << "16\n";

  const ProgramRun run = Fwflash({"--port", sim.PtyPath(), WriteImage({1}, 2 * kBlock)});

  EXPECT_EQ(run.exit_code, kDone) << run.err;
  EXPECT_EQ(Contents(timer), "1\n");
  EXPECT_EQ(run.err.find("latency"), std::string::npos) << run.err;
}

TEST_F(FwflashLatencyTimer, ATimerThatCannotBeSetIsNamedOnceBeforeTheRun) {
  // Root writes any file, whatever its mode; a kernel attribute without a
  // writer refuses even root, so it stands in for the adapter's.
  const std::string readonly = "/proc/sys/kernel/cap_last_cap";
  const std::string value = Contents(readonly);
  if (value.empty())
    GTEST_SKIP() << readonly << " is not readable here";
  FwsimProcess sim;
  // The link stands where the adapter's attribute would be. Reading it gives the kernel's value
  // and writing it fails, so fwflash meets a timer that it can see but not change.
  ASSERT_EQ(symlink(readonly.c_str(), TimerFor(sim.PtyPath()).c_str()), 0);

  const ProgramRun run = Fwflash({"--port", sim.PtyPath(), WriteImage({1, 2}, 3 * kBlock)});

  EXPECT_EQ(run.exit_code, kDone) << "never an error\n" << run.err;
  // The file's value ends in a newline, which must not get into the expected sentence.
  const std::string ms = value.substr(0, value.find('\n'));
  const std::string warning = "fwflash: the latency timer of " + sim.PtyPath() + " is " + ms +
                              " ms and cannot be set to 1 ms";
  const std::size_t at = run.err.find(warning);
  ASSERT_NE(at, std::string::npos) << run.err;
  EXPECT_EQ(run.err.find(warning, at + 1), std::string::npos) << "once\n" << run.err;
  EXPECT_LT(at, run.err.find("fwflash: writing ")) << "before the run\n" << run.err;
  // Two opening, two closing and six per data block: 16 exchanges.
  EXPECT_NE(run.err.find("for the 16 exchanges of this image"), std::string::npos) << run.err;
  // A raw string, so the quotes of the udev rule stand as the user would copy them. Without it
  // each one would need a backslash.
  EXPECT_NE(
      run.err.find(R"(SUBSYSTEM=="usb-serial", TEST=="latency_timer", ATTR{latency_timer}="1")"),
      std::string::npos)
      << run.err;
  // The run must have left the kernel's value as it was.
  EXPECT_EQ(Contents(readonly), value);
}

// Two ports are listed together, one with a timer and one without, so the remark has to be made
// for each port by itself. The timer still shows 16 ms: listing reads the value and does not set
// it to 1.
TEST_F(FwflashLatencyTimer, ListShowsTheTimerWhereKnown) {
  m_env["XDG_CONFIG_HOME"] = m_dir + "/config";
  const std::string ports = m_dir + "/config/fwtool/ports";
  ASSERT_EQ(std::system(("mkdir -p '" + ports + "'").c_str()), 0);
  FwsimProcess with_timer;
  FwsimProcess without_timer;
  ASSERT_EQ(symlink(with_timer.PtyPath().c_str(), (ports + "/COM2").c_str()), 0);
  ASSERT_EQ(symlink(without_timer.PtyPath().c_str(), (ports + "/COM3").c_str()), 0);
  std::ofstream(TimerFor(with_timer.PtyPath())) << "16\n";

  const ProgramRun list = Fwflash({"--list"});

  EXPECT_EQ(list.exit_code, kDone) << list.err;
  std::istringstream lines(list.out);
  std::string line;
  int seen = 0;
  while (std::getline(lines, line)) {
    if (line.rfind("COM2 ", 0) == 0) {
      EXPECT_NE(line.find("(latency timer 16 ms)"), std::string::npos) << line;
      ++seen;
    }
    if (line.rfind("COM3 ", 0) == 0) {
      EXPECT_EQ(line.find("latency"), std::string::npos) << line;
      ++seen;
    }
  }
  // Both ports must have been met once. A missing line would otherwise skip its check unnoticed.
  EXPECT_EQ(seen, 2) << list.out;
}

}  // namespace
}  // namespace fw::test
