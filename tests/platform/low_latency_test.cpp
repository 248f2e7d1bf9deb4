// Low latency when a port opens, against a sysfs tree of the test's own: the
// window and fwflash both open through ComPort, so both get it.

#include "platform/serial/low_latency.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/serial/com_port.h"
#include "tests/support/pty_peer.h"

namespace fw::platform {
namespace {

// Gives a pty the sysfs entry an adapter's driver would provide, in a temporary tree; without a
// GiveTimer call the tree holds no timer at all.
class LowLatencyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!m_peer.Ok())
      GTEST_SKIP() << "no pseudo-terminal available";
    ASSERT_TRUE(m_sysfs.isValid());
    // Set before a test opens a port or looks up a timer, and process-wide, so TearDown has to
    // unset it again.
    qputenv("FWTOOL_SYSFS_ROOT", QFile::encodeName(m_sysfs.path()));
  }
  void TearDown() override { qunsetenv("FWTOOL_SYSFS_ROOT"); }

  // The pty's latency_timer holding `value`, as an adapter's driver has it.
  QString GiveTimer(const QByteArray& value) {
    // Sysfs writes a slash in a device name as '!': /dev/pts/3 has its timer at
    // class/tty/pts!3/device/latency_timer.
    QString name = m_peer.SlavePath().mid(5);  // past "/dev/"
    name.replace(QLatin1Char('/'), QLatin1Char('!'));
    const QString folder = m_sysfs.path() + "/class/tty/" + name + "/device";
    EXPECT_TRUE(QDir().mkpath(folder));
    QFile file(folder + "/latency_timer");
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(value);
    return file.fileName();
  }
  static QByteArray Contents(const QString& path) {
    QFile file(path);
    // A file that cannot be opened reads as empty, so a comparison with the expected value fails.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  test::PtyPeer m_peer;
  QTemporaryDir m_sysfs;
};

TEST_F(LowLatencyTest, OpeningSetsASlowTimerTo1Ms) {
  const QString timer = GiveTimer("16\n");
  ComPort port;
  port.SetDevicePath(m_peer.SlavePath());
  port.SetOpen(true);

  // The exact match also catches leftovers: "1\n" written over "16\n" without truncating would
  // read "1\n\n".
  EXPECT_EQ(Contents(timer), "1\n");
  const LowLatency& state = port.LowLatencyState();
  EXPECT_EQ(state.timer_path, timer);
  EXPECT_EQ(state.timer_ms, std::optional<int>(1));
  EXPECT_FALSE(state.TimerStaysSlow());
  EXPECT_FALSE(state.driver_low_latency) << "a pty has no low-latency mode";
}

TEST_F(LowLatencyTest, APtyWithoutATimerOpensAsItIs) {
  ComPort port;
  port.SetDevicePath(m_peer.SlavePath());
  port.SetOpen(true);
  EXPECT_TRUE(port.IsOpen());
  const LowLatency& state = port.LowLatencyState();
  EXPECT_TRUE(state.timer_path.isEmpty());
  EXPECT_FALSE(state.timer_ms);
  EXPECT_FALSE(state.TimerStaysSlow());
}

TEST_F(LowLatencyTest, ALinkToTheDeviceFindsTheDevicesTimer) {
  const QString timer = GiveTimer("8\n");
  const QString link = m_sysfs.path() + "/COM4";
  ASSERT_TRUE(QFile::link(m_peer.SlavePath(), link));
  // The link's own name has no entry in the tree, so the timer is found only by following the link
  // to the pty.
  EXPECT_EQ(LatencyTimerPath(link), timer);
  EXPECT_EQ(ReadLatencyTimer(link), std::optional<int>(8));
}

}  // namespace
}  // namespace fw::platform
