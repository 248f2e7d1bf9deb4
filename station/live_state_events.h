#pragma once

// A port's events told on to the front end unchanged, and its state as a
// page over the records shows it: waiting, flashing n %, failed, stopped.
// Only changes are given on: a percent that moves, a new state.

#include <functional>
#include <string>

#include "station/port_events.h"

namespace fw::station {

struct LiveState {
  std::string state;  // waiting, flashing, failed, lost, skipped, stopped
  int percent = -1;   // flashing only: 0 to 100
  std::string detail;  // failed: the run's message; lost, skipped: why
  bool operator==(const LiveState&) const = default;
};

class LiveStateEvents : public PortEvents {
 public:
  // `sink` is called on the port's thread and must not block.
  LiveStateEvents(PortEvents& inner, std::function<void(const LiveState&)> sink)
      : m_inner(inner), m_sink(std::move(sink)) {}

  void Message(const std::string& text) override { m_inner.Message(text); }
  void Line(const std::string& text) override { m_inner.Line(text); }
  void StateChanged(PortState state, const std::string& detail) override;
  void DeviceOpened(const std::string& device) override { m_inner.DeviceOpened(device); }
  void WakeByteSent(const WakeProgress& progress) override { m_inner.WakeByteSent(progress); }
  void BoardAnswered(const WakeProgress& progress) override;
  void BlockTurn(const BlockProgress& progress) override;
  void BlockConfirmed(const BlockProgress& progress) override {
    m_inner.BlockConfirmed(progress);
  }
  void BlocksOver() override { m_inner.BlocksOver(); }
  void RunEnded(const RunSummary& summary, const PortTally& tally) override;
  void LoopEnded(const PortTally& tally) override { m_inner.LoopEnded(tally); }
  bool ResultsLost() const override { return m_inner.ResultsLost(); }
  bool ResultsStalled() override { return m_inner.ResultsStalled(); }

 private:
  void Tell(LiveState state);

  PortEvents& m_inner;
  std::function<void(const LiveState&)> m_sink;
  LiveState m_told;
  std::string m_last_failure;
};

}  // namespace fw::station
