#include "tests/support/pty_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include <QFile>

namespace fw::test {
namespace {

// How many pseudo-terminals to pass over looking for a number with no lock.
constexpr int kOpenAttempts = 32;

// Qt names a port's lock file after the device's name. Tests running beside
// this one may still hold the lock of a pseudo-terminal that has gone and
// whose number the system hands out again; such a number would look held.
bool LockNameTaken(const std::string& slave_name) {
  const QString base =
      QStringLiteral("LCK..") + QString::fromStdString(slave_name).mid(5).replace('/', '_');
  for (const char* folder : {"/var/lock", "/run/lock", "/tmp"}) {
    if (QFile::exists(QString::fromLatin1(folder) + '/' + base))
      return true;
  }
  return false;
}

// A master whose slave is ready to open, and the slave's name; -1 when none.
int OpenMaster(std::string& slave_name) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (master < 0)
    return -1;
  // A program the test starts must not inherit the line's far end: it would
  // count as the line's peer, or as another reader of the port.
  fcntl(master, F_SETFD, FD_CLOEXEC);
  const char* name = nullptr;
  if (grantpt(master) != 0 || unlockpt(master) != 0 || (name = ptsname(master)) == nullptr) {
    ::close(master);
    return -1;
  }
  slave_name = name;
  return master;
}

}  // namespace

PtyPeer::PtyPeer() {
  std::vector<int> passed_over;
  std::string name;
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    m_master = OpenMaster(name);
    if (m_master < 0 || !LockNameTaken(name))
      break;
    // Kept open until a free number turns up, so it is not handed out again.
    passed_over.push_back(m_master);
    m_master = -1;
  }
  for (int master : passed_over) ::close(master);
  if (m_master < 0)
    return;
  m_slave_path = QString::fromStdString(name);
  m_slave = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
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
