#pragma once

// One connection to a records database, SQLite or PostgreSQL, on the thread
// that made it, brought to this build's schema by numbered migrations.

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <exception>
#include <vector>

#include "records/target.h"

namespace fw::records {

// The schema this build writes; a database of a higher version is refused.
inline constexpr int kSchemaVersion = 5;

// What went wrong with a statement or the connection. `gone` when the
// server cannot be reached (or went away): rows then wait in the outbox.
struct DbError : std::exception {
  explicit DbError(QString text_, bool gone_ = false, bool exhausted_ = false, bool busy_ = false)
      : text(std::move(text_)),
        gone(gone_),
        exhausted(exhausted_),
        busy(busy_),
        m_utf8(text.toUtf8()) {}
  const char* what() const noexcept override { return m_utf8.constData(); }

  QString text;
  bool gone = false;
  bool exhausted = false;  // no serial number left to give
  // SQLite: another process (another station, `fwflash records --sync`)
  // held the file past the busy timeout; worth trying again.
  bool busy = false;

 private:
  QByteArray m_utf8;
};

class Connection {
 public:
  // SQLite: the file (and its folder) is made if missing; WAL journal,
  // every commit synced; a writer waits up to `busy_ms` (ms) for another.
  // PostgreSQL: libpq's own means for the password; every statement
  // bounded on the server (statement, lock and idle-transaction timeouts).
  // Throws DbError.
  static constexpr int kBusyTimeoutMs = 10000;
  static Connection Sqlite(const QString& path, int busy_ms = kBusyTimeoutMs);
  static Connection Postgres(const PgConnection& pg);
  // A reader's: the file must exist, and is opened read-only.
  static Connection SqliteReader(const QString& path);
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&&) = delete;
  Connection(const Connection&) = delete;
  ~Connection();

  bool IsPostgres() const { return m_postgres; }
  const QString& Name() const { return m_shown; }

  // Runs `sql` with `values` bound to its '?' in order. Throws DbError.
  QSqlQuery Exec(const QString& sql, const std::vector<QVariant>& values = {});
  // A write transaction: BEGIN IMMEDIATE on SQLite, so that two writers
  // queue on the busy timeout rather than fail on the upgrade.
  void Begin();
  void Commit();
  void Rollback() noexcept;

  // Brings the database to kSchemaVersion, or throws when it is newer.
  void Migrate();
  // For reading only: throws when the database holds no records of ours or
  // a newer schema.
  void CheckReadable();
  // The schema's version, 0 without our tables; throws when it is newer
  // than this build's. For readers that take older versions as they are.
  int SchemaVersion();

 private:
  Connection(const QString& driver, bool postgres, QString shown);
  [[noreturn]] void Fail(const QString& what, const QSqlError& error);
  // The schema's version, 0 for a database without our tables; throws
  // when it is newer than this build's.
  int Version();

  QString m_name;  // Qt's connection name, unique per connection
  bool m_postgres = false;
  QString m_shown;
  bool m_owned = true;
};

// Commits at the end of a scope unless Commit() came first; rolls back when
// an exception leaves it.
class Transaction {
 public:
  explicit Transaction(Connection& db) : m_db(db) { m_db.Begin(); }
  ~Transaction() {
    if (!m_done)
      m_db.Rollback();
  }
  void Commit() {
    m_db.Commit();
    m_done = true;
  }

 private:
  Connection& m_db;
  bool m_done = false;
};

}  // namespace fw::records
