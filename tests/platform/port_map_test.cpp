#include "platform/serial/port_map.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <map>
#include <ostream>
#include <string>

#include "platform/serial/com_port.h"
#include "ports_folder.h"

namespace fw::platform {
namespace {

// Far beyond the serial devices any machine enumerates, so nothing takes it.
constexpr int kUnmapped = 4000;

std::map<int, std::string> Numbers(const std::vector<PortInfo>& table) {
  std::map<int, std::string> numbers;
  for (const PortInfo& info : table) numbers[info.number] = info.device.toStdString();
  return numbers;
}

PortInfo Device(const char* path) {
  return {0, path, {}, {}};
}
PortInfo Entry(int number, const char* path) {
  return {number, path, "mapped", {}};
}

struct AssignCase {
  const char* name;
  std::vector<PortInfo> mapped;
  std::vector<PortInfo> enumerated;
  std::map<int, std::string> expected;
};

void PrintTo(const AssignCase& c, std::ostream* os) {
  *os << c.name;
}

class AssignComNumbersTest : public ::testing::TestWithParam<AssignCase> {};

TEST_P(AssignComNumbersTest, EntriesKeepTheirNumbersAndDevicesTakeTheFreeOnes) {
  const AssignCase& c = GetParam();
  EXPECT_EQ(Numbers(AssignComNumbers(c.mapped, c.enumerated)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, AssignComNumbersTest,
    ::testing::Values(
        AssignCase{"nothing", {}, {}, {}},
        AssignCase{"devices_in_path_order",
                   {},
                   {Device("/dev/ttyUSB1"), Device("/dev/ttyS0"), Device("/dev/ttyACM0")},
                   {{1, "/dev/ttyACM0"}, {2, "/dev/ttyS0"}, {3, "/dev/ttyUSB1"}}},
        AssignCase{"numbers_in_paths_count_as_numbers",
                   {},
                   {Device("/dev/ttyUSB10"), Device("/dev/ttyUSB2"), Device("/dev/ttyUSB1")},
                   {{1, "/dev/ttyUSB1"}, {2, "/dev/ttyUSB2"}, {3, "/dev/ttyUSB10"}}},
        AssignCase{"free_numbers_lowest_first",
                   {Entry(1, "/dev/pts/7"), Entry(3, "/dev/ttyUSB0")},
                   {Device("/dev/ttyS1"), Device("/dev/ttyS0"), Device("/dev/ttyS2")},
                   {{1, "/dev/pts/7"},
                    {2, "/dev/ttyS0"},
                    {3, "/dev/ttyUSB0"},
                    {4, "/dev/ttyS1"},
                    {5, "/dev/ttyS2"}}},
        AssignCase{"a_mapped_device_is_not_numbered_twice",
                   {Entry(5, "/dev/ttyUSB0")},
                   {Device("/dev/ttyUSB0"), Device("/dev/ttyS0")},
                   {{1, "/dev/ttyS0"}, {5, "/dev/ttyUSB0"}}},
        // A simulator that has ended leaves its entry: COM1 is not filled
        // with the next serial device in line while it is gone.
        AssignCase{"an_entry_whose_device_is_gone_keeps_its_number",
                   {Entry(1, "/dev/pts/0.fwsim-ended")},
                   {Device("/dev/ttyS0")},
                   {{1, "/dev/pts/0.fwsim-ended"}, {2, "/dev/ttyS0"}}},
        AssignCase{"first_entry_for_a_number_wins",
                   {Entry(2, "/dev/first"), Entry(2, "/dev/second")},
                   {},
                   {{2, "/dev/first"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Devices keep the number they were first given, by stable identity.
TEST(AssignComNumbersTest, ADeviceKeepsTheNumberItWasFirstGiven) {
  const QString usb = "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0";
  const QString uart = "/sys/devices/pnp0/00:04";
  struct Case {
    const char* what;
    std::vector<PortInfo> mapped;
    std::vector<PortInfo> enumerated;
    std::map<QString, int> remembered;
    std::map<int, std::string> expected;
  };
  const Case cases[] = {
      // Plugged in again as ttyUSB1, its number is still COM3.
      {"back under another name", {}, {Device("/dev/ttyUSB1"), Device("/dev/ttyS0")},
       {{usb, 3}, {uart, 1}}, {{1, "/dev/ttyS0"}, {3, "/dev/ttyUSB1"}}},
      // Away, its COM1 is kept for it: a new device takes COM2.
      {"a number kept while away", {}, {Device("/dev/ttyS0")}, {{usb, 1}}, {{2, "/dev/ttyS0"}}},
      // A simulator's entry on COM1 does not push the UART off its COM2.
      {"an entry beside it", {Entry(1, "/dev/pts/7")}, {Device("/dev/ttyS0")}, {{uart, 2}},
       {{1, "/dev/pts/7"}, {2, "/dev/ttyS0"}}},
      // An entry naming its number wins; the device takes the lowest free.
      {"an entry on its number", {Entry(2, "/dev/pts/7")}, {Device("/dev/ttyS0")}, {{uart, 2}},
       {{1, "/dev/ttyS0"}, {2, "/dev/pts/7"}}},
  };
  for (const Case& c : cases) {
    RememberedNumbers remembered{c.remembered,
                                 {{"/dev/ttyUSB1", usb}, {"/dev/ttyS0", uart}, {"/dev/pts/7", ""}}};
    EXPECT_EQ(Numbers(AssignComNumbers(c.mapped, c.enumerated, remembered)), c.expected) << c.what;
  }
}

TEST(AssignComNumbersTest, WhatIsRememberedIsEachNewDeviceWithAnIdentity) {
  const RememberedNumbers remembered{{{"/sys/old", 4}},
                                     {{"/dev/ttyS0", "/sys/uart"}, {"/dev/ttyUSB0", ""}}};
  const std::vector<PortInfo> table =
      AssignComNumbers({Entry(1, "/dev/pts/7")}, {Device("/dev/ttyS0"), Device("/dev/ttyUSB0")},
                       remembered);
  // The UART is new (COM2); the entry and the device without an identity
  // are not remembered; what was remembered stays.
  const std::map<QString, int> expected{{"/sys/old", 4}, {"/sys/uart", 2}};
  EXPECT_EQ(NumbersToRemember(table, remembered), expected);
}

TEST(ParseComNameTest, AcceptsComNumbersInAnyCase) {
  const std::vector<std::pair<const char*, std::optional<int>>> cases = {
      {"COM3", 3},         {"com3", 3},      {"Com12", 12},      {"cOm15", 15}, {"COM0", 0},
      {"COM65535", 65535}, {"COM65536", {}}, {"COM", {}},        {"COM3x", {}}, {"xCOM3", {}},
      {"COM 3", {}},       {"COM-1", {}},    {"/dev/ttyS0", {}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(ParseComName(text), expected) << text;
}

TEST(WindowsLeftOutKindTest, BuiltInUartsAndBluetoothButNotAdapters) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"ACPI\\PNP0501\\1", "a built-in serial port"},
      {"acpi\\pnp0501\\0", "a built-in serial port"},
      {"ACPI\\PNP0500\\2", "a built-in serial port"},
      {"BTHENUM\\{00001101-0000-1000-8000-00805F9B34FB}_LOCALMFG&0002\\7&1F2&0&000000000000_0000000C",
       "a Bluetooth link"},
      {"USB\\VID_0403&PID_6001\\A50285BI", ""},
      {"FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000", ""},
      {"ACPI\\PNP05011\\0", ""},  // another device whose name only starts the same
      {"", ""},                       // no device found for the name (wine's ports)
  };
  for (const auto& [id, kind] : cases)
    EXPECT_EQ(WindowsLeftOutKind(QString::fromLatin1(id)), QString::fromLatin1(kind)) << id;
}

class ResolveComPortTest : public test::PortsFolderTest {
 protected:
  // A stand-in for a device node: resolution only looks at paths.
  QString MakeTarget(const QString& name) {
    const QString path = m_config.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    return QFileInfo(path).canonicalFilePath();
  }
};

TEST_F(ResolveComPortTest, FolderFollowsXdgConfigHome) {
  EXPECT_EQ(PortsFolder(), m_config.path() + "/fwtool/ports");

  const QByteArray home = qgetenv("HOME");
  qputenv("HOME", QFile::encodeName(m_config.path()));
  for (const char* unusable : {"", "relative/dir"}) {
    qputenv("XDG_CONFIG_HOME", unusable);
    EXPECT_EQ(PortsFolder(), m_config.path() + "/.config/fwtool/ports") << '"' << unusable << '"';
  }
  qunsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(PortsFolder(), m_config.path() + "/.config/fwtool/ports");
  qputenv("HOME", home);
}

TEST_F(ResolveComPortTest, EntriesMapToTheirFinalTarget) {
  const QString usb = MakeTarget("ttyUSB0");
  Map("COM3", usb);
  // Like /dev/serial/by-id/...: a link to a link to the device.
  Map("by-id-link", usb);
  Map("COM4", PortsFolder() + "/by-id-link");

  const std::optional<PortInfo> com3 = ResolveComPort(3);
  ASSERT_TRUE(com3);
  EXPECT_EQ(com3->number, 3);
  EXPECT_EQ(com3->device, usb);
  EXPECT_EQ(com3->description, "mapped from " + PortsFolder() + "/COM3");

  const std::optional<PortInfo> com4 = ResolveComPort(4);
  ASSERT_TRUE(com4);
  EXPECT_EQ(com4->device, usb);
}

TEST_F(ResolveComPortTest, NamesAreCaseInsensitive) {
  const QString six = MakeTarget("six");
  const QString seven = MakeTarget("seven");
  const QString upper = MakeTarget("upper");
  const QString stale = MakeTarget("stale");
  const QString zero = MakeTarget("zero");
  Map("com6", six);
  Map("Com7", seven);
  // Two entries for one number: the first in name order wins.
  Map("COM8", upper);
  Map("com8", MakeTarget("lower"));
  // Not COMn names: ignored.
  Map("COM9.old", stale);
  Map("COM0", zero);

  EXPECT_EQ(ResolveComPort(6)->device, six);
  EXPECT_EQ(ResolveComPort(7)->device, seven);
  EXPECT_EQ(ResolveComPort(8)->device, upper);
  for (const PortInfo& info : ComPortTable(15)) {
    EXPECT_NE(info.device, stale) << info.number;
    EXPECT_NE(info.device, zero) << info.number;
  }
}

TEST_F(ResolveComPortTest, DanglingEntryNamesItsMissingDevice) {
  Map("COM5", "/nonexistent/ttyFW0");
  const std::optional<PortInfo> com5 = ResolveComPort(5);
  ASSERT_TRUE(com5);
  EXPECT_EQ(com5->device, "/nonexistent/ttyFW0");
}

TEST_F(ResolveComPortTest, NumberWithoutEntryOrDeviceIsUnmapped) {
  EXPECT_FALSE(ResolveComPort(kUnmapped));
  EXPECT_FALSE(ResolveComPort(0));
  EXPECT_FALSE(ResolveComPort(-1));
  // A folder that does not exist maps nothing and is no error.
  ASSERT_TRUE(QDir(PortsFolder()).removeRecursively());
  EXPECT_FALSE(ResolveComPort(kUnmapped));
}

TEST_F(ResolveComPortTest, TableListsEveryNumberWithItsDevice) {
  const QString two = MakeTarget("two");
  const QString five = MakeTarget("five");
  Map("COM2", two);
  Map("COM5", five);

  const std::vector<PortInfo> table = ComPortTable(6);
  ASSERT_EQ(table.size(), 6u);
  for (int n = 1; n <= 6; ++n) EXPECT_EQ(table[n - 1].number, n);
  EXPECT_EQ(table[1].device, two);
  EXPECT_EQ(table[4].device, five);
  // The other numbers hold whatever this machine enumerates, each device once.
  for (int i : {0, 2, 3, 5}) {
    EXPECT_NE(table[i].device, two);
    EXPECT_NE(table[i].device, five);
    if (!table[i].device.isEmpty()) {
      EXPECT_EQ(ResolveComPort(i + 1)->device, table[i].device);
    }
  }
}

TEST_F(ResolveComPortTest, ArgumentIsComNameOrPath) {
  const QString usb = MakeTarget("ttyUSB0");
  Map("COM3", usb);
  EXPECT_EQ(ResolvePortArgument("com3"), usb);
  EXPECT_EQ(ResolvePortArgument("COM3"), usb);
  EXPECT_EQ(ResolvePortArgument("/dev/ttyUSB7"), "/dev/ttyUSB7");
  EXPECT_EQ(ResolvePortArgument("ttyFW"), "ttyFW");
  EXPECT_FALSE(ResolvePortArgument(QStringLiteral("COM%1").arg(kUnmapped)));
}

}  // namespace
}  // namespace fw::platform
