#include "pty_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <QFile>

namespace fw::test {

PtyPeer::PtyPeer() {
  m_master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (m_master < 0)
    return;
  const char* name = nullptr;
  if (grantpt(m_master) != 0 || unlockpt(m_master) != 0 || (name = ptsname(m_master)) == nullptr) {
    Vanish();
    return;
  }
  m_slave_path = QString::fromLocal8Bit(name);
  m_slave = ::open(name, O_RDWR | O_NOCTTY);
  // Qt puts back the settings it found when it closes; raw keeps 0x0A and
  // 0x0D unchanged and echo off for whoever opens the slave next.
  termios settings{};
  if (m_slave < 0 || tcgetattr(m_slave, &settings) != 0) {
    Vanish();
    return;
  }
  cfmakeraw(&settings);
  tcsetattr(m_slave, TCSANOW, &settings);
}

PtyPeer::~PtyPeer() {
  m_notifier.reset();
  Vanish();
}

void PtyPeer::Write(const Bytes& bytes) {
  std::size_t done = 0;
  while (m_master >= 0 && done < bytes.size()) {
    const ssize_t n = ::write(m_master, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR)
      continue;
    // A full line buffer drains as the tool reads; give up after 1 s without room.
    pollfd room{m_master, POLLOUT, 0};
    if (errno != EAGAIN || poll(&room, 1, 1000) <= 0)
      return;
  }
}

Bytes PtyPeer::ReadAvailable() {
  Bytes got;
  std::uint8_t chunk[512];
  while (m_master >= 0) {
    const ssize_t n = ::read(m_master, chunk, sizeof chunk);
    if (n <= 0)
      break;
    got.insert(got.end(), chunk, chunk + n);
  }
  return got;
}

bool PtyPeer::LinkAs(const QString& path) {
  if (!Ok() || !QFile::link(m_slave_path, path))
    return false;
  m_link = path;
  return true;
}

void PtyPeer::Vanish() {
  if (!m_link.isEmpty())
    QFile::remove(m_link);
  m_link.clear();
  // Vanish may be called from the notifier's own signal, so it goes later.
  if (m_notifier) {
    m_notifier->setEnabled(false);
    m_notifier.release()->deleteLater();
  }
  if (m_slave >= 0)
    ::close(m_slave);
  if (m_master >= 0)
    ::close(m_master);
  m_slave = -1;
  m_master = -1;
}

void PtyPeer::OnReceive(std::function<void(const Bytes&)> on_bytes) {
  m_notifier = std::make_unique<QSocketNotifier>(m_master, QSocketNotifier::Read);
  QObject::connect(m_notifier.get(), &QSocketNotifier::activated,
                   [this, on_bytes = std::move(on_bytes)] {
                     const Bytes got = ReadAvailable();
                     if (!got.empty())
                       on_bytes(got);
                   });
}

}  // namespace fw::test
