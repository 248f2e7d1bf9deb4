#pragma once

// Where records go: a SQLite file of this station's, or a PostgreSQL
// database that several stations share (with a SQLite outbox in front).

#include <QString>
#include <optional>

namespace fw::records {

struct PgConnection {
  QString host;  // a name, an address, or a Unix socket folder
  int port = -1;
  QString user;
  QString database;
  // Further libpq keywords (sslmode=require ...), as Qt's QPSQL takes them:
  // "key='value';key='value'".
  QString options;
  // The URI without anything secret, for messages and records.
  QString shown;
};

struct Target {
  enum class Kind { Sqlite, Postgres };
  Kind kind = Kind::Sqlite;
  QString sqlite_path;  // the records file, or with Postgres the outbox
  PgConnection pg;
};

// --record's and `fwflash records`' URL: empty for the default SQLite file,
// "sqlite:PATH", or a libpq URI "postgresql://[user@][host][:port][/db][?k=v&...]".
// A password in the URI is refused: libpq finds it itself (~/.pgpass,
// PGPASSFILE, PGPASSWORD), so it never stands on a command line or in a
// record. Gives nothing and sets `error` for what it cannot use.
std::optional<Target> ParseTarget(const QString& url, QString* error);

// $XDG_DATA_HOME/fwtool (~/.local/share/fwtool), on Windows
// %LOCALAPPDATA%\fwtool: where the default records file and the outbox live.
QString DataFolder();
QString DefaultRecordsPath();
QString DefaultOutboxPath();

}  // namespace fw::records
