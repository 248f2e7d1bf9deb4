// fwflash with a fixture's lines: a board-present switch (--present) and a
// reset line (--reset), with the modem lines of the pseudo-terminal played
// under the serial layer by the test library the wine tests load too.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "station/exit_codes.h"
#include "tests/cli/run_program.h"
#include "tests/support/fwsim_process.h"

namespace fw::test {
namespace {

constexpr std::size_t kBlock = 512;

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

double StatsNumber(const std::string& json, const std::string& key) {
  const std::size_t at = json.find("\"" + key + "\": ");
  return at == std::string::npos ? -1 : std::stod(json.substr(at + key.size() + 4));
}

class FixtureLinesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = MakeTempFolder("fixture-lines-test");
    m_inputs = m_dir + "/inputs";
    m_log = m_dir + "/outputs";
    SetInputs("");
    m_env = {{"LD_PRELOAD", FWTEST_MODEM_LINES},
             {"FWTOOL_FAKE_MODEM_INPUTS", m_inputs},
             {"FWTOOL_FAKE_MODEM_LOG", m_log},
             // A sanitizer's runtime wants to be loaded first; the fake
             // lines only answer ioctls it does not look at.
             {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
    m_image = m_dir + "/image.bin";
    std::vector<char> image(4 * kBlock, 0);
    for (std::size_t i = kBlock; i < image.size(); ++i) image[i] = static_cast<char>(i * 7 | 1);
    std::ofstream(m_image, std::ios::binary).write(image.data(), static_cast<long>(image.size()));
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }
  void SetInputs(const std::string& lines) {
    const std::string next = m_inputs + ".next";
    std::ofstream(next) << lines;
    std::filesystem::rename(next, m_inputs);
  }
  ProgramRun Fwflash(const std::vector<std::string>& args) {
    return RunProgram(FWFLASH_PATH, args, m_env);
  }

  std::string m_dir, m_inputs, m_log, m_image;
  std::map<std::string, std::string> m_env;
};

// The board comes (DCD, or DCD low for !DCD) half a second after fwflash
// starts: nothing goes out before, and it is flashed once it is there.
TEST_F(FixtureLinesTest, ARunWaitsForTheBoardPresentSwitch) {
  for (const auto& [line, present] : {std::pair{"DCD", "DCD"}, std::pair{"!DCD", "CTS"}}) {
    SCOPED_TRACE(line);
    SetInputs(std::string(line) == "!DCD" ? "DCD" : "");
    const std::string stats = m_dir + "/stats.json";
    FwsimProcess sim({"--stats", stats});
    std::thread board([&, present = std::string(present)] {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      SetInputs(present);
    });
    const auto began = std::chrono::steady_clock::now();
    const ProgramRun run = Fwflash({"--port", sim.PtyPath(), "--present", line, m_image});
    board.join();
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, station::kExitDone) << run.err;
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(500));
    sim.Stop();
    // fwsim's clock starts before fwflash's: the first "+" came after the
    // switch closed, not at the start.
    EXPECT_GE(StatsNumber(ReadText(stats), "first_wake_s"), 0.45) << ReadText(stats);
  }
}

// --reset DTR takes DTR down and up again before the wake-up; --reset !RTS
// holds RTS down while the port is open and pulses it up.
TEST_F(FixtureLinesTest, TheResetLineIsPulsedBeforeTheWakeUp) {
  struct Case {
    const char* line;
    std::string log;
  };
  for (const Case& c : {Case{"DTR", "DTR=0 RTS=1\nDTR=1 RTS=1\n"},
                        Case{"!RTS", "DTR=1 RTS=0\nDTR=1 RTS=1\nDTR=1 RTS=0\n"}}) {
    SCOPED_TRACE(c.line);
    std::filesystem::remove(m_log);
    FwsimProcess sim;
    const ProgramRun run = Fwflash({"--port", sim.PtyPath(), "--reset", c.line, m_image});
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, station::kExitDone) << run.err;
    // What Qt does to the lines as it closes the port comes after.
    EXPECT_EQ(ReadText(m_log).substr(0, c.log.size()), c.log);
  }
}

// A device without modem lines (a pseudo-terminal without the fake) cannot
// tell presence or reset: the port says so, and nothing is sent.
TEST_F(FixtureLinesTest, ADeviceWithoutModemLinesIsAPortError) {
  m_env.erase("LD_PRELOAD");
  for (const auto& [option, line] : {std::pair{"--present", "DSR"}, std::pair{"--reset", "RTS"}}) {
    FwsimProcess sim;
    const ProgramRun run = Fwflash({"--port", sim.PtyPath(), option, line, m_image});
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, station::kExitPort) << run.err;
    EXPECT_NE(run.err.find(std::string(option) + " " + line + ": the device has no modem lines"),
              std::string::npos)
        << run.err;
  }
}

TEST_F(FixtureLinesTest, ALineOfTheWrongKindIsAUsageError) {
  for (const auto& [option, line] : {std::pair{"--present", "DTR"}, std::pair{"--reset", "DCD"},
                                     std::pair{"--present", "CD"}, std::pair{"--reset", "!!RTS"}}) {
    const ProgramRun run = Fwflash({"--port", "/dev/null", option, line, m_image});
    EXPECT_EQ(run.exit_code, station::kExitUsage) << option << " " << line << run.err;
    EXPECT_NE(run.err.find(std::string(option) + " needs an"), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace fw::test
