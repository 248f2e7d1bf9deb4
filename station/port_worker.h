#pragma once

#include <QThread>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "link/bytes.h"
#include "station/port_events.h"
#include "station/run_settings.h"

namespace fw::station {

// One port's runs on a thread of its own, with its own event loop, port and
// link (RunPort): what every front end starts, one per port. The procedure
// waits by pumping its thread's event loop and sleeps by blocking it, so
// ports on one thread would hold each other up.
class PortWorker {
 public:
  // Called on the port's thread once RunPort has returned, after its last
  // event, with each run's exit code.
  using Ended = std::function<void(std::vector<int> codes)>;

  PortWorker() = default;
  // Waits for the thread: a worker never outlives what its port reads.
  ~PortWorker();
  PortWorker(const PortWorker&) = delete;
  PortWorker& operator=(const PortWorker&) = delete;

  // Starts RunPort(settings, target, image, stop, events); everything it
  // is given must outlive the run. A worker whose port has ended may be
  // started again.
  void Start(const RunSettings& settings, const PortTarget& target, const Bytes& image,
             const std::atomic<int>& stop, PortEvents& events, Ended ended);
  // Until the port's thread has ended; at once when none was started.
  void Wait();

 private:
  std::unique_ptr<QThread> m_thread;
};

}  // namespace fw::station
