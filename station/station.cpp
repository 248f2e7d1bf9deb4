#include "station/station.h"

#include <QThread>
#include <memory>
#include <mutex>

#include "station/exit_codes.h"
#include "station/live_state_events.h"
#include "station/port_runner.h"

namespace fw::station {

std::vector<std::vector<int>> RunStation(const RunSettings& settings, const Bytes& image,
                                         const std::atomic<int>& stop,
                                         const std::vector<PortEvents*>& events) {
  const std::size_t count = settings.ports.size();
  std::vector<std::vector<int>> codes(count);
  // The codes cross from the ports' threads under a lock that a thread
  // checker sees: QThread::wait orders them too, but through Qt's own
  // futex, which ThreadSanitizer cannot follow.
  std::mutex handed;
  std::vector<std::unique_ptr<QThread>> threads;
  std::vector<std::unique_ptr<LiveStateEvents>> live;
  for (std::size_t i = 0; i < count; ++i) {
    PortEvents* port_events = events[i];
    if (settings.live_state) {
      const PortTarget& target = settings.ports[i];
      live.push_back(std::make_unique<LiveStateEvents>(
          *port_events, [&settings, &target](const LiveState& state) {
            settings.live_state(target, state);
          }));
      port_events = live.back().get();
    }
    // Each port on a thread of its own: the procedure waits by pumping its
    // thread's event loop and sleeps by blocking it, as it does in the
    // window, so ports on one thread would hold each other up.
    threads.emplace_back(QThread::create([&, i, port_events] {
      std::vector<int> port_codes = RunPort(settings, settings.ports[i], image, stop, *port_events);
      const std::lock_guard lock(handed);
      codes[i] = std::move(port_codes);
    }));
  }
  for (const auto& thread : threads) thread->start();
  for (const auto& thread : threads) thread->wait();
  const std::lock_guard lock(handed);
  return codes;
}

int StationExitCode(const std::vector<std::vector<int>>& codes, bool* any_port) {
  std::vector<int> all;
  bool any = false;
  for (const std::vector<int>& port_codes : codes) {
    all.insert(all.end(), port_codes.begin(), port_codes.end());
    any = any || !port_codes.empty();
  }
  if (any_port != nullptr)
    *any_port = any;
  return any ? CombinedExitCode(all) : kExitPort;
}

}  // namespace fw::station
