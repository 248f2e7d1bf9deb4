#pragma once

// What fwline does differently on each system, in system_linux.cpp and
// system_win.cpp.

#include <QString>
#include <cstdint>
#include <functional>
#include <thread>

namespace fw::line {

// Options for the listening socket before it binds: another program
// listening on the same port makes the bind fail (it must never share the
// port), while a port whose last connections are still closing can be
// had again at once.
void ListenSocketOptions(std::uintptr_t socket);

// Calls `stop` once, on a thread of its own, when the operator or the
// system asks the program to end: SIGINT or SIGTERM on Linux (blocked in
// the thread that makes this object and in every thread started after it,
// so make it first); Ctrl-C, Ctrl-Break or the console's closing on
// Windows.
class StopRequests {
 public:
  explicit StopRequests(std::function<void()> stop);
  ~StopRequests();
  StopRequests(const StopRequests&) = delete;
  StopRequests& operator=(const StopRequests&) = delete;

 private:
  std::function<void()> m_stop;
  std::thread m_thread;  // Linux: the one that waits for the signals
};

// Opens `url` in the user's default browser; false when none could be
// started.
bool OpenInBrowser(const QString& url);

}  // namespace fw::line
