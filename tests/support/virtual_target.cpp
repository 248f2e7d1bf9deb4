#include "tests/support/virtual_target.h"

#include <algorithm>
#include <limits>

namespace fw::test {

Bytes FromHex(std::string_view hex) {
  if (hex.size() % 2 != 0)
    throw std::invalid_argument("odd number of hex digits");
  auto digit = [](char c) -> std::uint8_t {
    if (c >= '0' && c <= '9')
      return static_cast<std::uint8_t>(c - '0');
    if (c >= 'A' && c <= 'F')
      return static_cast<std::uint8_t>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f')
      return static_cast<std::uint8_t>(c - 'a' + 10);
    throw std::invalid_argument(std::string("not a hex digit: ") + c);
  };
  Bytes out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    // High digit first: "3A" gives 3 << 4 | 10, which is 0x3A.
    out.push_back(static_cast<std::uint8_t>(digit(hex[i]) << 4 | digit(hex[i + 1])));
  }
  return out;
}

void VirtualTarget::WireTo(CommandLink& link) {
  // The handler keeps a reference, so the link must outlive its use here.
  SetTrigger(
      [&link](std::uint16_t Msg, std::uint16_t Data) { link.ApdComPort1Trigger(Msg, Data); });
}

void VirtualTarget::DeliverAt(TimePoint at, Bytes bytes) {
  ActAt(at, [this, bytes = std::move(bytes)] {
    if (!m_connected)
      return;
    m_rx.insert(m_rx.end(), bytes.begin(), bytes.end());
    if (!m_trigger)
      return;
    // One notice carries at most 65,535 bytes; as the real port does, what
    // waits beyond that is announced again once a notice was acted on.
    constexpr std::size_t kMostAnnounced = std::numeric_limits<std::uint16_t>::max();
    bool capped = false;
    std::size_t before = 0;
    do {
      before = m_rx.size();
      capped = m_rx.size() > kMostAnnounced;
      m_trigger(kMsgDataAvailable,
                static_cast<std::uint16_t>(std::min<std::size_t>(m_rx.size(), kMostAnnounced)));
    } while (capped && m_connected && m_rx.size() < before);
  });
}

void VirtualTarget::ActAt(TimePoint at, Action action) {
  m_events.push_back({at, m_next_seq++, std::move(action)});
}

void VirtualTarget::Receive(const Bytes& bytes) {
  m_rx.insert(m_rx.end(), bytes.begin(), bytes.end());
}

void VirtualTarget::Send(const Bytes& bytes) {
  ++m_send_calls;
  // m_fail_send_at is an absolute call number: after 3 calls, FailSendOnCall(2) stores 5. A failed
  // send is counted but neither recorded nor answered.
  if (m_send_calls == m_fail_send_at)
    throw PortError(kScriptedError);
  if (!m_connected)
    throw PortError("the line is gone");
  m_sent.push_back({m_now, bytes});
  // By index: a responder may add another one.
  for (std::size_t i = 0; i < m_responders.size(); ++i) m_responders[i](bytes);
}

std::uint8_t VirtualTarget::TakeByte() {
  ++m_take_calls;
  if (m_take_calls == m_fail_take_at)
    throw PortError(kScriptedError);
  if (m_rx.empty())
    throw PortError("no received byte waiting");
  const std::uint8_t b = m_rx.front();
  m_rx.pop_front();
  return b;
}

void VirtualTarget::PumpStep(TimePoint wait_until) {
  ++m_pump_steps;
  const auto earliest = std::min_element(
      m_events.begin(), m_events.end(), [](const Event& a, const Event& b) { return a.at < b.at; });
  const bool due = earliest != m_events.end() && earliest->at <= m_now;
  // With the clock at 100 ms, an event at 250 and a deadline of 1600, the clock jumps to 250 and
  // the event runs. An event already due runs without moving the clock.
  if (!due && wait_until > m_now) {
    TimePoint next = wait_until;
    if (earliest != m_events.end())
      next = std::min(next, earliest->at);
    if (next == TimePoint::max())
      throw VirtualTimeExceeded("a pump step would block for ever");
    m_now = next;
    CheckLimit();
  }
  RunDueEvents();
}

void VirtualTarget::Sleep(Millis duration) {
  m_sleeps.push_back(duration);
  m_now += duration;
  CheckLimit();
}

void VirtualTarget::RunDueEvents() {
  for (;;) {
    auto next = m_events.end();
    // Searched afresh each round, because an action may add or remove events.
    for (auto it = m_events.begin(); it != m_events.end(); ++it) {
      if (it->at > m_now)
        continue;
      if (next == m_events.end() || it->at < next->at ||
          (it->at == next->at && it->seq < next->seq)) {
        next = it;
      }
    }
    if (next == m_events.end())
      return;
    // Out of the list before it runs: the action may pump (and so run
    // events) itself.
    Action action = std::move(next->action);
    m_events.erase(next);
    action();
  }
}

void VirtualTarget::CheckLimit() const {
  // Landing exactly on the limit still passes. Advance skips this check, so its overrun shows only
  // when a Sleep or pump step next moves the clock.
  if (m_now - kVirtualEpoch > m_limit) {
    throw VirtualTimeExceeded("virtual clock passed its limit of " +
                              std::to_string(m_limit.count()) + " ms");
  }
}

}  // namespace fw::test
