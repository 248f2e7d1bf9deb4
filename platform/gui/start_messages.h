#pragma once

namespace fw::platform {

// Answers --help (-h, /?) with `help` and --version (-V) with the program, its
// version and the guards it was built with, before Qt looks for a display,
// so that both work without one; on Windows into the console it was
// started from. True when one was answered: the program
// then ends with status 0.
bool AnsweredBeforeDisplay(int argc, char** argv, const char* program, const char* version,
                           const char* help);

// Until the window is up, Qt's complaints about the display are held back:
// without one, the platform plugin fails with a fatal message (and an
// abort) that tells a new user nothing about what to do instead. `program`
// names the window's program in the one line said instead.
void HoldStartMessages(const char* program);
// The window is up: Qt's messages go out as they come again.
void StartMessagesDone();

}  // namespace fw::platform
