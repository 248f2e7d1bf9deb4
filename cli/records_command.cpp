#include "cli/records_command.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <cstdio>

#include "cli/console.h"
#include "cli/options.h"
#include "image/flash_image.h"
#include "records/database.h"
#include "records/report.h"
#include "records/store.h"
#include "records/target.h"
#include "station/exit_codes.h"

namespace fw::cli {

using station::kExitDone;
using station::kExitFailed;
using station::kExitPort;
using station::kExitUsage;

namespace {

// How long --sync waits for the server to take the outbox (ms): a command
// run by hand, so longer than a station's end; what is not sent stays.
constexpr std::chrono::milliseconds kSyncWait{60000};

int Fail(int code, const QString& text) {
  WriteText(stderr, (QStringLiteral("fwflash records: ") + text + QLatin1Char('\n')).toStdString());
  if (code == kExitUsage)
    WriteText(stderr, "Try 'fwflash --help'.\n");
  return code;
}

// "2026-05-04" (that day's start, UTC) or an RFC 3339 time.
std::optional<QDateTime> ParseSince(const QString& text) {
  const QDate day = QDate::fromString(text, Qt::ISODate);
  // The length test leaves a longer text to the time parse below, so "2026-05-04T08:00:00Z" is not
  // cut down to midnight.
  if (day.isValid() && text.size() == 10)
    return day.startOfDay(Qt::UTC);
  const QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
  // A time without a zone, such as "2026-05-04T08:00:00", parses as local time and is refused,
  // since its meaning would change with the machine's zone.
  if (time.isValid() && time.timeSpec() != Qt::LocalTime)
    return time;
  return std::nullopt;
}

void Print(const QString& text) {
  WriteText(stdout, text.toStdString());
}

int Sync(const records::Target& target) {
  if (target.kind != records::Target::Kind::Postgres)
    return Fail(kExitUsage, QStringLiteral("--sync sends a PostgreSQL station's outbox: give its "
                                           "postgresql:// URL (a SQLite file has no outbox)"));
  if (!QFileInfo::exists(target.sqlite_path)) {
    Print(QStringLiteral("nothing waits: there is no outbox at %1\n").arg(target.sqlite_path));
    return kExitDone;
  }
  records::StoreConfig config;
  config.target = target;
  std::optional<records::Store> store;
  try {
    store.emplace(config);
  } catch (const records::DbError& error) {
    return Fail(kExitPort, error.text);
  }
  const int before = store->Waiting();
  QString error;
  if (!store->Send(&error, kSyncWait))
    return Fail(kExitPort, QStringLiteral("%1 records wait in %2: %3")
                               .arg(store->Waiting())
                               .arg(target.sqlite_path, error));
  Print(QStringLiteral("sent %1 records to %2; none waits\n").arg(before).arg(target.pg.shown));
  return kExitDone;
}

}  // namespace

int RecordsCommand(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  const QCommandLineOption since_option(QStringLiteral("since"), QString(), QStringLiteral("DATE"));
  const QCommandLineOption image_option(QStringLiteral("image"), QString(), QStringLiteral("FILE"));
  const QCommandLineOption serial_option(QStringLiteral("serial"), QString(), QStringLiteral("N"));
  const QCommandLineOption json_option(QStringLiteral("json"));
  const QCommandLineOption sync_option(QStringLiteral("sync"));
  const QCommandLineOption help_option(QStringList{QStringLiteral("h"), QStringLiteral("help")});
  parser.addOptions(
      {since_option, image_option, serial_option, json_option, sync_option, help_option});
  parser.addPositionalArgument(QStringLiteral("URL"), QString());
  if (!parser.parse(QStringList{QStringLiteral("fwflash")} + arguments.mid(1)))
    return Fail(kExitUsage, parser.errorText());
  // fwflash's help tells of records too, its options and exit status.
  if (parser.isSet(help_option)) {
    Print(HelpText());
    return kExitDone;
  }
  const QStringList urls = parser.positionalArguments();
  if (urls.size() > 1)
    return Fail(kExitUsage, QStringLiteral("more than one URL given"));
  QString error;
  const std::optional<records::Target> target =
      records::ParseTarget(urls.isEmpty() ? QString() : urls.front(), &error);
  if (!target)
    return Fail(kExitUsage, error);
  if (parser.isSet(sync_option)) {
    if (parser.isSet(since_option) || parser.isSet(image_option) || parser.isSet(serial_option))
      return Fail(kExitUsage, QStringLiteral("--sync takes only the URL"));
    return Sync(*target);
  }
  if (parser.isSet(serial_option) && (parser.isSet(since_option) || parser.isSet(image_option)))
    return Fail(kExitUsage,
                QStringLiteral("--serial looks up one number: no --since or --image with it"));

  records::ReportFilter filter;
  if (parser.isSet(since_option)) {
    filter.since = ParseSince(parser.value(since_option));
    if (!filter.since)
      return Fail(kExitUsage,
                  QStringLiteral("--since needs a day (2026-05-04) or a time with its zone "
                                 "(2026-05-04T08:00:00Z), got '%1'")
                      .arg(parser.value(since_option)));
  }
  if (parser.isSet(image_option)) {
    filter.image_path = parser.value(image_option);
    filter.image_sha256 = image::FileSha256(filter.image_path);
  }

  // Reports read; they make no file and migrate nothing.
  std::optional<records::Connection> db;
  try {
    if (target->kind == records::Target::Kind::Postgres) {
      db.emplace(records::Connection::Postgres(target->pg));
    } else {
      if (!QFileInfo::exists(target->sqlite_path))
        return Fail(kExitPort, QStringLiteral("no records at %1 (fwflash --record writes them)")
                                   .arg(target->sqlite_path));
      db.emplace(records::Connection::Sqlite(target->sqlite_path));
    }
    db->CheckReadable();
    const bool json = parser.isSet(json_option);
    if (parser.isSet(serial_option)) {
      const QJsonObject story = records::SerialStory(*db, parser.value(serial_option));
      Print(json ? QString::fromUtf8(QJsonDocument(story).toJson(QJsonDocument::Compact)) +
                       QLatin1Char('\n')
                 : records::SerialStoryText(story));
      // A number given back unused (or a list's not yet given) is in the
      // pool, but no board got it: a script that asks is told so.
      if (story.value(QStringLiteral("runs")).toArray().isEmpty())
        return Fail(kExitFailed,
                    QStringLiteral("no board got %1").arg(parser.value(serial_option)));
      return kExitDone;
    }
    const QJsonObject summary = records::Summary(*db, filter);
    Print(json ? QString::fromUtf8(QJsonDocument(summary).toJson(QJsonDocument::Compact)) +
                     QLatin1Char('\n')
               : records::SummaryText(summary));
  } catch (const records::DbError& e) {
    return Fail(kExitPort, e.text);
  }
  return kExitDone;
}

}  // namespace fw::cli
