#include "station/presence.h"

namespace fw::station {

std::optional<bool> PresenceDebounce::Sample(bool present) {
  m_run = m_run > 0 && present == m_last ? m_run + 1 : 1;
  m_last = present;
  if (m_run >= kSteadySamples)
    m_settled = present;
  return m_settled;
}

}  // namespace fw::station
