#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace fw::cli {

// SIGINT and SIGTERM, taken by a thread of their own: they are blocked in
// the thread that makes this object and in every thread it starts
// afterwards, so no other thread, the one that may be blocked writing to
// stderr included, stands between a signal and the ports. The first sets
// `stop` to the signal's number, which every port reads after each pump
// step and sleep. The second calls `on_second`, which has to be bounded
// (it writes what must not be lost), and then ends the program by that
// signal at once. One instance at a time; make it before the ports'
// threads.
class StopSignals {
 public:
  StopSignals(std::atomic<int>& stop, std::function<void(int signal)> on_second);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // False when the signals could not be taken.
  bool Ok() const { return m_ok; }

 private:
  void Take();

  std::atomic<int>& m_stop;
  std::function<void(int)> m_on_second;
  std::atomic<bool> m_quit{false};
  bool m_ok = false;
  std::thread m_thread;
};

// "Interrupt", "Terminated": the names strsignal gives them, without its
// static buffer, which is not safe to use from several threads.
const char* SignalName(int signal);

}  // namespace fw::cli
