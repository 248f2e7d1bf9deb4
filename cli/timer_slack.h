#pragma once

namespace fw::cli {

// Linux lets a timed wait overrun by its timer slack, 50 us by default;
// with some 540 sleeps of 10 ms and as many answer waits per image that
// adds up, and nothing here needs the power the slack saves. This sets the
// least slack for the process, and the threads it starts afterwards
// inherit it. Windows has no slack; its coarse tick is FineTimerResolution's.
void NarrowTimerSlack();

}  // namespace fw::cli
