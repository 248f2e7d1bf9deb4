#pragma once

// The records of board runs and the serial numbers they get, as one port
// of a station sees them. Each port's thread has its own Store (its own
// connections); stations and ports meet only in the databases.
//
// SQLite: rows and numbers are the station's own file's. PostgreSQL: a
// SQLite outbox of the station's own takes every row first, durably, and
// sends it on with the run id as its key; numbers are leased from the
// server a block at a time, so the line goes on through an outage while
// the lease lasts. Everything the server does for a store goes through
// its Courier, on a thread of its own: a server that stalls holds no port.

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "image/serial_field.h"
#include "records/courier.h"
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
  // unreachable server, one that does not answer within kStartWait).
  // Without `connect` the server is reached when first needed (a
  // station's ports, once the station has checked it). `answering` hears
  // when the server stops answering and when it answers again (from the
  // courier's thread); a writer of the local file waits `busy_ms` (ms) for
  // another process before Begin, Finish or Drop say it is busy.
  explicit Store(const StoreConfig& config, bool connect = true,
                 Courier::Answering answering = {}, int busy_ms = Connection::kBusyTimeoutMs);

  // How long the start waits for the server (ms), and a board whose lease
  // is used up waits for the next before it is told Waiting (ms).
  static constexpr std::chrono::milliseconds kStartWait{15000};
  static constexpr std::chrono::milliseconds kLeaseWait{500};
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
  // Waiting: no number in the lease and the server away, or the local
  // file held by another process (`busy`); worth asking again.
  enum class Status { Ready, Waiting, Exhausted, Failed };
  struct Begun {
    Status status = Status::Failed;
    QString run_id;
    std::optional<Serial> serial;
    QString error;  // Waiting: why; Exhausted, Failed: what
    bool busy = false;
  };
  using BoardHash = std::function<QString(const std::optional<Serial>&)>;
  Begun Begin(const QString& run_id, const RunStart& start, const BoardHash& flash_sha256);
  // After the run: the row finished, the number done (or void with the
  // run's failure); durable on return, then handed to the courier to send.
  // False with the reason when the row could not be kept (`busy`: the
  // local file was held by another process, worth trying again).
  bool Finish(const QString& run_id, const RunEnd& end, QString* error, bool* busy = nullptr);
  // A run that saw no board (stopped while waiting for one): its row goes,
  // its number goes back to the lease.
  bool Drop(const QString& run_id, QString* error, bool* busy = nullptr);
  // At a station's clean end: numbers leased and unused go back to the
  // pool, for another station or the next run; only a number a run had
  // (or a crash cut short) is void. A lease request not yet answered is
  // looked for first, waiting at most `wait`.
  void EndLease(std::chrono::milliseconds wait = kLeaseWait);

  // Rows and numbers still in the outbox; 0 for SQLite.
  int Waiting();
  // Sends the outbox, waiting at most `wait`; false with why when the
  // server is away or did not answer in time (the rows stay, durable).
  bool Send(QString* error, std::chrono::milliseconds wait);

  bool IsShared() const { return m_config.target.kind == Target::Kind::Postgres; }
  // What the server's last failure said; empty once it answers.
  QString LastSendError() const;

 private:
  // The lowest number of this station's lease, now in the run `run_id`
  // whose row is written with it; nothing when the lease is empty.
  std::optional<Begun> TakeLeased(const QString& run_id, const RunStart& start,
                                  const BoardHash& flash_sha256);
  // Numbers into the local file when fewer than `below` are leased: for
  // SQLite from the file itself, for PostgreSQL through the courier,
  // waiting at most `wait`. False when the pool is used up; throws DbError
  // (gone: the server is away or did not answer in time).
  bool Lease(int below, std::chrono::milliseconds wait);
  int Leased();
  std::optional<Serial> Decode(qint64 seq, const QString& value) const;
  void InsertRun(Connection& db, const QString& run_id, const RunStart& start,
                 const std::optional<Serial>& serial, const QString& flash_sha256);
  void Recover();
  void LoadList();
  QString Now() const;
  // The outbox sent, on the courier's thread.
  static Courier::Job SendJob();
  // Runs `job` on the courier, throwing what it threw.
  void OnCourier(Courier::Job job, std::chrono::milliseconds wait);

  const StoreConfig m_config;
  Connection m_local;
  std::unique_ptr<Courier> m_courier;  // PostgreSQL's only
};

// The leasing as the courier does it, here so that a lease whose answer
// was lost can be shown found again. A station's request for numbers gets
// a key, kept in its local file before the server is asked and on the
// server with every number it got.
//
// The request to ask with: one of `station`'s not yet answered, else a new
// one, kept in `local`.
QString AskLease(Connection& local, const QString& pool, const QString& station);
// On the server: the numbers that request `key` got already, or (unless
// `find_only`) `count` new ones under that key, returned numbers first.
std::vector<std::pair<qint64, QString>> LeaseOnServer(Connection& server, const SerialPlan& plan,
                                                      const QString& station, const QString& key,
                                                      int count, bool find_only = false);
// Every request of `station`'s not yet answered looked for on the server
// and its numbers kept in `local`; then, when fewer than `below` numbers
// are leased, a new lease. False when the pool has none left.
bool LeaseThrough(Connection& server, Connection& local, const SerialPlan& plan,
                  const QString& station, int below);

// RFC 3339, UTC, to the millisecond: "2026-05-04T12:30:00.123Z".
QString Rfc3339(const QDateTime& time);

}  // namespace fw::records
