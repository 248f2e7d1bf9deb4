// The serial component's Windows pieces that need no serial port: the FTDI
// latency timer in a registry tree of the test's own, COMn as the system's
// own names, the availability test on a port that does not exist, the
// modem-line errors that mean "no modem lines", and the timer tick.

#include <windows.h>

#include <gtest/gtest.h>

#include <QSettings>
#include <QUuid>

#include "link/seam.h"
#include "platform/serial/com_port.h"
#include "platform/serial/low_latency.h"
#include "platform/serial/serial_system.h"
#include "platform/serial/timer_resolution.h"

namespace fw::platform {
namespace {

// An FTDIBUS tree under HKEY_CURRENT_USER, removed again at the end.
class FtdiRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_key = QStringLiteral("Software\\fwtool-tests\\%1")
                .arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
    m_root = QStringLiteral("HKEY_CURRENT_USER\\") + m_key + QStringLiteral("\\FTDIBUS");
  }
  void TearDown() override {
    QSettings(QStringLiteral("HKEY_CURRENT_USER\\Software\\fwtool-tests"), QSettings::NativeFormat)
        .remove(m_key.section('\\', -1));
    qunsetenv("FWTOOL_FTDI_REGISTRY");
  }

  // DEVICE\INSTANCE\Device Parameters with PortName and, unless negative,
  // LatencyTimer as the DWORD the driver writes.
  void AddDevice(const QString& device, const QString& instance, const QString& port,
                 int latency_ms) {
    QSettings registry(m_root, QSettings::NativeFormat);
    const QString parameters = device + '/' + instance + QStringLiteral("/Device Parameters/");
    registry.setValue(parameters + QStringLiteral("PortName"), port);
    if (latency_ms >= 0)
      registry.setValue(parameters + QStringLiteral("LatencyTimer"), latency_ms);
    registry.sync();
    ASSERT_EQ(registry.status(), QSettings::NoError);
  }

  QString m_key;
  QString m_root;
};

TEST_F(FtdiRegistryTest, FindsTheAdapterOfAPortAndItsTimer) {
  AddDevice("VID_0403+PID_6001+A10K1234A", "0000", "COM7", 2);
  AddDevice("VID_0403+PID_6001+B20K5678A", "0000", "COM8", -1);
  AddDevice("VID_0403+PID_6010+C30K9012A", "0000", "COM11", 16);
  AddDevice("VID_0403+PID_6010+C30K9012B", "0001", "COM12", 1);

  struct Case {
    const char* port;
    std::optional<int> timer_ms;
    const char* device_key;
  };
  const Case cases[] = {
      {"COM7", 2, "VID_0403+PID_6001+A10K1234A\\0000"},
      {"com7", 2, "VID_0403+PID_6001+A10K1234A\\0000"},
      {"\\\\.\\COM7", 2, "VID_0403+PID_6001+A10K1234A\\0000"},
      // No value of its own: the driver's default.
      {"COM8", 16, "VID_0403+PID_6001+B20K5678A\\0000"},
      {"COM11", 16, "VID_0403+PID_6010+C30K9012A\\0000"},
      // An instance other than the first.
      {"COM12", 1, "VID_0403+PID_6010+C30K9012B\\0001"},
      // COM1 is not COM11's prefix, and a port without an FTDI adapter has no timer.
      {"COM1", std::nullopt, nullptr},
      {"COM9", std::nullopt, nullptr},
      {"", std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    const std::optional<FtdiLatency> found = FindFtdiLatency(QString::fromLatin1(c.port), m_root);
    ASSERT_EQ(found.has_value(), c.timer_ms.has_value());
    if (!found)
      continue;
    EXPECT_EQ(found->timer_ms, *c.timer_ms);
    EXPECT_EQ(found->key, m_root + '\\' + QString::fromLatin1(c.device_key) +
                              QStringLiteral("\\Device Parameters"));
  }
}

TEST_F(FtdiRegistryTest, AMissingTreeHasNoTimers) {
  EXPECT_FALSE(FindFtdiLatency("COM7", m_root));
  EXPECT_FALSE(FindFtdiLatency("COM7", m_root + QStringLiteral("\\nothing\\here")));
}

TEST_F(FtdiRegistryTest, TheRootComesFromTheEnvironmentForTests) {
  EXPECT_EQ(FtdiRegistryRoot(),
            QStringLiteral("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\FTDIBUS"));
  AddDevice("VID_0403+PID_6015+D40K3456A", "0000", "COM5", 16);
  qputenv("FWTOOL_FTDI_REGISTRY", m_root.toLocal8Bit());
  EXPECT_EQ(FtdiRegistryRoot(), m_root);
  EXPECT_EQ(ReadLatencyTimer("COM5"), std::optional<int>(16));
  EXPECT_EQ(ReadLatencyTimer("COM6"), std::nullopt);
}

TEST(ComNames, EveryNumberIsTheSystemsOwnName) {
  const std::vector<PortInfo> table = ComPortTable(15);
  ASSERT_GE(table.size(), 15u);
  for (int n = 1; n <= 15; ++n) {
    EXPECT_EQ(table[n - 1].number, n);
    // Only a port the system lists has a device; none is named otherwise.
    EXPECT_TRUE(table[n - 1].device.isEmpty() || table[n - 1].device == QString("COM%1").arg(n));
    EXPECT_TRUE(table[n - 1].entry.isEmpty()) << "no ports folder";
  }
  // Listed or not, any number can be opened by its name.
  for (const int n : {1, 9, 10, 15, 16, 256}) {
    const std::optional<PortInfo> port = ResolveComPort(n, table);
    ASSERT_TRUE(port) << n;
    EXPECT_EQ(port->device, QString("COM%1").arg(n));
  }
  EXPECT_FALSE(ResolveComPort(0, table));
  EXPECT_EQ(ResolvePortArgument("com12", table), std::optional<QString>("COM12"));
  EXPECT_EQ(ResolvePortArgument("\\\\.\\COM3", table), std::optional<QString>("\\\\.\\COM3"));
}

TEST(ComNames, APortThatDoesNotExistIsNotAvailableAndDoesNotOpen) {
  // Far above anything wine or a machine has.
  const PortInfo missing{250, "COM250", {}, {}};
  EXPECT_FALSE(IsPortAvailable(missing, OpenDevices::Scan()));
  ComPort port;
  port.SetComNumber(250);
  port.SetPortTable({});
  try {
    port.SetOpen(true);
    FAIL() << "COM250 opened";
  } catch (const fw::PortError& error) {
    EXPECT_STREQ(error.what(), "COM250: no such device");
  }
  EXPECT_FALSE(port.IsOpen());
}

TEST(ModemLines, TheDriversNoIsNoError) {
  struct Case {
    QSerialPort::SerialPortError error;
    DWORD code;
    bool lacks_lines;
  };
  // What Qt makes of EscapeCommFunction's failures: a driver that has no
  // modem lines, against one whose request failed.
  const Case cases[] = {
      {QSerialPort::UnknownError, ERROR_NOT_SUPPORTED, true},
      {QSerialPort::UnknownError, ERROR_INVALID_FUNCTION, true},
      {QSerialPort::UnsupportedOperationError, ERROR_INVALID_PARAMETER, true},
      {QSerialPort::UnknownError, ERROR_GEN_FAILURE, false},
      {QSerialPort::ResourceError, ERROR_DEVICE_REMOVED, false},
      {QSerialPort::ResourceError, ERROR_NOT_SUPPORTED, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(detail::LacksModemLines(c.error, qt_error_string(static_cast<int>(c.code))),
              c.lacks_lines);
  }
}

TEST(HeldPorts, AccessDeniedAndASharingViolationMeanAnotherProgramHasThePort) {
  struct Case {
    QSerialPort::SerialPortError error;
    DWORD code;
    bool held;
  };
  const Case cases[] = {
      {QSerialPort::PermissionError, ERROR_ACCESS_DENIED, true},
      {QSerialPort::UnknownError, ERROR_SHARING_VIOLATION, true},
      {QSerialPort::DeviceNotFoundError, ERROR_FILE_NOT_FOUND, false},
      {QSerialPort::UnknownError, ERROR_GEN_FAILURE, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(detail::RefusedAsHeld(c.error, qt_error_string(static_cast<int>(c.code))), c.held);
  }
  bool denied = true;
  EXPECT_EQ(detail::PermissionFailure("COM5", &denied), " is held by another program");
  EXPECT_FALSE(denied);
}

TEST(FineTimerResolution, TheSystemTakesA1MsTickAndGuardsNest) {
  const FineTimerResolution outer;
  EXPECT_TRUE(outer.Raised());
  {
    const FineTimerResolution inner;
    EXPECT_TRUE(inner.Raised());
  }
  EXPECT_TRUE(outer.Raised());
}

}  // namespace
}  // namespace fw::platform
