/*
 * Writes the traffic of a run as Line events, stamped in seconds since the tracer was made. It
 * keeps no times of its own for what was sent but asks the seam, so each call must come before the
 * next send changes LastSend.
 */
#include "station/tracer.h"

#include <array>
#include <cstdio>

#include "link/frame.h"

namespace fw::station {

Tracer::Tracer(PortEvents& events, WireSeam& seam)
    : m_events(events), m_seam(seam), m_start(seam.Now()) {}

std::string Tracer::Stamp(TimePoint at) const {
  // 1.5 s gives "[  1.500000]"; the fixed width keeps the lines aligned.
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "[%10.6f]",
                std::chrono::duration<double>(at - m_start).count());
  return text.data();
}

void Tracer::OnWakeOver() {
  if (m_wake_written)
    return;
  m_wake_written = true;
  const WireCounts& counts = m_seam.Counts();
  // When this runs from the seam's on_wake_over, LastSend still holds the time of the last "+", as
  // the first frame has not been stamped yet.
  m_events.Line(Stamp(m_seam.LastSend()) + " > 2B x " + std::to_string(counts.wake_bytes) +
                " (wake-up bytes \"+\", the last one at this time)");
  const Bytes& received = m_seam.WakeReceived();
  std::string line =
      Stamp(m_seam.Now()) + " < " + (received.empty() ? "(nothing)" : SpacedHex(received));
  // The seam keeps only the first bytes: of 300 received, 256 are shown, then the total.
  if (counts.received_bytes > received.size())
    line += " ... (" + std::to_string(counts.received_bytes) + " bytes in all)";
  m_events.Line(line + " (received during the wake-up)");
}

void Tracer::OnExchange(const Bytes& frame, const CommandResult& result, const Bytes& raw_answer) {
  // The command is the frame's second byte; a shorter frame has none.
  const std::string name =
      frame.size() > 1 ? CommandName(static_cast<Command>(frame[1])) : std::string("?");
  m_events.Line(Stamp(m_seam.LastSend()) + " > " + name + " " + SpacedHex(frame));
  m_events.Line(Stamp(m_seam.Now()) + " < " +
                (raw_answer.empty() ? "(nothing)" : SpacedHex(raw_answer)) + " (" +
                OutcomeText(result.outcome) + ")");
}

}  // namespace fw::station
