/*
 * Runs one PortWorker for each port and boils their exit codes down to one status. RunStation
 * starts the workers, waits for them and returns one list of codes per port. StationExitCode then
 * flattens those lists into a single number.
 */
#include "station/station.h"

#include <memory>
#include <mutex>

#include "station/exit_codes.h"
#include "station/port_worker.h"

namespace fw::station {

std::vector<std::vector<int>> RunStation(const RunSettings& settings, const Bytes& image,
                                         const std::atomic<int>& stop,
                                         const std::vector<PortEvents*>& events) {
  const std::size_t count = settings.ports.size();
  // Sized before a thread starts, so no element moves while a callback fills its own codes[i].
  std::vector<std::vector<int>> codes(count);
  // The codes cross from the ports' threads under a lock that a thread
  // checker sees: QThread::wait orders them too, but through Qt's own
  // futex, which ThreadSanitizer cannot follow.
  std::mutex handed;
  // Declared after the codes and the mutex, so the workers are destroyed before what their
  // callbacks refer to.
  std::vector<std::unique_ptr<PortWorker>> workers;
  for (std::size_t i = 0; i < count; ++i) workers.push_back(std::make_unique<PortWorker>());
  for (std::size_t i = 0; i < count; ++i) {
    workers[i]->Start(settings, settings.ports[i], image, stop, *events[i],
                      [&codes, &handed, i](std::vector<int> port_codes) {
                        const std::lock_guard lock(handed);
                        codes[i] = std::move(port_codes);
                      });
  }
  for (const auto& worker : workers) worker->Wait();
  const std::lock_guard lock(handed);
  return codes;
}

int StationExitCode(const std::vector<std::vector<int>>& codes, bool* any_port) {
  std::vector<int> all;
  bool any = false;
  // A port without runs adds nothing: {{0}, {}} leaves one code to combine, while {{}, {}} yields
  // kExitPort.
  for (const std::vector<int>& port_codes : codes) {
    all.insert(all.end(), port_codes.begin(), port_codes.end());
    any = any || !port_codes.empty();
  }
  if (any_port != nullptr)
    *any_port = any;
  return any ? CombinedExitCode(all) : kExitPort;
}

}  // namespace fw::station
