#include <sys/prctl.h>

#include "cli/timer_slack.h"

namespace fw::cli {

void NarrowTimerSlack() {
  // 1 ns, the least the kernel takes (0 would mean the default again).
  prctl(PR_SET_TIMERSLACK, 1UL);
}

}  // namespace fw::cli
