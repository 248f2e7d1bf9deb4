#pragma once

#include "station/port_events.h"
#include "download/wire_seam.h"

namespace fw::station {

// --trace: every frame written and every answer, in hex with the time since
// the run began. The wake-up's "+" bytes come as one line with their count,
// followed by what arrived meanwhile, once the wake-up is over.
class Tracer {
 public:
  Tracer(PortEvents& events, WireSeam& seam);

  void OnExchange(const Bytes& frame, const CommandResult& result, const Bytes& raw_answer);
  // Writes the wake-up summary unless it was written already.
  void OnWakeOver();

 private:
  std::string Stamp(TimePoint at) const;

  PortEvents& m_events;
  WireSeam& m_seam;
  TimePoint m_start;
  TimePoint m_first_wake{};
  bool m_wake_written = false;
};

}  // namespace fw::station
