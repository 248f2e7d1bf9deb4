#include "station/removal_watch.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>

#include "download/download.h"
#include "link/frame.h"

namespace fw::station {
namespace {

// The announcement: a frame whose length byte is 0x0A (11 bytes).
constexpr std::size_t kAnnouncementSize = 11;
constexpr std::uint8_t kAnnouncementLength = 0x0A;

// One "+" of slack either way: an answer read just after the next "+" went
// out still belongs to the one before, and the one after it then seems early.
bool SameDistance(int a, int b) {
  return std::abs(a - b) <= 1;
}

}  // namespace

RemovalWatch::Verdict RemovalWatch::PlusSent() {
  ++m_since;
  // A candidate that did not repeat itself within its own distance is no
  // rhythm: a boot loader reset since the run, waiting to be opened.
  if (m_candidate != 0 && m_since > m_candidate + 1) {
    m_candidate = 0;
    return Verdict::NewBoard;
  }
  if (m_rhythm != 0 && m_candidate == 0 && m_since > 2 * m_rhythm + 1 && m_since >= kGoneProbes)
    return Verdict::Gone;
  return Verdict::Present;
}

RemovalWatch::Verdict RemovalWatch::Announced() {
  const int silence = std::max(m_since, 1);
  m_since = 0;
  if (m_rhythm != 0 && SameDistance(silence, m_rhythm)) {
    m_candidate = 0;
    return Verdict::Present;
  }
  if (m_rhythm != 0 && silence >= kGapProbes)
    return Verdict::NewBoard;
  if (m_candidate != 0) {
    if (!SameDistance(silence, m_candidate))
      return Verdict::NewBoard;
    m_rhythm = m_candidate;
    m_candidate = 0;
    return Verdict::Present;
  }
  if (m_rhythm == 0 && silence > kLongestRhythm + 1)
    return Verdict::NewBoard;
  m_candidate = silence;
  return Verdict::Present;
}

RemovalWatch::Verdict RemovalWatch::Received(const Bytes& bytes) {
  m_pending.insert(m_pending.end(), bytes.begin(), bytes.end());
  for (std::size_t i = 0; i + kAnnouncementSize <= m_pending.size();) {
    const Bytes frame(m_pending.begin() + static_cast<std::ptrdiff_t>(i),
                      m_pending.begin() + static_cast<std::ptrdiff_t>(i + kAnnouncementSize));
    if (frame[0] != kAnnouncementLength || !CheckFrameCrc(frame)) {
      ++i;
      continue;
    }
    m_pending.erase(m_pending.begin(),
                    m_pending.begin() + static_cast<std::ptrdiff_t>(i + kAnnouncementSize));
    i = 0;
    // The board that showed itself is taken at its latest announcement:
    // what follows it is not read.
    if (Announced() == Verdict::NewBoard) {
      m_pending.clear();
      return Verdict::NewBoard;
    }
  }
  // What can no longer begin an announcement is dropped.
  if (m_pending.size() >= kAnnouncementSize)
    m_pending.erase(m_pending.begin(),
                    m_pending.end() - static_cast<std::ptrdiff_t>(kAnnouncementSize - 1));
  return Verdict::Present;
}

BoardChange WatchForChange(LinkSeam& seam, WatchLine& line) {
  RemovalWatch watch;
  while (!line.ending()) {
    try {
      seam.Send(Bytes{kWakeByte});
    } catch (const PortError&) {
      return BoardChange::LineLost;
    }
    const RemovalWatch::Verdict sent = watch.PlusSent();
    if (sent == RemovalWatch::Verdict::NewBoard)
      return BoardChange::NewBoard;
    // At least one pump step, so that a host paused right after the "+"
    // reads its answer before the next "+" goes out.
    const TimePoint until = seam.Now() + kGoneProbeInterval;
    do {
      seam.PumpStep(until);
      if (!line.inbox.empty()) {
        Bytes got;
        got.swap(line.inbox);
        if (watch.Received(got) == RemovalWatch::Verdict::NewBoard)
          return BoardChange::NewBoard;
      }
    } while (seam.Now() < until && !line.ending() && line.line_open());
    if (!line.line_open())
      return BoardChange::LineLost;
    // Unless the board spoke up after all while its answer was read.
    if (sent == RemovalWatch::Verdict::Gone && watch.Silence() > 0)
      return BoardChange::Gone;
  }
  return BoardChange::Stopped;
}

}  // namespace fw::station
