// fwline: a page and a JSON API over the records that stations write,
// for a supervisor who wants to see the line without SQL.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>
#include <atomic>
#include <cstdio>

#include "line/access.h"
#include "line/server.h"
#include "line/system.h"
#include "records/database.h"
#include "records/target.h"

namespace {

// Exit statuses: sysexits' usage, missing input and unavailable service.
constexpr int kExitUsage = 64;
// Given for an SQLite file that cannot be opened at the start; a PostgreSQL server that is down
// does not end the program.
constexpr int kExitNoInput = 66;
// Covers both a failed bind and a server that fails once it should accept connections.
constexpr int kExitListen = 69;

// Returns the code it was given, so that main can report and leave in one statement. The hint
// about --help follows usage errors only, where it can be of use.
int Fail(int code, const QString& text) {
  std::fprintf(stderr, "fwline: %s\n", qPrintable(text));
  if (code == kExitUsage)
    std::fputs("Try 'fwline --help'.\n", stderr);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  // Must exist before arguments() is called below.
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("fwline"));
  QCoreApplication::setApplicationVersion(QStringLiteral(FWTOOL_VERSION));

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Serves a page and a JSON API (/api/v1/...) over the records of board runs that "
      "fwflash --record writes: the line's tally, each port's state, yield over time, cycle "
      "times, failures by cause and serial pools."));
  const QCommandLineOption help_option({QStringLiteral("h"), QStringLiteral("help")},
                                       QStringLiteral("This text."));
  const QCommandLineOption version_option(QStringLiteral("version"), QStringLiteral("The version."));
  parser.addOption(help_option);
  parser.addOption(version_option);
  const QCommandLineOption listen_option(
      QStringLiteral("listen"),
      QStringLiteral("Where to listen (default 127.0.0.1:8080). Beyond loopback only with "
                     "--token-file."),
      QStringLiteral("HOST:PORT"), QStringLiteral("127.0.0.1:8080"));
  const QCommandLineOption token_option(
      QStringLiteral("token-file"),
      QStringLiteral("Every request needs the token on this file's first line (at least %1 "
                     "characters): an Authorization: Bearer header, or the login page.")
          .arg(fw::line::kMinTokenLength),
      QStringLiteral("FILE"));
  const QCommandLineOption open_option(
      QStringLiteral("open"),
      QStringLiteral("Open the page in the default browser once listening."));
  parser.addOption(listen_option);
  parser.addOption(token_option);
  parser.addOption(open_option);
  parser.addPositionalArgument(
      QStringLiteral("RECORDS"),
      QStringLiteral("The records: sqlite:PATH, a file's path, or postgresql://[user@]host[:port]/db "
                     "(the password from ~/.pgpass, PGPASSFILE or PGPASSWORD). Without it, the "
                     "file fwflash --record writes by default (%1).")
          .arg(fw::records::DefaultRecordsPath()),
      QStringLiteral("[RECORDS]"));
  // parse() and not process(): the latter would print and exit by itself, with Qt's status in
  // place of 64 and with its own handling of help.
  if (!parser.parse(QCoreApplication::arguments()))
    return Fail(kExitUsage, parser.errorText());
  // Answered before the records, the address and the token are looked at, so that the help is
  // shown even when one of those is wrong.
  if (parser.isSet(help_option)) {
    QString text = parser.helpText();
    // Qt begins the text with the path the program was started by; this puts the plain name there.
    text.replace(QRegularExpression(QStringLiteral("^Usage: \\S+")), QStringLiteral("Usage: fwline"));
    std::fputs(qPrintable(text), stdout);
    std::fputs("\nExit status:\n"
               "  0   ended by a signal (SIGTERM, SIGINT)\n"
               "  64  a usage error: the command line, the token file, or an address beyond\n"
               "      loopback without --token-file\n"
               "  66  the SQLite file does not exist\n"
               "  69  the address cannot be listened on\n",
               stdout);
    return 0;
  }
  if (parser.isSet(version_option)) {
    std::printf("fwline %s\n", FWTOOL_VERSION);
    return 0;
  }
  const QStringList positional = parser.positionalArguments();
  if (positional.size() > 1)
    return Fail(kExitUsage, QStringLiteral("one RECORDS only"));
  // Stays empty without an argument, and goes to ParseTarget() like that, without a prefix.
  QString url = positional.isEmpty() ? QString() : positional.front();
  // A bare path becomes a URL: runs.db turns into sqlite:runs.db. A file whose own name starts
  // with one of these schemes needs the sqlite: prefix written out.
  if (!url.isEmpty() && !url.startsWith(QLatin1String("sqlite:")) && !url.startsWith(QLatin1String("postgresql:")) &&
      !url.startsWith(QLatin1String("postgres:")))
    url.prepend(QStringLiteral("sqlite:"));
  QString error;
  const std::optional<fw::records::Target> target = fw::records::ParseTarget(url, &error);
  if (!target)
    return Fail(kExitUsage, error);

  const std::optional<fw::line::Listen> listen =
      fw::line::ParseListen(parser.value(listen_option), &error);
  if (!listen)
    return Fail(kExitUsage, error);
  // Stays unset on loopback without --token-file. The server gets it as it is, and Login() then
  // accepts no token at all.
  std::optional<QByteArray> token;
  if (parser.isSet(token_option)) {
    // A token file that cannot be used ends the program; going on without a token would serve the
    // records openly although one was asked for.
    token = fw::line::ReadToken(parser.value(token_option), &error);
    if (!token)
      return Fail(kExitUsage, error);
  } else if (!fw::line::IsLoopback(listen->address)) {
    // Before any socket opens: the records name every board, operator and
    // failure of the line, and the network is not the supervisor's alone.
    return Fail(kExitUsage,
                QStringLiteral("--listen %1 is beyond loopback: give --token-file FILE, so that "
                               "only those with the token see the records")
                    .arg(parser.value(listen_option)));
  }
  // A missing file is reported here, at the start, and not on the first request. A PostgreSQL
  // server is left out on purpose of the check's scope: it may come back, and requests are
  // answered with an error until it does.
  if (target->kind == fw::records::Target::Kind::Sqlite) {
    try {
      // Opened only to see whether it works, and closed at the end of this block; the server makes
      // its own connection on its answering thread.
      fw::records::Connection check = fw::records::Connection::SqliteReader(target->sqlite_path);
      (void)check;
    } catch (const fw::records::DbError& e) {
      return Fail(kExitNoInput, e.text);
    }
  }

  // Before the server's threads start, so that none of them takes a
  // stop signal.
  std::atomic<fw::line::Server*> serving{nullptr};
  // Remembers a stop that comes before serving is set, when there is no server to pass it to.
  std::atomic<bool> stop_asked{false};
  fw::line::StopRequests stop_requests([&serving, &stop_asked] {
    // The flag is set before the pointer is read, while main sets the pointer before it reads the
    // flag. Whichever side comes first, at least one of them sees the other and calls Stop(); if
    // both do, the second call has no effect.
    stop_asked = true;
    if (fw::line::Server* server = serving.load())
      server->Stop();
  });
  fw::line::Server server(*target, token);
  // Gives the port really bound, which differs from the one asked for when that was 0, or 0 on
  // failure. The page's address must therefore use this value.
  const quint16 port = server.Listen(listen->address, listen->port);
  if (port == 0)
    return Fail(kExitListen, QStringLiteral("cannot listen on %1").arg(parser.value(listen_option)));
  // An IPv6 address needs brackets in a URL, or its colons would run into the one before the port.
  const QString host = listen->address.contains(QLatin1Char(':'))
                           ? QStringLiteral("[%1]").arg(listen->address)
                           : listen->address;
  const QString page = QStringLiteral("http://%1:%2/").arg(host).arg(port);
  std::printf("fwline: serving %s on %s\n",
              qPrintable(target->kind == fw::records::Target::Kind::Sqlite ? target->sqlite_path
                                                                          : target->pg.shown),
              qPrintable(page));
  // Into a pipe or a file, stdout is buffered in blocks, and the line would stay there while
  // Serve() blocks.
  std::fflush(stdout);
  serving = &server;
  // Stop() called before Serve() is remembered by the server, and Serve() then returns at once.
  if (stop_asked)
    server.Stop();
  if (parser.isSet(open_option)) {
    // The page's own address, and a loopback one where it listens on every
    // address: a browser cannot open 0.0.0.0.
    QString shown = page;
    // On loopback the address works as it stands. Otherwise the two addresses that mean every
    // interface are replaced by their loopback, and a specific one is kept.
    if (!fw::line::IsLoopback(listen->address))
      shown = listen->address == QLatin1String("0.0.0.0")
                  ? QStringLiteral("http://127.0.0.1:%1/").arg(port)
                  : listen->address == QLatin1String("::") ? QStringLiteral("http://[::1]:%1/").arg(port)
                                                           : page;
    // Not an error for the program: the server goes on, and the user can open the address by hand.
    if (!fw::line::OpenInBrowser(shown))
      std::fprintf(stderr, "fwline: no browser could be started; open %s\n", qPrintable(shown));
  }
  // Blocks until Stop() is called. A stop gives true and so status 0, false means that the server
  // could not run.
  if (!server.Serve())
    return Fail(kExitListen, QStringLiteral("cannot serve on %1").arg(parser.value(listen_option)));
  return 0;
}
