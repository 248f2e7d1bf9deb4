// The receive handler and the command exchange against a scripted target in
// virtual time: every 1500 ms wait below is a jump of the virtual clock.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "link/command_link.h"
#include "link/frame.h"
#include "tests/support/virtual_target.h"

namespace fw {
namespace {

using std::chrono::milliseconds;
using test::FromHex;
using test::VirtualTarget;

// What the tool sends in these tests: CmdOpen2.
const Bytes kCommand = FromHex("03057D8D");

// The target is declared before the link because the link is constructed with it, and members are
// built in the order of their declaration and destroyed in reverse. The wiring waits for the
// constructor body, where both exist.
class Exchange : public testing::Test {
 protected:
  Exchange() { target.WireTo(link); }

  // The target answers every command with these chunks, each `after` the send.
  void AnswerWith(std::vector<std::pair<Millis, Bytes>> chunks) {
    // The chunks are captured by copy because the responder runs at a later send, when the
    // parameter of AnswerWith is gone. Their times all count from that send, not from one another.
    target.AddResponder([this, chunks](const Bytes&) {
      for (const auto& [after, bytes] : chunks) target.DeliverAfter(after, bytes);
    });
  }

  VirtualTarget target;
  CommandLink link{target};
};

// One scripted answer and the state the exchange must leave behind, including the virtual time at
// which it returns.
struct AnswerRow {
  const char* name;
  std::vector<std::pair<Millis, const char*>> chunks;
  std::uint8_t value;
  Outcome outcome;
  // RxBuffer afterwards: the answer's hex text after a good answer,
  // otherwise the raw bytes as hex.
  const char* rx;
  // Also tells whether LastStatus must change: true expects the answer's status there, false the
  // value set before the exchange.
  bool rx_is_text;
  Millis ends_at;
};

// GoogleTest finds this by its argument type and prints the row's name in failure messages instead
// of a dump of its bytes.
void PrintTo(const AnswerRow& row, std::ostream* os) {
  *os << row.name;
}

// Exchange already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class AnswerShapes : public Exchange, public testing::WithParamInterface<AnswerRow> {};

TEST_P(AnswerShapes, ResultBufferAndTime) {
  const AnswerRow& row = GetParam();
  std::vector<std::pair<Millis, Bytes>> chunks;
  for (const auto& [after, hex] : row.chunks) chunks.emplace_back(after, FromHex(hex));
  AnswerWith(chunks);
  // No good answer in the table carries the status 0x42, so an exchange that wrongly touches or
  // fails to set LastStatus shows.
  link.LastStatus = 0x42;

  const CommandResult result = link.SendCommand(kCommand);

  EXPECT_EQ(result.value, row.value);
  EXPECT_EQ(result.outcome, row.outcome);
  // The exact time tells an answer judged at its trigger from one found only when the wait runs
  // out, which the result value alone would not show.
  EXPECT_EQ(target.Elapsed(), row.ends_at);
  if (row.rx_is_text) {
    EXPECT_EQ(ToText(link.RxBuffer), row.rx);
    EXPECT_EQ(link.LastStatus, row.value);
  } else {
    EXPECT_EQ(BytesToHex(link.RxBuffer), row.rx);
    EXPECT_EQ(link.LastStatus, 0x42) << "only a good answer sets LastStatus";
  }
  EXPECT_FALSE(link.CommandBusy);
  ASSERT_EQ(target.Sent().size(), 1u);
  EXPECT_EQ(target.Sent()[0].bytes, kCommand) << "the frame goes out unchanged";
  EXPECT_EQ(target.Sent()[0].at, target.Start());
}

constexpr Millis kAtOnce{5};
// Written as a number rather than taken from kAnswerTimeout, so a change of that constant makes
// the timeout rows fail.
constexpr Millis kDeadline{1500};

// The length byte counts the bytes behind it: in 0300D0DA the 03 stands before 00, D0 and DA. A
// frame whose length does not fit keeps the exchange waiting to the deadline, as with 0300D0DA55,
// where four bytes follow the 03. Once the length fits, the CRC is judged at once: in 040300D0DA
// four bytes follow the stray 04, so it ends as a bad CRC at 5 ms. With two leading zeros, one is
// dropped and the other is then taken as the length byte, which matches nothing.
INSTANTIATE_TEST_SUITE_P(
    Exchange, AnswerShapes,
    testing::Values(
        AnswerRow{
            "OneTrigger", {{kAtOnce, "0300D0DA"}}, 0, Outcome::Accepted, "0300D0DA", true, kAtOnce},
        AnswerRow{"TwoTriggers",
                  {{kAtOnce, "0300"}, {milliseconds(9), "D0DA"}},
                  0,
                  Outcome::Accepted,
                  "0300D0DA",
                  true,
                  milliseconds(9)},
        AnswerRow{"LeadingZeroDropped",
                  {{kAtOnce, "000300D0DA"}},
                  0,
                  Outcome::Accepted,
                  "0300D0DA",
                  true,
                  kAtOnce},
        AnswerRow{"LeadingZeroInItsOwnTrigger",
                  {{kAtOnce, "00"}, {milliseconds(7), "0300D0DA"}},
                  0,
                  Outcome::Accepted,
                  "0300D0DA",
                  true,
                  milliseconds(7)},
        // The zero after the length byte is data, not a line wake-up.
        AnswerRow{"ZeroNotAtTheStartKept",
                  {{kAtOnce, "03"}, {milliseconds(7), "00D0DA"}},
                  0,
                  Outcome::Accepted,
                  "0300D0DA",
                  true,
                  milliseconds(7)},
        AnswerRow{"TwoLeadingZerosOnlyOneDropped",
                  {{kAtOnce, "00000300D0DA"}},
                  ResultTimeout,
                  Outcome::Timeout,
                  "000300D0DA",
                  false,
                  kDeadline},
        AnswerRow{"TrailingByte",
                  {{kAtOnce, "0300D0DA55"}},
                  ResultTimeout,
                  Outcome::Timeout,
                  "0300D0DA55",
                  false,
                  kDeadline},
        AnswerRow{"BadCrcAtOnce",
                  {{kAtOnce, "0300D0DB"}},
                  ResultBadCrc,
                  Outcome::BadCrc,
                  "0300D0DB",
                  false,
                  kAtOnce},
        AnswerRow{"StrayByteMatchingTheLength",
                  {{kAtOnce, "040300D0DA"}},
                  ResultBadCrc,
                  Outcome::BadCrc,
                  "040300D0DA",
                  false,
                  kAtOnce},
        AnswerRow{"Status31LooksLikeBadCrc",
                  {{kAtOnce, "0331DAFA"}},
                  0x31,
                  Outcome::Refused,
                  "0331DAFA",
                  true,
                  kAtOnce},
        AnswerRow{"LongerAnswer",
                  {{kAtOnce, "05001234F0BC"}},
                  0,
                  Outcome::Accepted,
                  "05001234F0BC",
                  true,
                  kAtOnce},
        AnswerRow{"NoAnswer", {}, ResultTimeout, Outcome::Timeout, "", false, kDeadline},
        AnswerRow{"PartOfAnAnswer",
                  {{kAtOnce, "0300D0"}},
                  ResultTimeout,
                  Outcome::Timeout,
                  "0300D0",
                  false,
                  kDeadline},
        AnswerRow{"AnswerAfterTheDeadline",
                  {{milliseconds(1501), "0300D0DA"}},
                  ResultTimeout,
                  Outcome::Timeout,
                  "",
                  false,
                  kDeadline}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Exchange, LongerAnswerFieldsReadThroughTheHexText) {
  AnswerWith({{kAtOnce, FromHex("05001234F0BC")}});
  ASSERT_TRUE(link.SendCommand(kCommand).Ok());
  // Mid counts from 1 and works on hex text here, two characters to a byte. Position 5 is
  // therefore the third byte, and the four characters from there are the bytes 12 and 34.
  EXPECT_EQ(ToText(Mid(link.RxBuffer, 5, 4)), "1234");
}

// The deadline is tested before each pumping and the buffer judged after
// it, so a frame completed while the last pump step waits still counts.
struct LastMomentRow {
  Millis arrives;
  Outcome outcome;
};

void PrintTo(const LastMomentRow& row, std::ostream* os) {
  *os << "second half at " << row.arrives.count() << " ms";
}

class LastMoment : public Exchange, public testing::WithParamInterface<LastMomentRow> {};

TEST_P(LastMoment, FrameCompletedInTheLastPumpingIsJudged) {
  // The first half arrives early and must be kept until the second, which alone decides whether
  // the frame is complete in time.
  AnswerWith({{milliseconds(3), FromHex("0300")}, {GetParam().arrives, FromHex("D0DA")}});
  EXPECT_EQ(link.SendCommand(kCommand).outcome, GetParam().outcome);
  // The row at 1499 ms may end one millisecond before the deadline, so this is a lower bound
  // rather than an exact time.
  EXPECT_GE(target.Elapsed(), kDeadline - milliseconds(1));
}

// The rows stand just before, on and just after the deadline. A pump step begun before 1500 ms can
// still bring in bytes due at 1500, but those due at 1501 come too late.
INSTANTIATE_TEST_SUITE_P(Exchange, LastMoment,
                         testing::Values(LastMomentRow{milliseconds(1499), Outcome::Accepted},
                                         LastMomentRow{milliseconds(1500), Outcome::Accepted},
                                         LastMomentRow{milliseconds(1501), Outcome::Timeout}));

TEST_F(Exchange, WriteThatUsesUpTheWaitMeansNoPumping) {
  // The answer is already waiting, but its trigger is never handled.
  target.AddResponder([this](const Bytes&) {
    // The responder runs inside the write, so moving the clock here spends the whole wait before
    // SendCommand can test its deadline for the first time.
    target.Advance(kAnswerTimeout);
    target.DeliverAfter(Millis{0}, FromHex("0300D0DA"));
  });
  const CommandResult result = link.SendCommand(kCommand);
  EXPECT_EQ(result.value, ResultTimeout);
  EXPECT_EQ(target.PumpSteps(), 0);
  EXPECT_TRUE(link.RxBuffer.empty());
  EXPECT_FALSE(link.CommandBusy);
}

TEST_F(Exchange, WriteTimeCountsAgainstTheWait) {
  target.AddResponder([this](const Bytes&) {
    target.Advance(milliseconds(1400));
    // The answer is due at 1400 + 150 = 1550 ms. A wait that began only after the write would
    // accept it, so the timeout at 1500 shows that the clock starts before the write.
    target.DeliverAfter(milliseconds(150), FromHex("0300D0DA"));
  });
  EXPECT_EQ(link.SendCommand(kCommand).value, ResultTimeout);
  EXPECT_EQ(target.Elapsed(), kDeadline);
}

TEST_F(Exchange, ReentryIsTurnedAwayUntouched) {
  // The halves at 2 and 8 ms leave the exchange open at 5 ms, when the second call is made from
  // within the first one's pumping.
  AnswerWith({{milliseconds(2), FromHex("0300")}, {milliseconds(8), FromHex("D0DA")}});
  link.LastStatus = 0x42;
  struct Seen {
    // These starting values differ from what is expected below, so the test also fails if the
    // scripted action never runs.
    CommandResult result{0, Outcome::Accepted};
    bool busy = false;
    Bytes rx;
    std::uint8_t last_status = 0;
    std::size_t sent = 0;
  } seen;
  // Capturing by reference holds because the action runs inside the outer SendCommand, while seen
  // is still in scope. The state is only copied here, since the outer exchange changes it again
  // before it returns.
  target.ActAfter(milliseconds(5), [&] {
    seen.result = link.SendCommand(FromHex("0300D0DA"));
    seen.busy = link.CommandBusy;
    seen.rx = link.RxBuffer;
    seen.last_status = link.LastStatus;
    seen.sent = target.Sent().size();
  });

  const CommandResult outer = link.SendCommand(kCommand);

  EXPECT_EQ(seen.result.value, ResultBusy);
  EXPECT_EQ(seen.result.outcome, Outcome::Busy);
  EXPECT_TRUE(seen.busy) << "the first exchange still owns the flag";
  EXPECT_EQ(BytesToHex(seen.rx), "0300") << "the part of the answer gathered so far";
  EXPECT_EQ(seen.last_status, 0x42);
  EXPECT_EQ(seen.sent, 1u) << "nothing written";
  EXPECT_EQ(outer.value, 0) << "the first exchange goes on and gets its answer";
  EXPECT_FALSE(link.CommandBusy);
}

// A port error at the write or anywhere in the wait passes on unchanged and
// leaves no exchange half-open behind.
struct ErrorRow {
  const char* name;
  bool at_write;
};

void PrintTo(const ErrorRow& row, std::ostream* os) {
  *os << row.name;
}

class PortErrors : public Exchange, public testing::WithParamInterface<ErrorRow> {};

TEST_P(PortErrors, PassOnWithTheBusyFlagCleared) {
  // Bytes left in the buffer beforehand make the check for an empty one meaningful even when the
  // write fails and nothing is received.
  link.RxBuffer = FromHex("0A0102");
  if (GetParam().at_write) {
    target.FailSendOnCall(1);
  } else {
    // Thrown from within the pumping, the error has to pass through the waiting SendCommand on its
    // way out.
    target.ActAfter(milliseconds(3), [] { throw PortError(VirtualTarget::kScriptedError); });
  }
  // A try block instead of EXPECT_THROW, because the message is compared too.
  try {
    link.SendCommand(kCommand);
    ADD_FAILURE() << "no error came out";
  } catch (const PortError& e) {
    EXPECT_STREQ(e.what(), VirtualTarget::kScriptedError);
  }
  EXPECT_FALSE(link.CommandBusy);
  EXPECT_TRUE(link.RxBuffer.empty());
  // A write that failed is not recorded as sent, hence no frame in that row and one in the other.
  EXPECT_EQ(target.Sent().size(), GetParam().at_write ? 0u : 1u);

  // Nothing is stuck: the next exchange works.
  AnswerWith({{kAtOnce, FromHex("0300D0DA")}});
  // Only the first send was set to fail, so this one goes through. A busy flag left set would give
  // ResultBusy here.
  EXPECT_EQ(link.SendCommand(kCommand).value, 0);
}

INSTANTIATE_TEST_SUITE_P(Exchange, PortErrors,
                         testing::Values(ErrorRow{"AtTheWrite", true},
                                         ErrorRow{"DuringTheWait", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Exchange, TakeByteErrorDropsThatTriggersBytesOnly) {
  link.RxBuffer = FromHex("03");
  // These bytes only wait at the port; the handler is called by hand below, with no exchange
  // running.
  target.Receive(FromHex("00D0DA"));
  // The 00 is taken before the second call fails. Had it been added at once, the buffer would read
  // 0300. The error must also stay inside the handler, since nothing here catches it.
  target.FailTakeByteOnCall(2);
  link.ApdComPort1Trigger(kMsgDataAvailable, 3);
  EXPECT_EQ(BytesToHex(link.RxBuffer), "03") << "neither the byte taken nor any other is added";
}

TEST_F(Exchange, TakeByteErrorDuringTheWaitEndsInTimeout) {
  AnswerWith({{kAtOnce, FromHex("0300D0DA")}});
  // The fourth call is the one for DA, so the three bytes already taken are lost with it and the
  // buffer stays empty. Unlike an error thrown by the pumping itself, this one does not end the
  // exchange, which waits on to the deadline.
  target.FailTakeByteOnCall(4);
  EXPECT_EQ(link.SendCommand(kCommand).value, ResultTimeout);
  EXPECT_TRUE(link.RxBuffer.empty());
  EXPECT_EQ(target.Elapsed(), kDeadline);
}

// One call of the handler with four bytes waiting. The data argument is the number of bytes the
// notice announces, and left_waiting is what must remain at the port.
struct TriggerRow {
  const char* name;
  std::uint16_t msg;
  std::uint16_t data;
  const char* rx_before;
  const char* rx_after;
  std::size_t left_waiting;
};

void PrintTo(const TriggerRow& row, std::ostream* os) {
  *os << row.name;
}

class Triggers : public Exchange, public testing::WithParamInterface<TriggerRow> {};

TEST_P(Triggers, OnlyTheDataNoticeTakesBytes) {
  const TriggerRow& row = GetParam();
  link.RxBuffer = FromHex(row.rx_before);
  target.Receive(FromHex("0300D0DA"));
  link.ApdComPort1Trigger(row.msg, row.data);
  EXPECT_EQ(BytesToHex(link.RxBuffer), row.rx_after);
  // Together with the buffer this shows that bytes not taken are still there to be read, not
  // dropped.
  EXPECT_EQ(target.BytesWaiting(), row.left_waiting);
}

INSTANTIATE_TEST_SUITE_P(
    Receive, Triggers,
    testing::Values(
        // Outside any exchange the handler still appends what arrives.
        TriggerRow{"DataNotice", kMsgDataAvailable, 4, "", "0300D0DA", 0},
        TriggerRow{"DataNoticeAppends", kMsgDataAvailable, 4, "AB", "AB0300D0DA", 0},
        TriggerRow{"DataNoticeTakesOnlyData", kMsgDataAvailable, 2, "", "0300", 2},
        TriggerRow{"DataZeroEmptyBuffer", kMsgDataAvailable, 0, "", "", 4},
        TriggerRow{"OtherMsgBelow", 0x7E00, 4, "AB", "AB", 4},
        TriggerRow{"OtherMsgAbove", 0x7E02, 4, "AB", "AB", 4},
        TriggerRow{"MsgZero", 0x0000, 4, "", "", 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Exchange, BytesBehindAGoodAnswerAreAppendedRawToItsText) {
  AnswerWith({{kAtOnce, FromHex("0300D0DA")}, {milliseconds(20), FromHex("55")}});
  ASSERT_EQ(link.SendCommand(kCommand).value, 0);
  // The exchange returned at 5 ms, so the 55 due at 20 ms arrives only in this further pumping,
  // with no command under way.
  target.PumpStep(target.Now() + milliseconds(50));
  // A good answer has been turned into hex text by now, but the handler adds bytes as they come.
  // The buffer then holds eight text characters and one raw byte.
  EXPECT_EQ(ToText(link.RxBuffer), "0300D0DA\x55");
}

TEST_F(Exchange, EachExchangeStartsFromAnEmptyBuffer) {
  link.RxBuffer = FromHex("03");  // left over, e.g. from the wake-up
  // In an empty buffer the 00 counts as a leading zero and is dropped. Behind a leftover 03 it
  // would be kept, giving the valid frame 0300D0DA.
  AnswerWith({{kAtOnce, FromHex("00D0DA")}});
  EXPECT_EQ(link.SendCommand(kCommand).value, ResultTimeout);
  EXPECT_EQ(BytesToHex(link.RxBuffer), "D0DA") << "the leftover 03 must not complete a frame";
}

}  // namespace
}  // namespace fw
