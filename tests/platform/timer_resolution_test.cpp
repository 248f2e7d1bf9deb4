// The download's sleeps and waits end on time only with the least timer
// slack while a run goes on; afterwards the thread has its own again.
#include "platform/serial/timer_resolution.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <thread>

namespace fw::platform {
namespace {

long Slack() {
  return prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
}

TEST(FineTimerResolution, NarrowsTheThreadsSlackForItsLifetimeAndNestsAndThreadsInherit) {
  ASSERT_EQ(prctl(PR_SET_TIMERSLACK, 50'000UL, 0, 0, 0), 0);
  {
    const FineTimerResolution outer;
    EXPECT_TRUE(outer.Raised());
    EXPECT_EQ(Slack(), 1);
    {
      const FineTimerResolution inner;
      EXPECT_EQ(Slack(), 1);
    }
    EXPECT_EQ(Slack(), 1) << "an inner guard's end widened the outer one's slack";
    long in_thread = 0;
    std::thread([&in_thread] { in_thread = Slack(); }).join();
    EXPECT_EQ(in_thread, 1);
  }
  EXPECT_EQ(Slack(), 50'000);
}

}  // namespace
}  // namespace fw::platform
