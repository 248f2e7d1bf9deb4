#include "station/removal_watch.h"

#include <cstddef>

#include "link/frame.h"

namespace fw::station {
namespace {

// The announcement: a frame whose length byte is 0x0A (11 bytes).
constexpr std::size_t kAnnouncementSize = 11;
constexpr std::uint8_t kAnnouncementLength = 0x0A;

}  // namespace

RemovalWatch::Verdict RemovalWatch::PlusSent() {
  ++m_since;
  return m_since >= kGoneUnanswered ? Verdict::Gone : Verdict::Present;
}

RemovalWatch::Verdict RemovalWatch::Received(const Bytes& bytes) {
  m_pending.insert(m_pending.end(), bytes.begin(), bytes.end());
  Verdict verdict = Verdict::Present;
  for (std::size_t i = 0; i + kAnnouncementSize <= m_pending.size();) {
    const Bytes frame(m_pending.begin() + static_cast<std::ptrdiff_t>(i),
                      m_pending.begin() + static_cast<std::ptrdiff_t>(i + kAnnouncementSize));
    if (frame[0] != kAnnouncementLength || !CheckFrameCrc(frame)) {
      ++i;
      continue;
    }
    // One "+" of slack: an answer that came in just after the next "+"
    // went out still belongs to the one before.
    if (m_since != kReannounceAfterCommands && m_since != kReannounceAfterCommands + 1)
      verdict = Verdict::NewBoard;
    m_since = 0;
    m_pending.erase(m_pending.begin(),
                    m_pending.begin() + static_cast<std::ptrdiff_t>(i + kAnnouncementSize));
    i = 0;
  }
  // What can no longer begin an announcement is dropped.
  if (m_pending.size() >= kAnnouncementSize)
    m_pending.erase(m_pending.begin(),
                    m_pending.end() - static_cast<std::ptrdiff_t>(kAnnouncementSize - 1));
  return verdict;
}

}  // namespace fw::station
