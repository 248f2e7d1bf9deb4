/*
 * Gives the window's tests a private ports folder, image files, answers to modal boxes, and waits.
 * The folder is switched through XDG_CONFIG_HOME, which is process-wide, so it must be in place
 * before a window looks up its ports. Modal boxes block their caller, so they are answered from a
 * timer that runs in the box's own event loop; the key helpers are meant to be called from that
 * catcher's callback, while the box is still up.
 */
#include "tests/ui/test_support.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTest>

#include "platform/serial/com_port.h"
#include "ui/form1.h"

namespace fw::test {

ScopedPortsFolder::ScopedPortsFolder() {
  // qgetenv() gives an empty value for an unset variable too, so this flag tells the destructor
  // whether to restore or unset.
  m_had_saved = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
  m_saved = qgetenv("XDG_CONFIG_HOME");
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
  QDir().mkpath(platform::PortsFolder());
}

ScopedPortsFolder::~ScopedPortsFolder() {
  if (m_had_saved)
    qputenv("XDG_CONFIG_HOME", m_saved);
  else
    qunsetenv("XDG_CONFIG_HOME");
}

void ScopedPortsFolder::Map(int number, const QString& target) {
  const QString link = Folder() + QStringLiteral("/COM%1").arg(number);
  // Linking fails if the name is taken, so mapping the same number twice fails the test.
  ASSERT_TRUE(QFile::link(target, link)) << link.toStdString();
}

QString ScopedPortsFolder::Folder() const {
  return platform::PortsFolder();
}

QString ImageFiles::Write(const QString& name, const Bytes& bytes) {
  QFile file(m_dir.filePath(name));
  EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << name.toStdString();
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
  return QFileInfo(file).absoluteFilePath();
}

ModalCatcher::ModalCatcher() {
  QObject::connect(&m_timer, &QTimer::timeout, this, [this] { Poll(); });
  // Polls only while some event loop runs, which is what a modal box does.
  m_timer.start(1);
}

void ModalCatcher::Poll() {
  auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
  if (!box || !box->isVisible())
    return;
  // Recorded before the callback, which may itself dismiss the box.
  m_seen.push_back(
      {box->icon(), box->windowTitle(), box->text(), static_cast<int>(box->buttons().size())});
  if (m_on_box)
    m_on_box(*box);
  if (QAbstractButton* ok = box->button(QMessageBox::Ok))
    ok->click();
  else
    box->reject();
}

namespace {

QWidget* KeyTarget(QMessageBox& box) {
  return box.focusWidget() != nullptr ? box.focusWidget() : &box;
}

}  // namespace

std::string DismissingRepeatedKey(QMessageBox& box) {
  struct Key {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    QString text;
  };
  const std::vector<Key> keys = {
      {"Return", Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r")},
      {"Enter", Qt::Key_Enter, Qt::KeypadModifier, QStringLiteral("\r")},
      {"Escape", Qt::Key_Escape, Qt::NoModifier, QString(QChar(0x1B))},
      {"Space", Qt::Key_Space, Qt::NoModifier, QStringLiteral(" ")},
      {"O", Qt::Key_O, Qt::NoModifier, QStringLiteral("o")},
      {"Alt+O", Qt::Key_O, Qt::AltModifier, QStringLiteral("o")},
  };
  // The last argument marks each event as auto-repeat. The target is looked up anew each time, as
  // focus may move.
  for (const Key& key : keys) {
    // A held key repeats its press; a few of them, then the release.
    for (int i = 0; i < 3; ++i)
      QTest::simulateEvent(KeyTarget(box), true, key.key, key.modifiers, key.text, true);
    QTest::simulateEvent(KeyTarget(box), false, key.key, key.modifiers, key.text, true);
    QCoreApplication::processEvents();
    if (!box.isVisible())
      return key.name;
  }
  return {};
}

bool FreshReturnDismisses(QMessageBox& box) {
  QTest::keyClick(KeyTarget(box), Qt::Key_Return);
  QCoreApplication::processEvents();
  return !box.isVisible();
}

Bytes PatternImage(std::uint8_t seed, std::size_t size) {
  Bytes image(size);
  // 512 * 13 is a multiple of 256, so that term repeats in every block and the 7 per block sets
  // them apart. With seed 1, byte 513 is 7 + 6669 + 1 = 6677, stored as 21.
  for (std::size_t i = 0; i < size; ++i)
    image[i] = static_cast<std::uint8_t>((i / 512) * 7 + i * 13 + seed);
  // No block may come out blank by chance; the first byte of each says whose it is.
  for (std::size_t block = 0; block * 512 < size; ++block) image[block * 512] = seed | 1;
  return image;
}

bool WaitForPortList(const ui::TForm1& form) {
  // The window's own bound is 3 s; this one only ends a broken wait (ms).
  constexpr int kListWaitMs = 10000;
  // qWaitFor() keeps processing events, so results from other threads can reach the window
  // meanwhile.
  return QTest::qWaitFor([&form] { return form.PortsListed(); }, kListWaitMs);
}

}  // namespace fw::test
