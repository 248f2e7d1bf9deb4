// A failed board tried again at the operator's word (a tile's Retry), with a
// reset line: the port resets it and runs it, rather than waiting for it to
// be taken off. Without a reset line the word changes nothing. The modem
// lines are played under this program's serial layer (tests/support).

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "station/port_runner.h"
#include "tests/support/fwsim_process.h"

namespace fw::station {
namespace {

// Asks for a retry once the port waits for its failed board to go, and
// stops the port after `runs` runs or once it waited a while again.
class RetryingEvents : public PortEvents {
 public:
  RetryingEvents(std::atomic<int>& stop, std::size_t runs) : m_stop(stop), m_runs(runs) {}

  void Message(const std::string& text) override { messages.push_back(text); }
  void Line(const std::string&) override {}
  void StateChanged(PortState state, const std::string&) override {
    if (state != PortState::WaitingForRemoval)
      return;
    ++removals;
    if (removals == 1)
      m_retry = true;
    else
      m_stop.store(1);
  }
  void RunEnded(const RunSummary& summary, const PortTally&) override {
    results.push_back(ResultName(summary.result));
    if (results.size() >= m_runs)
      m_stop.store(1);
  }
  bool RetryAsked() override { return m_retry.exchange(false); }

  std::vector<std::string> results;
  std::vector<std::string> messages;
  int removals = 0;

 private:
  std::atomic<int>& m_stop;
  std::size_t m_runs;
  std::atomic<bool> m_retry{false};
};

// This program again, with the fake lines loaded in front of the serial
// layer: the loader reads LD_PRELOAD at start only. A sanitizer's runtime
// wants to come first; the fake answers only ioctls it does not look at.
void WithFakeModemLines() {
  if (std::getenv("FWTEST_FAKE_LINES_LOADED") != nullptr)
    return;
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> words;
  for (std::size_t at = 0; at < all.size();) {
    const std::size_t end = all.find('\0', at);
    words.push_back(all.substr(at, end - at));
    at = end == std::string::npos ? all.size() : end + 1;
  }
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  setenv("FWTEST_FAKE_LINES_LOADED", "1", 1);
  setenv("LD_PRELOAD", FWTEST_MODEM_LINES, 1);
  setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
  execv("/proc/self/exe", argv.data());
  FAIL() << "cannot start this program again with the fake lines";
}

Bytes Image() {
  Bytes image(kImageSpan, 0);
  for (int block = 1; block <= 3; ++block)
    image[static_cast<std::size_t>(block) * kBlockSize + 3] = static_cast<std::uint8_t>(block);
  return image;
}

// The boot loader refuses its first opening; one that announces at every
// "+" stands in for the fresh announcement a reset gives.
TEST(Retry, WithAResetLineTheFailedBoardIsResetAndRunAgain) {
  WithFakeModemLines();
  for (const bool with_reset : {true, false}) {
    SCOPED_TRACE(with_reset ? "--reset DTR" : "no reset line");
    test::FwsimProcess sim({"--baud", "0", "--announce", "every", "--fault", "refuse@open1#1"});
    PortTarget target;
    target.name = QString::fromStdString(sim.PtyPath());
    target.device = target.name;
    RunSettings settings;
    settings.ports = {target};
    settings.loop = true;
    settings.step_sleep = Millis{0};
    if (with_reset)
      settings.reset = platform::LineSense{platform::ModemLine::Dtr, false};
    std::atomic<int> stop{0};
    RetryingEvents events(stop, with_reset ? 2 : 1);

    // Without a reset line the port goes on watching its failed board for
    // good; it is stopped a while after the retry was asked for.
    std::thread stopper;
    if (!with_reset)
      stopper = std::thread([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        stop.store(1);
      });

    RunPort(settings, target, Image(), stop, events);
    if (stopper.joinable())
      stopper.join();

    if (with_reset) {
      EXPECT_EQ(events.results, (std::vector<std::string>{"open-refused", "done"}));
      EXPECT_NE(std::find(events.messages.begin(), events.messages.end(),
                          "trying the board again: resetting it"),
                events.messages.end());
    } else {
      // Asked, but there is no reset to give the board a fresh start: it
      // stays the failed board, and is not run again.
      EXPECT_EQ(events.results, (std::vector<std::string>{"open-refused"}));
    }
  }
}

}  // namespace
}  // namespace fw::station
