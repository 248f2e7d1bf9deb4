#pragma once

// A target in virtual time behind the link's seam. Nothing here waits for
// real: Sleep moves the clock, and a pump step that would block jumps the
// clock to the next scheduled event or to its deadline, whichever is first.
// A 1500 ms answer time-out therefore costs microseconds of real time.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "link/bytes.h"
#include "link/command_link.h"
#include "link/seam.h"

namespace fw::sim {
class BootLoader;
class Fixture;
}

namespace fw::test {

// Far from TimePoint::min(), which LinkSeam::PassMessages() uses as "no wait".
inline constexpr TimePoint kVirtualEpoch{std::chrono::hours(24)};

// A scripted run that would go on for ever (a wake-up nobody answers, a
// pump with nothing scheduled and no deadline) ends with this instead of
// hanging the test. It is not a PortError, so no handler swallows it.
// "0300D0DA" -> 03 00 D0 DA; how tests write bytes. Throws on odd length
// or a character that is not a hex digit.
Bytes FromHex(std::string_view hex);

class VirtualTimeExceeded : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class VirtualTarget : public LinkSeam {
 public:
  using Action = std::function<void()>;
  using TriggerHandler = std::function<void(std::uint16_t Msg, std::uint16_t Data)>;
  // Called after every Send that went through, with the clock still at the
  // moment of that send; it usually schedules the answer.
  using Responder = std::function<void(const Bytes& sent)>;

  struct SentRecord {
    TimePoint at;
    Bytes bytes;
  };

  // The message that scripted port errors carry, so a test can tell that
  // the very error it caused came out.
  static constexpr const char* kScriptedError = "scripted port error";

  // Routes the data-available notice to the link's receive handler.
  void WireTo(CommandLink& link);
  void SetTrigger(TriggerHandler handler) { m_trigger = std::move(handler); }
  void AddResponder(Responder responder) { m_responders.push_back(std::move(responder)); }

  // Bytes that arrive at `at`: they join the receive queue and the trigger
  // is raised with Msg 0x7E01 and Data = all bytes waiting.
  void DeliverAt(TimePoint at, Bytes bytes);
  void DeliverAfter(Millis delay, Bytes bytes) { DeliverAt(m_now + delay, std::move(bytes)); }
  // Anything else that happens during a pump: a click, a file loaded.
  void ActAt(TimePoint at, Action action);
  void ActAfter(Millis delay, Action action) { ActAt(m_now + delay, std::move(action)); }
  // Bytes in the port's queue that it has not announced (no trigger).
  void Receive(const Bytes& bytes);

  // Time spent inside a call such as Send: the clock moves, nothing runs.
  void Advance(Millis duration) { m_now += duration; }
  // The k-th call from now on (1 = the next one) throws PortError; 0 disarms.
  void FailSendOnCall(int k) { m_fail_send_at = k == 0 ? 0 : m_send_calls + k; }
  void FailTakeByteOnCall(int k) { m_fail_take_at = k == 0 ? 0 : m_take_calls + k; }
  // The line goes away: every later Send throws PortError, and nothing
  // scheduled for delivery arrives any more.
  void Disconnect() { m_connected = false; }
  bool Connected() const { return m_connected; }
  // A run whose clock passes Start() + limit throws VirtualTimeExceeded.
  void SetTimeLimit(Millis limit) { m_limit = limit; }

  const std::vector<SentRecord>& Sent() const { return m_sent; }
  const std::vector<Millis>& Sleeps() const { return m_sleeps; }
  int SendCalls() const { return m_send_calls; }
  int TakeByteCalls() const { return m_take_calls; }
  int PumpSteps() const { return m_pump_steps; }
  std::size_t BytesWaiting() const { return m_rx.size(); }
  std::size_t EventsPending() const { return m_events.size(); }
  TimePoint Start() const { return kVirtualEpoch; }
  Millis Elapsed() const { return std::chrono::duration_cast<Millis>(m_now - kVirtualEpoch); }
  Millis ElapsedAt(TimePoint at) const {
    return std::chrono::duration_cast<Millis>(at - kVirtualEpoch);
  }

  void Send(const Bytes& bytes) override;
  std::uint8_t TakeByte() override;
  void PumpStep(TimePoint wait_until) override;
  TimePoint Now() override { return m_now; }
  void Sleep(Millis duration) override;

 private:
  struct Event {
    TimePoint at;
    std::uint64_t seq;  // keeps events of the same moment in scheduling order
    Action action;
  };

  // Runs every event due by now, those scheduled while running included.
  void RunDueEvents();
  void CheckLimit() const;

  TimePoint m_now = kVirtualEpoch;
  Millis m_limit{std::chrono::minutes(10)};
  std::vector<Event> m_events;
  std::uint64_t m_next_seq = 0;
  std::deque<std::uint8_t> m_rx;
  TriggerHandler m_trigger;
  std::vector<Responder> m_responders;
  std::vector<SentRecord> m_sent;
  std::vector<Millis> m_sleeps;
  int m_send_calls = 0;
  int m_take_calls = 0;
  int m_pump_steps = 0;
  int m_fail_send_at = 0;
  int m_fail_take_at = 0;
  bool m_connected = true;
};

// Puts the simulated boot loader behind a VirtualTarget: every byte sent
// goes to it, and its replies are delivered at their virtual times (byte by
// byte when it asks for gaps; a vanishing reply disconnects the line).
class BootLoaderAdapter {
 public:
  BootLoaderAdapter(VirtualTarget& target, sim::BootLoader& loader);
  BootLoaderAdapter(const BootLoaderAdapter&) = delete;
  BootLoaderAdapter& operator=(const BootLoaderAdapter&) = delete;

 private:
  void OnSend(const Bytes& sent);

  VirtualTarget& m_target;
  sim::BootLoader& m_loader;
};

// The same for a fixture that boards are changed on behind a line that
// stays: every byte sent goes to whichever board is on it at that moment.
class FixtureAdapter {
 public:
  FixtureAdapter(VirtualTarget& target, sim::Fixture& fixture);
  FixtureAdapter(const FixtureAdapter&) = delete;
  FixtureAdapter& operator=(const FixtureAdapter&) = delete;

 private:
  VirtualTarget& m_target;
  sim::Fixture& m_fixture;
};

}  // namespace fw::test
