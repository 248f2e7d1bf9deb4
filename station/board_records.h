#pragma once

// The records around each board's run (--record and --serial, a job's
// "record" and "serial"): checks and the first lease before
// any port opens, and on each port a hook before a board's run (its row and
// its number, durable, and its own copy of the image with the number in
// it) and one after (the row finished, durable before the next board).

#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "image/flash_image.h"
#include "link/bytes.h"
#include "station/board_hooks.h"
#include "station/line_settings.h"
#include "station/live_state_events.h"
#include "station/process_end.h"

namespace fw::records {
class Store;
struct StoreConfig;
}  // namespace fw::records

namespace fw::station {

// What every port's records share, made once before any port opens.
struct RecordPlan;

// Checks --serial's field against the image (blocks 1 to 108, the image's
// own data), reads --serial-list, opens the records database (made or
// migrated), marks the runs a killed station left as interrupted and leases
// the first numbers. Gives the plan, or the exit status and the message:
// kExitUsage for a field that does not fit the image, kExitImage for a
// list that cannot be read or holds a value that does not fit, kExitPort
// for a database that cannot be had (unreachable, a newer schema), and
// kExitSerial when no number is left.
struct RecordsReady {
  std::shared_ptr<const RecordPlan> plan;
  int exit_code = 0;
  QString error;
};
// Without `open_database` (a dry run) only the checks of the field and the
// list are made, and the plan is never run.
RecordsReady PrepareRecords(const LineSettings& options, const image::FlashImage& image,
                            bool open_database = true);

// What a dry run says of the plan: where the records go, and where each
// board's number would be written and from where it would come.
QStringList DescribeRecordPlan(const RecordPlan& plan);

// One port's records, made and used on the port's own thread: before a
// board's run its row and its number, durable, and its own copy of the
// image with the number in it; after the run the row finished, durable,
// before the port takes its next board.
class PortRecords : public BoardHooks {
 public:
  PortRecords(std::shared_ptr<const RecordPlan> plan, const PortTarget& target);
  ~PortRecords() override;

  // Waits through an outage that leaves the station without numbers,
  // saying so once, until `stopping()`.
  bool BeforeRun(const std::string& run_id, const std::string& device,
                 const std::function<bool()>& stopping, PortEvents& events,
                 const Bytes** image, int* exit_code, std::string* why) override;
  bool AfterRun(RunSummary& summary, bool ran, PortEvents& events,
                std::string* why) override;
  // "3 records wait in the outbox"
  std::string TallyNote() override;
  std::string SerialValue() const override;

 private:
  // Runs `write` until it succeeds, waiting while another process holds
  // the local file (said once), a little longer only after a stop. False
  // with why when it cannot be written.
  bool KeepTrying(const std::function<bool(QString*, bool*)>& write, station::PortEvents& events,
                  std::string* why);

  std::shared_ptr<const RecordPlan> m_plan;
  const PortTarget& m_target;
  // The port's events once its first run began, for what the records'
  // courier says from its own thread.
  std::shared_ptr<std::atomic<station::PortEvents*>> m_events =
      std::make_shared<std::atomic<station::PortEvents*>>(nullptr);
  std::function<bool()> m_stopping;
  std::unique_ptr<records::Store> m_store;
  QString m_open_error;
  // The board in its run: its own image, its number and its image's hash.
  Bytes m_image;
  std::optional<BoardSerial> m_serial;
  QString m_flash_sha256;
  int m_told_waiting = 0;  // the outbox's count last said, so each change is said once
};

// What the station makes on each port's thread: its PortRecords.
std::function<std::unique_ptr<BoardHooks>(const PortTarget&)> BoardHooksFor(
    std::shared_ptr<const RecordPlan> plan);

// What the station tells of each port's state: written into the records'
// port_states, at most once a second a port, never waiting on the server.
std::function<void(const PortTarget&, const station::LiveState&)> LiveStateFor(
    std::shared_ptr<const RecordPlan> plan);

// At the station's end: numbers leased and unused go back to the pool, the
// outbox is sent once more, each waiting on the server a bounded time; the
// line to say, empty when nothing waits.
QString EndRecords(const std::shared_ptr<const RecordPlan>& plan);

// True when a records server that does not answer still holds a thread of
// a port's records: the program then ends without its exit handlers (every
// row is durable in the local file by then), as nothing else would end it.
bool RecordsStillHeld();

// PrepareRecords for a line about to run: on success every port's hooks
// and live state are set from the plan; without records, nothing is set.
inline RecordsReady AttachRecords(LineSettings& settings, const image::FlashImage& image) {
  RecordsReady ready = PrepareRecords(settings, image);
  if (ready.plan) {
    settings.board_hooks = BoardHooksFor(ready.plan);
    settings.live_state = LiveStateFor(ready.plan);
  }
  return ready;
}

// The end of a program once its ports and records have ended: when a
// records thread is still held, stdout and stderr are flushed and the
// process ends at once, since its exit handlers would tear Qt SQL down
// under that thread.
inline void EndNowIfRecordsHeld(int code) {
  if (!RecordsStillHeld())
    return;
  std::fflush(stdout);
  std::fflush(stderr);
  EndProcessNow(code);
}

}  // namespace fw::station
