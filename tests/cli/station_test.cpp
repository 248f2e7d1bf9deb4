// fwflash as a production station: boards swapped mid-run, a board that
// refuses, readers of its output that stall or go away, Ctrl-C twice, and
// --port all. The real program against fwsims on pseudo-terminals.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "link/bytes.h"
#include "station/exit_codes.h"
#include "tests/support/child_process.h"
#include "tests/support/fwsim_process.h"

namespace fw::test {
namespace {

using Clock = ChildProcess::Clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr std::size_t kBlock = 512;
// AddressSanitizer keeps freed memory in quarantine, so resident memory
// grows with every allocation there and says nothing of what is held.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kRssMeansHeld = false;
#else
constexpr bool kRssMeansHeld = true;
#endif

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size())
    ++count;
  return count;
}

std::string Result(const std::string& record) {
  const std::size_t at = record.find(" result=");
  return at == std::string::npos ? "" : record.substr(at + 8, record.find(' ', at + 8) - at - 8);
}

// fwsim's --stats field `first_byte`: the byte, -1 for null, -2 unreadable.
int FirstByte(const std::string& stats_path) {
  std::ifstream in(stats_path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string key = "\"first_byte\": ";
  const std::size_t at = text.find(key);
  if (at == std::string::npos)
    return -2;
  const std::string value = text.substr(at + key.size(), text.find(',', at) - at - key.size());
  return value == "null" ? -1 : std::stoi(value);
}

class StationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = MakeTempFolder("fwflash-station");
    m_image_path = WriteImage("image.bin", 6);
    m_env["XDG_CONFIG_HOME"] = m_dir + "/config";
    m_ports = m_dir + "/config/fwtool/ports";
    std::filesystem::create_directories(m_ports);
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }

  // Blocks 1..`blocks` hold data.
  std::string WriteImage(const std::string& name, int blocks) {
    Bytes image(109 * kBlock, 0);
    for (std::size_t i = kBlock; i < (blocks + 1) * kBlock; ++i)
      image[i] = static_cast<std::uint8_t>((i * 13) ^ (i >> 9));
    const std::string path = m_dir + "/" + name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
    return path;
  }
  void MapCom(int number, const std::string& target) {
    ASSERT_EQ(symlink(target.c_str(), (m_ports + "/COM" + std::to_string(number)).c_str()), 0);
  }
  void Start(ChildProcess& flash, const std::vector<std::string>& args, bool read_stderr = true,
             bool own_group = false) {
    ChildProcess::Options options;
    options.env = m_env;
    options.read_stderr = read_stderr;
    options.own_group = own_group;
    flash.Start(FWFLASH_PATH, args, options);
  }
  static bool WaitFor(ChildProcess& flash, const std::string& text, std::size_t times = 1,
                      milliseconds limit = seconds(20)) {
    return flash.Read(Clock::now() + limit, [&] { return Count(flash.Err(), text) >= times; }) ||
           Count(flash.Err(), text) >= times;
  }

  std::string m_dir;
  std::string m_ports;
  std::string m_image_path;
  std::map<std::string, std::string> m_env;
};

// --- a board swapped mid-run --------------------------------------------

struct SwapCase {
  const char* name;
  bool loop;
};
void PrintTo(const SwapCase& c, std::ostream* os) {
  *os << c.name;
}

class BoardSwap : public StationTest, public ::testing::WithParamInterface<SwapCase> {};

TEST_P(BoardSwap, TheNextBoardHearsPlusFirstAndTheCutRunIsAPortError) {
  const bool loop = GetParam().loop;
  const std::string link = m_dir + "/line";
  MapCom(7, link);
  std::optional<FwsimProcess> first;
  first.emplace(std::vector<std::string>{"--link", link, "--baud", "115200"});
  ChildProcess flash;
  std::vector<std::string> args = {"--step-sleep", "30", "--port", "COM7", m_image_path};
  if (loop)
    args.insert(args.begin(), "--loop");
  Start(flash, args);
  ASSERT_TRUE(WaitFor(flash, "block 1 of 108 written")) << flash.Err();

  // Pulled out mid-run, and the next board is on the same line at once.
  ::kill(first->Pid(), SIGKILL);
  const std::string stats = m_dir + "/next.json";
  const std::string dump = m_dir + "/next.bin";
  FwsimProcess next({"--link", link, "--baud", "115200", "--stats", stats, "--dump", dump});

  if (loop) {
    ASSERT_TRUE(WaitFor(flash, "fwflash: done: ")) << flash.Err();
    ASSERT_EQ(next.WaitExit(seconds(5)), 0);
    EXPECT_EQ(FirstByte(stats), '+');
    flash.Signal(SIGINT);
  } else {
    ASSERT_TRUE(flash.Read(Clock::now() + seconds(10))) << flash.Err();
    // Nothing of the cut run reached the next board.
    next.Stop();
    EXPECT_EQ(FirstByte(stats), -1);
  }
  ASSERT_TRUE(flash.Read(Clock::now() + seconds(10))) << flash.Err();
  const int status = flash.Wait();
  EXPECT_EQ(status, station::kExitPort) << flash.Err();
  EXPECT_NE(flash.Err().find("the line was lost"), std::string::npos) << flash.Err();
  const std::vector<std::string> out = Lines(flash.Out());
  ASSERT_EQ(out.size(), loop ? 2u : 1u) << flash.Out();
  EXPECT_EQ(Result(out[0]), "port-error") << out[0];
  if (loop) {
    EXPECT_EQ(Result(out[1]), "done") << out[1];
    EXPECT_NE(flash.Err().find("2 boards: 1 done, 0 failed, 0 stopped, 1 other"), std::string::npos)
        << flash.Err();
  }
}

INSTANTIATE_TEST_SUITE_P(Station, BoardSwap,
                         ::testing::Values(SwapCase{"Loop", true}, SwapCase{"Lone", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- a board that refuses -------------------------------------------------

TEST_F(StationTest, RefusingBoardHasOneRecordUntilItIsReplaced) {
  const std::string link = m_dir + "/line";
  MapCom(7, link);
  std::optional<FwsimProcess> refusing;
  refusing.emplace(std::vector<std::string>{"--link", link, "--fault", "refuse@open1"});
  ChildProcess flash;
  Start(flash, {"--loop", "--port", "COM7", m_image_path});
  ASSERT_TRUE(WaitFor(flash, "waiting for this board to be taken away")) << flash.Err();

  // Longer than it takes to tell a board has gone, and long enough for
  // dozens of runs if the board were run again and again (ms).
  flash.Read(Clock::now() + milliseconds(4500));
  EXPECT_EQ(Lines(flash.Out()).size(), 1u) << flash.Out();
  EXPECT_EQ(Count(flash.Err(), "writing image.bin"), 1u) << flash.Err();

  refusing.reset();  // taken away: its line goes
  FwsimProcess good({"--link", link});
  ASSERT_TRUE(WaitFor(flash, "fwflash: done: ")) << flash.Err();
  flash.Signal(SIGINT);
  ASSERT_TRUE(flash.Read(Clock::now() + seconds(10))) << flash.Err();
  EXPECT_EQ(flash.Wait(), station::kExitOpenRefused) << flash.Err();
  const std::vector<std::string> out = Lines(flash.Out());
  ASSERT_EQ(out.size(), 2u) << flash.Out();
  EXPECT_EQ(Result(out[0]), "open-refused");
  EXPECT_EQ(Result(out[1]), "done");
  EXPECT_NE(flash.Err().find("2 boards: 1 done, 0 failed, 0 stopped, 1 other"), std::string::npos)
      << flash.Err();
  EXPECT_EQ(flash.Err().find("port error"), std::string::npos) << flash.Err();
}

// --- boards changed behind an adapter that stays plugged in -----------------

// fwsim --board-log's lines, one per board.
std::vector<std::string> BoardLog(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

int Field(const std::string& line, const std::string& key) {
  const std::size_t at = line.find("\"" + key + "\": ");
  return at == std::string::npos ? -1 : std::stoi(line.substr(at + key.size() + 4));
}

class FixtureStationTest : public StationTest {
 protected:
  // A fixture on COM8 whose boards `boards` describes, one a line.
  void StartFixture(const std::string& boards) {
    std::ofstream(m_dir + "/boards") << boards;
    m_log = m_dir + "/boards.log";
    m_fixture.emplace(std::vector<std::string>{"--fixture", "--link", m_dir + "/fixture", "--boards",
                                               m_dir + "/boards", "--board-log", m_log});
    MapCom(8, m_dir + "/fixture");
  }
  std::optional<FwsimProcess> m_fixture;
  std::string m_log;
};

TEST_F(FixtureStationTest, ABoardSwappedMidRunFailsTheRunAndTheNextIsFlashed) {
  // Board 0 is taken away behind its second block check; board 1 comes
  // 300 ms later, with the run still waiting for an answer.
  StartFixture("after=check#2 gap=300\nstay=300\n");
  ChildProcess flash;
  Start(flash, {"--loop", "--port", "COM8", m_image_path});
  ASSERT_TRUE(WaitFor(flash, "fwflash: done: ")) << flash.Err();
  // Board 1 lifted: the fixture, its last board gone, ends.
  ASSERT_EQ(m_fixture->WaitExit(seconds(5)), 0);
  flash.Signal(SIGINT);
  ASSERT_TRUE(flash.Read(Clock::now() + seconds(10))) << flash.Err();
  flash.Wait();
  const std::vector<std::string> out = Lines(flash.Out());
  ASSERT_EQ(out.size(), 2u) << flash.Out();
  EXPECT_EQ(Result(out[0]), "failed") << out[0];
  EXPECT_EQ(Result(out[1]), "done") << out[1];
  EXPECT_NE(flash.Err().find("another board announced itself; taking it"), std::string::npos)
      << flash.Err();
  const std::vector<std::string> boards = BoardLog(m_log);
  ASSERT_EQ(boards.size(), 2u);
  EXPECT_EQ(Field(boards[0], "openings"), 1) << boards[0];
  EXPECT_EQ(Field(boards[1], "openings"), 1) << boards[1];
  EXPECT_LE(Field(boards[1], "ignored"), 1) << boards[1];
  EXPECT_NE(boards[1].find("\"finished\": true"), std::string::npos) << boards[1];
}

TEST_F(FixtureStationTest, APausedHostRunsARefusingBoardOnce) {
  StartFixture("fault=refuse@open1\n");
  ChildProcess flash;
  Start(flash, {"--loop", "--port", "COM8", m_image_path}, true, true);
  ASSERT_TRUE(WaitFor(flash, "waiting for this board to be taken away")) << flash.Err();
  // Each pause longer than the board's silence between two announcements,
  // and than the 3 s the station probes before it calls a board gone
  // when added up (ms).
  for (int pause = 0; pause < 3; ++pause) {
    ASSERT_EQ(::kill(flash.Pid(), SIGSTOP), 0);
    std::this_thread::sleep_for(milliseconds(2500));
    ASSERT_EQ(::kill(flash.Pid(), SIGCONT), 0);
    flash.Read(Clock::now() + milliseconds(400));
  }
  flash.Signal(SIGINT);
  ASSERT_TRUE(flash.Read(Clock::now() + seconds(10))) << flash.Err();
  EXPECT_EQ(flash.Wait(), station::kExitOpenRefused) << flash.Err();
  EXPECT_EQ(Lines(flash.Out()).size(), 1u) << flash.Out();
  EXPECT_EQ(Count(flash.Err(), "writing image.bin"), 1u) << flash.Err();
  m_fixture->Stop();
  const std::vector<std::string> boards = BoardLog(m_log);
  ASSERT_EQ(boards.size(), 1u);
  EXPECT_EQ(Field(boards[0], "openings"), 1) << boards[0];
}

// --- the boot check on a line of fixtures ----------------------------------

TEST_F(StationTest, FourFixturesCheckEveryBoardsFirmwareAndFailOnlyTheBadOnes) {
  // Each fixture: a good board, one whose firmware tells of trouble (its
  // own on each port), and a good one again; all print their digest.
  const char* const middle[] = {"fault=flash-keeps-wrong@check#3", "fault=no-banner@close2",
                                "fault=banner-late@close2", "fault=flash-keeps-wrong@check#1"};
  std::vector<std::unique_ptr<FwsimProcess>> fixtures;
  std::vector<std::string> args{"--loop", "--step-sleep", "0", "--boot-expect",
                                "crc={image-crc32}", "--boot-timeout", "1"};
  for (int port = 1; port <= 4; ++port) {
    const std::string plan = m_dir + "/boards" + std::to_string(port);
    std::ofstream(plan) << "stay=300\n" << middle[port - 1] << " stay=1500\nstay=300\n";
    const std::string link = m_dir + "/fixture" + std::to_string(port);
    fixtures.push_back(std::make_unique<FwsimProcess>(std::vector<std::string>{
        "--fixture", "--link", link, "--boards", plan, "--baud", "0", "--app-banner",
        "app 2.1 crc={image-crc32}", "--app-delay", "50"}));
    MapCom(port, link);
    args.insert(args.end(), {"--port", "COM" + std::to_string(port)});
  }
  args.push_back(m_image_path);
  ChildProcess flash;
  Start(flash, args);
  // Every fixture ends once its last board is lifted.
  for (const std::unique_ptr<FwsimProcess>& fixture : fixtures)
    ASSERT_EQ(fixture->WaitExit(seconds(30)), 0) << flash.Err();
  // Each port then waits for its fixture's line to come back.
  ASSERT_TRUE(WaitFor(flash, "to come back", 4)) << flash.Err();
  flash.Signal(SIGINT);
  ASSERT_TRUE(flash.Read(Clock::now() + seconds(10))) << flash.Err();
  EXPECT_EQ(flash.Wait(), station::kExitBootFailed) << flash.Err();

  std::map<std::string, std::vector<std::string>> results;
  for (const std::string& line : Lines(flash.Out()))
    results[line.substr(0, line.find(' '))].push_back(Result(line));
  ASSERT_EQ(results.size(), 4u) << flash.Out();
  for (const auto& [port, runs] : results)
    EXPECT_EQ(runs, (std::vector<std::string>{"done", "boot-failed", "done"})) << port;
  EXPECT_EQ(Count(flash.Err(), "3 boards: 2 done, 0 failed, 1 failed the boot check, 0 stopped, "
                               "0 other"),
            4u)
      << flash.Err();
  EXPECT_EQ(Count(flash.Err(), "but the firmware reports another image"), 2u) << flash.Err();
  EXPECT_EQ(Count(flash.Err(), "but the firmware did not start: no line holding"), 2u)
      << flash.Err();
}

TEST_F(StationTest, ALoopWaitsForAPortHeldAtTheStartAndTakesItOnceFree) {
  FwsimProcess sim;
  MapCom(3, sim.PtyPath());
  ChildProcess holder;
  holder.Start("/bin/sh", {"-c", "exec sleep 30 <>" + sim.PtyPath()});
  std::this_thread::sleep_for(milliseconds(200));
  ChildProcess flash;
  Start(flash, {"--loop", "--port", "COM3", m_image_path});
  ASSERT_TRUE(WaitFor(flash, "waiting until COM3 opens")) << flash.Err();
  // Tried again and again meanwhile, said once.
  flash.Read(Clock::now() + milliseconds(1500));
  EXPECT_EQ(Count(flash.Err(), "held by another program"), 1u) << flash.Err();
  EXPECT_FALSE(flash.WaitExit(milliseconds(0))) << flash.Err();
  holder.Kill();
  ASSERT_TRUE(WaitFor(flash, "fwflash: done: ")) << flash.Err();
  flash.Signal(SIGINT);
  ASSERT_TRUE(flash.Read(Clock::now() + seconds(10))) << flash.Err();
  EXPECT_EQ(flash.Wait(), station::kExitDone) << flash.Err();
  EXPECT_EQ(Lines(flash.Out()).size(), 1u) << flash.Out();
  EXPECT_EQ(flash.Err().find("port error"), std::string::npos) << flash.Err();
}

TEST_F(StationTest, StoppedRunCountsAsStopped) {
  FwsimProcess sim({"--baud", "115200"});
  ChildProcess flash;
  Start(flash, {"--loop", "--port", sim.PtyPath(), m_image_path});
  ASSERT_TRUE(WaitFor(flash, "block 1 of 108 written")) << flash.Err();
  flash.Signal(SIGINT);
  ASSERT_TRUE(flash.Read(Clock::now() + seconds(10))) << flash.Err();
  EXPECT_EQ(flash.Wait(), station::kExitStopped) << flash.Err();
  EXPECT_NE(flash.Err().find("1 board: 0 done, 0 failed, 1 stopped, 0 other"), std::string::npos)
      << flash.Err();
}

// A closed terminal (SIGHUP) ends the station as SIGTERM does: runs that
// ended keep their records, the one in progress stops and has its own, and
// a loop gives its tallies.
struct EndSignalCase {
  const char* name;
  int signal;
  bool loop;
};
void PrintTo(const EndSignalCase& c, std::ostream* os) {
  *os << c.name;
}

class EndSignal : public StationTest, public ::testing::WithParamInterface<EndSignalCase> {};

TEST_P(EndSignal, EndsTheStationWithEveryRecordWritten) {
  const EndSignalCase& c = GetParam();
  FwsimProcess fast({"--baud", "0"});
  // About half a second a block: still in its run when the other is done.
  FwsimProcess slow({"--baud", "9600"});
  ChildProcess flash;
  std::vector<std::string> args = {"--port", fast.PtyPath(), "--port", slow.PtyPath(),
                                   m_image_path};
  if (c.loop)
    args.insert(args.begin(), "--loop");
  Start(flash, args);
  ASSERT_TRUE(WaitFor(flash, fast.PtyPath() + ": done: ")) << flash.Err();
  ASSERT_TRUE(WaitFor(flash, slow.PtyPath() + ": block 1 of 108 written")) << flash.Err();
  flash.Signal(c.signal);
  ASSERT_TRUE(flash.Read(Clock::now() + seconds(10))) << flash.Err();
  EXPECT_EQ(flash.Wait(), station::kExitStopped) << flash.Err();
  const std::vector<std::string> out = Lines(flash.Out());
  ASSERT_EQ(out.size(), 2u) << flash.Out();
  EXPECT_EQ(out[0].rfind("port=" + fast.PtyPath() + " ", 0), 0u) << out[0];
  EXPECT_EQ(Result(out[0]), "done");
  EXPECT_EQ(Result(out[1]), "stopped");
  const std::string name = c.signal == SIGHUP ? "hangup" : "termination";
  EXPECT_NE(flash.Err().find(slow.PtyPath() + ": stopped by " + name + " "), std::string::npos)
      << flash.Err();
  if (c.loop) {
    EXPECT_NE(flash.Err().find(fast.PtyPath() + ": 1 board: 1 done, 0 failed, 0 stopped"),
              std::string::npos)
        << flash.Err();
    EXPECT_NE(flash.Err().find(slow.PtyPath() + ": 1 board: 0 done, 0 failed, 1 stopped"),
              std::string::npos)
        << flash.Err();
  }
}

INSTANTIATE_TEST_SUITE_P(Station, EndSignal,
                         ::testing::Values(EndSignalCase{"HangupInALoop", SIGHUP, true},
                                           EndSignalCase{"HangupOnce", SIGHUP, false},
                                           EndSignalCase{"TerminateInALoop", SIGTERM, true},
                                           EndSignalCase{"TerminateOnce", SIGTERM, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// In a loop, "writing ..." is said for a board that answered, not for each
// wake-up that waits for one.
TEST_F(StationTest, ALoopSaysWhatItWritesOnlyOnceABoardAnswers) {
  // Through a link that goes with its simulator: a pty's number is soon
  // another program's.
  const std::string link = m_dir + "/line";
  MapCom(1, link);
  FwsimProcess board({"--link", link, "--baud", "0"});
  FwsimProcess silent({"--fault", "silent@wake"});
  ChildProcess flash;
  Start(flash, {"--loop", "--port", "COM1", "--port", silent.PtyPath(), m_image_path});
  // The board's run is over and its line gone: the port waits again.
  ASSERT_TRUE(WaitFor(flash, "COM1: waiting for COM1 to come back")) << flash.Err();
  flash.Read(Clock::now() + milliseconds(500));
  EXPECT_EQ(Count(flash.Err(), "writing image.bin"), 1u) << flash.Err();
  EXPECT_EQ(Count(flash.Err(), "COM1: writing image.bin"), 1u) << flash.Err();
  flash.Signal(SIGINT);
  ASSERT_TRUE(flash.Read(Clock::now() + seconds(10))) << flash.Err();
  // The silent port made no run: it counts as stopped.
  EXPECT_EQ(flash.Wait(), station::kExitStopped) << flash.Err();
}

// Ports waiting for their devices look only when something changed: with
// nothing changing, they read next to nothing (a look at a COMn walks every
// serial device, hundreds of reads).
TEST_F(StationTest, WaitingPortsReadNothingWhileNothingChanges) {
  constexpr int kPorts = 4;
  std::vector<std::string> args = {"--loop"};
  for (int n = 1; n <= kPorts; ++n) {
    MapCom(n, m_dir + "/absent" + std::to_string(n));
    args.insert(args.end(), {"--port", "COM" + std::to_string(n)});
  }
  args.push_back(m_image_path);
  ChildProcess flash;
  Start(flash, args);
  for (int n = 1; n <= kPorts; ++n) {
    const std::string name = "COM" + std::to_string(n);
    ASSERT_TRUE(WaitFor(flash, "waiting for " + name + " to come back")) << flash.Err();
  }
  // The first look of each is over.
  flash.Read(Clock::now() + milliseconds(500));
  const auto reads = [&flash] {
    std::ifstream io("/proc/" + std::to_string(flash.Pid()) + "/io");
    for (std::string key; io >> key;) {
      long long value = 0;
      io >> value;
      if (key == "syscr:")
        return value;
    }
    return -1LL;
  };
  const long long before = reads();
  flash.Read(Clock::now() + seconds(2));
  const long long after = reads();
  ASSERT_GE(before, 0);
  EXPECT_LT(after - before, 50) << "read() calls in 2 s of waiting";

  // And a device that comes is still seen.
  FwsimProcess sim({"--link", m_dir + "/absent3"});
  EXPECT_TRUE(WaitFor(flash, "COM3: COM3 (" + sim.PtyPath() + ") is back")) << flash.Err();
  flash.Signal(SIGINT);
  ASSERT_TRUE(flash.Read(Clock::now() + seconds(10))) << flash.Err();
}

// --- the output's readers -------------------------------------------------

TEST_F(StationTest, CtrlCWithStderrUnreadEndsPromptlyWithEveryResultAndFlatMemory) {
  // Much trace per board fills the unread pipe within the first boards.
  const std::string image = WriteImage("big.bin", 30);
  std::vector<std::string> links = {m_dir + "/line1", m_dir + "/line2"};
  MapCom(1, links[0]);
  MapCom(2, links[1]);
  std::atomic<bool> supplying{true};
  std::atomic<int> flashed{0};
  std::vector<std::thread> supply;
  for (const std::string& link : links) {
    supply.emplace_back([&, link] {
      while (supplying.load()) {
        FwsimProcess sim({"--link", link, "--baud", "0", "--time-limit", "30"});
        while (supplying.load()) {
          if (const std::optional<int> code = sim.WaitExit(milliseconds(20))) {
            if (*code == 0)
              ++flashed;
            break;
          }
        }
      }
    });
  }
  ChildProcess flash;
  Start(flash,
        {"--loop", "--trace", "--step-sleep", "0", "--port", "COM1", "--port", "COM2", image},
        /*read_stderr=*/false);
  const auto sample = [&](milliseconds at) {
    flash.Read(Clock::now() + at);
    return flash.RssKb();
  };
  const long early = sample(seconds(2));
  const int flashed_early = flashed.load();
  const long late = sample(seconds(5));
  const int flashed_late = flashed.load();

  const auto stop_at = Clock::now();
  flash.Signal(SIGINT);
  const bool ended = flash.Read(Clock::now() + seconds(5));
  const auto took = Clock::now() - stop_at;
  supplying.store(false);
  for (std::thread& t : supply) t.join();
  ASSERT_TRUE(ended) << "SIGINT did not end fwflash";
  const int status = flash.Wait();

  EXPECT_LT(took, milliseconds(2500));
  std::printf("rss %ld -> %ld kB, boards %d -> %d, stop took %lld ms\n", early, late, flashed_early,
              flashed_late,
              static_cast<long long>(std::chrono::duration_cast<milliseconds>(took).count()));
  ASSERT_GT(flashed_late - flashed_early, 4) << "too few boards to tell";
  // Bounded: each port's waiting lines and its latest bar, whatever the
  // number of boards meanwhile (kB).
  if (kRssMeansHeld) {
    EXPECT_LT(late - early, 1024) << early << " kB, then " << late << " kB after "
                                  << flashed_late - flashed_early << " more boards";
  }
  const std::vector<std::string> out = Lines(flash.Out());
  EXPECT_EQ(static_cast<int>(std::count_if(
                out.begin(), out.end(), [](const std::string& r) { return Result(r) == "done"; })),
            flashed.load())
      << flash.Out();
  EXPECT_TRUE(status == station::kExitDone || status == station::kExitStopped) << status;
}

TEST_F(StationTest, AStdoutReaderThatGoesAwayLetsTheBoardEndAndIsReported) {
  const std::string dump = m_dir + "/flash.bin";
  FwsimProcess sim({"--baud", "115200", "--dump", dump});
  ChildProcess flash;
  Start(flash, {"--loop", "--port", sim.PtyPath(), m_image_path});
  flash.CloseOut();
  // The board's run goes on to its end; its result cannot be written, so
  // the station takes no further board and says why.
  ASSERT_TRUE(flash.Read(Clock::now() + seconds(15))) << flash.Err();
  EXPECT_EQ(flash.Wait(), station::kExitPort) << flash.Err();
  EXPECT_NE(flash.Err().find("fwflash: done: "), std::string::npos) << flash.Err();
  EXPECT_NE(flash.Err().find("cannot write the results to stdout (Broken pipe): 1 of them"),
            std::string::npos)
      << flash.Err();
  ASSERT_EQ(sim.WaitExit(seconds(5)), 0);
}

// stdout into a pipe nobody reads (a `less` left unscrolled, a stalled
// logger): no port waits on it. Each finishes its board and takes no new
// one, stderr says why once, one Ctrl-C ends the station at once, and every
// record is either on stdout or in a file that stderr names.
TEST_F(StationTest, AStdoutReaderThatStopsReadingFreezesNoPortAndLosesNoRecord) {
  std::vector<std::string> links = {m_dir + "/line1", m_dir + "/line2"};
  MapCom(1, links[0]);
  MapCom(2, links[1]);
  m_env["XDG_STATE_HOME"] = m_dir + "/state";
  std::atomic<bool> supplying{true};
  std::vector<std::thread> supply;
  for (const std::string& link : links) {
    supply.emplace_back([&, link] {
      while (supplying.load()) {
        FwsimProcess sim({"--link", link, "--baud", "0", "--time-limit", "30"});
        while (supplying.load() && !sim.WaitExit(milliseconds(20))) {
        }
      }
    });
  }
  ChildProcess flash;
  ChildProcess::Options options;
  options.env = m_env;
  options.read_stdout = false;
  // JSON records are long: a page of pipe holds a few.
  flash.Start(FWFLASH_PATH,
              {"--loop", "--json", "--step-sleep", "0", "--port", "COM1", "--port", "COM2",
               m_image_path},
              options);
  const std::string stalled = "stdout is not being read";
  ASSERT_TRUE(WaitFor(flash, stalled, 1, seconds(60))) << flash.Err();
  // Boards that had answered end; no new one is taken.
  flash.Read(Clock::now() + seconds(2));
  const std::size_t runs = Count(flash.Err(), ": done: ");
  flash.Read(Clock::now() + seconds(2));
  EXPECT_EQ(Count(flash.Err(), ": done: "), runs) << flash.Err();
  EXPECT_EQ(Count(flash.Err(), stalled), 1u) << flash.Err();

  const auto stop_at = Clock::now();
  flash.Signal(SIGINT);
  const auto ended = flash.WaitExit(milliseconds(5000));
  const auto took = Clock::now() - stop_at;
  supplying.store(false);
  for (std::thread& t : supply) t.join();
  ASSERT_TRUE(ended.has_value()) << "one Ctrl-C did not end fwflash";
  EXPECT_EQ(*ended, station::kExitPort);
  EXPECT_LT(took, milliseconds(1500));
  flash.ReadOutFromNow();
  flash.Read(Clock::now() + seconds(5));

  const std::string kept_at = "are in " + m_dir + "/state/fwtool/results-";
  const std::size_t at = flash.Err().find(kept_at);
  ASSERT_NE(at, std::string::npos) << flash.Err();
  const std::string file = flash.Err().substr(at + 7, flash.Err().find('\n', at) - at - 7);
  std::ifstream in(file);
  const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Whole records on stdout, and those kept; one cut short in the pipe may
  // be kept whole as well.
  std::vector<std::string> records = Lines(flash.Out());
  if (!flash.Out().empty() && flash.Out().back() != '\n')
    records.pop_back();
  for (const std::string& line : Lines(kept))
    if (records.empty() || records.back() != line)
      records.push_back(line);
  // One record per board run: the done ones, and one that Ctrl-C stopped
  // after its board had answered just as the results stalled.
  std::size_t boards = 0;
  const std::regex tally(R"(^COM[12]: (\d+) boards?: )");
  std::istringstream tallies(flash.Err());
  for (std::string line; std::getline(tallies, line);) {
    std::smatch match;
    if (std::regex_search(line, match, tally))
      boards += std::stoul(match[1].str());
  }
  EXPECT_EQ(records.size(), boards) << flash.Err();
  EXPECT_GE(boards, Count(flash.Err(), ": done: ")) << flash.Err();
}

struct SecondSignalCase {
  const char* name;
  int gap_ms;
};
void PrintTo(const SecondSignalCase& c, std::ostream* os) {
  *os << c.name;
}

class SecondCtrlC : public StationTest, public ::testing::WithParamInterface<SecondSignalCase> {};

TEST_P(SecondCtrlC, EndsAtOnceWithTheRecordOfEveryRunThatEnded) {
  FwsimProcess done_sim;
  // Woken after the first port is done, then unanswered: the second port is
  // in its answer wait when both signals come.
  FwsimProcess waiting_sim({"--wake-after", "200", "--fault", "silent@open1"});
  ChildProcess flash;
  Start(flash, {"--port", done_sim.PtyPath(), "--port", waiting_sim.PtyPath(), m_image_path});
  ASSERT_TRUE(WaitFor(flash, done_sim.PtyPath() + ": done: ")) << flash.Err();
  ASSERT_TRUE(WaitFor(flash, waiting_sim.PtyPath() + ": boot loader answered")) << flash.Err();
  flash.Signal(SIGINT);
  std::this_thread::sleep_for(milliseconds(GetParam().gap_ms));
  flash.Signal(SIGINT);
  ASSERT_TRUE(flash.Read(Clock::now() + seconds(5))) << flash.Err();
  EXPECT_EQ(flash.Wait(), station::kExitStopped) << flash.Err();
  const std::vector<std::string> out = Lines(flash.Out());
  ASSERT_EQ(out.size(), 1u) << flash.Out();
  EXPECT_EQ(out[0].rfind("port=" + done_sim.PtyPath() + " ", 0), 0u) << out[0];
  EXPECT_EQ(Result(out[0]), "done");
}

INSTANTIATE_TEST_SUITE_P(Station, SecondCtrlC,
                         ::testing::Values(SecondSignalCase{"TwoMsApart", 2},
                                           SecondSignalCase{"HalfASecondApart", 500}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- --port all -----------------------------------------------------------

TEST_F(StationTest, PortAllSkipsAHeldPortOnceAndNamedItIsAPortError) {
  FwsimProcess free_sim;
  FwsimProcess held_sim;
  MapCom(1, free_sim.PtyPath());
  MapCom(2, held_sim.PtyPath());
  // Another program has the line open, without a lock file.
  ChildProcess holder;
  holder.Start("/bin/sh", {"-c", "exec sleep 30 <>" + held_sim.PtyPath()});
  std::this_thread::sleep_for(milliseconds(200));

  ChildProcess all;
  Start(all, {"--port", "all", m_image_path});
  ASSERT_TRUE(all.Read(Clock::now() + seconds(15))) << all.Err();
  EXPECT_EQ(all.Wait(), station::kExitDone) << all.Err();
  EXPECT_EQ(Count(all.Err(), "COM2: skipped: "), 1u) << all.Err();
  EXPECT_EQ(Count(all.Err(), "held by another program"), 1u) << all.Err();
  const std::vector<std::string> out = Lines(all.Out());
  ASSERT_EQ(out.size(), 1u) << all.Out();
  EXPECT_EQ(out[0].rfind("port=COM1 ", 0), 0u) << out[0];
  EXPECT_EQ(Result(out[0]), "done");

  ChildProcess named;
  Start(named, {"--port", "COM2", m_image_path});
  ASSERT_TRUE(named.Read(Clock::now() + seconds(15))) << named.Err();
  EXPECT_EQ(named.Wait(), station::kExitPort) << named.Err();
  EXPECT_EQ(Result(Lines(named.Out()).at(0)), "port-error") << named.Out();
  holder.Kill();
}

// An ordinary user cannot see another user's programs in /proc; one that
// took the device's lock (flock, as serial programs and libraries do) is
// still told, and skipped by --port all.
TEST_F(StationTest, PortAllAsAnOrdinaryUserSkipsAPortAnotherUserLocked) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to run the station and the holder as two other users";
  // nobody and daemon: two users, neither of them this one.
  const std::vector<std::string> as_daemon = {"--reuid=1", "--regid=1", "--clear-groups"};
  const std::vector<std::string> as_nobody = {"--reuid=65534", "--regid=65534",
                                              "--clear-groups"};
  {
    ChildProcess reach;
    std::vector<std::string> args = as_nobody;
    args.insert(args.end(), {"/usr/bin/test", "-x", FWFLASH_PATH});
    reach.Start("/usr/bin/setpriv", args);
    if (reach.Wait() != 0)
      GTEST_SKIP() << "another user cannot reach " << FWFLASH_PATH;
  }
  FwsimProcess free_sim;
  FwsimProcess held_sim;
  for (const std::string& pty : {free_sim.PtyPath(), held_sim.PtyPath()}) {
    ASSERT_EQ(::chmod(pty.c_str(), 0666), 0) << pty;
    // A lock file named after a pty number that an earlier test's program
    // left behind when it was killed: root's, so the ordinary user could
    // neither take nor clear it, and the port would count as held. These
    // ptys are new, so no lock on them can be live.
    std::string lock = "/run/lock/LCK.." + pty.substr(std::string("/dev/").size());
    std::replace(lock.begin() + std::string("/run/lock/").size(), lock.end(), '/', '_');
    std::filesystem::remove(lock);
  }
  MapCom(1, free_sim.PtyPath());
  MapCom(2, held_sim.PtyPath());
  std::filesystem::permissions(m_dir, std::filesystem::perms::all);
  ChildProcess holder;
  std::vector<std::string> hold = as_daemon;
  hold.insert(hold.end(), {"flock", "--nonblock", held_sim.PtyPath(), "sleep", "30"});
  holder.Start("/usr/bin/setpriv", hold);
  std::this_thread::sleep_for(milliseconds(300));

  ChildProcess all;
  std::vector<std::string> args = as_nobody;
  args.insert(args.end(), {FWFLASH_PATH, "--port", "all", m_image_path});
  ChildProcess::Options options;
  options.env = m_env;
  all.Start("/usr/bin/setpriv", args, options);
  ASSERT_TRUE(all.Read(Clock::now() + seconds(15))) << all.Err();
  EXPECT_EQ(all.Wait(), station::kExitDone) << all.Err();
  EXPECT_EQ(Count(all.Err(), "COM2: skipped: "), 1u) << all.Err();
  EXPECT_NE(all.Err().find("held by another program"), std::string::npos) << all.Err();
  const std::vector<std::string> out = Lines(all.Out());
  ASSERT_EQ(out.size(), 1u) << all.Out();
  EXPECT_EQ(out[0].rfind("port=COM1 ", 0), 0u) << out[0];
  EXPECT_EQ(Result(out[0]), "done");
  holder.Kill();
}

TEST_F(StationTest, PortAllLeavesBuiltInUartsAlone) {
  for (const auto& entry : std::filesystem::directory_iterator("/dev")) {
    const std::string name = entry.path().filename();
    if (name.rfind("ttyUSB", 0) == 0 || name.rfind("ttyACM", 0) == 0)
      GTEST_SKIP() << "a USB adapter is plugged in: " << name;
  }
  // With an empty ports folder nothing is left but what the system lists
  // (here at most /dev/ttyS*), and none of that is a board's adapter.
  ChildProcess all;
  Start(all, {"--port", "all", m_image_path});
  ASSERT_TRUE(all.Read(Clock::now() + seconds(10))) << all.Err();
  EXPECT_EQ(all.Wait(), station::kExitUsage) << all.Err();
  EXPECT_NE(all.Err().find("--port all: no serial ports found"), std::string::npos) << all.Err();
  EXPECT_EQ(all.Out(), "");
  // What --list shows of them is marked, and the refusal names each and how
  // to flash one all the same.
  ChildProcess list;
  Start(list, {"--list"});
  ASSERT_TRUE(list.Read(Clock::now() + seconds(10))) << list.Err();
  EXPECT_EQ(list.Wait(), 0) << list.Err();
  std::istringstream lines(list.Out());
  std::string first;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_NE(line.find("  [a built-in serial port: not in --port all]"), std::string::npos) << line;
    const std::string name = line.substr(0, line.find(' '));
    EXPECT_NE(all.Err().find(name + " (a built-in serial port)"), std::string::npos) << all.Err();
    if (first.empty())
      first = name;
  }
  if (!first.empty()) {
    EXPECT_NE(all.Err().find("which all leaves out; name one to flash it: --port " + first),
              std::string::npos)
        << all.Err();
  } else {
    EXPECT_NE(all.Err().find("no serial ports found (see fwflash --list)"), std::string::npos)
        << all.Err();
  }
}

}  // namespace
}  // namespace fw::test
