#pragma once

#include <QSocketNotifier>
#include <QString>
#include <functional>
#include <memory>

#include "link/bytes.h"

namespace fw::test {

// The far end of a pseudo-terminal: the test writes the target's bytes to the
// master and reads what the tool sent. It keeps a slave descriptor of its own
// open, so its reads do not fail while the tool has the slave closed, and the
// slave can be opened as a serial port at any time.
class PtyPeer {
 public:
  PtyPeer();
  ~PtyPeer();
  PtyPeer(const PtyPeer&) = delete;
  PtyPeer& operator=(const PtyPeer&) = delete;

  // Empty when no pseudo-terminal could be had.
  const QString& SlavePath() const { return m_slave_path; }
  bool Ok() const { return m_master >= 0; }

  void Write(const Bytes& bytes);
  // What has arrived so far; never waits.
  Bytes ReadAvailable();
  // A symlink at `path` to the slave that goes when the line does, as the
  // /dev/serial/by-id links of an unplugged adapter do. Unlike the slave's
  // own name, which the next pty opened anywhere may take, it stays gone.
  bool LinkAs(const QString& path);
  // The line goes away as an unplugged device would: both ends close.
  void Vanish();

  // Calls `on_bytes` with what arrives, whenever the event loop runs.
  void OnReceive(std::function<void(const Bytes&)> on_bytes);

 private:
  int m_master = -1;
  int m_slave = -1;
  QString m_slave_path;
  QString m_link;
  std::unique_ptr<QSocketNotifier> m_notifier;
};

}  // namespace fw::test
