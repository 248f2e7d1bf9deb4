#include "platform/serial/device_watch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <ostream>

#include "platform/serial/com_port.h"
#include "ports_folder.h"

namespace fw::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Long enough for an event to have arrived many times over, short enough
// that the settle look after a change (1 s) does not come within it (ms).
constexpr std::chrono::milliseconds kQuiet{400};
// Bound on a wake that is expected; a watch answers in about a millisecond.
constexpr std::chrono::milliseconds kAtMost{5000};

// A new watch looks once, soon; a waiting port has just looked, or not.
void TakeFirstLook(DeviceWatch& watch) {
  const Clock::time_point until = Clock::now() + DeviceWatch::kFirstLook + 1000ms;
  while (Clock::now() < until && !watch.Wait(50ms)) {
  }
}

// Waits as a waiting port does, in short slices, until the watch says look.
bool WokenWithin(DeviceWatch& watch, std::chrono::milliseconds bound) {
  const Clock::time_point until = Clock::now() + bound;
  while (Clock::now() < until) {
    if (watch.Wait(50ms))
      return true;
  }
  return false;
}

struct WatchCase {
  const char* name;
  // The port, relative to the ports folder's parent when not COMn.
  const char* port;
  // Done before the watch is made, then while it waits.
  std::function<void(const QString& base)> before;
  std::function<void(const QString& base)> change;
  bool wakes;
};

void PrintTo(const WatchCase& c, std::ostream* os) {
  *os << c.name;
}

class DeviceWatchTest : public test::PortsFolderTest,
                        public ::testing::WithParamInterface<WatchCase> {
 protected:
  // The ports folder's parent: the fixture's own place for devices too.
  QString Base() const { return m_config.path() + "/fwtool"; }
};

void Touch(const QString& path) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
}

void Link(const QString& target, const QString& link) {
  ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()),
            0)
      << link.toStdString();
}

// Replaced the way fwsim and careful scripts do: a new link renamed over.
void Relink(const QString& target, const QString& link) {
  Link(target, link + ".new");
  ASSERT_EQ(::rename(QFile::encodeName(link + ".new").constData(),
                     QFile::encodeName(link).constData()),
            0);
}

TEST_P(DeviceWatchTest, WakesForWhatCanBringTheDeviceAndSleepsThroughTheRest) {
  const WatchCase& c = GetParam();
  const QString base = Base();
  if (c.before)
    c.before(base);
  const QString port =
      QString(c.port).startsWith("COM") ? QString(c.port) : base + "/" + QString(c.port);
  DeviceWatch watch(port);
  ASSERT_TRUE(watch.Watching());
  TakeFirstLook(watch);
  // Nothing changes: no look at all.
  EXPECT_FALSE(WokenWithin(watch, kQuiet));
  c.change(base);
  EXPECT_EQ(WokenWithin(watch, c.wakes ? kAtMost : kQuiet), c.wakes);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, DeviceWatchTest,
    ::testing::Values(
        WatchCase{"path_device_appears", "dev/ttyUSB7", nullptr,
                  [](const QString& base) { Touch(base + "/dev/ttyUSB7"); }, true},
        WatchCase{"path_another_device_appears", "dev/ttyUSB7",
                  [](const QString& base) { QDir().mkpath(base + "/dev"); },
                  [](const QString& base) { Touch(base + "/dev/ttyUSB8"); }, false},
        // by-id folders come with the first adapter.
        WatchCase{"path_folder_comes_with_the_device", "dev/serial/by-id/usb-x",
                  [](const QString& base) { QDir().mkpath(base + "/dev"); },
                  [](const QString& base) { Touch(base + "/dev/serial/by-id/usb-x"); }, true},
        WatchCase{"path_permissions_change", "dev/ttyUSB7",
                  [](const QString& base) { Touch(base + "/dev/ttyUSB7"); },
                  [](const QString& base) {
                    QFile(base + "/dev/ttyUSB7").setPermissions(QFileDevice::ReadOwner);
                  },
                  true},
        WatchCase{"com_entry_made", "COM3", nullptr,
                  [](const QString& base) { Link(base + "/dev/x", base + "/ports/com3"); }, true},
        WatchCase{"com_entry_replaced", "COM3",
                  [](const QString& base) { Link(base + "/dev/old", base + "/ports/COM3"); },
                  [](const QString& base) { Relink(base + "/dev/new", base + "/ports/COM3"); },
                  true},
        // Numbers given to listed devices move with any entry.
        WatchCase{"com_other_entry_made", "COM3", nullptr,
                  [](const QString& base) { Link(base + "/dev/x", base + "/ports/COM1"); }, true},
        // ... but not the number of an entry of its own.
        WatchCase{"com_own_entry_other_entry_made", "COM3",
                  [](const QString& base) { Link(base + "/dev/x", base + "/ports/COM3"); },
                  [](const QString& base) { Link(base + "/dev/y", base + "/ports/COM1"); }, false},
        WatchCase{"com_no_entry_made", "COM3", nullptr,
                  [](const QString& base) { Touch(base + "/ports/notes.txt"); }, false},
        WatchCase{"com_entrys_device_comes_back", "COM3",
                  [](const QString& base) {
                    QDir().mkpath(base + "/dev");
                    Link(base + "/dev/ttyACM2", base + "/ports/COM3");
                  },
                  [](const QString& base) { Touch(base + "/dev/ttyACM2"); }, true},
        // A link to a simulator's link, the link renamed over.
        WatchCase{"com_entrys_link_replaced", "COM3",
                  [](const QString& base) {
                    QDir().mkpath(base + "/dev");
                    Touch(base + "/dev/pty1");
                    Link(base + "/dev/pty1", base + "/line");
                    Link(base + "/line", base + "/ports/COM3");
                  },
                  [](const QString& base) { Relink(base + "/dev/pty2", base + "/line"); }, true},
        WatchCase{"path_links_target_goes", "line",
                  [](const QString& base) {
                    QDir().mkpath(base + "/dev");
                    Touch(base + "/dev/pty1");
                    Link(base + "/dev/pty1", base + "/line");
                  },
                  [](const QString& base) { QFile::remove(base + "/line"); }, true},
        WatchCase{"com_ports_folder_made_later", "COM3",
                  [](const QString& base) { QDir(base + "/ports").removeRecursively(); },
                  [](const QString& base) {
                    QDir().mkpath(base + "/ports");
                    Link(base + "/dev/x", base + "/ports/COM3");
                  },
                  true}),
    [](const ::testing::TestParamInfo<WatchCase>& info) { return std::string(info.param.name); });

// A change is followed by one more look once things have settled (a node
// whose permissions udev sets after its event), then quiet again.
TEST_F(DeviceWatchTest, LooksOnceMoreAfterAChangeThenSleeps) {
  ASSERT_TRUE(QDir().mkpath(Base() + "/dev"));
  DeviceWatch watch(Base() + "/dev/ttyUSB7");
  TakeFirstLook(watch);
  Touch(Base() + "/dev/ttyUSB7");
  ASSERT_TRUE(WokenWithin(watch, kAtMost));
  EXPECT_TRUE(WokenWithin(watch, DeviceWatch::kSettleLook + 500ms));
  EXPECT_FALSE(WokenWithin(watch, DeviceWatch::kSettleLook + 500ms));
}

// A device that came back while the port was still closing its line, before
// the watch was made, is looked for all the same.
TEST_F(DeviceWatchTest, LooksSoonAfterItIsMade) {
  DeviceWatch watch("COM3");
  EXPECT_TRUE(WokenWithin(watch, DeviceWatch::kFirstLook + 1000ms));
}

}  // namespace
}  // namespace fw::platform
