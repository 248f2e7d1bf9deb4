#include "station/port_worker.h"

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
        std::vector<int> codes = RunPort(settings, target, image, stop, events);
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
