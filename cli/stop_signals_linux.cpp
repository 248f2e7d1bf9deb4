#include "cli/stop_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace fw::cli {

namespace {

// Written by the handler, so it must be a plain int: only async-signal-safe
// operations are allowed there.
volatile std::sig_atomic_t g_write_fd = -1;

void OnSignal(int signal) {
  const int saved_errno = errno;
  const unsigned char byte = static_cast<unsigned char>(signal);
  // A full pipe already holds a pending stop; losing this byte loses nothing.
  [[maybe_unused]] const ssize_t ignored = ::write(g_write_fd, &byte, 1);
  errno = saved_errno;
}

constexpr int kSignals[] = {SIGINT, SIGTERM};

}  // namespace

StopSignals::StopSignals(std::function<void(int)> on_signal) : m_on_signal(std::move(on_signal)) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
    return;
  m_read_fd = fds[0];
  g_write_fd = fds[1];
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  for (int signal : kSignals) sigaction(signal, &action, nullptr);
  m_notifier = std::make_unique<QSocketNotifier>(m_read_fd, QSocketNotifier::Read);
  QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { Drain(); });
  m_ok = true;
}

StopSignals::~StopSignals() {
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int signal : kSignals) sigaction(signal, &action, nullptr);
  m_notifier.reset();
  if (g_write_fd >= 0)
    ::close(g_write_fd);
  g_write_fd = -1;
  if (m_read_fd >= 0)
    ::close(m_read_fd);
}

void StopSignals::Drain() {
  unsigned char byte = 0;
  while (::read(m_read_fd, &byte, 1) == 1) {
    if (m_on_signal)
      m_on_signal(byte);
  }
}

QString StopName(int signal) {
  return QString::fromLocal8Bit(strsignal(signal));
}

}  // namespace fw::cli
