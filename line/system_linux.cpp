#include "line/system.h"

#include <pthread.h>
#include <sys/socket.h>

#include <QProcess>
#include <QStringList>
#include <atomic>
#include <csignal>

namespace fw::line {

namespace {

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

std::atomic<bool> g_ending{false};

}  // namespace

void ListenSocketOptions(std::uintptr_t socket) {
  // SO_REUSEADDR and not SO_REUSEPORT: the latter would let a second fwline
  // listen on the same port and take half of the connections.
  const int yes = 1;
  setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

StopRequests::StopRequests(std::function<void()> stop) : m_stop(std::move(stop)) {
  const sigset_t set = StopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  g_ending = false;
  m_thread = std::thread([this] {
    const sigset_t wanted = StopSet();
    int signal = 0;
    sigwait(&wanted, &signal);
    if (!g_ending)
      m_stop();
  });
}

StopRequests::~StopRequests() {
  // Wakes the waiting thread if no signal came: it then does nothing.
  g_ending = true;
  pthread_kill(m_thread.native_handle(), SIGTERM);
  m_thread.join();
}

bool OpenInBrowser(const QString& url) {
  return QProcess::startDetached(QStringLiteral("xdg-open"), {url});
}

}  // namespace fw::line
