#pragma once

#include <QSocketNotifier>
#include <QString>
#include <functional>
#include <memory>

namespace fw::cli {

// The operator's requests to stop become a call of `on_signal` with a
// number for StopName. A second request ends the program at once. One
// instance at a time.
//
// Linux: SIGINT and SIGTERM, called on the event loop's thread. The handler
// only writes the signal's number into a pipe; the pipe's read end wakes
// the pump, which is blocked in the event loop for most of a run, so the
// stop is seen at the next poll without any polling timer. Each handler
// is installed for one delivery.
//
// Windows: Ctrl-C, Ctrl-Break and the console's closing (or the user's
// logging off, or shutdown), through the console's control handler, on the
// thread the system starts for it: `on_signal` must be safe to call from
// any thread, as storing into an atomic is. The system ends the process
// once the handler returns from a closing, so the handler gives the run a
// few seconds to stop first.
class StopSignals {
 public:
  explicit StopSignals(std::function<void(int signal)> on_signal);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // False when the handlers could not be set up.
  bool Ok() const { return m_ok; }

 private:
  void Drain();

  std::function<void(int)> m_on_signal;
  bool m_ok = false;
  int m_read_fd = -1;                           // Linux
  std::unique_ptr<QSocketNotifier> m_notifier;  // Linux
};

// What asked to stop, for "stopped by ...": the signal's description on
// Linux ("Interrupt"), "Ctrl-C", "Ctrl-Break" or "the console's closing" on
// Windows.
QString StopName(int signal);

}  // namespace fw::cli
