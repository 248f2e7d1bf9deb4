#include "records/database.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QUuid>
#include <vector>

namespace fw::records {

namespace {

// Bounds on every statement of a PostgreSQL session, kept by the server: a
// statement that runs this long (ms) is cancelled, a lock not had within
// kLockTimeoutMs gives up, and a transaction left open this long by a
// station that stopped talking ends, releasing its locks for the others.
constexpr int kStatementTimeoutMs = 10000;
constexpr int kLockTimeoutMs = 5000;
constexpr int kIdleInTransactionTimeoutMs = 30000;
// Taken by the migration on PostgreSQL, so that stations starting together
// migrate one after the other: any fixed number, the same in every build.
constexpr qint64 kMigrationLock = 0x66777466;  // "fwtf"

// A statement that begins with one of these runs on that system only (they
// are SQL comments, so the statement is the same either way).
#define kSqliteOnly "-- sqlite\n"
#define kPostgresOnly "-- postgresql\n"
// What a SQLite trigger does when a run ends: its first attempt, then its
// hour's counters (ON CONFLICT's bare names are the row already there).
#define FW_RUN_ENDED_SQLITE                                                                     \
  "UPDATE runs SET first_attempt = CASE WHEN COALESCE((SELECT p.result FROM runs p"             \
  " WHERE p.station = NEW.station AND p.port = NEW.port AND p.started_at < NEW.started_at"     \
  " AND p.result <> 'running' ORDER BY p.started_at DESC LIMIT 1), 'done') = 'done'"           \
  " THEN 1 ELSE 0 END WHERE run_id = NEW.run_id;"                                               \
  " INSERT INTO run_hours SELECT substr(NEW.started_at, 1, 13), NEW.station, NEW.port,"        \
  " NEW.image_path, COALESCE(NEW.image_sha256, ''), 1,"                                        \
  " CASE WHEN NEW.result = 'done' THEN 1 ELSE 0 END, r.first_attempt,"                          \
  " CASE WHEN r.first_attempt = 1 AND NEW.result = 'done' THEN 1 ELSE 0 END,"                   \
  " NEW.started_at, COALESCE(NEW.ended_at, NEW.started_at) FROM runs r WHERE r.run_id = NEW.run_id" \
  " ON CONFLICT (hour, station, port, image_path, image_sha256) DO UPDATE SET"                  \
  " boards = boards + 1, done = done + excluded.done, firsts = firsts + excluded.firsts,"       \
  " first_done = first_done + excluded.first_done,"                                            \
  " first_start = MIN(first_start, excluded.first_start),"                                      \
  " last_end = MAX(last_end, excluded.last_end);"

// Numbered migrations: entry n brings version n to n + 1. Never change one
// that has shipped; add the next. The same SQL serves both systems.
const std::vector<std::vector<const char*>>& Migrations() {
  static const std::vector<std::vector<const char*>> migrations{
      {
          // 0 -> 1: runs, serial pools and their numbers, the outbox.
          "CREATE TABLE runs ("
          " run_id TEXT PRIMARY KEY,"
          " started_at TEXT NOT NULL,"
          " ended_at TEXT,"
          " station TEXT NOT NULL,"
          " port TEXT NOT NULL,"
          " device TEXT,"
          " adapter_serial TEXT,"
          " adapter_vid_pid TEXT,"
          " operator TEXT,"
          " image_path TEXT NOT NULL,"
          " image_sha256 TEXT,"
          " image_format TEXT,"
          " image_base TEXT,"
          " flash_sha256 TEXT,"
          " serial_pool TEXT,"
          " serial TEXT,"
          " fields TEXT,"
          " result TEXT NOT NULL,"
          " failure TEXT,"
          " exit_code INTEGER,"
          " blocks_written INTEGER,"
          " seconds DOUBLE PRECISION,"
          " tool_version TEXT NOT NULL)",
          "CREATE INDEX runs_started ON runs (started_at)",
          "CREATE INDEX runs_serial ON runs (serial)",
          "CREATE TABLE serial_pools ("
          " pool TEXT PRIMARY KEY,"
          " next_number BIGINT NOT NULL)",
          // seq: a counter's number, or a list's line; value: as written.
          // state: free (a list's, not leased), leased, in-run, done, void.
          "CREATE TABLE serials ("
          " pool TEXT NOT NULL,"
          " seq BIGINT NOT NULL,"
          " value TEXT NOT NULL,"
          " state TEXT NOT NULL,"
          " station TEXT,"
          " run_id TEXT,"
          " reason TEXT,"
          " changed_at TEXT,"
          " PRIMARY KEY (pool, seq),"
          " UNIQUE (pool, value))",
          "CREATE INDEX serials_state ON serials (pool, state, station)",
          // What a PostgreSQL station has still to send: kind 'run' with its
          // run_id, or 'serial' with pool and seq of a number voided unused.
          "CREATE TABLE outbox ("
          " kind TEXT NOT NULL,"
          " key TEXT NOT NULL,"
          " pool TEXT,"
          " seq BIGINT,"
          " queued_at TEXT NOT NULL,"
          " PRIMARY KEY (kind, key))",
      },
      {
          // 1 -> 2: each port's state as its station last wrote it, for a
          // page that shows the line now; one row a port, overwritten.
          // state: waiting, flashing, failed, stopped, lost, skipped, ended.
          "CREATE TABLE port_states ("
          " station TEXT NOT NULL,"
          " port TEXT NOT NULL,"
          " state TEXT NOT NULL,"
          " percent INTEGER,"
          " run_id TEXT,"
          " serial TEXT,"
          " detail TEXT,"
          " changed_at TEXT NOT NULL,"
          " PRIMARY KEY (station, port))",
          // The page's views: one station's runs in a time range.
          "CREATE INDEX runs_station_started ON runs (station, port, started_at)",
          // For other tools (Grafana, Metabase): the figures without our
          // tables. Times are RFC 3339 text in UTC, so a prefix is an hour.
          "CREATE VIEW fw_boards AS SELECT run_id, started_at, ended_at, station, port,"
          " operator, image_path, image_sha256, serial_pool, serial, result, failure,"
          " seconds, CASE WHEN result = 'done' THEN 1 ELSE 0 END AS ok"
          " FROM runs WHERE result <> 'running'",
          "CREATE VIEW fw_hourly AS SELECT substr(started_at, 1, 13) || ':00:00Z' AS hour,"
          " station, image_path, COUNT(*) AS boards,"
          " SUM(CASE WHEN result = 'done' THEN 1 ELSE 0 END) AS done,"
          " SUM(CASE WHEN result = 'done' THEN 0 ELSE 1 END) AS failed"
          " FROM runs WHERE result <> 'running'"
          " GROUP BY substr(started_at, 1, 13), station, image_path",
          "CREATE VIEW fw_failure_causes AS SELECT result, failure, station,"
          " COUNT(*) AS boards, MAX(started_at) AS last_at"
          " FROM runs WHERE result NOT IN ('done', 'running')"
          " GROUP BY result, failure, station",
      },
      {
          // 2 -> 3: the digests of the bytes each board was sent, and the
          // firmware's line when the run checked for it.
          "ALTER TABLE runs ADD COLUMN image_crc32 TEXT",
          "ALTER TABLE runs ADD COLUMN sent_sha256 TEXT",
          "ALTER TABLE runs ADD COLUMN boot_expected TEXT",
          "ALTER TABLE runs ADD COLUMN boot_end TEXT",
          "ALTER TABLE runs ADD COLUMN boot_text TEXT",
          "ALTER TABLE runs ADD COLUMN boot_seconds DOUBLE PRECISION",
          "ALTER TABLE runs ADD COLUMN boot_baud INTEGER",
      },
      {
          // 3 -> 4: counters per hour, station, port and image, kept by the
          // database itself as each run ends (so old stations' rows and
          // rows late from an outbox count too), for figures over long
          // views without reading every run. first_attempt: 1 when the run
          // before it on its station's port ended done (or there is none),
          // that is when this run is a board's first attempt.
          "ALTER TABLE runs ADD COLUMN first_attempt INTEGER",
          "UPDATE runs SET first_attempt = CASE WHEN COALESCE((SELECT p.result FROM runs p"
          " WHERE p.station = runs.station AND p.port = runs.port"
          " AND p.started_at < runs.started_at AND p.result <> 'running'"
          " ORDER BY p.started_at DESC LIMIT 1), 'done') = 'done' THEN 1 ELSE 0 END"
          " WHERE result <> 'running'",
          "CREATE TABLE run_hours ("
          " hour TEXT NOT NULL,"
          " station TEXT NOT NULL,"
          " port TEXT NOT NULL,"
          " image_path TEXT NOT NULL,"
          " image_sha256 TEXT NOT NULL,"
          " boards BIGINT NOT NULL,"
          " done BIGINT NOT NULL,"
          " firsts BIGINT NOT NULL,"
          " first_done BIGINT NOT NULL,"
          " first_start TEXT NOT NULL,"
          " last_end TEXT NOT NULL,"
          " PRIMARY KEY (hour, station, port, image_path, image_sha256))",
          "INSERT INTO run_hours SELECT substr(started_at, 1, 13), station, port, image_path,"
          " COALESCE(image_sha256, ''), COUNT(*),"
          " SUM(CASE WHEN result = 'done' THEN 1 ELSE 0 END), SUM(first_attempt),"
          " SUM(CASE WHEN first_attempt = 1 AND result = 'done' THEN 1 ELSE 0 END),"
          " MIN(started_at), MAX(COALESCE(ended_at, started_at))"
          " FROM runs WHERE result <> 'running'"
          " GROUP BY substr(started_at, 1, 13), station, port, image_path, COALESCE(image_sha256, '')",
          // A run ends: inserted ended (a server's copy from an outbox), or
          // its result leaves 'running' (a station's own file).
          kSqliteOnly
          "CREATE TRIGGER runs_ended_insert AFTER INSERT ON runs WHEN NEW.result <> 'running'"
          " BEGIN " FW_RUN_ENDED_SQLITE " END",
          kSqliteOnly
          "CREATE TRIGGER runs_ended_update AFTER UPDATE OF result ON runs"
          " WHEN OLD.result = 'running' AND NEW.result <> 'running'"
          " BEGIN " FW_RUN_ENDED_SQLITE " END",
          kPostgresOnly
          "CREATE FUNCTION fw_run_ended() RETURNS trigger LANGUAGE plpgsql AS $fw$"
          " DECLARE v_previous TEXT; v_first INTEGER;"
          " BEGIN"
          " IF NEW.result = 'running' OR (TG_OP = 'UPDATE' AND OLD.result <> 'running') THEN"
          " RETURN NULL; END IF;"
          " SELECT p.result INTO v_previous FROM runs p WHERE p.station = NEW.station"
          " AND p.port = NEW.port AND p.started_at < NEW.started_at AND p.result <> 'running'"
          " ORDER BY p.started_at DESC LIMIT 1;"
          " v_first := CASE WHEN COALESCE(v_previous, 'done') = 'done' THEN 1 ELSE 0 END;"
          " UPDATE runs SET first_attempt = v_first WHERE run_id = NEW.run_id;"
          " INSERT INTO run_hours VALUES (substr(NEW.started_at, 1, 13), NEW.station, NEW.port,"
          " NEW.image_path, COALESCE(NEW.image_sha256, ''), 1,"
          " CASE WHEN NEW.result = 'done' THEN 1 ELSE 0 END, v_first,"
          " CASE WHEN v_first = 1 AND NEW.result = 'done' THEN 1 ELSE 0 END,"
          " NEW.started_at, COALESCE(NEW.ended_at, NEW.started_at))"
          " ON CONFLICT (hour, station, port, image_path, image_sha256) DO UPDATE SET"
          " boards = run_hours.boards + 1, done = run_hours.done + EXCLUDED.done,"
          " firsts = run_hours.firsts + EXCLUDED.firsts,"
          " first_done = run_hours.first_done + EXCLUDED.first_done,"
          " first_start = LEAST(run_hours.first_start, EXCLUDED.first_start),"
          " last_end = GREATEST(run_hours.last_end, EXCLUDED.last_end);"
          " RETURN NULL;"
          " END $fw$",
          kPostgresOnly
          "CREATE TRIGGER runs_ended AFTER INSERT OR UPDATE OF result ON runs"
          " FOR EACH ROW EXECUTE FUNCTION fw_run_ended()",
      },
      {
          // 4 -> 5: a lease request's key, kept with the numbers it got, so
          // that a request whose answer was lost finds them again; and a
          // station's requests not yet answered.
          "ALTER TABLE serials ADD COLUMN lease_key TEXT",
          "CREATE INDEX serials_lease_key ON serials (lease_key)",
          "CREATE TABLE lease_requests ("
          " lease_key TEXT PRIMARY KEY,"
          " pool TEXT NOT NULL,"
          " station TEXT NOT NULL,"
          " asked_at TEXT NOT NULL)",
      },
  };
  return migrations;
}

bool Gone(const QSqlError& error, bool postgres) {
  // QPSQL reports a lost or refused connection as ConnectionError; a
  // statement on a connection the server dropped comes back without a
  // SQLSTATE (libpq's own failure) or in class 08.
  if (!postgres)
    return false;
  const QString state = error.nativeErrorCode();
  return error.type() == QSqlError::ConnectionError || state.isEmpty() ||
         state.startsWith(QLatin1String("08")) || state.startsWith(QLatin1String("57P"));
}

bool Busy(const QSqlError& error, bool postgres) {
  // SQLITE_BUSY and SQLITE_LOCKED, with or without their extended codes.
  if (postgres)
    return false;
  const int code = error.nativeErrorCode().toInt();
  return (code & 0xff) == 5 || (code & 0xff) == 6;
}

}  // namespace

Connection::Connection(const QString& driver, bool postgres, QString shown)
    : m_name(QUuid::createUuid().toString(QUuid::WithoutBraces)),
      m_postgres(postgres),
      m_shown(std::move(shown)) {
  QSqlDatabase::addDatabase(driver, m_name);
}

Connection::Connection(Connection&& other) noexcept
    : m_name(other.m_name), m_postgres(other.m_postgres), m_shown(other.m_shown) {
  other.m_owned = false;
}

Connection::~Connection() {
  if (!m_owned)
    return;
  {
    QSqlDatabase db = QSqlDatabase::database(m_name, false);
    if (db.isOpen())
      db.close();
  }
  QSqlDatabase::removeDatabase(m_name);
}

void Connection::Fail(const QString& what, const QSqlError& error) {
  const QString text = error.text().trimmed();
  throw DbError{QStringLiteral("%1: %2%3")
                    .arg(m_shown, what.isEmpty() ? QString() : what + QStringLiteral(": "), text),
                Gone(error, m_postgres), false, Busy(error, m_postgres)};
}

Connection Connection::Sqlite(const QString& path, int busy_ms) {
  if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
    throw DbError{QStringLiteral("Qt's SQLite driver (QSQLITE) is not installed")};
  Connection connection(QStringLiteral("QSQLITE"), false, path);
  const QFileInfo info(path);
  if (!QDir().mkpath(info.absolutePath()))
    throw DbError{QStringLiteral("%1: cannot make the folder %2").arg(path, info.absolutePath())};
  QSqlDatabase db = QSqlDatabase::database(connection.m_name, false);
  db.setDatabaseName(path);
  db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busy_ms));
  if (!db.open())
    connection.Fail(QStringLiteral("cannot open"), db.lastError());
  // A row committed is on disk before the port takes its next board.
  connection.Exec(QStringLiteral("PRAGMA journal_mode=WAL"));
  connection.Exec(QStringLiteral("PRAGMA synchronous=FULL"));
  return connection;
}

Connection Connection::SqliteReader(const QString& path) {
  if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
    throw DbError{QStringLiteral("Qt's SQLite driver (QSQLITE) is not installed")};
  if (!QFileInfo(path).isFile())
    throw DbError{QStringLiteral("%1: no such records file").arg(path), true};
  Connection connection(QStringLiteral("QSQLITE"), false, path);
  QSqlDatabase db = QSqlDatabase::database(connection.m_name, false);
  db.setDatabaseName(path);
  db.setConnectOptions(
      QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs));
  if (!db.open())
    connection.Fail(QStringLiteral("cannot open"), db.lastError());
  return connection;
}

Connection Connection::Postgres(const PgConnection& pg) {
  if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
    throw DbError{QStringLiteral("Qt's PostgreSQL driver (QPSQL) is not installed")};
  Connection connection(QStringLiteral("QPSQL"), true, pg.shown);
  QSqlDatabase db = QSqlDatabase::database(connection.m_name, false);
  db.setHostName(pg.host);
  if (pg.port >= 0)
    db.setPort(pg.port);
  db.setUserName(pg.user);
  db.setDatabaseName(pg.database);
  db.setConnectOptions(pg.options);
  if (!db.open())
    throw DbError{
        QStringLiteral("%1: cannot connect: %2").arg(pg.shown, db.lastError().text().trimmed()),
        true};
  // The server's notices ("already exists, skipping") would land on stderr.
  connection.Exec(QStringLiteral("SET client_min_messages = warning"));
  connection.Exec(QStringLiteral("SET statement_timeout = %1").arg(kStatementTimeoutMs));
  connection.Exec(QStringLiteral("SET lock_timeout = %1").arg(kLockTimeoutMs));
  connection.Exec(QStringLiteral("SET idle_in_transaction_session_timeout = %1")
                      .arg(kIdleInTransactionTimeoutMs));
  return connection;
}

QSqlQuery Connection::Exec(const QString& sql, const std::vector<QVariant>& values) {
  QSqlQuery query(QSqlDatabase::database(m_name, false));
  query.setForwardOnly(true);
  // PostgreSQL prepares only queries and row changes; the rest (BEGIN,
  // CREATE ...) go as they are, and take no values.
  if (values.empty()) {
    if (!query.exec(sql))
      Fail(QString(), query.lastError());
    return query;
  }
  if (!query.prepare(sql))
    Fail(QString(), query.lastError());
  for (const QVariant& value : values) query.addBindValue(value);
  if (!query.exec())
    Fail(QString(), query.lastError());
  return query;
}

void Connection::Begin() {
  Exec(m_postgres ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE"));
}

void Connection::Commit() {
  Exec(QStringLiteral("COMMIT"));
}

void Connection::Rollback() noexcept {
  QSqlQuery query(QSqlDatabase::database(m_name, false));
  query.exec(QStringLiteral("ROLLBACK"));
}

int Connection::SchemaVersion() {
  const QSqlDatabase db = QSqlDatabase::database(m_name, false);
  if (!db.tables().contains(QStringLiteral("fwtool_schema"))) {
    // A connection the server dropped lists no tables either: a statement
    // tells the two apart, and throws for the lost one.
    Exec(QStringLiteral("SELECT 1"));
    return 0;
  }
  return Version();
}

int Connection::Version() {
  QSqlQuery read = Exec(QStringLiteral("SELECT MAX(version) FROM fwtool_schema"));
  const int version = read.next() && !read.value(0).isNull() ? read.value(0).toInt() : 0;
  read.finish();
  if (version > kSchemaVersion)
    throw DbError{QStringLiteral("%1 holds records of schema version %2; this fwflash knows "
                                 "versions up to %3 and does not use a newer one: use a newer "
                                 "fwflash")
                      .arg(m_shown)
                      .arg(version)
                      .arg(kSchemaVersion)};
  return version;
}

void Connection::CheckReadable() {
  const QSqlDatabase db = QSqlDatabase::database(m_name, false);
  if (!db.tables().contains(QStringLiteral("fwtool_schema")) || Version() == 0)
    throw DbError{QStringLiteral("%1 holds no fwflash records").arg(m_shown)};
  if (Version() < kSchemaVersion)
    throw DbError{QStringLiteral("%1 holds records of the older schema version %2: the next "
                                 "fwflash --record brings it to version %3")
                      .arg(m_shown)
                      .arg(Version())
                      .arg(kSchemaVersion)};
}

void Connection::Migrate() {
  Transaction tx(*this);
  if (m_postgres)
    Exec(QStringLiteral("SELECT pg_advisory_xact_lock(?)"), {kMigrationLock});
  Exec(QStringLiteral("CREATE TABLE IF NOT EXISTS fwtool_schema (version INTEGER NOT NULL)"));
  const int version = Version();
  const auto& migrations = Migrations();
  for (int at = version; at < kSchemaVersion; ++at) {
    for (const char* sql : migrations[static_cast<std::size_t>(at)]) {
      const QString statement = QString::fromLatin1(sql);
      if (statement.startsWith(QLatin1String(m_postgres ? kSqliteOnly : kPostgresOnly)))
        continue;
      Exec(statement);
    }
  }
  if (version < kSchemaVersion) {
    Exec(QStringLiteral("DELETE FROM fwtool_schema"));
    Exec(QStringLiteral("INSERT INTO fwtool_schema (version) VALUES (?)"), {kSchemaVersion});
  }
  tx.Commit();
}

}  // namespace fw::records
