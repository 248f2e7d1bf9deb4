/*
 * Connects the simulated boot loader and fixture to a VirtualTarget: each constructor registers a
 * responder that passes sent bytes to its simulator and schedules the replies through Deliver. The
 * responders hold this and references, so adapter, target and simulator must all outlive any
 * sending.
 */
#include "sim/bootloader.h"
#include "sim/fixture.h"
#include "tests/support/virtual_target.h"

// Its own object file: tests that never touch the simulated boot loader
// link without it.

namespace fw::test {
namespace {

void Deliver(VirtualTarget& target, const std::vector<sim::Reply>& replies) {
  for (const sim::Reply& reply : replies) {
    if (reply.gap.count() > 0) {
      for (std::size_t i = 0; i < reply.bytes.size(); ++i) {
        // Byte i is due at delay + i * gap: delay 5 and gap 2 give 5, 7, 9.
        target.DeliverAfter(reply.delay + static_cast<int>(i) * reply.gap, Bytes{reply.bytes[i]});
      }
    } else if (!reply.bytes.empty()) {
      target.DeliverAfter(reply.delay, reply.bytes);
    }
    if (reply.vanish)
      target.ActAfter(reply.delay, [&target] { target.Disconnect(); });
  }
}

}  // namespace

BootLoaderAdapter::BootLoaderAdapter(VirtualTarget& target, sim::BootLoader& loader)
    : m_target(target), m_loader(loader) {
  m_target.AddResponder([this](const Bytes& sent) { OnSend(sent); });
}

void BootLoaderAdapter::OnSend(const Bytes& sent) {
  Deliver(m_target, m_loader.OnBytes(sent));
}

FixtureAdapter::FixtureAdapter(VirtualTarget& target, sim::Fixture& fixture)
    : m_target(target), m_fixture(fixture) {
  m_target.AddResponder(
      [this](const Bytes& sent) { Deliver(m_target, m_fixture.OnBytes(sent, m_target.Now())); });
}

}  // namespace fw::test
