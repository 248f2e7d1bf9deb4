#pragma once

// --record and --serial for the station: checks and the first lease before
// any port opens, and on each port a hook before a board's run (its row and
// its number, durable, and its own copy of the image with the number in
// it) and one after (the row finished, durable before the next board).

#include <QDateTime>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cli/image_file.h"
#include "cli/options.h"
#include "link/bytes.h"

namespace fw::records {
class Store;
struct StoreConfig;
}  // namespace fw::records

namespace fw::cli {

// No serial number is left to give (a list used up, a counter past what
// its field holds): EX_DATAERR of the BSD convention.
inline constexpr int kExitSerial = 65;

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
RecordsReady PrepareRecords(const FlashOptions& options, const LoadedImage& image);

// What the JSON line and the record say of a board's number.
struct BoardSerial {
  QString pool, value, address, format, bytes_hex;
};

// One board's run as its records see it.
struct Board {
  QString run_id;
  QDateTime started_at;
  std::optional<BoardSerial> serial;
  // The board's own image with its number in it; empty when the shared
  // image is the board's.
  Bytes image;
  QString flash_sha256;
};

// How a run ended, for its row.
struct BoardEnd {
  std::string result;   // done, failed, ...
  std::string message;  // the run's last message
  int exit_code = 0;
  int blocks_written = 0;
  double seconds = 0;
};

// One port's records, made and used on the port's own thread.
class PortRecords {
 public:
  PortRecords(std::shared_ptr<const RecordPlan> plan, const PortTarget& target);
  ~PortRecords();

  // Before a board's run: its row and number, durable. Waits through an
  // outage that leaves the station without numbers, saying so once through
  // `say`, until `stopping()`. nullopt: no board may be taken (stopped, no
  // number left, the records cannot be written), with the reason in `why`
  // and the exit status in `exit_code` (kExitStopped when stopped).
  std::optional<Board> BeforeRun(const QString& device, const std::function<bool()>& stopping,
                                 const std::function<void(const std::string&)>& say,
                                 QString* why, int* exit_code);
  // After it: the row finished and durable (`ran` false for a run that
  // met no board: its row goes and its number back to the lease). False
  // with the reason when the row could not be kept: the port then stops.
  bool AfterRun(const Board& board, const BoardEnd& end, bool ran, QString* why);
  // Rows waiting in the outbox for the server, and why they wait.
  int Waiting() const;
  QString WaitReason() const;

 private:
  std::shared_ptr<const RecordPlan> m_plan;
  const PortTarget& m_target;
  std::unique_ptr<records::Store> m_store;
  QString m_open_error;
};

// At the station's end: numbers leased and unused are void, the outbox is
// sent once more; the line to say, empty when nothing waits.
QString EndRecords(const std::shared_ptr<const RecordPlan>& plan);

}  // namespace fw::cli
