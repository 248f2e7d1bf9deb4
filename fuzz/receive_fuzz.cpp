// The receive path under arbitrary line traffic: the trigger handler fed
// chunks of any size and content at any moment, the frame checks, and
// SendCommand waiting on a scripted port in virtual time. The port keeps
// its own model of what RxBuffer must hold and when the exchange must end,
// so the fuzzer finds wrong answers, not only crashes.
//
// Input, read front to back (whatever is missing counts as zero):
//   byte 0   bits 0-4: time the write takes, in units of 64 ms (0..1984 ms)
//            bit 5: the write throws PortError
//            bit 6: a second exchange follows the first
//   byte 1   the command's opcode
//   then events, each: delay hi, delay lo (ms after the previous event,
//   modulo 2048), control, length (modulo 64), that many bytes.
//   control  bit 0: a trigger with another Msg (not data-available)
//            bit 1: a second SendCommand from inside the trigger
//            bits 2-4: Data = bytes waiting + value - 3 (at least 0)
//            bit 5: the port's last take-one-byte of this trigger fails

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <limits>
#include <string>
#include <vector>

#include "fuzz/reference.h"
#include "link/command_link.h"
#include "link/frame.h"

namespace {

using fw::Bytes;
using fw::Millis;
using fw::TimePoint;

// Far from TimePoint::min(), which a message pass uses as "do not wait".
constexpr TimePoint kEpoch{std::chrono::hours(24)};
// A pump loop that never ends would hang the fuzzer instead of failing.
constexpr int kMaxPumpSteps = 100000;

struct Event {
  Millis delay;  // after the previous event
  Bytes bytes;
  bool other_msg = false;
  bool reenter = false;
  int data_adjust = 0;
  bool take_error = false;
};

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
  bool AtEnd() const { return m_pos >= m_size; }
  std::uint8_t Byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
  Bytes Take(std::size_t n) {
    n = std::min(n, m_size - m_pos);
    Bytes out(m_data + m_pos, m_data + m_pos + n);
    m_pos += n;
    return out;
  }

 private:
  const std::uint8_t* m_data;
  std::size_t m_size;
  std::size_t m_pos = 0;
};

Bytes RefHex(const Bytes& s) {
  Bytes out;
  char two[3];
  for (std::uint8_t b : s) {
    std::snprintf(two, sizeof two, "%02X", b);
    out.push_back(static_cast<std::uint8_t>(two[0]));
    out.push_back(static_cast<std::uint8_t>(two[1]));
  }
  return out;
}

void CheckFrameFunctions(const Bytes& s) {
  FW_REQUIRE(fw::CheckFrameLength(s) == fw::fuzz::RefWholeFrame(s));
  FW_REQUIRE(fw::CheckFrameCrc(s) == fw::fuzz::RefCrcOk(s));
}

class ScriptedPort : public fw::LinkSeam {
 public:
  ScriptedPort(std::vector<Event> script, Millis send_cost, bool send_throws)
      : m_script(std::move(script)), m_send_cost(send_cost), m_send_throws(send_throws) {}

  void Attach(fw::CommandLink& link) { m_link = &link; }

  // The model's view, reset for each exchange.
  void BeginExchange() {
    m_model.clear();
    m_model_whole = false;
    m_pumps_this_exchange = 0;
  }

  void Send(const Bytes& bytes) override {
    ++m_sends;
    if (m_send_throws)
      throw fw::PortError("scripted write failure");
    m_now += m_send_cost;
    if (!m_scheduled) {
      // The script's times count from the first write's return.
      TimePoint at = m_now;
      for (Event& e : m_script) {
        at += e.delay;
        m_pending.push_back({at, &e});
      }
      m_scheduled = true;
    }
    (void)bytes;
  }

  std::uint8_t TakeByte() override {
    if (m_fail_next_take_at != 0 && m_takes_this_trigger + 1 == m_fail_next_take_at) {
      m_take_failed = true;
      throw fw::PortError("scripted read failure");
    }
    if (m_queue.empty()) {
      m_take_failed = true;
      throw fw::PortError("no byte waiting");
    }
    const std::uint8_t b = m_queue.front();
    m_queue.pop_front();
    ++m_takes_this_trigger;
    m_taken.push_back(b);
    return b;
  }

  void PumpStep(TimePoint wait_until) override {
    // Once RxBuffer is exactly one frame the exchange has its answer and
    // must not wait any longer.
    FW_REQUIRE(!m_model_whole);
    FW_REQUIRE(++m_pumps_this_exchange < kMaxPumpSteps);
    ++m_pumps_total;
    const bool due = !m_pending.empty() && m_pending.front().at <= m_now;
    if (!due) {
      if (!m_pending.empty() && m_pending.front().at <= wait_until) {
        m_now = m_pending.front().at;
      } else if (wait_until > m_now) {
        m_now = wait_until;
      }
    }
    while (!m_pending.empty() && m_pending.front().at <= m_now) {
      const Event& e = *m_pending.front().event;
      m_pending.pop_front();
      Dispatch(e);
    }
    m_model_whole = fw::fuzz::RefWholeFrame(m_model);
    CheckFrameFunctions(m_model);
  }

  TimePoint Now() override { return m_now; }
  void Sleep(Millis duration) override { m_now += duration; }

  const Bytes& Model() const { return m_model; }
  bool ModelWhole() const { return m_model_whole; }
  int Sends() const { return m_sends; }
  int PumpsThisExchange() const { return m_pumps_this_exchange; }

 private:
  struct Pending {
    TimePoint at;
    const Event* event;
  };

  void Dispatch(const Event& e) {
    m_queue.insert(m_queue.end(), e.bytes.begin(), e.bytes.end());
    CheckFrameFunctions(e.bytes);

    if (e.reenter) {
      // A handler that starts a second exchange inside the first one's wait.
      const int sends = m_sends;
      const Bytes before = m_link->RxBuffer;
      const fw::CommandResult r = m_link->SendCommand(fw::MakeFrame({0x05}));
      FW_REQUIRE(r.value == fw::ResultBusy && r.outcome == fw::Outcome::Busy);
      FW_REQUIRE(m_sends == sends);
      FW_REQUIRE(m_link->CommandBusy);
      FW_REQUIRE(m_link->RxBuffer == before);
    }

    const long wanted = static_cast<long>(m_queue.size()) + e.data_adjust;
    const auto data = static_cast<std::uint16_t>(
        std::clamp<long>(wanted, 0, std::numeric_limits<std::uint16_t>::max()));
    m_taken.clear();
    m_takes_this_trigger = 0;
    m_take_failed = false;
    m_fail_next_take_at = e.take_error && data > 0 ? data : 0;
    const std::uint16_t msg = e.other_msg ? fw::kMsgDataAvailable + 1 : fw::kMsgDataAvailable;

    m_link->ApdComPort1Trigger(msg, data);

    if (e.other_msg) {
      FW_REQUIRE(m_taken.empty() && !m_take_failed);
    } else if (!m_take_failed) {
      FW_REQUIRE(m_taken.size() == data);
      m_model.insert(m_model.end(), m_taken.begin(), m_taken.end());
      if (!m_model.empty() && m_model.front() == 0x00)
        m_model.erase(m_model.begin());
    }
    // A failed take loses that trigger's bytes and leaves the buffer as it was.
    FW_REQUIRE(m_link->RxBuffer == m_model);
  }

  std::vector<Event> m_script;
  std::deque<Pending> m_pending;
  bool m_scheduled = false;
  Millis m_send_cost;
  bool m_send_throws;
  fw::CommandLink* m_link = nullptr;

  TimePoint m_now = kEpoch;
  std::deque<std::uint8_t> m_queue;
  Bytes m_taken;
  int m_takes_this_trigger = 0;
  int m_fail_next_take_at = 0;
  bool m_take_failed = false;
  int m_sends = 0;
  int m_pumps_this_exchange = 0;
  int m_pumps_total = 0;

  Bytes m_model;
  bool m_model_whole = false;
};

void CheckMakeFrame(const Bytes& payload) {
  if (payload.empty())
    return;
  if (payload.size() > fw::kMaxPayload) {
    bool threw = false;
    try {
      fw::MakeFrame(payload);
    } catch (const fw::FrameTooLong&) {
      threw = true;
    }
    FW_REQUIRE(threw);
    return;
  }
  const Bytes frame = fw::MakeFrame(payload);
  FW_REQUIRE(fw::fuzz::RefWholeFrame(frame) && fw::fuzz::RefCrcOk(frame));
  FW_REQUIRE(std::equal(payload.begin(), payload.end(), frame.begin() + 1));
}

void OneExchange(fw::CommandLink& link, ScriptedPort& port, std::uint8_t opcode) {
  Bytes raw_seen;
  bool observed = false;
  link.SetExchangeObserver([&](const Bytes&, const fw::CommandResult&, const Bytes& raw) {
    raw_seen = raw;
    observed = true;
  });

  port.BeginExchange();
  const TimePoint start = port.Now();
  fw::CommandResult r{};
  try {
    r = link.SendCommand(fw::MakeFrame({opcode}));
  } catch (const fw::PortError&) {
    FW_REQUIRE(!link.CommandBusy);
    FW_REQUIRE(link.RxBuffer.empty());
    FW_REQUIRE(port.PumpsThisExchange() == 0);
    return;
  }
  FW_REQUIRE(!link.CommandBusy);
  FW_REQUIRE(observed);
  const Bytes& model = port.Model();

  if (port.ModelWhole()) {
    FW_REQUIRE(raw_seen == model);
    if (fw::fuzz::RefCrcOk(model)) {
      FW_REQUIRE(r.value == model[1] && link.LastStatus == model[1]);
      FW_REQUIRE(r.outcome == (model[1] == 0 ? fw::Outcome::Accepted : fw::Outcome::Refused));
      FW_REQUIRE(link.RxBuffer == RefHex(model));
    } else {
      FW_REQUIRE(r.value == fw::ResultBadCrc && r.outcome == fw::Outcome::BadCrc);
      FW_REQUIRE(link.RxBuffer == model);
    }
  } else {
    // Without a whole frame only the deadline ends the wait, never earlier.
    FW_REQUIRE(r.value == fw::ResultTimeout && r.outcome == fw::Outcome::Timeout);
    FW_REQUIRE(port.Now() - start >= fw::kAnswerTimeout);
    FW_REQUIRE(link.RxBuffer == model);
  }
  // The property everything else protects: success only for a whole,
  // CRC-correct answer whose status is 0.
  if (r.Ok()) {
    FW_REQUIRE(port.ModelWhole() && fw::fuzz::RefCrcOk(model) && model[1] == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in(data, size);
  const std::uint8_t head = in.Byte();
  const std::uint8_t opcode = in.Byte();
  const Millis send_cost{(head & 0x1F) * 64};
  const bool send_throws = (head & 0x20) != 0;
  const bool second = (head & 0x40) != 0;

  std::vector<Event> script;
  while (!in.AtEnd()) {
    Event e;
    const int hi = in.Byte();
    const int lo = in.Byte();
    e.delay = Millis{((hi << 8) | lo) % 2048};
    const std::uint8_t ctl = in.Byte();
    e.other_msg = (ctl & 0x01) != 0;
    e.reenter = (ctl & 0x02) != 0;
    e.data_adjust = ((ctl >> 2) & 0x07) - 3;
    e.take_error = (ctl & 0x20) != 0;
    e.bytes = in.Take(in.Byte() % 64);
    CheckMakeFrame(e.bytes);
    script.push_back(std::move(e));
  }
  CheckMakeFrame(Bytes(data, data + std::min<std::size_t>(size, fw::kMaxPayload + 8)));

  ScriptedPort port(std::move(script), send_cost, send_throws);
  fw::CommandLink link(port);
  port.Attach(link);
  OneExchange(link, port, opcode);
  if (second)
    OneExchange(link, port, opcode);
  return 0;
}
