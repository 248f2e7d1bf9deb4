#include "cli/timer_slack.h"

namespace fw::cli {

void NarrowTimerSlack() {}

}  // namespace fw::cli
