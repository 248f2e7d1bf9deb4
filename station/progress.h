#pragma once

#include "download/download.h"
#include "station/port_events.h"
#include "download/wire_seam.h"

namespace fw::station {

// The download's controls for a port of the station. There are no buttons
// to enable; it counts the blocks and hands their progress on as events,
// which a terminal turns into its bar and a window into a tile.
class BoardProgress : public DownloadControls {
 public:
  BoardProgress(PortEvents& events, WireSeam& seam, const Bytes& image);

  void SetDownloadEnabled(bool) override {}
  void SetStopEnabled(bool) override {}
  // Kept as a real bar keeps them: the run reads them back to step the bar.
  void SetBarMax(int max) override { m_bar_max = max; }
  int BarMax() const override { return m_bar_max; }
  void SetBarPosition(int position) override { m_bar_position = position; }
  int BarPosition() const override { return m_bar_position; }
  void SetBarVisible(bool visible) override;
  // Nothing: the run's end says which command failed and how, which the
  // bare word cannot.
  void ShowFailed() override {}
  void OnBlock(int block, bool has_data) override;

  // Hooks for the seam's wake-up notices.
  void OnWakeByte();
  void OnWakeOver();
  // The run returned with `result`, or ended by a port error (nullptr).
  void Finish(const DownloadResult* result);
  // The data block that was under way when the run ended, 0 if none.
  int Unfinished() const { return m_pending; }

  int BlocksWritten() const { return m_written; }
  int BlocksBlank() const { return m_blank; }
  int DataBlocks() const { return m_data_blocks; }

 private:
  void Confirm(int block);
  BlockProgress Progress(int block) const;
  double Seconds(TimePoint since) const;

  PortEvents& m_events;
  WireSeam& m_seam;
  int m_data_blocks = 0;  // blocks of the image that hold data
  int m_bar_max = 100;
  int m_bar_position = 0;
  int m_block = 0;             // the block whose turn came last
  int m_pending = 0;           // a data block sent but not yet known to be confirmed
  int m_written = 0;           // data blocks confirmed
  int m_blank = 0;             // blank blocks passed over
  TimePoint m_start;           // the run's start
  TimePoint m_blocks_start{};  // the first block's turn
  TimePoint m_last_wake_event{};
};

}  // namespace fw::station
