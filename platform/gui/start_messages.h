#pragma once

namespace fw::platform {

// Until the window is up, Qt's complaints about the display are held back:
// without one, the platform plugin fails with a fatal message (and an
// abort) that tells a new user nothing about what to do instead. `program`
// names the window's program in the one line said instead.
void HoldStartMessages(const char* program);
// The window is up: Qt's messages go out as they come again.
void StartMessagesDone();

}  // namespace fw::platform
