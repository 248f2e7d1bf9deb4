// The stop signals' thread: what the first and the second signal do, and
// that the program is not kept waiting once it has nothing left to do.
#include "cli/stop_signals.h"
#include "station/exit_codes.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace fw::cli {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Until `stop` holds a signal number, for at most 10 s.
int AwaitStop(const std::atomic<int>& stop) {
  const auto give_up = Clock::now() + std::chrono::seconds(10);
  while (stop.load() == 0 && Clock::now() < give_up) std::this_thread::sleep_for(milliseconds(1));
  return stop.load();
}

TEST(StopSignals, TheFirstSignalOfEachKindAsksToStopAndIsNamed) {
  for (const auto& [signal, name] : {std::pair{SIGINT, "interrupt"}, std::pair{SIGTERM, "termination"},
                                     std::pair{SIGHUP, "hangup"}}) {
    std::atomic<int> stop{0};
    int seconds = 0;
    {
      StopSignals signals(stop, [&seconds](int) { ++seconds; });
      ASSERT_TRUE(signals.Ok());
      ASSERT_EQ(::kill(::getpid(), signal), 0);
      EXPECT_EQ(AwaitStop(stop), signal) << name;
    }
    EXPECT_EQ(seconds, 0) << name;
    EXPECT_STREQ(SignalName(signal), name);
  }
}

TEST(StopSignals, EndingDoesNotWaitForTheSignalThreadToLookAgain) {
  // Each end wakes the thread at once; one that waited for a time-out of its
  // own before looking would keep every program that many ms past its work.
  constexpr int kRounds = 10;
  const auto start = Clock::now();
  for (int i = 0; i < kRounds; ++i) {
    std::atomic<int> stop{0};
    StopSignals signals(stop, nullptr);
    ASSERT_TRUE(signals.Ok());
  }
  EXPECT_LT(Clock::now() - start, milliseconds(500))
      << "the signal thread was not woken at the end";
}

TEST(StopSignalsDeathTest, TheSecondSignalWritesWhatMustNotBeLostAndEndsAsAStoppedRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atomic<int> stop{0};
        StopSignals signals(stop, [](int signal) {
          std::fprintf(stderr, "kept before %s\n", SignalName(signal));
          std::fflush(stderr);
        });
        ::kill(::getpid(), SIGINT);
        AwaitStop(stop);
        ::kill(::getpid(), SIGTERM);
        std::this_thread::sleep_for(std::chrono::seconds(10));
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(station::kExitStopped), "kept before termination");
}

}  // namespace
}  // namespace fw::cli
