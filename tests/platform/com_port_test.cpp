#include "platform/serial/com_port.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileInfo>
#include <atomic>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "link/command_link.h"
#include "platform/serial/qt_seam.h"
#include "ports_folder.h"
#include "pump_until.h"
#include "tests/support/plain_holder.h"
#include "tests/support/pty_peer.h"

namespace fw::platform {
namespace {

using test::PlainHolder;
using test::PtyPeer;
using test::PumpUntil;

// Far beyond the serial devices any machine enumerates, so nothing takes it.
constexpr std::uint16_t kUnmapped = 4000;

std::string OpenError(ComPort& port) {
  try {
    port.SetOpen(true);
  } catch (const PortError& error) {
    EXPECT_FALSE(port.IsOpen());
    return error.what();
  }
  return "opened";
}

class ComPortTest : public test::PortsFolderTest {
 protected:
  void SetUp() override {
    test::PortsFolderTest::SetUp();
    if (!m_peer.Ok())
      GTEST_SKIP() << "no pseudo-terminal available";
  }

  std::string Pty() const { return m_peer.SlavePath().toStdString(); }

  PtyPeer m_peer;
};

TEST_F(ComPortTest, BytesPassUnchangedBothWays) {
  ComPort port;
  port.SetDevicePath(m_peer.SlavePath());
  port.SetOpen(true);
  ASSERT_TRUE(port.IsOpen());

  // The bytes a terminal driver likes to eat or translate first, then every value.
  Bytes sent = {0x00, 0x0D, 0x0A, 0x11, 0x13, 0x0D, 0x00, 0x7E, 0x03, 0x1A};
  for (int v = 0; v < 256; ++v) sent.push_back(static_cast<std::uint8_t>(v));

  Bytes received;
  int triggers = 0;
  QObject::connect(&port, &ComPort::Trigger, [&](quint16 msg, quint16 handle, quint16 data) {
    ++triggers;
    EXPECT_EQ(msg, kMsgDataAvailable);
    EXPECT_EQ(handle, 0);
    EXPECT_GT(data, 0);
    EXPECT_EQ(data, port.BytesWaiting());
    for (quint16 i = 0; i < data; ++i) received.push_back(port.TakeByte());
  });
  QtSeam seam(port);
  m_peer.Write(sent);
  ASSERT_TRUE(PumpUntil(seam, [&] { return received.size() >= sent.size(); }));
  EXPECT_EQ(received, sent);
  EXPECT_GE(triggers, 1);
  EXPECT_EQ(port.BytesWaiting(), 0u);

  Bytes at_peer;
  port.Send(sent);
  ASSERT_TRUE(PumpUntil(seam, [&] {
    const Bytes got = m_peer.ReadAvailable();
    at_peer.insert(at_peer.end(), got.begin(), got.end());
    return at_peer.size() >= sent.size();
  }));
  EXPECT_EQ(at_peer, sent);
}

TEST_F(ComPortTest, BytesLeftWaitingAreAnnouncedAgainOnlyAfterProgress) {
  ComPort port;
  port.SetDevicePath(m_peer.SlavePath());
  port.SetOpen(true);
  QtSeam seam(port);

  // A listener that takes one byte per notice still gets them all, with no
  // further arrival to prompt it.
  Bytes received;
  auto one_at_a_time = QObject::connect(&port, &ComPort::Trigger, [&](quint16, quint16, quint16) {
    received.push_back(port.TakeByte());
  });
  m_peer.Write({1, 2, 3, 4, 5});
  ASSERT_TRUE(PumpUntil(seam, [&] { return received.size() == 5; }));
  EXPECT_EQ(received, (Bytes{1, 2, 3, 4, 5}));
  QObject::disconnect(one_at_a_time);

  // A listener that takes nothing is told once, not over and over.
  int notices = 0;
  QObject::connect(&port, &ComPort::Trigger, [&](quint16, quint16, quint16 data) {
    ++notices;
    EXPECT_EQ(data, 3);
  });
  m_peer.Write({6, 7, 8});
  ASSERT_TRUE(PumpUntil(seam, [&] { return notices > 0; }));
  for (int pass = 0; pass < 20; ++pass) seam.PassMessages();
  EXPECT_EQ(notices, 1);
  EXPECT_EQ(port.BytesWaiting(), 3u);
  EXPECT_EQ(port.TakeByte(), 6);
}

TEST_F(ComPortTest, TakeByteNeverWaits) {
  ComPort port;
  port.SetDevicePath(m_peer.SlavePath());
  EXPECT_THROW(port.TakeByte(), PortError) << "closed";
  port.SetOpen(true);
  EXPECT_THROW(port.TakeByte(), PortError) << "nothing received";
  EXPECT_EQ(port.BytesWaiting(), 0u);
}

TEST_F(ComPortTest, OpenFailuresSayWhichPortAndWhy) {
  ComPort missing;
  missing.SetDevicePath("/dev/fwtool-no-such-tty");
  EXPECT_EQ(OpenError(missing), "/dev/fwtool-no-such-tty: no such device");

  Map("COM4", "/nonexistent/ttyFW0");
  ComPort dangling;
  dangling.SetComNumber(4);
  EXPECT_EQ(OpenError(dangling), "COM4 (/nonexistent/ttyFW0): no such device");

  ComPort unmapped;
  unmapped.SetComNumber(kUnmapped);
  EXPECT_EQ(OpenError(unmapped), "COM4000: no device is mapped to this port");
}

TEST_F(ComPortTest, DeviceHeldByAnotherPortIsReportedAsHeld) {
  // Both ways of reaching the device share Qt's lock file, because a mapping
  // opens its final target. Root ignores the kernel's exclusive mode, so the
  // lock file is all that tells here.
  Map("COM3", m_peer.SlavePath());
  ComPort by_number;
  by_number.SetComNumber(3);
  ComPort by_path;
  by_path.SetDevicePath(m_peer.SlavePath());
  ComPort by_path_too;
  by_path_too.SetDevicePath(m_peer.SlavePath());

  by_path.SetOpen(true);
  EXPECT_EQ(OpenError(by_path_too), Pty() + " is held by another program");
  EXPECT_EQ(OpenError(by_number), "COM3 (" + Pty() + ") is held by another program");

  by_path.SetOpen(false);
  by_number.SetOpen(true);
  EXPECT_EQ(OpenError(by_path), Pty() + " is held by another program");

  // Closing, and destroying, give the device back.
  by_number.SetOpen(false);
  {
    ComPort brief;
    brief.SetDevicePath(m_peer.SlavePath());
    brief.SetOpen(true);
  }
  EXPECT_EQ(OpenError(by_path), "opened");
}

// The user's own pty with no rights at all: no group would help, so the
// message gives the device's owner, group and mode.
TEST_F(ComPortTest, DeniedAccessSaysWhoMayOpenTheDevice) {
  if (geteuid() == 0)
    GTEST_SKIP() << "root is never denied; run unprivileged to cover this";
  const QByteArray path = QFile::encodeName(m_peer.SlavePath());
  ASSERT_EQ(chmod(path.constData(), 0), 0);
  ComPort port;
  port.SetDevicePath(m_peer.SlavePath());
  const std::string error = OpenError(port);
  EXPECT_EQ(error.rfind(Pty() + ": permission denied: the device belongs to ", 0), 0u) << error;
  EXPECT_NE(error.find(" with mode 0000, which does not let "), std::string::npos) << error;
  EXPECT_EQ(error.find("dialout"), std::string::npos) << error;
}

TEST_F(ComPortTest, NumberChangeClosesAndOnlyOpeningReopens) {
  Map("COM3", m_peer.SlavePath());
  ComPort port;
  port.SetComNumber(3);
  port.SetOpen(false);  // closing a closed port is no error
  port.SetOpen(true);
  port.SetOpen(true);  // nor is opening an open one
  ASSERT_TRUE(port.IsOpen());
  port.SetComNumber(3);
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(port.ComNumber(), 3);

  // A send on the closed port does not open it.
  try {
    port.Send(ToBytes("+"));
    ADD_FAILURE() << "sent on a closed port";
  } catch (const PortError& error) {
    EXPECT_EQ(std::string(error.what()), "COM3: the port is not open");
  }
  EXPECT_FALSE(port.IsOpen());
  QtSeam seam(port);
  port.SetOpen(true);
  port.Send(ToBytes("+"));
  Bytes at_peer;
  ASSERT_TRUE(PumpUntil(seam, [&] {
    at_peer = m_peer.ReadAvailable();
    return !at_peer.empty();
  }));
  EXPECT_EQ(at_peer, ToBytes("+"));
}

TEST_F(ComPortTest, VanishedLineClosesThePortOnce) {
  const QString by_id = m_config.filePath("by-id-adapter");
  ASSERT_TRUE(m_peer.LinkAs(by_id));
  Map("COM3", by_id);
  ComPort port;
  port.SetComNumber(3);
  port.SetOpen(true);
  QtSeam seam(port);
  std::vector<QString> lost;
  QObject::connect(&port, &ComPort::LineWentAway,
                   [&](const QString& reason) { lost.push_back(reason); });

  m_peer.Vanish();
  ASSERT_TRUE(PumpUntil(seam, [&] { return !lost.empty(); }));
  // The errors would keep coming on every pass if the port stayed open.
  for (int pass = 0; pass < 100; ++pass) seam.PassMessages();
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_TRUE(lost[0].startsWith("COM3 (" + m_peer.SlavePath() + "): the line was lost"))
      << lost[0].toStdString();
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(port.BytesWaiting(), 0u);

  // A send is not an opening; an opening with nothing there yet says the
  // line was lost, not that there never was a device.
  for (const char* step : {"send", "open"}) {
    try {
      if (std::string(step) == "send")
        port.Send(ToBytes("+"));
      else
        port.SetOpen(true);
      ADD_FAILURE() << step << " reached a vanished device";
    } catch (const PortError& error) {
      EXPECT_EQ(std::string(error.what()), lost[0].toStdString()) << step;
    }
  }
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(lost.size(), 1u);

  // Once a device is back, an opening reaches it; a send never did.
  PtyPeer next;
  ASSERT_TRUE(next.LinkAs(by_id));
  port.SetOpen(true);
  EXPECT_TRUE(port.IsOpen());
  EXPECT_FALSE(port.LineLost());
}

TEST_F(ComPortTest, TableMadeOnceServesEveryOpening) {
  // Two enumerated adapters as the table found them at start, under names
  // that only the table knows: an opening that looked the number up again
  // would find neither.
  PtyPeer second;
  ASSERT_TRUE(second.Ok());
  const QString first_path = m_config.filePath("ttyUSB0");
  const QString second_path = m_config.filePath("ttyUSB1");
  ASSERT_TRUE(m_peer.LinkAs(first_path));
  ASSERT_TRUE(second.LinkAs(second_path));
  ComPort port;
  port.SetPortTable({{1, first_path, {}, {}}, {2, second_path, {}, {}}});
  QtSeam seam(port);
  const auto reaches = [&](PtyPeer& peer) {
    port.Send(ToBytes("+"));
    return PumpUntil(seam, [&] { return peer.ReadAvailable() == ToBytes("+"); });
  };

  port.SetComNumber(2);
  port.SetOpen(true);
  EXPECT_TRUE(reaches(second));

  // The first adapter is unplugged: its number stays its own, and empty; it
  // is not handed on to the one after it.
  m_peer.Vanish();
  port.SetComNumber(1);
  EXPECT_EQ(OpenError(port), "COM1 (" + first_path.toStdString() + "): no such device");
  port.SetComNumber(2);
  port.SetOpen(true);
  EXPECT_TRUE(reaches(second));
}

TEST_F(ComPortTest, DeviceOpenInAnotherProcessWithoutALockIsHeld) {
  PlainHolder holder(Pty());
  ASSERT_TRUE(holder.Ok());
  Map("COM3", m_peer.SlavePath());
  const std::optional<PortInfo> com3 = ResolveComPort(3);
  ASSERT_TRUE(com3);
  EXPECT_TRUE(IsPortAvailable(*com3, OpenDevices::Scan())) << "listed";

  ComPort port;
  port.SetComNumber(3);
  const std::string error = OpenError(port);
  EXPECT_TRUE(error.starts_with("COM3 (" + Pty() + ") is held by another program (")) << error;
  EXPECT_TRUE(error.ends_with(", " + holder.NamedPid())) << error;

  // Reached through a link, as a by-id name is, it is the same device.
  const QString by_id = m_config.filePath("by-id-adapter");
  ASSERT_TRUE(QFile::link(m_peer.SlavePath(), by_id));
  ComPort linked;
  linked.SetDevicePath(by_id);
  const std::string linked_error = OpenError(linked);
  EXPECT_NE(linked_error.find("is held by another program ("), std::string::npos) << linked_error;
}

TEST(OpenDevicesTest, AFreshWalkSeesAHolderThatOpenedBeforeTheCallWhileOthersWalk) {
  PtyPeer peer;
  if (!peer.Ok())
    GTEST_SKIP() << "no pseudo-terminal available";
  const std::string device = QFileInfo(peer.SlavePath()).canonicalFilePath().toStdString();
  // Other ports keep walks under way all along, as a station's do at its start.
  std::atomic<bool> done{false};
  std::vector<std::thread> walkers;
  for (int i = 0; i < 4; ++i)
    walkers.emplace_back([&done] {
      while (!done.load()) OpenDevices::Fresh();
    });
  struct Stop {
    std::atomic<bool>& done;
    std::vector<std::thread>& walkers;
    ~Stop() {
      done.store(true);
      for (std::thread& walker : walkers) walker.join();
    }
  } stop{done, walkers};
  for (int round = 0; round < 3; ++round) {
    PlainHolder holder(device);
    ASSERT_TRUE(holder.Ok());
    const std::vector<DeviceHolder> seen = OpenDevices::Fresh()->Holders(peer.SlavePath());
    ASSERT_EQ(seen.size(), 1u) << "round " << round << ": served by a walk begun before the call";
    EXPECT_EQ(seen[0].pid, holder.Pid());
  }
}

class AvailabilityTest : public ComPortTest {};

TEST_F(AvailabilityTest, PresentMissingAndHeld) {
  PtyPeer other;
  ASSERT_TRUE(other.Ok());
  Map("COM2", m_peer.SlavePath());
  Map("COM3", "/nonexistent/ttyFW0");
  Map("COM4", other.SlavePath());
  ComPort holder;
  holder.SetDevicePath(other.SlavePath());
  holder.SetOpen(true);

  EXPECT_TRUE(IsPortAvailable(2)) << "present";
  EXPECT_FALSE(IsPortAvailable(3)) << "mapped to a device that does not exist";
  EXPECT_TRUE(IsPortAvailable(4)) << "held by another port";
  EXPECT_FALSE(IsPortAvailable(kUnmapped)) << "no mapping";

  // The test leaves a present port free for its real opening.
  ComPort after;
  after.SetComNumber(2);
  EXPECT_EQ(OpenError(after), "opened");
}

}  // namespace
}  // namespace fw::platform
