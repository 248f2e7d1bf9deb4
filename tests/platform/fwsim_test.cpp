#include <gtest/gtest.h>

#include "link/command_link.h"
#include "link/frame.h"
#include "link/guards.h"
#include "platform/serial/com_port.h"
#include "platform/serial/qt_seam.h"
#include "ports_folder.h"
#include "pump_until.h"
#include "tests/support/fwsim_process.h"
#include "tests/support/plain_holder.h"

namespace fw::platform {
namespace {

class FwsimLineTest : public test::PortsFolderTest {};

TEST_F(FwsimLineTest, SimulatedBootLoaderWakesAndOpens) {
  // fwsim itself puts the COM2 entry into the ports folder.
  test::FwsimProcess sim({"--link", (PortsFolder() + "/COM2").toStdString()});
  ComPort port;
  port.SetComNumber(2);
  port.SetOpen(true);
  QtSeam seam(port);
  CommandLink link(seam);
  QObject::connect(&port, &ComPort::Trigger,
                   [&](quint16 msg, quint16, quint16 data) { link.ApdComPort1Trigger(msg, data); });

  port.Send(ToBytes("+"));
  ASSERT_TRUE(test::PumpUntil(seam, [&] { return CheckFrameLength(link.RxBuffer); }))
      << "no announcement";
  EXPECT_TRUE(CheckFrameCrc(link.RxBuffer));

  const CommandResult open1 = link.SendCommand(MakeFrame({0x02, OpenGuard[0], OpenGuard[1]}));
  EXPECT_EQ(open1.value, 0);
  EXPECT_EQ(open1.outcome, Outcome::Accepted);
  EXPECT_TRUE(sim.Running());
}

TEST_F(FwsimLineTest, SimulatorHoldingBothEndsIsNoHolderButASecondReaderIs) {
  // fwsim keeps the master and a slave descriptor of its own: that is the
  // line's far end, not a program reading the port beside the tool.
  test::FwsimProcess sim;
  const QString pty = QString::fromStdString(sim.PtyPath());
  const std::vector<DeviceHolder> none = OpenDevices::Scan().Holders(pty);
  EXPECT_TRUE(none.empty()) << DescribeHolders(none).toStdString();

  test::PlainHolder reader(sim.PtyPath());
  ASSERT_TRUE(reader.Ok());
  const std::vector<DeviceHolder> holders = OpenDevices::Scan().Holders(pty);
  ASSERT_EQ(holders.size(), 1u) << DescribeHolders(holders).toStdString();
  EXPECT_EQ(holders[0].pid, reader.Pid());
  EXPECT_FALSE(holders[0].program.isEmpty());
}

}  // namespace
}  // namespace fw::platform
