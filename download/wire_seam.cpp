/*
 * Forwards writes, reads and sleeps to the wrapped seam, keeping the run's counts and firing the
 * hooks around each call.
 */
#include "download/wire_seam.h"

#include "download/download.h"

namespace fw {

void WireSeam::Send(const Bytes& bytes) {
  // Frames are at least 4 bytes long, so a lone "+" is always a wake-up byte.
  const bool wake_byte = bytes.size() == 1 && bytes[0] == kWakeByte;
  if (!wake_byte && !m_wake_over) {
    // Set before the hook runs, so a hook that itself sends a frame cannot fire it again.
    m_wake_over = true;
    if (on_wake_over)
      on_wake_over();
  }
  m_last_send = m_inner.Now();
  // If this throws, the counts below stay unchanged, but the send time and the wake-up's end are
  // already recorded.
  m_inner.Send(bytes);
  m_counts.sent_bytes += bytes.size();
  if (wake_byte) {
    ++m_counts.wake_bytes;
    if (on_wake_byte)
      on_wake_byte();
    return;
  }
  // Byte 0 of a frame is its length and byte 1 the opcode, so 0x06 there also counts as a piece.
  ++m_counts.frames;
  if (bytes.size() > 1 && bytes[1] == static_cast<std::uint8_t>(Command::Piece))
    ++m_counts.pieces;
}

std::uint8_t WireSeam::TakeByte() {
  const std::uint8_t byte = m_inner.TakeByte();
  ++m_counts.received_bytes;
  if (!m_wake_over && m_wake_received.size() < kKeptWakeBytes)
    m_wake_received.push_back(byte);
  return byte;
}

void WireSeam::Sleep(Millis duration) {
  // Counted before the sleep, so on_pass already sees this one in the totals.
  ++m_counts.sleeps;
  m_counts.slept += duration;
  m_inner.Sleep(duration);
  if (on_pass)
    on_pass();
}

}  // namespace fw
