/*
 * Records each flashing run and hands out serial numbers, writing to the station's own SQLite file
 * first. With a shared target, finished runs and changed numbers also get an outbox entry in the
 * same local transaction, and jobs on the courier carry them to the server later. A number goes
 * from 'free' to 'leased' to 'in-run' and ends as 'done' or 'void'; Drop and EndLease take it a
 * step back. Prepare comes before the first Begin, each Begin is closed by Finish or Drop, and
 * EndLease comes last. Leasing writes a request key locally before asking the server, so that a
 * lost answer can be found again.
 */
#include "records/store.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>
#include <QUuid>
#include <algorithm>
#include <atomic>
#include <set>

#include "image/image_chunks.h"

namespace fw::records {

namespace {

// The kinds of job a store posts to its courier: one of each waits at a time.
constexpr int kSendJob = 1;
constexpr int kLeaseJob = 2;
// Outbox entries sent in one transaction.
constexpr int kSendBatch = 200;

// The columns a run's row holds, in the order both databases get them.
const QString kRunColumns = QStringLiteral(
    "run_id, started_at, ended_at, station, port, device, adapter_serial, adapter_vid_pid, "
    "operator, image_path, image_sha256, image_format, image_base, flash_sha256, serial_pool, "
    "serial, fields, result, failure, exit_code, blocks_written, seconds, tool_version, "
    "image_crc32, sent_sha256, boot_expected, boot_end, boot_text, boot_seconds, boot_baud");
// Must equal the number of names in kRunColumns and of values in InsertRun; SendJob also copies
// this many columns by index.
constexpr int kRunColumnCount = 30;

// Stores "not known" as NULL rather than as an empty string, so that it compares equal to nothing
// in a query.
QVariant TextOrNull(const QString& text) {
  return text.isEmpty() ? QVariant() : QVariant(text);
}

// For a count of 3: "?, ?, ?".
QString Placeholders(int count) {
  QStringList marks;
  for (int i = 0; i < count; ++i) marks << QStringLiteral("?");
  return marks.join(QStringLiteral(", "));
}

}  // namespace

// Converts to UTC and uses a fixed width, so sorting the text sorts the times, which the ORDER BYs
// on queued_at, asked_at and started_at rely on. The first ten characters are the day, which the
// report groups by.
QString Rfc3339(const QDateTime& time) {
  return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

// The local file is opened and migrated in either case, and a failure there throws out of the
// constructor. The courier exists just for a shared target, so code that uses m_courier checks
// IsShared() first.
Store::Store(const StoreConfig& config, bool connect, Courier::Answering answering, int busy_ms)
    : m_config(config), m_local(Connection::Sqlite(config.target.sqlite_path, busy_ms)) {
  m_local.Migrate();
  if (!IsShared())
    return;
  m_courier = std::make_unique<Courier>(config.target, std::move(answering));
  // The job asks for the server's connection and does nothing with it, so that an error in
  // reaching it is thrown here, at the start, and not at the first board.
  if (connect)
    OnCourier([](Courier::Lines& lines) { lines.Server(); }, kStartWait);
}

Store::~Store() = default;

QString Store::Now() const {
  return Rfc3339(QDateTime::currentDateTimeUtc());
}

// Call hands the job's error back as a value; this turns it into an exception again for the
// caller's thread. It needs a shared target, as m_courier is null otherwise.
void Store::OnCourier(Courier::Job job, std::chrono::milliseconds wait) {
  if (std::optional<DbError> error = m_courier->Call(std::move(job), wait))
    throw *error;
}

QString Store::LastSendError() const {
  return m_courier ? m_courier->LastError() : QString();
}

// The order matters: Recover settles what the last process left before new numbers are handed out,
// and LoadList puts a list's values into the pool before Lease looks for free ones. Without a
// serial plan, recovery is all there is to do.
void Store::Prepare() {
  Recover();
  if (!m_config.serials)
    return;
  if (!m_config.serials->list.isEmpty())
    LoadList();
  // Also finds what a request of the last run whose answer was lost got.
  if (!Lease(1, kStartWait))
    throw DbError{
        QStringLiteral("the serial pool '%1' has no number left").arg(m_config.serials->pool),
        false, true};
  // The next number must fit its field before any board is taken.
  Connection& db = m_local;
  // Picks the row that TakeLeased will pick first, the lowest leased seq, and tries its conversion
  // without changing its state.
  QSqlQuery next = db.Exec(
      QStringLiteral("SELECT seq, value FROM serials WHERE pool = ? AND station = ? AND state = "
                     "'leased' ORDER BY seq LIMIT 1"),
      {m_config.serials->pool, m_config.station});
  if (next.next() && !Decode(next.value(0).toLongLong(), next.value(1).toString()))
    throw DbError{
        QStringLiteral("the serial pool '%1' is at %2, which does not fit %3")
            .arg(m_config.serials->pool, next.value(1).toString(),
                 QString::fromStdString(image::SerialFormatText(m_config.serials->field))),
        false, true};
}

// Takes each run of this station still marked 'running' as cut off, so it must run before this
// process begins a run of its own. Runs, their outbox entries and their numbers change in one
// transaction.
void Store::Recover() {
  Transaction tx(m_local);
  QSqlQuery running = m_local.Exec(
      QStringLiteral("SELECT run_id FROM runs WHERE station = ? AND result = 'running'"),
      {m_config.station});
  QStringList interrupted;
  while (running.next()) interrupted << running.value(0).toString();
  // The ids are copied out first, so that the SELECT is closed before the loop updates the table
  // it reads.
  running.finish();
  const QString now = Now();
  for (const QString& run_id : interrupted) {
    m_local.Exec(
        QStringLiteral("UPDATE runs SET result = 'interrupted', failure = ? WHERE run_id = ?"),
        {QStringLiteral("the station ended during this run (killed, or its power went)"), run_id});
    if (IsShared())
      m_local.Exec(QStringLiteral("INSERT INTO outbox (kind, key, queued_at) VALUES ('run', ?, ?) "
                                  "ON CONFLICT DO NOTHING"),
                   {run_id, now});
  }
  // A number in a run that never ended may be in its board: never given again.
  m_local.Exec(QStringLiteral("UPDATE serials SET state = 'void', reason = ?, changed_at = ? "
                              "WHERE station = ? AND state = 'in-run'"),
               {QStringLiteral("the station ended during the board's run"), now, m_config.station});
  // The voided numbers need no outbox entries of their own: they keep their run_id, and SendJob
  // sends a run's numbers along with the run.
  tx.Commit();
}

void Store::LoadList() {
  const SerialPlan plan = *m_config.serials;
  // Captures the plan by value, so the job holds no reference into this Store while it is on the
  // courier's thread.
  const auto load = [plan](Connection& db) {
    Transaction tx(db);
    // Every station that shares the pool loads the same list; a value
    // already there keeps its state.
    const QString now = Rfc3339(QDateTime::currentDateTimeUtc());
    // A value's seq is its place in the list, counted from 1: the list A7, B2 gives seq 1 and 2.
    // Numbers are handed out in that order, and a place already filled keeps its old value, so a
    // list in use may grow at its end but should not be reordered.
    for (qsizetype i = 0; i < plan.list.size(); ++i)
      db.Exec(QStringLiteral("INSERT INTO serials (pool, seq, value, state, changed_at) "
                             "VALUES (?, ?, ?, 'free', ?) ON CONFLICT DO NOTHING"),
              {plan.pool, static_cast<qint64>(i + 1), plan.list[i], now});
    tx.Commit();
  };
  if (!IsShared())
    return load(m_local);
  OnCourier([load](Courier::Lines& lines) { load(lines.Server()); }, kStartWait);
}

// Returns the key under which to ask the server. It is committed to the local file before the
// server hears of it; if the process dies or the answer is lost, the key is still there to ask
// with again.
QString AskLease(Connection& local, const QString& pool, const QString& station) {
  Transaction tx(local);
  QSqlQuery open = local.Exec(QStringLiteral("SELECT lease_key FROM lease_requests WHERE pool = ? "
                                             "AND station = ? ORDER BY asked_at LIMIT 1"),
                              {pool, station});
  // The oldest open request is used again instead of opening a second one, as the server may
  // already have leased numbers under it.
  if (open.next()) {
    const QString key = open.value(0).toString();
    open.finish();
    tx.Commit();
    return key;
  }
  open.finish();
  // A random UUID, so that stations can make keys without asking each other and still not share
  // one.
  const QString key = QUuid::createUuid().toString(QUuid::WithoutBraces);
  local.Exec(QStringLiteral("INSERT INTO lease_requests (lease_key, pool, station, asked_at) "
                            "VALUES (?, ?, ?, ?)"),
             {key, pool, station, Rfc3339(QDateTime::currentDateTimeUtc())});
  tx.Commit();
  return key;
}

// Leases up to `count` numbers in one transaction, from three sources in turn: those already held
// under `key`, free rows of the pool, and new numbers from the pool's counter. An empty key skips
// the first source. The result is sorted by seq and may be shorter than `count`, or empty, when a
// list runs out. `db` is the station's own file when nothing is shared.
std::vector<std::pair<qint64, QString>> LeaseOnServer(Connection& db, const SerialPlan& plan,
                                                      const QString& station, const QString& key,
                                                      int count, bool find_only) {
  const QString now = Rfc3339(QDateTime::currentDateTimeUtc());
  std::vector<std::pair<qint64, QString>> got;
  Transaction tx(db);
  if (!key.isEmpty()) {
    // Asked before, its answer lost: what it got is still this station's.
    QSqlQuery had = db.Exec(
        QStringLiteral("SELECT seq, value FROM serials WHERE pool = ? AND lease_key = ? AND "
                       "station = ? AND state = 'leased' ORDER BY seq"),
        {plan.pool, key, station});
    while (had.next()) got.emplace_back(had.value(0).toLongLong(), had.value(1).toString());
    had.finish();
    // A repeated request returns what it got the first time, even if that is fewer than `count`,
    // and takes nothing more. With `find_only` an empty result is an answer too: the request had
    // not reached the server, or its numbers are no longer leased.
    if (!got.empty() || find_only) {
      tx.Commit();
      return got;
    }
  }
  // Numbers given back at another station's end, and a list's, first.
  const qint64 lowest = plan.list.isEmpty() ? static_cast<qint64>(plan.start) : 0;
  // PostgreSQL picks the numbers once, in a CTE: a subquery under the
  // UPDATE may be run again for each row and pick more than `count`.
  const QString set = QStringLiteral(
      "UPDATE serials SET state = 'leased', station = ?, lease_key = ?, run_id = NULL, reason = "
      "NULL, changed_at = ? ");
  // Lowest first, so gaps are filled before the counter moves on. For a counted pool, free numbers
  // below the plan's start are passed over.
  const QString pick = QStringLiteral(
      "SELECT seq FROM serials WHERE pool = ? AND state = 'free' AND seq >= ? ORDER BY seq "
      "LIMIT ?");
  // The two statements bind in different orders: in PostgreSQL's the CTE with `pick` comes first,
  // in SQLite's the SET part does. SKIP LOCKED passes over rows another station is just taking
  // instead of waiting for them; on SQLite, BEGIN IMMEDIATE already keeps other writers out.
  QSqlQuery taken =
      db.IsPostgres()
          ? db.Exec(QStringLiteral("WITH picked AS (") + pick +
                        QStringLiteral(" FOR UPDATE SKIP LOCKED) ") + set +
                        QStringLiteral("FROM picked WHERE serials.pool = ? AND serials.seq = "
                                       "picked.seq RETURNING serials.seq, serials.value"),
                    {plan.pool, lowest, count, station, TextOrNull(key), now, plan.pool})
          : db.Exec(set + QStringLiteral("WHERE pool = ? AND seq IN (") + pick +
                        QStringLiteral(") RETURNING seq, value"),
                    {station, TextOrNull(key), now, plan.pool, plan.pool, lowest, count});
  while (taken.next()) got.emplace_back(taken.value(0).toLongLong(), taken.value(1).toString());
  taken.finish();
  // What the free rows did not cover. Asked for 10 with 3 free leaves 7 to take from the counter.
  // A list has no counter, so a short result stands.
  const int more = count - static_cast<int>(got.size());
  if (plan.list.isEmpty() && more > 0) {
    // Makes sure the counter row exists before it is read; if another station made it first, that
    // one stays. FOR UPDATE then holds the row until the commit, so two stations cannot read the
    // same next number.
    db.Exec(QStringLiteral("INSERT INTO serial_pools (pool, next_number) VALUES (?, ?) "
                           "ON CONFLICT DO NOTHING"),
            {plan.pool, static_cast<qint64>(plan.start)});
    QSqlQuery next =
        db.Exec(QStringLiteral("SELECT next_number FROM serial_pools WHERE pool = ?") +
                    (db.IsPostgres() ? QStringLiteral(" FOR UPDATE") : QString()),
                {plan.pool});
    if (!next.next())
      throw DbError{QStringLiteral("%1: the serial pool '%2' vanished").arg(db.Name(), plan.pool)};
    // Raising the plan's start jumps ahead, lowering it doesn't go back. With start 500, a counter
    // at 120 gives 500 and a counter at 620 gives 620.
    const qint64 first = std::max(next.value(0).toLongLong(), static_cast<qint64>(plan.start));
    next.finish();
    // With first 620 and more 7 the counter becomes 627, and the loop below leases 620 to 626.
    // Both are in one transaction, so a rollback returns the counter as well.
    db.Exec(QStringLiteral("UPDATE serial_pools SET next_number = ? WHERE pool = ?"),
            {first + more, plan.pool});
    // In a counted pool seq is the number itself and value its decimal text; Decode relies on
    // that.
    for (qint64 n = first; n < first + more; ++n) {
      got.emplace_back(n, QString::number(n));
      db.Exec(QStringLiteral("INSERT INTO serials (pool, seq, value, state, station, lease_key, "
                             "changed_at) VALUES (?, ?, ?, 'leased', ?, ?, ?)"),
              {plan.pool, n, QString::number(n), station, TextOrNull(key), now});
    }
  }
  tx.Commit();
  // RETURNING promises no order. Pairs compare by seq first, so this puts the numbers in the order
  // they are used.
  std::sort(got.begin(), got.end());
  return got;
}

namespace {

// The server's answer to request `key` kept in the station's file; the
// request is answered then.
void KeepLease(Connection& local, const SerialPlan& plan, const QString& station,
               const QString& key, const std::vector<std::pair<qint64, QString>>& got) {
  const QString now = Rfc3339(QDateTime::currentDateTimeUtc());
  // Storing the numbers and deleting the request is one step. If it fails, the request stays open,
  // and asking with the same key finds the same numbers on the server again.
  Transaction tx(local);
  // A number given back by this station and leased to it again is its own
  // once more; one it has in hand already stays as it is.
  for (const auto& [seq, value] : got)
    local.Exec(QStringLiteral("INSERT INTO serials (pool, seq, value, state, station, lease_key, "
                              "changed_at) VALUES (?, ?, ?, 'leased', ?, ?, ?) ON CONFLICT (pool, "
                              "seq) DO UPDATE SET state = 'leased', station = excluded.station, "
                              "lease_key = excluded.lease_key, run_id = NULL, reason = NULL, "
                              "changed_at = excluded.changed_at WHERE serials.state = 'free'"),
               {plan.pool, seq, value, station, key, now});
  // Runs for an empty answer too, so a request that got nothing is closed and the next lease
  // starts with a new key.
  local.Exec(QStringLiteral("DELETE FROM lease_requests WHERE lease_key = ?"), {key});
  tx.Commit();
}

// Counts numbers still to be used; one that is 'in-run' is no longer counted.
int LeasedIn(Connection& local, const SerialPlan& plan, const QString& station) {
  QSqlQuery leased = local.Exec(
      QStringLiteral("SELECT COUNT(*) FROM serials WHERE pool = ? AND station = ? AND state = "
                     "'leased'"),
      {plan.pool, station});
  const int count = leased.next() ? leased.value(0).toInt() : 0;
  leased.finish();
  return count;
}

}  // namespace

// Needs a serial plan: m_config.serials is dereferenced unchecked.
int Store::Leased() {
  return LeasedIn(m_local, *m_config.serials, m_config.station);
}

// Settles open requests first, then leases plan.lease more if the station holds fewer than
// `below`. With `below` 0 it does the settling alone, as the count is at least 0. False means that
// the server gave nothing new, not that the station's hands are empty.
bool LeaseThrough(Connection& server, Connection& local, const SerialPlan& plan,
                  const QString& station, int below) {
  QSqlQuery open = local.Exec(
      QStringLiteral("SELECT lease_key FROM lease_requests WHERE pool = ? AND station = ?"),
      {plan.pool, station});
  QStringList keys;
  while (open.next()) keys << open.value(0).toString();
  open.finish();
  // Count 0 and find_only: this collects what an earlier request got and leases nothing. The keys
  // were read into a list beforehand because KeepLease deletes from the table they come from.
  for (const QString& key : keys)
    KeepLease(local, plan, station, key, LeaseOnServer(server, plan, station, key, 0, true));
  if (LeasedIn(local, plan, station) >= below)
    return true;
  // By now the open requests have been closed, so this normally opens a new one, committed locally
  // before LeaseOnServer runs.
  const QString key = AskLease(local, plan.pool, station);
  const auto got = LeaseOnServer(server, plan, station, key, plan.lease);
  KeepLease(local, plan, station, key, got);
  return !got.empty();
}

// Makes sure that numbers are in hand, and returns false when the pool has none left. With a
// shared target it waits for the courier, and a failure there is thrown.
bool Store::Lease(int below, std::chrono::milliseconds wait) {
  const SerialPlan& plan = *m_config.serials;
  if (!IsShared()) {
    // A station of its own takes one number at a time: nothing is gained
    // by holding more.
    if (Leased() >= below)
      return true;
    // There is no answer to lose within one file, so the lease goes without a key, which is stored
    // as NULL.
    return !LeaseOnServer(m_local, plan, m_config.station, QString(), 1).empty();
  }
  // Owned by the job and by this call together, so the flag stays valid for whichever of them ends
  // last.
  auto exhausted = std::make_shared<std::atomic<bool>>(false);
  OnCourier(
      [plan, station = m_config.station, below, exhausted](Courier::Lines& lines) {
        if (!LeaseThrough(lines.Server(), lines.Local(), plan, station, below))
          exhausted->store(true);
      },
      wait);
  // An empty pool on the server is no obstacle while leased numbers are still in the local file.
  return !exhausted->load() || Leased() > 0;
}

// Gives the bytes to write into the image, or nothing when the number does not fit the field. A
// counted pool converts seq and a list converts the value's text, as a list's seq is just its
// position.
std::optional<Serial> Store::Decode(qint64 seq, const QString& value) const {
  const image::SerialField& field = m_config.serials->field;
  const std::optional<Bytes> bytes =
      m_config.serials->list.isEmpty() ? image::NumberBytes(field, static_cast<std::uint64_t>(seq))
                                       : image::ListValueBytes(field, value.toStdString());
  if (!bytes)
    return std::nullopt;
  return Serial{seq, value, *bytes};
}

// Adds the row of a run that has begun, with NULL for what its end will bring. It opens no
// transaction, so that the caller can tie the row to the number's change of state.
void Store::InsertRun(Connection& db, const QString& run_id, const RunStart& start,
                      const std::optional<Serial>& serial, const QString& flash_sha256) {
  // Stays NULL without a serial number; otherwise it is a small JSON text saying where the number
  // went, in which format and as which bytes in hex, the bytes 01 2C being "012c".
  QVariant fields;
  if (serial) {
    QJsonObject o;
    o.insert(QStringLiteral("address"),
             QString::fromStdString(image::AddressText(m_config.serials->field.address)));
    o.insert(QStringLiteral("format"),
             QString::fromStdString(image::SerialFormatText(m_config.serials->field)));
    o.insert(QStringLiteral("bytes"),
             QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(serial->bytes.data()),
                                            static_cast<qsizetype>(serial->bytes.size()))
                                     .toHex()));
    fields = QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
  }
  // The values are matched to kRunColumns by position alone, so a new column has to be added at
  // the same place in both, and the count raised.
  db.Exec(QStringLiteral("INSERT INTO runs (%1) VALUES (%2)")
              .arg(kRunColumns, Placeholders(kRunColumnCount)),
          {run_id,
           Rfc3339(start.started_at),
           QVariant(),
           m_config.station,
           start.port,
           TextOrNull(start.device),
           TextOrNull(start.adapter_serial),
           TextOrNull(start.adapter_vid_pid),
           TextOrNull(start.operator_name),
           start.image_path,
           TextOrNull(start.image_sha256),
           TextOrNull(start.image_format),
           TextOrNull(start.image_base),
           TextOrNull(flash_sha256),
           serial ? QVariant(m_config.serials->pool) : QVariant(),
           serial ? QVariant(serial->value) : QVariant(),
           fields,
           QStringLiteral("running"),
           QVariant(),
           QVariant(),
           QVariant(),
           QVariant(),
           m_config.tool_version,
           // The digests and the firmware's line come with the run's end.
           QVariant(),
           QVariant(),
           QVariant(),
           QVariant(),
           QVariant(),
           QVariant(),
           QVariant()});
}

// Takes the lowest leased number for a run. An empty result means that none is in hand and the
// caller should lease; a Begun with Exhausted means that one was there but does not fit the field.
std::optional<Store::Begun> Store::TakeLeased(const QString& run_id, const RunStart& start,
                                              const BoardHash& flash_sha256) {
  const SerialPlan& plan = *m_config.serials;
  Transaction tx(m_local);
  QSqlQuery next = m_local.Exec(
      QStringLiteral("SELECT seq, value FROM serials WHERE pool = ? AND station = ? AND state = "
                     "'leased' ORDER BY seq LIMIT 1"),
      {plan.pool, m_config.station});
  // Leaving here without Commit makes the Transaction's destructor roll back, which ends the write
  // lock before the caller goes to lease.
  if (!next.next())
    return std::nullopt;
  const qint64 seq = next.value(0).toLongLong();
  const QString value = next.value(1).toString();
  next.finish();
  Begun begun;
  begun.run_id = run_id;
  begun.serial = Decode(seq, value);
  if (!begun.serial) {
    const QString why =
        QStringLiteral("%1 does not fit %2")
            .arg(value, QString::fromStdString(image::SerialFormatText(plan.field)));
    // Voided, so that the next call does not pick the same row again. No run was recorded with it,
    // so it gets an outbox entry of its own, keyed by pool and seq.
    m_local.Exec(QStringLiteral("UPDATE serials SET state = 'void', reason = ?, changed_at = ? "
                                "WHERE pool = ? AND seq = ?"),
                 {why, Now(), plan.pool, seq});
    if (IsShared())
      m_local.Exec(QStringLiteral("INSERT INTO outbox (kind, key, pool, seq, queued_at) "
                                  "VALUES ('serial', ?, ?, ?, ?) ON CONFLICT DO NOTHING"),
                   {plan.pool + QLatin1Char('/') + QString::number(seq), plan.pool, seq, Now()});
    tx.Commit();
    begun.status = Status::Exhausted;
    begun.error =
        QStringLiteral("the serial pool '%1' has no number left that fits: %2").arg(plan.pool, why);
    return begun;
  }
  // The number's new state and the run's row are committed together. A station killed before the
  // commit still has the number leased; killed after it, Recover finds both and voids the number.
  m_local.Exec(QStringLiteral("UPDATE serials SET state = 'in-run', run_id = ?, changed_at = ? "
                              "WHERE pool = ? AND seq = ?"),
               {run_id, Now(), plan.pool, seq});
  // The hash is worked out with the number in place, and inside the open transaction: a slow
  // callback keeps other writers of the file waiting, and an exception from it undoes the number's
  // change.
  InsertRun(m_local, run_id, start, begun.serial, flash_sha256(begun.serial));
  tx.Commit();
  begun.status = Status::Ready;
  return begun;
}

// Database errors don't leave this method; they come back as a status. Waiting means that trying
// again may help, Exhausted that no usable number is left, and Failed covers other errors.
Store::Begun Store::Begin(const QString& run_id, const RunStart& start,
                          const BoardHash& flash_sha256) {
  Begun begun;
  begun.run_id = run_id;
  try {
    if (!m_config.serials) {
      Transaction tx(m_local);
      InsertRun(m_local, run_id, start, std::nullopt, flash_sha256(std::nullopt));
      tx.Commit();
      begun.status = Status::Ready;
      return begun;
    }
    // Takes a number from the local file or, with none in hand, leases and goes round again. The
    // server is therefore waited for just when the local lease is used up.
    for (;;) {
      if (std::optional<Begun> taken = TakeLeased(run_id, start, flash_sha256)) {
        // The next numbers come while half the lease still lasts, off this
        // port's path; a lease of one number is asked for when it is used
        // (holding two would keep one from another station).
        if (IsShared() && taken->status == Status::Ready) {
          const SerialPlan plan = *m_config.serials;
          // With a lease of 10 this is 5, so the job is posted once 4 are left. With a lease of 1
          // it is 0 and nothing is posted.
          const int below = plan.lease / 2;
          if (below > 0 && Leased() < below)
            m_courier->Post(kLeaseJob, [plan, station = m_config.station,
                                        below](Courier::Lines& lines) {
              LeaseThrough(lines.Server(), lines.Local(), plan, station, below);
            });
        }
        return *taken;
      }
      try {
        if (!Lease(1, kLeaseWait)) {
          begun.status = Status::Exhausted;
          begun.error =
              QStringLiteral("the serial pool '%1' has no number left").arg(m_config.serials->pool);
          return begun;
        }
      } catch (const DbError& error) {
        // A server out of reach is worth waiting for. Other errors go on to the outer catch, which
        // sorts busy from failed.
        if (!error.gone || !IsShared())
          throw;
        begun.status = Status::Waiting;
        begun.error = error.text;
        return begun;
      }
    }
  } catch (const DbError& error) {
    // Busy means that another process held the local file too long, so the same call can be tried
    // again later.
    begun.status = error.busy ? Status::Waiting : Status::Failed;
    begun.busy = error.busy;
    begun.error = error.text;
    return begun;
  }
}

// Closes a run: its result, the fate of its number and the outbox entry go in together or not at
// all. On failure it returns false with `error` set, which must not be null; `busy` may be null.
bool Store::Finish(const QString& run_id, const RunEnd& end, QString* error, bool* busy) {
  try {
    Transaction tx(m_local);
    const bool done = end.result == QLatin1String("done");
    if (end.started_at.isValid())
      m_local.Exec(QStringLiteral("UPDATE runs SET started_at = ? WHERE run_id = ?"),
                   {Rfc3339(end.started_at), run_id});
    // Without a boot check the boot columns are set to NULL, so "not looked for" can be told from
    // "looked for and not seen".
    m_local.Exec(
        QStringLiteral("UPDATE runs SET ended_at = ?, result = ?, failure = ?, exit_code = ?, "
                       "blocks_written = ?, seconds = ?, image_crc32 = ?, sent_sha256 = ?, "
                       "boot_expected = ?, boot_end = ?, boot_text = ?, boot_seconds = ?, "
                       "boot_baud = ? WHERE run_id = ?"),
        {Rfc3339(end.ended_at), end.result, TextOrNull(end.failure), end.exit_code,
         end.blocks_written, end.seconds, TextOrNull(end.image_crc32), TextOrNull(end.sent_sha256),
         end.boot ? QVariant(end.boot->expected) : QVariant(),
         end.boot ? QVariant(end.boot->end) : QVariant(),
         end.boot ? TextOrNull(end.boot->text) : QVariant(),
         end.boot && end.boot->seconds ? QVariant(*end.boot->seconds) : QVariant(),
         end.boot ? QVariant(end.boot->baud) : QVariant(), run_id});
    // Any result but "done" voids the number, as it may already be in the board. A run that ended
    // as boot-failed gives a reason starting "boot-failed: ". A run without a number matches no
    // row.
    m_local.Exec(QStringLiteral("UPDATE serials SET state = ?, reason = ?, changed_at = ? "
                                "WHERE run_id = ? AND state = 'in-run'"),
                 {done ? QStringLiteral("done") : QStringLiteral("void"),
                  done ? QVariant() : QVariant(end.result + QStringLiteral(": ") + end.failure),
                  Now(), run_id});
    if (IsShared())
      m_local.Exec(QStringLiteral("INSERT INTO outbox (kind, key, queued_at) VALUES ('run', ?, ?) "
                                  "ON CONFLICT DO NOTHING"),
                   {run_id, Now()});
    tx.Commit();
  } catch (const DbError& e) {
    *error = e.text;
    if (busy != nullptr)
      *busy = e.busy;
    return false;
  }
  // Posted after the commit, so that the job finds the new entry. The run is already on record, so
  // trouble with the server doesn't change the return value; the entry waits in the outbox.
  if (IsShared())
    m_courier->Post(kSendJob, SendJob());
  return true;
}

// Undoes Begin: the run's row goes and its number is leased again. As the lowest seq is taken
// first, the same number is likely to go to the next board, so this is for runs whose number was
// not written. No outbox entry is needed, since Begin queues none for a run it made ready.
bool Store::Drop(const QString& run_id, QString* error, bool* busy) {
  try {
    Transaction tx(m_local);
    m_local.Exec(QStringLiteral("DELETE FROM runs WHERE run_id = ?"), {run_id});
    m_local.Exec(
        QStringLiteral("UPDATE serials SET state = 'leased', run_id = NULL, changed_at = ? "
                       "WHERE run_id = ? AND state = 'in-run'"),
        {Now(), run_id});
    tx.Commit();
  } catch (const DbError& e) {
    *error = e.text;
    if (busy != nullptr)
      *busy = e.busy;
    return false;
  }
  return true;
}

// Gives unused numbers back to the pool at the station's end. Errors are swallowed because the
// numbers then stay leased to this station and can be used at its next start. With a shared target
// the return is just queued here; a later Send or send job takes it to the server.
void Store::EndLease(std::chrono::milliseconds wait) {
  if (!m_config.serials)
    return;
  const SerialPlan& plan = *m_config.serials;
  if (IsShared()) {
    // What a request whose answer was lost got goes back with the rest.
    try {
      OnCourier(
          [plan, station = m_config.station](Courier::Lines& lines) {
            // With `below` 0 this settles open requests and leases nothing new.
            LeaseThrough(lines.Server(), lines.Local(), plan, station, 0);
          },
          wait);
    } catch (const DbError&) {
      // Found by this station's next start.
    }
  }
  try {
    Transaction tx(m_local);
    // Also clears lease_key, so that a lookup by the old key no longer finds these numbers.
    // RETURNING tells which rows changed.
    QSqlQuery returned = m_local.Exec(
        QStringLiteral("UPDATE serials SET state = 'free', station = NULL, run_id = NULL, "
                       "lease_key = NULL, reason = 'given back unused at the end of a lease', "
                       "changed_at = ? WHERE pool = ? AND station = ? AND state = 'leased' "
                       "RETURNING seq"),
        {Now(), plan.pool, m_config.station});
    // Read to the end and closed before the INSERTs below start on the same connection.
    std::vector<qint64> seqs;
    while (returned.next()) seqs.push_back(returned.value(0).toLongLong());
    returned.finish();
    if (IsShared()) {
      for (const qint64 seq : seqs)
        m_local.Exec(QStringLiteral("INSERT INTO outbox (kind, key, pool, seq, queued_at) "
                                    "VALUES ('serial', ?, ?, ?, ?) ON CONFLICT DO NOTHING"),
                     {plan.pool + QLatin1Char('/') + QString::number(seq), plan.pool, seq, Now()});
    }
    tx.Commit();
  } catch (const DbError&) {
    // Left leased to this station: its next start uses them.
  }
}

// The number of outbox entries, not of boards: a returned or unfit number counts as one too. -1
// says that the file could not be read, which is not the same as nothing waiting.
int Store::Waiting() {
  if (!IsShared())
    return 0;
  try {
    QSqlQuery count = m_local.Exec(QStringLiteral("SELECT COUNT(*) FROM outbox"));
    return count.next() ? count.value(0).toInt() : 0;
  } catch (const DbError&) {
    return -1;
  }
}

// Empties the outbox now and waits for it, unlike the job Finish posts. Without a shared target
// there is nothing to send and it succeeds.
bool Store::Send(QString* error, std::chrono::milliseconds wait) {
  if (!IsShared())
    return true;
  if (std::optional<DbError> failed = m_courier->Call(SendJob(), wait)) {
    *error = failed->text;
    return false;
  }
  return true;
}

// Builds the job that empties the outbox. It captures nothing and works through the courier's own
// connections, so it does not touch m_local, which belongs to another thread.
Courier::Job Store::SendJob() {
  return [](Courier::Lines& lines) {
    Connection& local = lines.Local();
    // One batch a round until a read comes back empty: 450 entries go as 200, 200 and 50. A
    // failure leaves the batches already done out of the outbox and the rest in it.
    for (;;) {
      QSqlQuery pending = local.Exec(
          QStringLiteral("SELECT kind, key, pool, seq FROM outbox ORDER BY queued_at LIMIT ?"),
          {kSendBatch});
      struct Entry {
        QString kind, key, pool;
        qint64 seq;
      };
      std::vector<Entry> entries;
      while (pending.next())
        entries.push_back({pending.value(0).toString(), pending.value(1).toString(),
                           pending.value(2).toString(), pending.value(3).toLongLong()});
      pending.finish();
      if (entries.empty())
        return;
      // Asked for after the check above, so an empty outbox does not need the server.
      Connection& remote = lines.Server();
      {
        Transaction tx(remote);
        // Changes an existing row and adds none, which suffices because numbers shared between
        // stations were made on the server. The values are bound by position in the order of
        // serial_columns below, so the two must be changed together.
        const auto send_serial = [&](QSqlQuery& row) {
          // The server's row of the number takes the station's last word on it.
          remote.Exec(QStringLiteral("UPDATE serials SET state = ?, station = ?, run_id = ?, "
                                     "reason = ?, changed_at = ?, lease_key = ? WHERE pool = ? "
                                     "AND seq = ?"),
                      {row.value(0), row.value(1), row.value(2), row.value(3), row.value(4),
                       row.value(5), row.value(6), row.value(7)});
        };
        const QString serial_columns = QStringLiteral(
            "SELECT state, station, run_id, reason, changed_at, lease_key, pool, seq FROM "
            "serials ");
        // An entry names a row but holds none of its data; the row is read now, so the server gets
        // its state as of sending, not of queueing.
        for (const Entry& entry : entries) {
          if (entry.kind == QLatin1String("run")) {
            QSqlQuery row = local.Exec(
                QStringLiteral("SELECT %1 FROM runs WHERE run_id = ?").arg(kRunColumns),
                {entry.key});
            if (row.next()) {
              // A run sent before is left as it is on the server, so a repeated batch makes no
              // second row.
              const QString sql =
                  QStringLiteral(
                      "INSERT INTO runs (%1) VALUES (%2) ON CONFLICT (run_id) DO NOTHING")
                      .arg(kRunColumns, Placeholders(kRunColumnCount));
              std::vector<QVariant> values;
              for (int i = 0; i < kRunColumnCount; ++i) values.push_back(row.value(i));
              remote.Exec(sql, values);
            }
            row.finish();
            // The run's number travels with it, in the same server transaction, so the server does
            // not show a finished run whose number is still leased.
            QSqlQuery serial =
                local.Exec(serial_columns + QStringLiteral("WHERE run_id = ?"), {entry.key});
            while (serial.next()) send_serial(serial);
          } else {
            QSqlQuery serial =
                local.Exec(serial_columns + QStringLiteral("WHERE pool = ? AND seq = ?"),
                           {entry.pool, entry.seq});
            while (serial.next()) send_serial(serial);
          }
        }
        // The server's commit comes before the local delete. If the process dies in between, the
        // batch is sent again, which the statements above allow; the other order could lose it.
        tx.Commit();
      }
      Transaction tx(local);
      for (const Entry& entry : entries)
        local.Exec(QStringLiteral("DELETE FROM outbox WHERE kind = ? AND key = ?"),
                   {entry.kind, entry.key});
      tx.Commit();
    }
  };
}

}  // namespace fw::records
