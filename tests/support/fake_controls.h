#pragma once

// The download's controls without widgets: the buttons' states, the bar
// with every position it took, and the "Failed" messages with the state of
// the controls at the moment each was shown.

#include <functional>
#include <utility>
#include <vector>

#include "download/download.h"

namespace fw::test {

class FakeControls : public DownloadControls {
 public:
  struct BlockTurn {
    int block;
    bool has_data;
    int bar_position;  // where the bar stood as the block's turn came
  };

  struct Snapshot {
    bool download_enabled;
    bool stop_enabled;
    bool bar_visible;
    int bar_position;
  };

  // Starts as the window leaves things once the port is open: Download
  // enabled, Stop disabled, the bar hidden with a widget's default range.
  FakeControls() = default;

  void SetDownloadEnabled(bool enabled) override { m_download_enabled = enabled; }
  void SetStopEnabled(bool enabled) override { m_stop_enabled = enabled; }
  void SetBarMax(int max) override { m_bar_max = max; }
  int BarMax() const override { return m_bar_max; }
  void SetBarPosition(int position) override {
    m_bar_position = position;
    m_positions.push_back(position);
  }
  int BarPosition() const override { return m_bar_position; }
  void SetBarVisible(bool visible) override {
    m_bar_visible = visible;
    m_visibility.push_back(visible);
  }
  void ShowFailed() override {
    m_failed.push_back(State());
    if (m_on_failed)
      m_on_failed();
  }
  void OnBlock(int block, bool has_data) override {
    m_blocks.push_back({block, has_data, m_bar_position});
  }

  // Runs inside ShowFailed, as code behind a modal box would.
  void SetOnFailed(std::function<void()> action) { m_on_failed = std::move(action); }

  bool DownloadEnabled() const { return m_download_enabled; }
  bool StopEnabled() const { return m_stop_enabled; }
  bool BarVisible() const { return m_bar_visible; }
  Snapshot State() const {
    return {m_download_enabled, m_stop_enabled, m_bar_visible, m_bar_position};
  }
  // Every position set, in order (the run's reset to 0 included).
  const std::vector<int>& Positions() const { return m_positions; }
  const std::vector<bool>& Visibility() const { return m_visibility; }
  int FailedShown() const { return static_cast<int>(m_failed.size()); }
  const std::vector<Snapshot>& FailedStates() const { return m_failed; }
  const std::vector<BlockTurn>& Blocks() const { return m_blocks; }

 private:
  bool m_download_enabled = true;
  bool m_stop_enabled = false;
  int m_bar_max = 100;
  int m_bar_position = 0;
  bool m_bar_visible = false;
  std::vector<int> m_positions;
  std::vector<bool> m_visibility;
  std::vector<Snapshot> m_failed;
  std::vector<BlockTurn> m_blocks;
  std::function<void()> m_on_failed;
};

}  // namespace fw::test
