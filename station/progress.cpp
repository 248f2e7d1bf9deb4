#include "station/progress.h"

#include <algorithm>

namespace fw::station {

namespace {

// WakeByteSent at most this often; "+" goes out every ~10 ms and nobody
// reads a counter that fast (ms).
constexpr Millis kWakeEventInterval{200};

}  // namespace

BoardProgress::BoardProgress(PortEvents& events, WireSeam& seam, const Bytes& image)
    : m_events(events), m_seam(seam), m_start(seam.Now()) {
  // Only for the estimate of the time left; the run decides on its own
  // which blocks it sends.
  for (int n = kFirstBlock; n <= kLastBlock; ++n)
    if (BlockHasData(image, n))
      ++m_data_blocks;
}

double BoardProgress::Seconds(TimePoint since) const {
  return std::chrono::duration<double>(m_seam.Now() - since).count();
}

BlockProgress BoardProgress::Progress(int block) const {
  BlockProgress progress;
  progress.block = block;
  progress.written = m_written;
  progress.blank = m_blank;
  progress.data_blocks = m_data_blocks;
  progress.data_bytes_sent = static_cast<double>(m_seam.Counts().pieces) * kPieceSize;
  progress.seconds_in_blocks = Seconds(m_blocks_start);
  return progress;
}

void BoardProgress::SetBarVisible(bool visible) {
  if (!visible)
    m_events.BlocksOver();
}

void BoardProgress::OnBlock(int block, bool has_data) {
  if (m_block == 0)
    m_blocks_start = m_seam.Now();
  // Reaching the next block's turn means the previous block's CRC matched.
  if (m_pending != 0)
    Confirm(m_pending);
  m_pending = has_data ? block : 0;
  if (!has_data)
    ++m_blank;
  m_block = block;
  m_events.BlockTurn(Progress(block));
}

void BoardProgress::Confirm(int block) {
  ++m_written;
  m_events.BlockConfirmed(Progress(block));
}

void BoardProgress::OnWakeByte() {
  const TimePoint now = m_seam.Now();
  const int sent = m_seam.Counts().wake_bytes;
  if (sent > 1 && now - m_last_wake_event < kWakeEventInterval)
    return;
  m_last_wake_event = now;
  m_events.WakeByteSent({sent, Seconds(m_start)});
}

void BoardProgress::OnWakeOver() {
  m_events.BoardAnswered({m_seam.Counts().wake_bytes, Seconds(m_start)});
}

void BoardProgress::Finish(const DownloadResult* result) {
  // The last data block is confirmed when the run went through, or when a
  // stop was seen at the start of a later block: its check came first.
  const bool confirmed =
      result != nullptr && (result->exit == DownloadExit::Done ||
                            (result->exit == DownloadExit::Stopped && result->block > m_pending));
  if (m_pending != 0 && confirmed) {
    Confirm(m_pending);
    m_pending = 0;
  }
  m_events.BlocksOver();
}

}  // namespace fw::station
