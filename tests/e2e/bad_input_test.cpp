// Bad input end to end: image files that are missing, unusable, empty,
// short or huge, and ports that are missing, held, refused or that vanish
// in the middle of a run. Each must end with a clear exit status and
// message, never a hang or a crash, and never with success for an image
// the target did not confirm.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "download/download.h"
#include "tests/e2e/flash_process.h"
#include "tests/support/fwsim_process.h"
#include "tests/support/plain_holder.h"

namespace fw::e2e {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// 1 GiB: far more than the 55,808 bytes the tool reads, so reading the
// whole file would show as time and memory.
constexpr off_t kHugeImage = off_t{1} << 30;
// fwflash (ASan included) stays far below this if it reads only the span.
constexpr long kMaxRssKiB = 512 * 1024;

const std::vector<std::string> kNoCommands{};

struct ImageCase {
  const char* name;
  // Makes the file under `folder`; returns its path and sets `effective`
  // to the 55,808 bytes the target must end up with on success.
  std::function<std::string(const std::string& folder, Bytes& effective)> make;
  int status;
  const char* message;  // found in the last line
  std::vector<std::string> commands;
  bool needs_unprivileged = false;
};

Bytes RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  Bytes b(n);
  for (std::uint8_t& x : b) x = static_cast<std::uint8_t>(random());
  return b;
}

std::vector<std::string> BlockRun(int data_blocks) {
  std::vector<std::string> s{"CmdOpen1", "CmdOpen2"};
  for (int i = 0; i < data_blocks; ++i) {
    s.insert(s.end(), {"CmdBlock", "CmdPiece", "CmdPiece", "CmdPiece", "CmdPiece", "CmdCheck"});
  }
  s.insert(s.end(), {"CmdClose1", "CmdClose2"});
  return s;
}

const ImageCase kImageCases[] = {
    {"Missing", [](const std::string& folder, Bytes&) { return folder + "/no-such-image.bin"; },
     kImageUnreadable, "cannot read image", kNoCommands},
    {"Directory", [](const std::string& folder, Bytes&) { return folder; }, kImageUnreadable,
     "is a directory", kNoCommands},
    {"Unreadable",
     [](const std::string& folder, Bytes&) {
       const std::string path = folder + "/locked.bin";
       WriteFile(path, RandomBytes(kImageSpan, 1));
       chmod(path.c_str(), 0);
       return path;
     },
     kImageUnreadable, "cannot read image", kNoCommands, true},
    // Nothing to send: not a run that reports success, no port opened.
    {"Empty",
     [](const std::string& folder, Bytes&) {
       const std::string path = folder + "/empty.bin";
       WriteFile(path, {});
       return path;
     },
     kImageUnreadable, "nothing of it would be flashed: the file is empty", kNoCommands},
    // Ends inside block 1: the rest of it, and every later block, is zeros.
    {"ShorterThanTheSpan",
     [](const std::string& folder, Bytes& effective) {
       const std::string path = folder + "/short.bin";
       const Bytes image = RandomBytes(1000, 2);
       WriteFile(path, image);
       std::copy(image.begin() + kBlockSize, image.end(), effective.begin() + kBlockSize);
       return path;
     },
     kDone, "done: 1 block written", BlockRun(1)},
    // Data in block 2 and far beyond the span; only block 2 is ever sent.
    {"OneGibSparse",
     [](const std::string& folder, Bytes& effective) {
       const std::string path = folder + "/huge.bin";
       const Bytes data = RandomBytes(kBlockSize, 3);
       const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
       EXPECT_GE(fd, 0);
       EXPECT_EQ(pwrite(fd, data.data(), data.size(), 2 * kBlockSize), kBlockSize);
       EXPECT_EQ(pwrite(fd, data.data(), data.size(), kHugeImage / 2), kBlockSize);
       EXPECT_EQ(ftruncate(fd, kHugeImage), 0);
       close(fd);
       std::copy(data.begin(), data.end(), effective.begin() + 2 * kBlockSize);
       return path;
     },
     kDone, "done: 1 block written", BlockRun(1)},
};

void PrintTo(const ImageCase& c, std::ostream* out) {
  *out << c.name;
}

class Folder {
 public:
  Folder() : m_path(test::MakeTempFolder("fwtool-bad-input")) {}
  ~Folder() { std::filesystem::remove_all(m_path); }
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
};

class BadImage : public testing::TestWithParam<ImageCase> {};

TEST_P(BadImage, EndsClearly) {
  const ImageCase& c = GetParam();
  if (c.needs_unprivileged && geteuid() == 0) {
    GTEST_SKIP() << "root reads any file whatever its mode";
  }
  Folder folder;
  Bytes effective(kImageSpan, 0);
  const std::string image = c.make(folder.Path(), effective);
  const std::string dump = folder.Path() + "/flash.bin";

  FlashRun run;
  {
    test::FwsimProcess sim({"--dump", dump, "--time-limit", "30"});
    run = RunFwflash({"--port", sim.PtyPath(), "--trace", image}, seconds(20));
    sim.Stop();
  }
  SCOPED_TRACE(run.Describe());
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.status, c.status);
  EXPECT_NE(run.LastMessage().find(c.message), std::string::npos) << run.LastMessage();
  EXPECT_EQ(run.Commands(), c.commands);

  const std::optional<Bytes> flash = test::ReadWholeFile(dump);
  ASSERT_TRUE(flash.has_value());
  EXPECT_EQ(FirstDifference(*flash, effective), -1);

  // Every child so far was reaped, fwflash among them: none may have pulled
  // a large image into memory.
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  EXPECT_LT(usage.ru_maxrss, kMaxRssKiB);
}

INSTANTIATE_TEST_SUITE_P(Images, BadImage, testing::ValuesIn(kImageCases),
                         [](const testing::TestParamInfo<ImageCase>& info) {
                           return std::string(info.param.name);
                         });

class BadPort : public testing::Test {
 protected:
  void SetUp() override {
    m_image = MakeImage({1, 108}, 11);
    WriteFile(m_folder.Path() + "/image.bin", m_image);
  }
  std::string Image() const { return m_folder.Path() + "/image.bin"; }
  std::string Dump() const { return m_folder.Path() + "/flash.bin"; }

  Folder m_folder;
  Bytes m_image;
};

TEST_F(BadPort, MissingDevice) {
  const FlashRun run = RunFwflash({"--port", m_folder.Path() + "/ttyNONE", Image()}, seconds(10));
  SCOPED_TRACE(run.Describe());
  EXPECT_EQ(run.status, kPortError);
  EXPECT_NE(run.LastMessage().find("port error: "), std::string::npos);
  EXPECT_NE(run.LastMessage().find("no such device"), std::string::npos);
}

TEST_F(BadPort, HeldByAnotherProgram) {
  // fwsim that never announces itself keeps the first fwflash in its
  // wake-up, holding the port, while a second one tries the same path.
  test::FwsimProcess sim({"--fault", "silent@wake", "--time-limit", "30"});
  BackgroundFlash holder({"--port", sim.PtyPath(), Image()});
  ASSERT_TRUE(holder.WaitForLine("writing", seconds(10)));

  const FlashRun second = RunFwflash({"--port", sim.PtyPath(), Image()}, seconds(10));
  SCOPED_TRACE(second.Describe());
  EXPECT_EQ(second.status, kPortError);
  EXPECT_NE(second.LastMessage().find("held by another program (fwflash, pid " +
                                      std::to_string(holder.Pid()) + ")"),
            std::string::npos);

  const FlashRun first = holder.Terminate();
  EXPECT_EQ(first.status, kStopped) << first.Describe();
}

TEST_F(BadPort, HeldWithoutALock) {
  // A program that opened the line with a plain open() leaves no lock file;
  // two readers would each take part of every answer.
  test::FwsimProcess sim({"--time-limit", "30", "--dump", Dump()});
  test::PlainHolder holder(sim.PtyPath());
  ASSERT_TRUE(holder.Ok());
  const FlashRun run = RunFwflash({"--port", sim.PtyPath(), Image()}, seconds(10));
  SCOPED_TRACE(run.Describe());
  EXPECT_EQ(run.status, kPortError);
  EXPECT_NE(
      run.LastMessage().find("port error: " + sim.PtyPath() + " is held by another program ("),
      std::string::npos);
  EXPECT_NE(run.LastMessage().find(holder.NamedPid()), std::string::npos);
}

TEST_F(BadPort, PermissionDenied) {
  if (geteuid() == 0)
    GTEST_SKIP() << "root opens any device whatever its mode";
  test::FwsimProcess sim({"--time-limit", "30"});
  ASSERT_EQ(chmod(sim.PtyPath().c_str(), 0), 0);
  const FlashRun run = RunFwflash({"--port", sim.PtyPath(), Image()}, seconds(10));
  SCOPED_TRACE(run.Describe());
  EXPECT_EQ(run.status, kPortError);
  EXPECT_NE(run.LastMessage().find("permission denied"), std::string::npos);
}

TEST_F(BadPort, VanishesDuringTheWakeUp) {
  FlashRun run;
  {
    test::FwsimProcess sim({"--fault", "vanish@wake#1", "--dump", Dump(), "--time-limit", "30"});
    run = RunFwflash({"--port", sim.PtyPath(), "--trace", Image()}, seconds(20));
  }
  SCOPED_TRACE(run.Describe());
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.status, kPortError);
  EXPECT_NE(run.LastMessage().find("port error: "), std::string::npos);
  EXPECT_EQ(run.Commands(), kNoCommands);
}

TEST_F(BadPort, VanishesBetweenBlocks) {
  // Block 1 is written, then ~106 blank blocks pass (10 ms each) before
  // block 108: the line is pulled in that stretch, when nothing is waiting.
  FlashRun run;
  {
    test::FwsimProcess sim({"--dump", Dump(), "--time-limit", "30"});
    bool pulled = false;
    run = RunFwflash({"--port", sim.PtyPath(), "--trace", Image()}, seconds(20),
                     [&](const std::string& line, pid_t) {
                       if (!pulled && line.rfind("block 1 of 108 written", 0) == 0) {
                         pulled = true;
                         sim.Stop();
                       }
                     });
    ASSERT_TRUE(pulled);
  }
  SCOPED_TRACE(run.Describe());
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.status, kPortError);
  EXPECT_NE(run.LastMessage().find("port error: "), std::string::npos);
  // Block 1 and nothing after it: no closing commands on a lost line.
  std::vector<std::string> sent = BlockRun(1);
  sent.resize(sent.size() - 2);
  EXPECT_EQ(run.Commands(), sent);

  const std::optional<Bytes> flash = test::ReadWholeFile(Dump());
  ASSERT_TRUE(flash.has_value());
  EXPECT_EQ(FirstDifference(*flash, KeepFirstBlocks(m_image, {1, 108}, 1)), -1);
}

}  // namespace
}  // namespace fw::e2e
