#include "tests/support/virtual_target.h"

#include "sim/bootloader.h"

// Its own object file: tests that never touch the simulated boot loader
// link without it.

namespace fw::test {

BootLoaderAdapter::BootLoaderAdapter(VirtualTarget& target, sim::BootLoader& loader)
    : m_target(target), m_loader(loader) {
  m_target.AddResponder([this](const Bytes& sent) { OnSend(sent); });
}

void BootLoaderAdapter::OnSend(const Bytes& sent) {
  for (const sim::Reply& reply : m_loader.OnBytes(sent)) {
    if (reply.gap.count() > 0) {
      for (std::size_t i = 0; i < reply.bytes.size(); ++i) {
        m_target.DeliverAfter(reply.delay + static_cast<int>(i) * reply.gap, Bytes{reply.bytes[i]});
      }
    } else if (!reply.bytes.empty()) {
      m_target.DeliverAfter(reply.delay, reply.bytes);
    }
    if (reply.vanish)
      m_target.ActAfter(reply.delay, [this] { m_target.Disconnect(); });
  }
}

}  // namespace fw::test
