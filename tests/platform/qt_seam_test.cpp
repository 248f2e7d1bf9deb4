#include "platform/serial/qt_seam.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

#include "link/command_link.h"
#include "link/frame.h"
#include "platform/serial/com_port.h"
#include "ports_folder.h"
#include "pump_until.h"
#include "tests/support/pty_peer.h"

namespace fw::platform {
namespace {

using test::CpuTime;
using test::PtyPeer;

// CmdOpen2: a one-byte command.
const Bytes kFrame = MakeFrame({0x05});

// The exchange as the window runs it: the port's notices feed the link's
// accumulator, and SendCommand waits in the Qt event loop.
class SendCommandTest : public test::PortsFolderTest {
 protected:
  void SetUp() override {
    test::PortsFolderTest::SetUp();
    if (!m_peer.Ok())
      GTEST_SKIP() << "no pseudo-terminal available";
    // COM3 -> by-id style link -> pty, as an adapter is usually mapped.
    ASSERT_TRUE(m_peer.LinkAs(m_config.filePath("by-id-adapter")));
    Map("COM3", m_config.filePath("by-id-adapter"));
    m_port.SetComNumber(3);
    m_port.SetOpen(true);
    QObject::connect(&m_port, &ComPort::Trigger, [this](quint16 msg, quint16, quint16 data) {
      ++m_triggers;
      m_link.ApdComPort1Trigger(msg, data);
    });
    QObject::connect(&m_port, &ComPort::LineWentAway, [this](const QString&) { ++m_lost; });
  }

  // kFrame sent, with the wall and CPU time the whole exchange took.
  struct TimedSend {
    CommandResult result;
    SteadyClock::duration wall;
    std::chrono::microseconds cpu;
  };
  TimedSend SendTimed() {
    const auto cpu_before = CpuTime();
    const TimePoint start = SteadyClock::now();
    const CommandResult result = m_link.SendCommand(kFrame);
    const auto wall = SteadyClock::now() - start;
    return {result, wall, CpuTime() - cpu_before};
  }

  // Calls `on_frame` once the peer holds a whole frame.
  template <class OnFrame>
  void WhenFrameArrives(OnFrame on_frame) {
    m_peer.OnReceive([this, on_frame](const Bytes& bytes) {
      m_at_peer.insert(m_at_peer.end(), bytes.begin(), bytes.end());
      if (CheckFrameLength(m_at_peer))
        on_frame();
    });
  }

  PtyPeer m_peer;
  ComPort m_port;
  QtSeam m_seam{m_port};
  CommandLink m_link{m_seam};
  Bytes m_at_peer;
  int m_triggers = 0;
  int m_lost = 0;
};

struct AnswerCase {
  const char* name;
  std::vector<Bytes> parts;  // the first when the frame is in, each next one per notice
  std::uint8_t result;
  Outcome outcome;
  Bytes rx_buffer;
};

void PrintTo(const AnswerCase& c, std::ostream* os) {
  *os << c.name;
}

class AnsweredCommandTest : public SendCommandTest,
                            public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(AnsweredCommandTest, AnswerOnTheLineIsJudged) {
  const AnswerCase& c = GetParam();
  std::size_t next = 0;
  WhenFrameArrives([&] { m_peer.Write(c.parts[next++]); });
  // Connected after the link's handler: a part goes out once the one before was taken.
  QObject::connect(&m_port, &ComPort::Trigger, [&](quint16, quint16, quint16) {
    if (next > 0 && next < c.parts.size())
      m_peer.Write(c.parts[next++]);
  });

  const CommandResult result = m_link.SendCommand(kFrame);
  EXPECT_EQ(m_at_peer, kFrame);
  EXPECT_EQ(result.value, c.result);
  EXPECT_EQ(result.outcome, c.outcome);
  EXPECT_EQ(m_link.RxBuffer, c.rx_buffer);
  EXPECT_GE(m_triggers, static_cast<int>(c.parts.size()));
  EXPECT_FALSE(m_link.CommandBusy);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, AnsweredCommandTest,
    ::testing::Values(
        AnswerCase{"whole", {{0x03, 0x00, 0xD0, 0xDA}}, 0, Outcome::Accepted, ToBytes("0300D0DA")},
        AnswerCase{
            "split", {{0x03, 0x00}, {0xD0, 0xDA}}, 0, Outcome::Accepted, ToBytes("0300D0DA")},
        AnswerCase{"byte_by_byte",
                   {{0x03}, {0x00}, {0xD0}, {0xDA}},
                   0,
                   Outcome::Accepted,
                   ToBytes("0300D0DA")},
        AnswerCase{"leading_zero",
                   {{0x00, 0x03, 0x00, 0xD0, 0xDA}},
                   0,
                   Outcome::Accepted,
                   ToBytes("0300D0DA")},
        AnswerCase{"more_payload",
                   {{0x05, 0x00, 0x12, 0x34, 0xF0, 0xBC}},
                   0,
                   Outcome::Accepted,
                   ToBytes("05001234F0BC")},
        AnswerCase{
            "refused", {{0x03, 0x31, 0xDA, 0xFA}}, 0x31, Outcome::Refused, ToBytes("0331DAFA")},
        AnswerCase{"bad_crc",
                   {{0x03, 0x00, 0xD0, 0xDB}},
                   ResultBadCrc,
                   Outcome::BadCrc,
                   {0x03, 0x00, 0xD0, 0xDB}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SendCommandTest, UnansweredCommandWaitsItsTimeWithoutSpinning) {
  WhenFrameArrives([] {});
  const TimedSend sent = SendTimed();

  EXPECT_EQ(sent.result.value, ResultTimeout);
  EXPECT_EQ(m_at_peer, kFrame);
  EXPECT_TRUE(m_link.RxBuffer.empty());
  EXPECT_GE(sent.wall, kAnswerTimeout);
  // A pump that polled instead of blocking would burn a whole core here.
  EXPECT_LT(sent.cpu, sent.wall / 10) << "CPU " << sent.cpu.count() << " us";
}

TEST_F(SendCommandTest, LineLostDuringTheWaitIsWaitedOutAndNothingMoreGoesOut) {
  WhenFrameArrives([this] { m_peer.Vanish(); });
  const TimedSend sent = SendTimed();

  EXPECT_EQ(sent.result.value, ResultTimeout);
  EXPECT_EQ(m_lost, 1);
  EXPECT_FALSE(m_port.IsOpen());
  // A port left open would flood the loop with its errors for the whole wait.
  EXPECT_LT(sent.cpu, sent.wall / 10) << "CPU " << sent.cpu.count() << " us";

  // The port does not open itself again for the next command, even with a
  // new device under the same name: nothing is written after the loss.
  test::PtyPeer next;
  ASSERT_TRUE(next.Ok());
  ASSERT_TRUE(next.LinkAs(m_config.filePath("by-id-adapter")));
  try {
    m_link.SendCommand(kFrame);
    ADD_FAILURE() << "sent after the line was lost";
  } catch (const PortError& e) {
    EXPECT_NE(std::string(e.what()).find("the line was lost"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(m_link.CommandBusy);
  EXPECT_FALSE(m_port.IsOpen());
  for (int pass = 0; pass < 20; ++pass) m_seam.PassMessages();
  EXPECT_TRUE(next.ReadAvailable().empty()) << "the new device got bytes";
  EXPECT_EQ(m_lost, 1);
}

TEST_F(SendCommandTest, PassWithDeadlineGoneNeverBlocks) {
  // Nothing is waiting: a blocking pass would hang here for good.
  m_seam.PumpStep(m_seam.Now());
  m_seam.PassMessages();
  m_seam.PumpStep(m_seam.Now() - Millis(1000));

  m_peer.Write({0x42});
  ASSERT_TRUE(test::PumpUntil(m_seam, [&] { return !m_link.RxBuffer.empty(); }));
  EXPECT_EQ(m_link.RxBuffer, Bytes{0x42});
}

// The exchange as a station's port thread runs it: the pump waits for the
// port alone, with no event loop, so the peer answers from a thread of its
// own.
class PortOnlyTest : public test::PortsFolderTest {
 protected:
  void SetUp() override {
    test::PortsFolderTest::SetUp();
    if (!m_peer.Ok())
      GTEST_SKIP() << "no pseudo-terminal available";
    m_port.SetDevicePath(m_peer.SlavePath());
    m_port.SetOpen(true);
    QObject::connect(&m_port, &ComPort::Trigger, [this](quint16 msg, quint16, quint16 data) {
      ++m_triggers;
      m_link.ApdComPort1Trigger(msg, data);
    });
    QObject::connect(&m_port, &ComPort::LineWentAway, [this](const QString&) { ++m_lost; });
  }
  void TearDown() override {
    if (m_target.joinable())
      m_target.join();
  }

  // Once the whole frame is in, `answer` acts on the peer, on its thread.
  void Answer(std::function<void(test::PtyPeer&)> answer) {
    m_target = std::thread([this, answer] {
      const auto give_up = SteadyClock::now() + std::chrono::seconds(10);
      while (!CheckFrameLength(m_at_peer) && SteadyClock::now() < give_up) {
        const Bytes got = m_peer.ReadAvailable();
        m_at_peer.insert(m_at_peer.end(), got.begin(), got.end());
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      answer(m_peer);
    });
  }

  test::PtyPeer m_peer;
  ComPort m_port;
  QtSeam m_seam{m_port, QtSeam::Waits::PortOnly};
  CommandLink m_link{m_seam};
  Bytes m_at_peer;
  std::thread m_target;
  int m_triggers = 0;
  int m_lost = 0;
};

TEST_F(PortOnlyTest, AnAnswerInOnePieceIsOneNoticeAndAnAnswerInTwoIsWaitedOutWhole) {
  Answer([](test::PtyPeer& peer) { peer.Write({0x03, 0x00, 0xD0, 0xDA}); });
  CommandResult result = m_link.SendCommand(kFrame);
  m_target.join();
  EXPECT_EQ(m_at_peer, kFrame);
  EXPECT_EQ(result.outcome, Outcome::Accepted);
  EXPECT_EQ(m_link.RxBuffer, ToBytes("0300D0DA"));
  EXPECT_EQ(m_triggers, 1) << "the bytes of one read were announced more than once";

  m_at_peer.clear();
  m_triggers = 0;
  Answer([](test::PtyPeer& peer) {
    peer.Write({0x05, 0x00, 0x12});
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    peer.Write({0x34, 0xF0, 0xBC});
  });
  result = m_link.SendCommand(kFrame);
  m_target.join();
  EXPECT_EQ(result.outcome, Outcome::Accepted);
  EXPECT_EQ(m_link.RxBuffer, ToBytes("05001234F0BC"));
  EXPECT_EQ(m_triggers, 2);
  EXPECT_FALSE(m_link.CommandBusy);
}

TEST_F(PortOnlyTest, BytesQtReadInAMessagePassComeBeforeThoseReadPastIt) {
  // Message passes read through Qt's own queue, as the download's passes
  // between commands do.
  const auto pass_until = [this](const std::function<bool()>& done) {
    const TimePoint until = m_seam.Now() + Millis(5000);
    while (!done() && m_seam.Now() < until) m_seam.PassMessages();
    return done();
  };
  QObject::disconnect(&m_port, &ComPort::Trigger, nullptr, nullptr);
  // A listener that takes one byte a notice leaves the rest waiting in
  // Qt's queue.
  Bytes taken;
  QObject::connect(&m_port, &ComPort::Trigger,
                   [&](quint16, quint16, quint16) { taken.push_back(m_port.TakeByte()); });
  m_peer.Write({0x01, 0x02});
  ASSERT_TRUE(pass_until([&] { return !taken.empty(); }));
  m_peer.Write({0x03, 0x04});
  const TimePoint until = m_seam.Now() + Millis(5000);
  while (taken.size() < 4 && m_seam.Now() < until) m_seam.PumpStep(until);
  EXPECT_EQ(taken, (Bytes{0x01, 0x02, 0x03, 0x04}));
}

TEST_F(PortOnlyTest, UnansweredAndLostLinesAreWaitedOutWithoutSpinning) {
  struct Case {
    const char* name;
    bool vanish;
  };
  for (const Case c : {Case{"unanswered", false}, Case{"line lost", true}}) {
    SCOPED_TRACE(c.name);
    m_at_peer.clear();
    Answer([vanish = c.vanish](test::PtyPeer& peer) {
      if (vanish)
        peer.Vanish();
    });
    const auto cpu_before = test::CpuTime();
    const TimePoint start = SteadyClock::now();
    const CommandResult result = m_link.SendCommand(kFrame);
    const auto wall = SteadyClock::now() - start;
    const auto cpu = test::CpuTime() - cpu_before;
    m_target.join();
    EXPECT_EQ(result.value, ResultTimeout);
    EXPECT_GE(wall, kAnswerTimeout);
    EXPECT_LT(cpu, wall / 10) << "CPU " << cpu.count() << " us";
    EXPECT_EQ(m_lost, c.vanish ? 1 : 0);
    EXPECT_EQ(m_port.IsOpen(), !c.vanish);
  }
}

}  // namespace
}  // namespace fw::platform
