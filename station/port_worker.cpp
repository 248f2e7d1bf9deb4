#include "station/port_worker.h"

#include <optional>

#include "station/live_state_events.h"
#include "station/port_runner.h"

namespace fw::station {

PortWorker::~PortWorker() {
  Wait();
}

void PortWorker::Start(const RunSettings& settings, const PortTarget& target, const Bytes& image,
                       const std::atomic<int>& stop, PortEvents& events, Ended ended) {
  Wait();
  m_thread.reset(QThread::create(
      [&settings, &target, &image, &stop, &events, ended = std::move(ended)] {
        // A page over the records hears each state as it changes.
        std::optional<LiveStateEvents> live;
        if (settings.live_state)
          live.emplace(events, [&settings, &target](const LiveState& state) {
            settings.live_state(target, state);
          });
        std::vector<int> codes =
            RunPort(settings, target, image, stop, live ? static_cast<PortEvents&>(*live) : events);
        if (ended)
          ended(std::move(codes));
      }));
  m_thread->start();
}

void PortWorker::Wait() {
  if (m_thread)
    m_thread->wait();
}

}  // namespace fw::station
