// The line rate: what the port is set to, and when a driver's substitute
// still serves the rate asked for.

#include "platform/serial/line_rate.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QFile>

#include "platform/serial/com_port.h"
#include "tests/support/pty_peer.h"

namespace fw::platform {
namespace {

struct RateRow {
  std::int64_t asked;
  std::int64_t actual;
  bool serves;
};

TEST(LineRate, ADriversNearestRateServesWithinThreePercent) {
  const RateRow rows[] = {
      {115200, 115200, true},  {921600, 923077, true},  // 3 MHz / 3.25, as FTDI chips make it
      {250000, 242424, false},                          // 3.0 % too slow
      {4000000, 9600, false},                           // a UART that fell back to its default
      {115200, 0, false},                               // B0: the line hung up
      {0, 0, false},
  };
  for (const RateRow& row : rows) {
    EXPECT_EQ(LineRateServes(row.asked, row.actual), row.serves)
        << row.asked << " asked, " << row.actual << " run";
  }
}

TEST(LineRate, ThePortOpensAtTheRateAsked) {
  test::PtyPeer peer;
  if (!peer.Ok())
    GTEST_SKIP() << "no pseudo-terminal available";
  for (const qint32 baud : {kDefaultLineRate, 921600, 123457}) {
    ComPort port;
    port.SetDevicePath(peer.SlavePath());
    port.SetBaudRate(baud);
    port.SetOpen(true);
    // The settings belong to the terminal, so any descriptor of it tells them.
    const int fd = ::open(QFile::encodeName(peer.SlavePath()).constData(),
                          O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(DriverLineRate(fd), std::optional<std::int64_t>(baud));
    ::close(fd);
  }
}

}  // namespace
}  // namespace fw::platform
