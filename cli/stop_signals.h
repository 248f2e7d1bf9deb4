#pragma once

#include <QSocketNotifier>
#include <functional>
#include <memory>

namespace fw::cli {

// SIGINT and SIGTERM become a call on the event loop's thread. The handler
// only writes the signal's number into a pipe; the pipe's read end wakes
// the pump, which is blocked in the event loop for most of a run, so the
// stop is seen at the next poll without any polling timer. Each handler
// is installed for one delivery: a second Ctrl-C ends the program at once.
// One instance at a time.
class StopSignals {
 public:
  explicit StopSignals(std::function<void(int signal)> on_signal);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // False when the pipe or the handlers could not be set up.
  bool Ok() const { return m_notifier != nullptr; }

 private:
  void Drain();

  std::function<void(int)> m_on_signal;
  int m_read_fd = -1;
  std::unique_ptr<QSocketNotifier> m_notifier;
};

}  // namespace fw::cli
