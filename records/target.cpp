#include "records/target.h"

#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>
#include <QUrlQuery>

#include "records/password_file.h"

namespace fw::records {

namespace {

// How long a connection attempt may take when the URI does not say (s):
// a station told at once that its server is away goes on from its outbox.
constexpr int kConnectTimeoutS = 5;
// How long data sent to the server may go unacknowledged before the
// connection counts as lost (ms), and the keepalives that find a dead peer
// on an idle connection (s): a dropped route ends a statement in seconds,
// not at the system's 15 minutes.
constexpr int kTcpUserTimeoutMs = 10000;
constexpr int kKeepaliveIdleS = 5;
constexpr int kKeepaliveIntervalS = 2;
constexpr int kKeepaliveCount = 3;

QString NoPassword() {
  return QStringLiteral(
             "the URI holds a password; fwflash takes none on its command line: put it in %1 "
             "(or the file PGPASSFILE names), or in PGPASSWORD")
      .arg(QLatin1String(PasswordFileName()));
}

// libpq's quoting for a keyword's value: in single quotes, with \ and '
// escaped by a backslash.
QString Quoted(QString value) {
  // Backslashes go first: done second, this would double the ones just put before the quotes. The
  // value a'b comes out as 'a\'b'.
  value.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
  value.replace(QLatin1Char('\''), QStringLiteral("\\'"));
  return QLatin1Char('\'') + value + QLatin1Char('\'');
}

std::optional<Target> ParsePostgres(const QString& url, QString* error) {
  const QUrl uri(url, QUrl::StrictMode);
  if (!uri.isValid()) {
    *error = QStringLiteral("%1 is not a PostgreSQL URI: %2").arg(url, uri.errorString());
    return std::nullopt;
  }
  if (!uri.password().isEmpty()) {
    *error = NoPassword();
    return std::nullopt;
  }
  Target target;
  target.kind = Target::Kind::Postgres;
  target.sqlite_path = DefaultOutboxPath();
  PgConnection& pg = target.pg;
  pg.host = uri.host(QUrl::FullyDecoded);
  pg.port = uri.port(-1);
  pg.user = uri.userName(QUrl::FullyDecoded);
  pg.database = uri.path(QUrl::FullyDecoded).mid(1);
  QStringList options;
  QStringList given;
  static const QRegularExpression keyword(QStringLiteral("^[a-z_]+$"));
  for (const auto& [key, value] : QUrlQuery(uri).queryItems(QUrl::FullyDecoded)) {
    if (!keyword.match(key).hasMatch()) {
      *error = QStringLiteral("the URI's parameter '%1' is not a libpq keyword").arg(key);
      return std::nullopt;
    }
    if (key == QLatin1String("password")) {
      *error = NoPassword();
      return std::nullopt;
    }
    // Qt splits the options at ';'.
    if (value.contains(QLatin1Char(';'))) {
      *error = QStringLiteral("the URI's parameter %1 holds a ';', which fwflash cannot pass on")
                   .arg(key);
      return std::nullopt;
    }
    if (key == QLatin1String("host")) {
      pg.host = value;
    } else if (key == QLatin1String("port")) {
      bool ok = false;
      pg.port = value.toInt(&ok);
      if (!ok) {
        *error = QStringLiteral("the URI's port '%1' is not a number").arg(value);
        return std::nullopt;
      }
    } else if (key == QLatin1String("user")) {
      pg.user = value;
    } else if (key == QLatin1String("dbname")) {
      pg.database = value;
    } else {
      given << key;
      options << key + QLatin1Char('=') + Quoted(value);
    }
  }
  // The URI's own values stand; these bound what it leaves open.
  const std::pair<const char*, int> bounds[] = {
      {"connect_timeout", kConnectTimeoutS},   {"tcp_user_timeout", kTcpUserTimeoutMs},
      {"keepalives", 1},                       {"keepalives_idle", kKeepaliveIdleS},
      {"keepalives_interval", kKeepaliveIntervalS}, {"keepalives_count", kKeepaliveCount},
  };
  for (const auto& [key, value] : bounds) {
    if (!given.contains(QLatin1String(key)))
      options << QStringLiteral("%1=%2").arg(QLatin1String(key)).arg(value);
  }
  pg.options = options.join(QLatin1Char(';'));
  pg.shown = uri.toString(QUrl::RemovePassword);
  return target;
}

}  // namespace

std::optional<Target> ParseTarget(const QString& url, QString* error) {
  if (url.isEmpty()) {
    Target target;
    target.sqlite_path = DefaultRecordsPath();
    return target;
  }
  if (url.startsWith(QLatin1String("postgresql://")) ||
      url.startsWith(QLatin1String("postgres://")))
    return ParsePostgres(url, error);
  if (url.startsWith(QLatin1String("sqlite:"))) {
    Target target;
    // 7 is the length of "sqlite:"; what follows is taken as it stands, with no percent-decoding.
    target.sqlite_path = url.mid(7);
    if (target.sqlite_path.isEmpty()) {
      *error = QStringLiteral("sqlite: needs a file, as in sqlite:records.sqlite");
      return std::nullopt;
    }
    return target;
  }
  *error = QStringLiteral(
               "'%1' is no records URL: give sqlite:PATH or postgresql://[user@]host[:port]/db")
               .arg(url);
  return std::nullopt;
}

QString DataFolder() {
  return QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                         QStringLiteral("/fwtool"));
}

// As the system writes paths, so that a message names the file as its user
// would (%LOCALAPPDATA%\fwtool\records.sqlite on Windows).
QString DefaultRecordsPath() {
  return QDir::toNativeSeparators(DataFolder() + QStringLiteral("/records.sqlite"));
}

QString DefaultOutboxPath() {
  return QDir::toNativeSeparators(DataFolder() + QStringLiteral("/outbox.sqlite"));
}

}  // namespace fw::records
