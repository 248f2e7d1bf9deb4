// fwsim as a process on a real pseudo-terminal, driven by a tiny raw client.
// Only what needs the real program is here: the line, the files, the
// signals and the real-time behaviour of the timing faults. Timing checks
// are lower bounds only.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "download/download.h"
#include "link/frame.h"
#include "link/guards.h"
#include "sim/bootloader.h"
#include "tests/support/child_process.h"
#include "tests/support/fwsim_process.h"
#include "tests/support/target_frames.h"

namespace fw::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Block n's five commands and the check, as the tool would send them.
std::vector<Bytes> BlockCommands(int n, const Bytes& block) {
  std::vector<Bytes> frames{BlockCmd(n)};
  for (int k = 0; k < 4; ++k) frames.push_back(PieceCmd(k, block));
  frames.push_back(CheckCmd());
  return frames;
}

// The tool's side of the line, as plain as it gets.
class PtyClient {
 public:
  struct Arrival {
    Clock::time_point at;
    std::size_t count;
  };

  explicit PtyClient(const std::string& path) {
    m_fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0)
      throw std::runtime_error("open " + path + ": " + std::strerror(errno));
    termios tio{};
    tcgetattr(m_fd, &tio);
    cfmakeraw(&tio);
    tcsetattr(m_fd, TCSANOW, &tio);
  }
  ~PtyClient() { close(m_fd); }
  PtyClient(const PtyClient&) = delete;
  PtyClient& operator=(const PtyClient&) = delete;

  void Write(const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(m_fd, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else if (errno == EAGAIN || errno == EINTR) {
        pollfd p{m_fd, POLLOUT, 0};
        poll(&p, 1, 100);
      } else {
        throw std::runtime_error(std::string("write: ") + std::strerror(errno));
      }
    }
  }

  // Whatever arrives until `count` bytes are in or `timeout` has passed.
  Bytes Read(std::size_t count, std::chrono::milliseconds timeout,
             std::vector<Arrival>* arrivals = nullptr) {
    Bytes got;
    const auto deadline = Clock::now() + timeout;
    while (got.size() < count) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0)
        break;
      pollfd p{m_fd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
        continue;
      std::uint8_t buffer[1024];
      const ssize_t n = read(m_fd, buffer, std::min(sizeof buffer, count - got.size()));
      if (n <= 0) {
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
          continue;
        break;  // the line went away
      }
      got.insert(got.end(), buffer, buffer + n);
      if (arrivals != nullptr)
        arrivals->push_back({Clock::now(), static_cast<std::size_t>(n)});
    }
    return got;
  }

  Bytes Exchange(const Bytes& frame, std::size_t answer_size) {
    Write(frame);
    return Read(answer_size, 1500ms);
  }

  // Wakes and opens the boot loader, which takes no other command before;
  // waits out a simulated adapter's latency of up to 1000 ms.
  void Open() {
    Write({'+'});
    ASSERT_EQ(Read(11, 2500ms).size(), 11u) << "no announcement";
    Write(Open1());
    ASSERT_EQ(Read(4, 2500ms), kAccepted);
  }

  // True when the far end closes within `timeout`: a hang-up, an error, or
  // a read that ends.
  bool SeesHangUp(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      pollfd p{m_fd, POLLIN, 0};
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
        continue;
      if (p.revents & (POLLHUP | POLLERR))
        return true;
      std::uint8_t byte = 0;
      const ssize_t n = read(m_fd, &byte, 1);
      if (n == 0 || (n < 0 && errno == EIO))
        return true;
    }
    return false;
  }

 private:
  int m_fd = -1;
};

class FwsimTest : public testing::Test {
 protected:
  void SetUp() override {
    m_folder = MakeTempFolder("fwsim-test");
    m_dump = m_folder + "/flash.bin";
  }
  void TearDown() override { std::filesystem::remove_all(m_folder); }

  static bool IsSymlink(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  }
  static std::string LinkTarget(const std::string& path) {
    char buffer[4096];
    const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  }

  std::string m_folder;
  std::string m_dump;
};

TEST_F(FwsimTest, AnnouncesOnceAfterPlusAndOutlivesItsClient) {
  FwsimProcess sim;
  {
    PtyClient client(sim.PtyPath());
    client.Write({'+'});
    const Bytes announcement = client.Read(11, 1000ms);
    ASSERT_EQ(announcement.size(), 11u);
    EXPECT_EQ(announcement[0], 0x0A);
    EXPECT_TRUE(CheckFrameCrc(announcement));
    client.Write({'+'});
    EXPECT_TRUE(client.Read(1, 100ms).empty()) << "one announcement only";
  }
  // The port closed and opened again, as the tool's Close and Open do.
  PtyClient again(sim.PtyPath());
  EXPECT_EQ(again.Exchange(Open1(), 4), kAccepted);
  EXPECT_TRUE(sim.Running());
}

TEST_F(FwsimTest, WholeRunDumpsTheFlashAndEndsByItself) {
  FwsimProcess sim({"--dump", m_dump});
  PtyClient client(sim.PtyPath());
  Bytes expected(kImageSpan, 0);
  client.Write({'+'});
  ASSERT_EQ(client.Read(11, 1000ms).size(), 11u);
  EXPECT_EQ(client.Exchange(Open1(), 4), kAccepted);
  EXPECT_EQ(client.Exchange(Open2(), 4), kAccepted);
  for (int n : {1, 50, 108}) {
    Bytes block(kBlockSize);
    for (int i = 0; i < kBlockSize; ++i) block[i] = static_cast<std::uint8_t>(i * n + 1);
    std::copy(block.begin(), block.end(), expected.begin() + n * kBlockSize);
    const std::vector<Bytes> frames = BlockCommands(n, block);
    for (std::size_t i = 0; i + 1 < frames.size(); ++i) {
      EXPECT_EQ(client.Exchange(frames[i], 4), kAccepted) << "block " << n << " command " << i;
    }
    EXPECT_EQ(client.Exchange(frames.back(), 6), CheckAnswerFor(block)) << "block " << n;
  }
  EXPECT_EQ(client.Exchange(Close1(), 4), kAccepted);
  EXPECT_EQ(client.Exchange(Close2(), 4), kAccepted);

  EXPECT_EQ(sim.WaitExit(5s), 0);
  const std::optional<Bytes> dump = ReadWholeFile(m_dump);
  ASSERT_TRUE(dump.has_value());
  EXPECT_EQ(dump->size(), 55'808u);
  EXPECT_EQ(*dump, expected);
}

TEST_F(FwsimTest, LinkPointsAtThePtyAndGoesAtExit) {
  const std::string link = m_folder + "/config/fwtool/ports/COM1";
  FwsimProcess sim({"--link", link});
  ASSERT_TRUE(IsSymlink(link)) << "missing folders are made";
  EXPECT_EQ(LinkTarget(link), sim.PtyPath());
  {
    PtyClient client(link);
    client.Open();
    EXPECT_EQ(client.Exchange(Open2(), 4), kAccepted);
  }
  EXPECT_EQ(sim.Stop(), 4);
  EXPECT_FALSE(IsSymlink(link));
}

// A COMn entry of the ports folder stays the simulator's after it ends, so
// the number is not filled with the next serial device meanwhile, and it
// never points at the pty, whose number the kernel hands to the next one.
TEST_F(FwsimTest, APortsFolderEntryOutlivesItsSimulator) {
  const std::string config = m_folder + "/config";
  const std::string entry = config + "/fwtool/ports/com4";
  ChildProcess sim;
  ChildProcess::Options options;
  options.env["XDG_CONFIG_HOME"] = config;
  sim.Start(FWSIM_PATH, {"--link", entry, "--dump", m_dump, "--time-limit", "30"}, options);
  const auto ready = [&sim] { return sim.Err().find("ready as") != std::string::npos; };
  sim.Read(Clock::now() + 5s, ready);
  ASSERT_TRUE(ready()) << sim.Err();
  const std::string pty = sim.Out().substr(7, sim.Out().find('\n') - 7);
  EXPECT_NE(sim.Err().find("ready as COM4 (" + entry + " -> " + pty + ")"), std::string::npos)
      << sim.Err();
  EXPECT_EQ(LinkTarget(entry), pty);

  sim.Signal(SIGINT);
  sim.Read(Clock::now() + 5s);
  EXPECT_EQ(sim.Wait(), 4);
  ASSERT_TRUE(IsSymlink(entry));
  const std::string kept = LinkTarget(entry);
  EXPECT_EQ(kept.rfind(pty, 0), 0u) << kept;
  EXPECT_NE(kept, pty);
  EXPECT_FALSE(std::filesystem::exists(kept));
  // The last line says how it ended and where the flash went.
  EXPECT_NE(
      sim.Err().find("fwsim: ended: stopped by SIGINT (Ctrl-C); the flash is in " + m_dump + "\n"),
      std::string::npos)
      << sim.Err();
  EXPECT_TRUE(std::filesystem::exists(m_dump));

  // The next simulator for the number takes it over, under any case.
  const std::string upper = config + "/fwtool/ports/COM4";
  {
    ChildProcess next;
    next.Start(FWSIM_PATH, {"--link", upper, "--time-limit", "30"}, options);
    next.Read(Clock::now() + 5s,
              [&next] { return next.Err().find("ready as") != std::string::npos; });
    EXPECT_NE(next.Err().find("ready as COM4"), std::string::npos) << next.Err();
    EXPECT_FALSE(IsSymlink(entry)) << "the kept com4 would shadow COM4";
    next.Signal(SIGTERM);
    EXPECT_EQ(next.Wait(), 4);
  }

  // An entry of the user's own that comes first wins; the link is then not
  // the COM port, and goes at exit like any other.
  const std::string users = config + "/fwtool/ports/COM5";
  ASSERT_EQ(symlink("/dev/ttyS0", users.c_str()), 0);
  const std::string shadowed = config + "/fwtool/ports/com5";
  ChildProcess third;
  third.Start(FWSIM_PATH, {"--link", shadowed, "--time-limit", "30"}, options);
  third.Read(Clock::now() + 5s,
             [&third] { return third.Err().find("warning") != std::string::npos; });
  EXPECT_NE(third.Err().find("warning: " + users + " maps COM5 first"), std::string::npos)
      << third.Err();
  third.Signal(SIGTERM);
  EXPECT_EQ(third.Wait(), 4);
  EXPECT_FALSE(IsSymlink(shadowed));
  EXPECT_EQ(LinkTarget(users), "/dev/ttyS0");
}

// Two simulators that had the same pty one after the other, as COM1 and as
// COM3, leave two entries that are two devices, not one name twice (which
// --port COM1 --port COM3 would call the same device).
TEST_F(FwsimTest, EntriesKeptForOnePtyInTurnStayApart) {
  const std::string ports = m_folder + "/config/fwtool/ports";
  ChildProcess::Options options;
  options.env["XDG_CONFIG_HOME"] = m_folder + "/config";
  const auto run_until_ended = [&](const std::string& entry) {
    ChildProcess sim;
    sim.Start(FWSIM_PATH, {"--link", entry, "--time-limit", "30"}, options);
    sim.Read(Clock::now() + 5s, [&sim] { return sim.Err().find("ready as") != std::string::npos; });
    const std::string out = sim.Out();
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(), 4) << sim.Err();
    return out.substr(7, out.find('\n') - 7);
  };
  // The kernel hands out the lowest free pty number; another test may take
  // it in between, so a few rounds.
  bool same_pty = false;
  for (int round = 0; round < 20 && !same_pty; ++round)
    same_pty = run_until_ended(ports + "/COM1") == run_until_ended(ports + "/COM3");
  if (!same_pty)
    GTEST_SKIP() << "never got the same pty twice in a row";
  const std::string first = LinkTarget(ports + "/COM1");
  const std::string second = LinkTarget(ports + "/COM3");
  EXPECT_NE(first, second);
  EXPECT_FALSE(std::filesystem::exists(first)) << first;
  EXPECT_FALSE(std::filesystem::exists(second)) << second;
}

TEST_F(FwsimTest, LinkReplacesAStaleLinkButNeverAFile) {
  const std::string stale = m_folder + "/COM2";
  ASSERT_EQ(symlink("/dev/pts/nonexistent", stale.c_str()), 0);
  {
    FwsimProcess sim({"--link", stale});
    EXPECT_EQ(LinkTarget(stale), sim.PtyPath());
  }
  EXPECT_FALSE(IsSymlink(stale));

  const std::string file = m_folder + "/COM3";
  std::ofstream(file) << "keep me";
  EXPECT_THROW(FwsimProcess({"--link", file}), FwsimStartError);
  std::ifstream in(file);
  std::string content;
  std::getline(in, content);
  EXPECT_EQ(content, "keep me");
}

TEST_F(FwsimTest, VanishClosesTheLineAndStillDumps) {
  FwsimProcess sim({"--fault", "vanish@open2", "--dump", m_dump});
  PtyClient client(sim.PtyPath());
  client.Open();
  client.Write(Open2());
  EXPECT_TRUE(client.SeesHangUp(1000ms));
  EXPECT_EQ(sim.WaitExit(3s), 5);
  const std::optional<Bytes> dump = ReadWholeFile(m_dump);
  ASSERT_TRUE(dump.has_value());
  EXPECT_EQ(dump->size(), 55'808u);
}

TEST_F(FwsimTest, LateAnswerArrivesAfterTheToolsWait) {
  FwsimProcess sim({"--fault", "late@open2"});
  PtyClient client(sim.PtyPath());
  client.Open();
  const auto start = Clock::now();
  client.Write(Open2());
  EXPECT_TRUE(client.Read(1, 1450ms).empty()) << "nothing inside the 1500 ms wait";
  EXPECT_EQ(client.Read(4, 2000ms), kAccepted);
  EXPECT_GT(Clock::now() - start, 1500ms);
}

TEST_F(FwsimTest, SplitAnswerArrivesInPieces) {
  struct Row {
    std::vector<std::string> args;
    Bytes answer;
  };
  // With a zero in front, the split still holds: each byte, the zero too,
  // comes on its own.
  Bytes zeroed{0x00};
  zeroed.insert(zeroed.end(), kAccepted.begin(), kAccepted.end());
  const std::vector<Row> rows{{{"--fault", "split@open2"}, kAccepted},
                              {{"--fault", "zero@open2", "--fault", "split@open2"}, zeroed}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args.back() + " with " + std::to_string(row.answer.size()) + " bytes");
    FwsimProcess sim(row.args);
    PtyClient client(sim.PtyPath());
    client.Open();
    std::vector<PtyClient::Arrival> arrivals;
    const auto start = Clock::now();
    client.Write(Open2());
    EXPECT_EQ(client.Read(row.answer.size(), 1500ms, &arrivals), row.answer);
    EXPECT_GE(arrivals.size(), 2u);
    ASSERT_FALSE(arrivals.empty());
    EXPECT_GE(arrivals.back().at - start, static_cast<int>(row.answer.size() - 1) * 20ms)
        << "gaps of 20 ms between the bytes";
  }
}

// --fixture on a real pty: the line stays while the boards behind it change;
// what comes while none is there is lost, and the board log tells what each
// one went through.
TEST_F(FwsimTest, FixtureChangesBoardsBehindAStayingLine) {
  const std::string boards = m_folder + "/boards";
  const std::string log = m_folder + "/boards.log";
  std::ofstream(boards) << "after=open1#1 gap=200\nstay=300\n";
  FwsimProcess sim({"--fixture", "--boards", boards, "--board-log", log, "--dump", m_dump});
  PtyClient client(sim.PtyPath());
  client.Open();
  client.Write(Open2());
  EXPECT_TRUE(client.Read(1, 100ms).empty()) << "board 0 is gone: nobody answers";
  std::this_thread::sleep_for(150ms);
  client.Write(Open2());  // board 1 has not seen the run: ignored
  EXPECT_TRUE(client.Read(1, 200ms).empty());
  client.Open();
  // A "+" after its commands ends board 1's run; it is lifted 300 ms later,
  // and it was the last.
  client.Write({'+'});
  EXPECT_EQ(sim.WaitExit(3s), 0);
  std::ifstream in(log);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("\"openings\": 1, \"commands\": 1, \"ignored\": 0"), std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find("\"gone\": \"swap point\""), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("\"openings\": 1, \"commands\": 1, \"ignored\": 1"), std::string::npos)
      << lines[1];
  EXPECT_NE(lines[1].find("\"gone\": \"stay\""), std::string::npos) << lines[1];
  EXPECT_EQ(ReadWholeFile(m_dump + ".0"), Bytes(kImageSpan, 0));
  EXPECT_EQ(ReadWholeFile(m_dump + ".1"), Bytes(kImageSpan, 0));
}

TEST_F(FwsimTest, FixtureChangesTheBoardOnSigusr1) {
  FwsimProcess sim({"--fixture"});
  PtyClient client(sim.PtyPath());
  client.Open();
  client.Write({'+'});
  EXPECT_TRUE(client.Read(1, 100ms).empty()) << "the same board: no announcement yet";
  ASSERT_EQ(kill(sim.Pid(), SIGUSR1), 0);
  std::this_thread::sleep_for(100ms);
  client.Write({'+'});
  EXPECT_EQ(client.Read(11, 1000ms).size(), 11u) << "a new board announces itself at once";
  EXPECT_TRUE(sim.Running());
}

class FwsimPacing : public FwsimTest, public testing::WithParamInterface<long> {};

TEST_P(FwsimPacing, BytesTakeAtLeastTheirTimeOnTheLine) {
  const long baud = GetParam();
  FwsimProcess sim({"--baud", std::to_string(baud)});
  PtyClient client(sim.PtyPath());
  client.Open();
  Bytes burst;
  for (const Bytes& f : BlockCommands(5, Bytes(kBlockSize, 0x5A))) {
    burst.insert(burst.end(), f.begin(), f.end());
  }
  ASSERT_EQ(burst.size(), 541u);
  const std::size_t answers = 5 * 4 + 6;
  const auto start = Clock::now();
  client.Write(burst);
  ASSERT_EQ(client.Read(answers, 3000ms).size(), answers);
  const auto elapsed = Clock::now() - start;
  // The check is complete once all 541 bytes have arrived; its 6-byte
  // answer leaves after that, at 10 bits a byte.
  const std::chrono::duration<double> least((541.0 + 6.0) * 10.0 / static_cast<double>(baud));
  EXPECT_GE(elapsed, least) << baud << " baud";
}

INSTANTIATE_TEST_SUITE_P(Baud, FwsimPacing, testing::Values(115200L, 19200L),
                         [](const auto& info) { return std::to_string(info.param); });

// --usb-latency: what the line has carried waits in the simulated adapter
// until its timer, started by the first held byte, runs out, and then comes
// in one burst.
TEST_F(FwsimTest, UsbLatencyHoldsAnAnswerAndHandsItOverWhole) {
  FwsimProcess sim({"--usb-latency", "40"});
  PtyClient client(sim.PtyPath());
  client.Open();
  std::vector<PtyClient::Arrival> arrivals;
  const auto start = Clock::now();
  client.Write(Open2());
  EXPECT_EQ(client.Read(4, 1500ms, &arrivals), kAccepted);
  ASSERT_EQ(arrivals.size(), 1u) << "one burst";
  EXPECT_GE(arrivals.front().at - start, 40ms);
}

TEST_F(FwsimTest, UsbLatencyHandsOverAFullPacketOfSixtyTwoAtOnce) {
  // Unpaced, three blocks' 78 answer bytes reach the adapter together: a
  // packet of 62 goes at once, the other 16 when the timer runs out.
  FwsimProcess sim({"--usb-latency", "1000", "--baud", "0"});
  PtyClient client(sim.PtyPath());
  client.Open();
  Bytes burst;
  for (int n : {1, 2, 3}) {
    for (const Bytes& f : BlockCommands(n, Bytes(kBlockSize, 0x11))) {
      burst.insert(burst.end(), f.begin(), f.end());
    }
  }
  std::vector<PtyClient::Arrival> arrivals;
  const auto start = Clock::now();
  client.Write(burst);
  ASSERT_EQ(client.Read(78, 3000ms, &arrivals).size(), 78u);
  ASSERT_EQ(arrivals.size(), 2u);
  EXPECT_EQ(arrivals[0].count, 62u);
  EXPECT_EQ(arrivals[1].count, 16u);
  EXPECT_GE(arrivals[1].at - start, 1000ms);
}

TEST_F(FwsimTest, StopsByItsPidAndDumps) {
  FwsimProcess sim({"--dump", m_dump});
  const pid_t pid = sim.Pid();
  ASSERT_GT(pid, 0);
  EXPECT_EQ(sim.Stop(), 4);
  EXPECT_FALSE(sim.Running());
  EXPECT_EQ(kill(pid, 0), -1) << "reaped, not left a zombie";
  const std::optional<Bytes> dump = ReadWholeFile(m_dump);
  ASSERT_TRUE(dump.has_value());
  EXPECT_EQ(*dump, Bytes(kImageSpan, 0));
}

TEST_F(FwsimTest, TimeLimitEndsItAndDumps) {
  const auto start = Clock::now();
  FwsimProcess sim({"--time-limit", "0.3", "--dump", m_dump});
  EXPECT_EQ(sim.WaitExit(5s), 3);
  EXPECT_GE(Clock::now() - start, 300ms);
  EXPECT_TRUE(ReadWholeFile(m_dump).has_value());
}

TEST_F(FwsimTest, BadArgumentsEndWithUsageStatus) {
  const std::vector<std::vector<std::string>> rows{
      {"--fault", "nope@open1"}, {"--fault"}, {"--baud", "fast"},      {"--wake-after", "0"},
      {"--time-limit", "0"},     {"--bogus"}, {"--usb-latency", "-1"}, {"--usb-latency", "1001"},
      {"--stats", ""},
      // The fixture's options need --fixture, and good values.
      {"--swap-every", "1"},     {"--board-log", "x"},  {"--fixture", "--swap-every", "0"},
      {"--fixture", "--boards", "/nonexistent/boards"},
  };
  for (const auto& args : rows) {
    try {
      FwsimProcess sim(args);
      ADD_FAILURE() << args[0] << " started";
    } catch (const FwsimStartError& e) {
      EXPECT_NE(std::string(e.what()).find("exit status 2"), std::string::npos)
          << args[0] << ": " << e.what();
    }
  }
}

TEST_F(FwsimTest, AMistypedOptionNamesTheNearestOne) {
  struct Row {
    const char* given;
    const char* said;
  };
  const std::vector<Row> rows{
      {"--lnik", "fwsim: unknown option --lnik: did you mean --link?\n"},
      {"--dmp", "fwsim: unknown option --dmp: did you mean --dump?\n"},
      {"--wake", "fwsim: unknown option --wake: did you mean --wake-after?\n"},
      {"--colour", "fwsim: unknown option --colour\n"},
  };
  for (const Row& row : rows) {
    ChildProcess sim;
    sim.Start(FWSIM_PATH, {row.given, "x"});
    sim.Read(Clock::now() + 5s);
    EXPECT_EQ(sim.Wait(), 2) << row.given;
    EXPECT_EQ(sim.Err().rfind(row.said, 0), 0u) << sim.Err();
  }
}

TEST_F(FwsimTest, VersionNamesTheGuardsTheToolMustShare) {
  for (const char* option : {"--version", "-V"}) {
    ChildProcess sim;
    sim.Start(FWSIM_PATH, {option});
    sim.Read(Clock::now() + 5s);
    EXPECT_EQ(sim.Wait(), 0) << option;
    EXPECT_EQ(sim.Out(), std::string("fwsim ") + FWTOOL_VERSION + " (open guard " + kOpenGuardText +
                             ", close guard " + kCloseGuardText + ")\n")
        << option;
  }
}

}  // namespace
}  // namespace fw::test
