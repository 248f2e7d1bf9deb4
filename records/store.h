#pragma once

// The records of board runs and the serial numbers they get, as one port
// of a station sees them. Each port's thread has its own Store (its own
// connections); stations and ports meet only in the databases.
//
// SQLite: rows and numbers are the station's own file's. PostgreSQL: a
// SQLite outbox of the station's own takes every row first, durably, and
// sends it on with the run id as its key; numbers are leased from the
// server a block at a time, so the line goes on through an outage while
// the lease lasts.

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "image/serial_field.h"
#include "records/database.h"
#include "records/target.h"

namespace fw::records {

struct SerialPlan {
  image::SerialField field;
  QString pool;
  std::uint64_t start = 1;  // the first number of a new pool; moves an older one up to it
  int lease = 100;          // numbers leased from the server at a time
  // --serial-list: its values in order; empty for a counter.
  QStringList list;
};

struct StoreConfig {
  Target target;
  QString station;
  QString tool_version;
  std::optional<SerialPlan> serials;
};

// A board's number: its place in the pool, as written in records, and its
// bytes in the image.
struct Serial {
  qint64 seq = 0;
  QString value;
  Bytes bytes;
};

// What a run's row holds when the run begins.
struct RunStart {
  QString port, device, adapter_serial, adapter_vid_pid, operator_name;
  QString image_path, image_sha256, image_format, image_base;
  QDateTime started_at;
};

// The firmware's line, for a run that checked for it.
struct BootRecord {
  QString expected;  // the text as expanded for the board
  QString end;       // matched, no-line, other-line, line-lost, stopped
  QString text;      // the line seen, as printable text; empty: none
  std::optional<double> seconds;  // when it came, after CmdClose2
  int baud = 0;
};

struct RunEnd {
  QDateTime started_at;  // when the board answered; invalid: as the row began
  QString result;        // done, failed, boot-failed, open-refused, stopped, port-error
  QString failure;       // the run's message when it did not end done
  int exit_code = 0;
  int blocks_written = 0;
  double seconds = 0;
  QDateTime ended_at;
  QString image_crc32;  // of the bytes the board was sent (blocks 1 to 108)
  QString sent_sha256;
  std::optional<BootRecord> boot;
};

class Store {
 public:
  // Opens the local file and, for PostgreSQL and `connect`, the server,
  // both brought to this schema; throws DbError (a newer schema, an
  // unreachable server). Without `connect` the server is reached when
  // first needed (a station's ports, once the station has checked it).
  explicit Store(const StoreConfig& config, bool connect = true);
  ~Store();

  // Once per station before any port opens: runs that were going on when
  // the station last ended (killed, power lost) are marked interrupted and
  // their numbers void; a --serial-list is added to its pool; the first
  // number is leased and checked to fit. Throws DbError; `Exhausted` when
  // no number is left.
  void Prepare();

  // Before a board's run: its row ('running') and its number ('in-run'),
  // durable on return. `flash_sha256` gives the board's own image's hash,
  // with its number patched in (or the shared image's without one).
  enum class Status { Ready, Waiting, Exhausted, Failed };
  struct Begun {
    Status status = Status::Failed;
    QString run_id;
    std::optional<Serial> serial;
    QString error;  // Waiting: why the server is away; Exhausted, Failed: what
  };
  using BoardHash = std::function<QString(const std::optional<Serial>&)>;
  Begun Begin(const QString& run_id, const RunStart& start, const BoardHash& flash_sha256);
  // After the run: the row finished, the number done (or void with the
  // run's failure); durable on return, then sent if the server is there.
  // False with the reason when the row could not be kept: the port then
  // takes no further board.
  bool Finish(const QString& run_id, const RunEnd& end, QString* error);
  // A run that saw no board (stopped while waiting for one): its row goes,
  // its number goes back to the lease.
  bool Drop(const QString& run_id, QString* error);
  // At a station's end: numbers leased and unused are void.
  void EndLease();

  // Rows and numbers still in the outbox; 0 for SQLite.
  int Waiting();
  // Sends the outbox; false with why when the server is away (the rows
  // stay). At most one try per kRetryInterval unless `now`.
  bool Send(QString* error, bool now = false);

  bool IsShared() const { return m_config.target.kind == Target::Kind::Postgres; }
  const QString& LastSendError() const { return m_send_error; }

 private:
  Connection& Remote();  // the server's connection, opened again when lost
  // The lowest number of this station's lease, now in the run `run_id`
  // whose row is written with it; nothing when the lease is empty.
  std::optional<Begun> TakeLeased(const QString& run_id, const RunStart& start,
                                  const BoardHash& flash_sha256);
  // Leases the next block into the local file; false when the pool is used up.
  bool Lease();
  std::optional<Serial> Decode(qint64 seq, const QString& value) const;
  void InsertRun(Connection& db, const QString& run_id, const RunStart& start,
                 const std::optional<Serial>& serial, const QString& flash_sha256);
  void Recover();
  void LoadList();
  QString Now() const;

  const StoreConfig m_config;
  Connection m_local;
  std::optional<Connection> m_remote;
  QDateTime m_last_try;
  QString m_send_error;
};

// RFC 3339, UTC, to the millisecond: "2026-05-04T12:30:00.123Z".
QString Rfc3339(const QDateTime& time);

}  // namespace fw::records
