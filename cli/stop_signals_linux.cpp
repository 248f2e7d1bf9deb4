#include "cli/stop_signals.h"

#include "station/exit_codes.h"
#include "station/process_end.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <cstdint>

namespace fw::cli {

namespace {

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
  // The thread sleeps in one poll on both: a signal, or the end of this
  // object, which must not wait for a time-out to come round.
  m_signals = signalfd(-1, &set, SFD_CLOEXEC);
  m_wake = eventfd(0, EFD_CLOEXEC);
  if (m_signals < 0 || m_wake < 0) {
    CloseFds();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    return;
  }
  m_ok = true;
  m_thread = std::thread([this] { Take(); });
}

StopSignals::~StopSignals() {
  if (!m_ok)
    return;
  const std::uint64_t one = 1;
  while (write(m_wake, &one, sizeof one) < 0 && errno == EINTR) {
  }
  m_thread.join();
  CloseFds();
  // A signal still pending now takes its default course: the program ends.
  const sigset_t set = StopSet();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void StopSignals::CloseFds() {
  if (m_signals >= 0)
    close(m_signals);
  if (m_wake >= 0)
    close(m_wake);
  m_signals = m_wake = -1;
}

int StopSignals::NextSignal() {
  for (;;) {
    pollfd fds[2] = {{m_wake, POLLIN, 0}, {m_signals, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      return 0;
    }
    if (fds[0].revents != 0)
      return 0;
    if (fds[1].revents == 0)
      continue;
    signalfd_siginfo info{};
    const ssize_t n = read(m_signals, &info, sizeof info);
    if (n == static_cast<ssize_t>(sizeof info))
      return static_cast<int>(info.ssi_signo);
    if (n < 0 && errno != EINTR && errno != EAGAIN)
      return 0;
  }
}

void StopSignals::Take() {
  bool first_seen = false;
  for (;;) {
    const int signal = NextSignal();
    if (signal == 0)
      return;  // this object ends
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
    station::EndProcessNow(station::kExitStopped);
  }
}

}  // namespace fw::cli
