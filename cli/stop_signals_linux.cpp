#include "cli/stop_signals.h"

#include <cstdio>
#include <cstdlib>

#include "station/exit_codes.h"

#include <pthread.h>

#include <cerrno>
#include <csignal>
#include <ctime>

namespace fw::cli {

namespace {

// How often the signal thread looks whether it is to end (ms).
constexpr long kQuitCheckMs = 100;

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // The terminal closed or the ssh link dropped: the boards on the fixture
  // are as real as ever, and their records are written as for SIGTERM.
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

const char* SignalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "interrupt";
    case SIGTERM:
      return "termination";
    case SIGHUP:
      return "hangup";
    default:
      return "a signal";
  }
}

StopSignals::StopSignals(std::atomic<int>& stop, std::function<void(int)> on_second)
    : m_stop(stop), m_on_second(std::move(on_second)) {
  const sigset_t set = StopSet();
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0)
    return;
  m_ok = true;
  m_thread = std::thread([this] { Take(); });
}

StopSignals::~StopSignals() {
  if (!m_ok)
    return;
  m_quit.store(true);
  m_thread.join();
  // A signal still pending now takes its default course: the program ends.
  const sigset_t set = StopSet();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void StopSignals::Take() {
  const sigset_t set = StopSet();
  const timespec wait{0, kQuitCheckMs * 1'000'000L};
  bool first_seen = false;
  while (!m_quit.load()) {
    const int signal = sigtimedwait(&set, nullptr, &wait);
    if (signal < 0)
      continue;  // EAGAIN at the time-out, EINTR
    if (!first_seen) {
      first_seen = true;
      m_stop.store(signal);
      continue;
    }
    if (m_on_second)
      m_on_second(signal);
    // Ends at once, with the status of a stopped run from the exit table
    // (not by the signal, whose 128 + n the table does not list), without
    // the exit handlers, which could wait for a thread held elsewhere.
    std::fflush(stderr);
    std::_Exit(station::kExitStopped);
  }
}

}  // namespace fw::cli
