#pragma once

// What the window's tests share: a ports folder of their own, pseudo-
// terminals to map into it, image files, and a catcher that answers the
// modal boxes the window raises.

#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "link/bytes.h"
#include "tests/support/pty_peer.h"

// Failures print text, not code units.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

namespace fw::ui {
class TForm1;
}

namespace fw::test {

// XDG_CONFIG_HOME points into a temporary folder while this lives, so COMn
// means only what the test maps.
class ScopedPortsFolder {
 public:
  ScopedPortsFolder();
  ~ScopedPortsFolder();
  ScopedPortsFolder(const ScopedPortsFolder&) = delete;
  ScopedPortsFolder& operator=(const ScopedPortsFolder&) = delete;

  // A symlink COMn -> target.
  void Map(int number, const QString& target);
  QString Folder() const;

 private:
  QTemporaryDir m_config;
  QByteArray m_saved;
  bool m_had_saved = false;
};

// A pseudo-terminal to map as a port; the test fails when none can be had.
class Pty : public PtyPeer {
 public:
  Pty() {
    if (!Ok())
      ADD_FAILURE() << "no pseudo-terminal";
  }
};

// Files the dialog can hand back.
class ImageFiles {
 public:
  QString Write(const QString& name, const Bytes& bytes);
  QString Path(const QString& name) const { return m_dir.filePath(name); }

 private:
  QTemporaryDir m_dir;
};

// Answers every message box that goes modal, recording what it showed.
class ModalCatcher : public QObject {
 public:
  struct Seen {
    QMessageBox::Icon icon;
    QString title;
    QString text;
    int buttons;
  };
  ModalCatcher();
  // Runs while the box is up, before it is answered.
  void OnBox(std::function<void(QMessageBox&)> action) { m_on_box = std::move(action); }
  const std::vector<Seen>& Boxes() const { return m_seen; }

 private:
  void Poll();
  QTimer m_timer;
  std::vector<Seen> m_seen;
  std::function<void(QMessageBox&)> m_on_box;
};

// Presses and releases, as the keyboard repeats them, every key that would
// answer `box` (Return, Enter, Escape, Space, the OK button's mnemonic).
// Returns the name of the first one that dismissed it, or an empty string.
std::string DismissingRepeatedKey(QMessageBox& box);
// A fresh press and release of Return; true when that dismissed `box`.
bool FreshReturnDismisses(QMessageBox& box);

// Waits until the window's port list is filled (its ports are tried off
// the GUI thread); false when that took past the window's own bound.
bool WaitForPortList(const ui::TForm1& form);

// Bytes 512..55,807 hold data in every block, each block different, so a
// block sent from the wrong image or to the wrong place shows.
Bytes PatternImage(std::uint8_t seed, std::size_t size = 65536);

}  // namespace fw::test
