#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace fw::cli {

// The operator's requests to stop. The first sets `stop` to a signal
// number (for SignalName), which every port reads after each pump step and
// sleep. The second calls `on_second`, which has to be bounded (it writes
// what must not be lost), and then ends the program at once. One instance
// at a time; make it before the ports' threads.
//
// Linux: SIGINT, SIGTERM and SIGHUP, taken by a thread of their own: they are
// blocked in the thread that makes this object and in every thread it
// starts afterwards, so no other thread, the one that may be blocked
// writing to stderr included, stands between a signal and the ports. The
// second ends the program by that signal.
//
// Windows: Ctrl-C, Ctrl-Break, and the console's closing, through the
// console's control handler, on the thread the system starts for each
// event. The system ends the process once the handler returns from a
// closing, so the handler gives the run a few seconds to stop first. The
// second ends the program with the status Windows gives a program that
// Ctrl-C ended. Logging off and shutting down are not among them: Qt Core
// loads user32.dll, and a console program that does gets no logoff or
// shutdown event in its handler (only a window of its own would hear of
// them), so then the system ends fwflash as it ends any program.
class StopSignals {
 public:
  StopSignals(std::atomic<int>& stop, std::function<void(int signal)> on_second);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // False when the signals could not be taken.
  bool Ok() const { return m_ok; }

 private:
  // Linux: the signal thread's loop, its wait (0 once this object ends),
  // and its descriptors' release.
  void Take();
  int NextSignal();
  void CloseFds();

  std::atomic<int>& m_stop;
  std::function<void(int)> m_on_second;
  bool m_ok = false;
  std::thread m_thread;  // Linux
  int m_signals = -1;    // Linux: the stop signals' signalfd
  int m_wake = -1;       // Linux: an eventfd written when this object ends
};

// What asked to stop, for "stopped by ...", in the middle of a sentence:
// "interrupt" (SIGINT, Ctrl-C), "termination" (SIGTERM) and "hangup"
// (SIGHUP) on Linux, without strsignal's static buffer, which is not safe
// to use from several threads; "Ctrl-C", "Ctrl-Break" and "closing the
// console" on Windows.
const char* SignalName(int signal);

}  // namespace fw::cli
