// fwline's pieces without a browser: the filters read from the URL, who
// may pass, the figures over a SQLite file of known runs, and the live
// state a station writes.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <cstdlib>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <future>
#include <set>
#include <thread>

#include "line/access.h"
#include "line/figures.h"
#include "line/server.h"
#include "line/view.h"
#include "records/database.h"
#include "records/live_state.h"
#include "records/store.h"
#include "station/live_state_events.h"
#include "station/run_report.h"

namespace fw::line {
namespace {

const QDateTime kNow = QDateTime::fromString(QStringLiteral("2026-05-04T12:00:00Z"), Qt::ISODate);

std::optional<View> Parse(const char* query, QString* error) {
  return ParseView(QUrlQuery(QString::fromUtf8(query)), kNow, error);
}

TEST(ViewTest, FiltersFromTheUrl) {
  struct Case {
    const char* query;
    const char* from;  // "" for none
    const char* to;
    const char* station;
  };
  const Case cases[] = {
      {"", "2026-05-03T12:00:00.000Z", "", ""},  // the last 24 hours by default
      {"station=A", "2026-05-03T12:00:00.000Z", "", "A"},
      {"range=8h", "2026-05-04T04:00:00.000Z", "", ""},
      {"range=2d", "2026-05-02T12:00:00.000Z", "", ""},
      {"range=all&station=%3Cimg%20src%3Dx%3E", "", "", "<img src=x>"},
      {"from=2026-05-01&to=2026-05-02", "2026-05-01T00:00:00.000Z", "2026-05-03T00:00:00.000Z", ""},
      {"from=2026-05-01T10:30:00%2B02:00", "2026-05-01T08:30:00.000Z", "", ""},
  };
  for (const Case& c : cases) {
    QString error;
    const std::optional<View> view = Parse(c.query, &error);
    ASSERT_TRUE(view) << c.query << ": " << error.toStdString();
    EXPECT_EQ(view->from ? records::Rfc3339(*view->from).toStdString() : "", c.from) << c.query;
    EXPECT_EQ(view->to ? records::Rfc3339(*view->to).toStdString() : "", c.to) << c.query;
    EXPECT_EQ(view->station.toStdString(), c.station) << c.query;
  }
}

TEST(ViewTest, AMalformedFilterSaysWhatIsWrong) {
  const std::pair<const char*, const char*> cases[] = {
      {"range=3x", "range '3x'"},
      {"range=0h", "range '0h'"},
      {"range=99999d", "ten years"},
      {"from=yesterday", "from 'yesterday'"},
      {"to=2026-13-01", "to '2026-13-01'"},
      {"from=2026-05-04T12:00:00", "RFC 3339"},  // no zone: whose noon?
      {"from=2026-05-02&to=2026-05-01", "to must come after from"},
      {"range=8h&from=2026-05-01", "do not go together"},
      {"station=A&station=B", "'station' is given twice"},
      {"stations=A", "'stations' is no filter"},
      {"x=1%27%20OR%201=1", "'x' is no filter"},
  };
  for (const auto& [query, why] : cases) {
    QString error;
    EXPECT_FALSE(Parse(query, &error)) << query;
    EXPECT_NE(error.indexOf(QLatin1String(why)), -1) << query << ": " << error.toStdString();
  }
  QString error;
  EXPECT_FALSE(Parse(("image=" + std::string(600, 'a')).c_str(), &error));
}

TEST(AccessTest, ListenAddresses) {
  const std::tuple<const char*, bool, bool> cases[] = {
      // text, parses, loopback
      {"127.0.0.1:8080", true, true},
      {"localhost:0", true, true},
      {"[::1]:8080", true, true},
      {"0.0.0.0:8080", true, false},
      {"[::]:8080", true, false},
      {"192.168.1.20:80", true, false},
      {"127.0.0.1", false, false},
      {"127.0.0.1:70000", false, false},
      {"example.org:80", false, false},  // a name could resolve anywhere
      {":8080", false, false},
  };
  for (const auto& [text, parses, loopback] : cases) {
    QString error;
    const std::optional<Listen> listen = ParseListen(QString::fromLatin1(text), &error);
    EXPECT_EQ(listen.has_value(), parses) << text;
    if (listen)
      EXPECT_EQ(IsLoopback(listen->address), loopback) << text;
    else
      EXPECT_NE(error.indexOf(QLatin1String("HOST:PORT")), -1) << text;
  }
}

TEST(AccessTest, WhoPasses) {
  using Headers = QList<QPair<QByteArray, QByteArray>>;
  Access open;
  EXPECT_EQ(open.Check({{"Host", "127.0.0.1:8080"}}), Access::Verdict::Pass);
  EXPECT_EQ(open.Check({{"host", "localhost:8080"}}), Access::Verdict::Pass);
  EXPECT_EQ(open.Check({{"Host", "[::1]:8080"}}), Access::Verdict::Pass);
  // A name of someone else's that points at loopback: a page there must
  // not read the records through the visitor's browser.
  EXPECT_EQ(open.Check({{"Host", "attacker.example:8080"}}), Access::Verdict::WrongHost);
  EXPECT_EQ(open.Check({}), Access::Verdict::WrongHost);

  Access guarded;
  guarded.token = QByteArray("0123456789abcdef-token");
  const QByteArray session = guarded.sessions.Open();
  const std::pair<Headers, Access::Verdict> cases[] = {
      {{{"Authorization", "Bearer 0123456789abcdef-token"}}, Access::Verdict::Pass},
      {{{"authorization", "Bearer 0123456789abcdef-token "}}, Access::Verdict::Pass},
      {{{"Authorization", "Bearer 0123456789abcdef-tokeN"}}, Access::Verdict::NoToken},
      {{{"Authorization", "Basic 0123456789abcdef-token"}}, Access::Verdict::NoToken},
      {{{"Cookie", "a=b; fwline_session=" + session}}, Access::Verdict::Pass},
      {{{"Cookie", "fwline_session=" + session.left(10)}}, Access::Verdict::NoToken},
      {{{"Cookie", "fwline_session="}}, Access::Verdict::NoToken},
      {{{"Host", "127.0.0.1:8080"}}, Access::Verdict::NoToken},
  };
  for (const auto& [headers, verdict] : cases)
    EXPECT_EQ(guarded.Check(headers), verdict) << (headers.isEmpty() ? "" : headers[0].second.toStdString());
}

TEST(AccessTest, AddressFormsAndLoopback) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      // text, normal form ("" when refused), loopback
      {"127.0.0.1", "127.0.0.1", true},
      {"127.255.0.9", "127.255.0.9", true},
      {"10.0.0.1", "10.0.0.1", false},
      {"256.0.0.1", "", false},
      {"127.0.0", "", false},
      {"127.0.0.1.rebound.example", "", false},
      {"::1", "::1", true},
      {"0:0:0:0:0:0:0:1", "::1", true},
      {"::FFFF:127.0.0.1", "::ffff:127.0.0.1", true},
      {"::ffff:10.0.0.1", "::ffff:10.0.0.1", false},
      {"fe80::1", "fe80::1", false},
      {"::", "::", false},
      {"1::2::3", "", false},
      {"localhost", "", false},  // a name: ParseListen alone takes this one
  };
  for (const auto& [text, normal, loopback] : cases) {
    const std::optional<QString> address = AddressOf(QString::fromLatin1(text));
    EXPECT_EQ(address.value_or(QString()), QString::fromLatin1(normal)) << text;
    if (address) {
      EXPECT_EQ(IsLoopback(*address), loopback) << text;
    }
  }
  Access open;
  EXPECT_EQ(open.Check({{"Host", "[::ffff:127.0.0.1]:8080"}}), Access::Verdict::Pass);
  EXPECT_EQ(open.Check({{"Host", "127.0.0.1.rebound.example"}}), Access::Verdict::WrongHost);
  EXPECT_EQ(open.Check({{"Host", "[fe80::1]:8080"}}), Access::Verdict::WrongHost);
}

// The server over loopback: stopping ends it whenever it is asked, and a
// port another fwline listens on is refused, never shared.
TEST(ServerTest, StopEndsServingWhenEverItIsAsked) {
  records::Target target;
  target.sqlite_path = QStringLiteral("/nonexistent/never-opened.sqlite");
  // Bound on a broken stop, not a figure (s).
  constexpr auto kEnds = std::chrono::seconds(10);
  for (const bool before_serving : {true, false}) {
    Server server(target, std::nullopt);
    ASSERT_NE(server.Listen(QStringLiteral("127.0.0.1"), 0), 0);
    if (before_serving)
      server.Stop();
    std::future<bool> served = std::async(std::launch::async, [&] { return server.Serve(); });
    if (!before_serving)
      server.Stop();
    ASSERT_EQ(served.wait_for(kEnds), std::future_status::ready) << before_serving;
    EXPECT_TRUE(served.get());
  }
}

TEST(ServerTest, APortInUseIsRefusedNotShared) {
  records::Target target;
  target.sqlite_path = QStringLiteral("/nonexistent/never-opened.sqlite");
  Server first(target, std::nullopt);
  const quint16 port = first.Listen(QStringLiteral("127.0.0.1"), 0);
  ASSERT_NE(port, 0);
  Server second(target, std::nullopt);
  EXPECT_EQ(second.Listen(QStringLiteral("127.0.0.1"), port), 0);
  EXPECT_EQ(second.Listen(QStringLiteral("192.0.2.1"), 8080), 0);  // not this machine's
}

// Qt SQL's connections belong to the thread that opened them: every task,
// whoever asks, runs on the one thread, and each has ended when Run returns.
TEST(TaskThreadTest, EveryTaskRunsOnTheOneThreadInTurn) {
  TaskThread answering;
  std::mutex mutex;
  std::set<std::thread::id> ran_on;
  int running = 0;
  int most_at_once = 0;
  std::vector<std::thread> askers;
  for (int i = 0; i < 4; ++i)
    askers.emplace_back([&] {
      for (int j = 0; j < 25; ++j) {
        bool ran = false;
        answering.Run([&] {
          {
            std::lock_guard lock(mutex);
            ran_on.insert(std::this_thread::get_id());
            most_at_once = std::max(most_at_once, ++running);
          }
          std::this_thread::sleep_for(std::chrono::microseconds(200));
          std::lock_guard lock(mutex);
          --running;
          ran = true;
        });
        std::lock_guard lock(mutex);
        EXPECT_TRUE(ran);
      }
    });
  for (std::thread& asker : askers) asker.join();
  EXPECT_EQ(ran_on.size(), 1u);
  EXPECT_EQ(ran_on.count(std::this_thread::get_id()), 0u);
  EXPECT_EQ(most_at_once, 1);
}

TEST(AccessTest, SessionsAndSecrets) {
  EXPECT_TRUE(SameSecret("abc", "abc"));
  EXPECT_FALSE(SameSecret("abc", "abd"));
  EXPECT_FALSE(SameSecret("abc", "abcd"));
  EXPECT_FALSE(SameSecret("", "a"));
  Sessions sessions;
  const QByteArray first = sessions.Open();
  EXPECT_EQ(first.size(), 64);
  EXPECT_NE(sessions.Open(), first);
  EXPECT_TRUE(sessions.Has(first));
  for (int i = 0; i < Sessions::kMaxSessions; ++i) sessions.Open();
  EXPECT_FALSE(sessions.Has(first)) << "the oldest session is forgotten";
  EXPECT_EQ(CookieValue("x=1; fwline_session=abc; y=2", "fwline_session"), "abc");
  EXPECT_EQ(CookieValue("my_fwline_session=abc", "fwline_session"), "");
}

TEST(AccessTest, TokenFile) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("token"));
  QString error;
  EXPECT_FALSE(ReadToken(path, &error));
  EXPECT_NE(error.indexOf(path), -1);
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("short\n");
  file.close();
  EXPECT_FALSE(ReadToken(path, &error));
  EXPECT_NE(error.indexOf(QLatin1String("at least 16")), -1) << error.toStdString();
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write("  0123456789abcdef-token  \nsecond line\n");
  file.close();
  EXPECT_EQ(ReadToken(path, &error).value_or(""), "0123456789abcdef-token");
}

TEST(FiguresTest, PureFigures) {
  const std::pair<const char*, const char*> causes[] = {
      {"Failed: CmdCheck of block 37 refused (status 0x01)",
       "Failed: CmdCheck of block N refused (status 0x01)"},
      {"Failed: block 3 of 108 unanswered after 1.5 s", "Failed: block N unanswered after N s"},
      {"no boot loader answered  within 30 s", "no boot loader answered within N s"},
      {"port error: COM3 (/dev/ttyUSB2) went away", "port error: COM3 (/dev/ttyUSB2) went away"},
  };
  for (const auto& [text, cause] : causes)
    EXPECT_EQ(FailureCause(QString::fromLatin1(text)).toStdString(), cause);

  const std::pair<const char*, const char*> fields[] = {
      {"plain", "plain"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
      {"+1", "'+1"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"", ""},
  };
  for (const auto& [text, field] : fields)
    EXPECT_EQ(CsvField(QString::fromLatin1(text)).toStdString(), field);

  const std::vector<std::pair<double, qint64>> histogram{{1.0, 50}, {2.0, 45}, {9.0, 5}};
  EXPECT_EQ(Percentile(histogram, 50), 1.0);
  EXPECT_EQ(Percentile(histogram, 95), 2.0);
  EXPECT_EQ(Percentile(histogram, 96), 9.0);
  EXPECT_EQ(Percentile({}, 50), 0.0);
  EXPECT_EQ(Percent(2, 3), 66.7);
  EXPECT_EQ(Percent(0, 0), 0.0);
  EXPECT_EQ(PerHour(3, 1800), 6.0);
  EXPECT_EQ(PerHour(1, 0), 60.0) << "a single board counts over a minute at least";
  EXPECT_EQ(PerHour(0, 0), 0.0);
}

// A records file of this build's schema, with runs written as a station
// writes them.
class RecordsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    m_path = m_dir.filePath(QStringLiteral("line.sqlite"));
    records::Connection db = records::Connection::Sqlite(m_path);
    db.Migrate();
  }
  void Run(const char* station, const char* port, const char* started, const char* result,
           double seconds, const char* failure = nullptr, const char* image = "a.bin") {
    records::Connection db = records::Connection::Sqlite(m_path);
    const QDateTime start = QDateTime::fromString(QString::fromLatin1(started), Qt::ISODate);
    db.Exec(QStringLiteral("INSERT INTO runs (run_id, started_at, ended_at, station, port, "
                           "image_path, image_sha256, result, failure, seconds, tool_version) "
                           "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 't')"),
            {QString::number(++m_runs), records::Rfc3339(start),
             records::Rfc3339(start.addMSecs(static_cast<qint64>(seconds * 1000))),
             QString::fromLatin1(station), QString::fromLatin1(port), QString::fromLatin1(image),
             QStringLiteral("sha-") + QString::fromLatin1(image), QString::fromLatin1(result),
             failure ? QVariant(QString::fromLatin1(failure)) : QVariant(QMetaType(QMetaType::QString)),
             seconds});
  }
  QJsonObject Summarise(const char* query) {
    QString error;
    const std::optional<View> view = Parse(query, &error);
    EXPECT_TRUE(view) << error.toStdString();
    records::Connection db = records::Connection::SqliteReader(m_path);
    return Summary(db, *view);
  }

  QTemporaryDir m_dir;
  QString m_path;
  int m_runs = 0;
};

TEST_F(RecordsFile, FirstPassYieldCountsBoardsByAttempt) {
  // A/COM1: a board done; a board failed twice then done; a board failed.
  Run("A", "COM1", "2026-05-04T10:00:00Z", "done", 30);
  Run("A", "COM1", "2026-05-04T10:01:00Z", "failed", 10, "Failed: block 2 refused");
  Run("A", "COM1", "2026-05-04T10:02:00Z", "failed", 10, "Failed: block 7 refused");
  Run("A", "COM1", "2026-05-04T10:03:00Z", "done", 30);
  Run("A", "COM1", "2026-05-04T10:04:00Z", "failed", 10, "Failed: block 3 refused");
  // B/COM1 and B/COM2 interleave in time: each port is its own fixture.
  Run("B", "COM1", "2026-05-04T10:00:00Z", "failed", 10, "unanswered");
  Run("B", "COM2", "2026-05-04T10:00:30Z", "done", 30);
  Run("B", "COM1", "2026-05-04T10:01:00Z", "done", 30);
  Run("B", "COM1", "2026-05-04T10:02:00Z", "running", 0);  // no result yet
  Run("C", "COM1", "2026-05-01T10:00:00Z", "done", 30);    // before the view

  const QJsonObject s = Summarise("range=24h");
  EXPECT_EQ(s.value(QStringLiteral("schema")).toString(), QLatin1String(kSummarySchema));
  const QJsonObject tally = s.value(QStringLiteral("tally")).toObject();
  EXPECT_EQ(tally.value(QStringLiteral("boards")).toInt(), 8);
  EXPECT_EQ(tally.value(QStringLiteral("done")).toInt(), 4);
  EXPECT_EQ(tally.value(QStringLiteral("failed")).toInt(), 4);
  EXPECT_EQ(tally.value(QStringLiteral("yield")).toDouble(), 50.0);
  // Boards: A 3 (1 first time right), B/COM1 1 (not), B/COM2 1 (right).
  EXPECT_EQ(tally.value(QStringLiteral("first_pass_boards")).toInt(), 5);
  EXPECT_EQ(tally.value(QStringLiteral("first_pass_yield")).toDouble(), 40.0);
  // 8 boards from 10:00:00 to 10:04:10.
  EXPECT_EQ(tally.value(QStringLiteral("boards_per_hour")).toDouble(), 115.2);

  const QJsonArray stations = s.value(QStringLiteral("stations")).toArray();
  ASSERT_EQ(stations.size(), 2);
  const QJsonObject a = stations[0].toObject();
  EXPECT_EQ(a.value(QStringLiteral("station")).toString(), QStringLiteral("A"));
  EXPECT_EQ(a.value(QStringLiteral("first_pass_yield")).toDouble(), 33.3);
  const QJsonObject b = stations[1].toObject();
  EXPECT_EQ(b.value(QStringLiteral("yield")).toDouble(), 66.7);
  EXPECT_EQ(b.value(QStringLiteral("first_pass_yield")).toDouble(), 50.0);
  EXPECT_EQ(b.value(QStringLiteral("ports")).toArray().size(), 2);

  const QJsonObject only_b = Summarise("range=24h&station=B").value(QStringLiteral("tally")).toObject();
  EXPECT_EQ(only_b.value(QStringLiteral("boards")).toInt(), 3);
  const QJsonObject all = Summarise("range=all").value(QStringLiteral("tally")).toObject();
  EXPECT_EQ(all.value(QStringLiteral("boards")).toInt(), 9);
}

TEST_F(RecordsFile, TheHoursCountersGiveWhatTheRunsGive) {
  // Two days of three ports, a board every 7 to 20 minutes, one in five
  // failing; then the same views summed from the database's counters
  // (schema 4) and from the runs themselves (the counters taken away).
  std::srand(31);
  QDateTime t = QDateTime::fromString(QStringLiteral("2026-05-03T00:00:00Z"), Qt::ISODate);
  for (int i = 0; i < 400; ++i) {
    t = t.addSecs(420 + std::rand() % 780);
    const bool ok = std::rand() % 5 != 0;
    Run(i % 2 ? "A" : "B", (i % 3 ? "COM1" : "COM2"), records::Rfc3339(t).toLatin1(),
        ok ? "done" : "failed", 20 + std::rand() % 10, ok ? nullptr : "Failed: block 3 refused",
        i % 4 ? "a.bin" : "b.bin");
  }
  const char* views[] = {"range=all",
                         "from=2026-05-03&to=2026-05-03",
                         "from=2026-05-03T10:17:00Z&to=2026-05-04T03:41:30Z",
                         "from=2026-05-03T10:17:00Z&to=2026-05-03T10:50:00Z",
                         "from=2026-05-04T05:30:00Z",
                         "to=2026-05-03T23:59:00Z&station=A"};
  std::vector<QJsonObject> counted;
  for (const char* query : views) counted.push_back(Summarise(query));
  const QJsonObject by_image = Summarise("range=all&image=b.bin");
  {
    records::Connection db = records::Connection::Sqlite(m_path);
    db.Exec(QStringLiteral("DROP TABLE run_hours"));
    db.Exec(QStringLiteral("UPDATE fwtool_schema SET version = 3"));
  }
  const auto text = [](const QJsonValue& v) {
    return (v.isArray() ? QJsonDocument(v.toArray()) : QJsonDocument(v.toObject())).toJson().toStdString();
  };
  for (std::size_t i = 0; i < std::size(views); ++i) {
    // The first-pass figures would part where a view begins right after a
    // failed run (the counters know that run, a view of the runs does
    // not): in these views no port's first run follows a failure.
    const QJsonObject read = Summarise(views[i]);
    for (const char* key : {"tally", "stations"}) {
      const QJsonValue a = counted[i].value(QLatin1String(key)), b = read.value(QLatin1String(key));
      EXPECT_EQ(a, b) << views[i] << " " << key << "\n" << text(a) << text(b);
    }
  }
  // By image, the runs' view sees only that image's runs before each one,
  // the counters the port's: the counts agree, the first attempts may not.
  const QJsonObject a = by_image.value(QStringLiteral("tally")).toObject();
  const QJsonObject b = Summarise("range=all&image=b.bin").value(QStringLiteral("tally")).toObject();
  for (const char* key : {"boards", "done", "failed", "yield", "boards_per_hour"})
    EXPECT_EQ(a.value(QLatin1String(key)), b.value(QLatin1String(key))) << key;
}

TEST_F(RecordsFile, ARunCountsOnceInItsHourWhenItEnds) {
  records::Connection db = records::Connection::Sqlite(m_path);
  const auto hours = [&] {
    QSqlQuery q = db.Exec(QStringLiteral("SELECT hour, boards, done, firsts, first_done FROM run_hours"));
    std::vector<std::string> rows;
    while (q.next())
      rows.push_back(QStringLiteral("%1 %2 %3 %4 %5")
                         .arg(q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                              q.value(3).toString(), q.value(4).toString())
                         .toStdString());
    return rows;
  };
  Run("A", "COM1", "2026-05-04T10:00:00Z", "failed", 10, "Failed: block 2 refused");
  // A station's own file: the row begins running and ends later.
  Run("A", "COM1", "2026-05-04T10:05:00Z", "running", 0);
  EXPECT_EQ(hours(), std::vector<std::string>{"2026-05-04T10 1 0 1 0"});
  db.Exec(QStringLiteral("UPDATE runs SET result = 'done', ended_at = '2026-05-04T10:05:30.000Z' "
                         "WHERE result = 'running'"));
  EXPECT_EQ(hours(), std::vector<std::string>{"2026-05-04T10 2 1 1 0"}) << "the retry is no first attempt";
  // A result changed once ended (a correction by hand): no second count.
  db.Exec(QStringLiteral("UPDATE runs SET result = 'done', failure = NULL"));
  Run("A", "COM1", "2026-05-04T11:00:00Z", "running", 0);
  db.Exec(QStringLiteral("DELETE FROM runs WHERE result = 'running'"));  // a run that met no board
  EXPECT_EQ(hours(), std::vector<std::string>{"2026-05-04T10 2 1 1 0"});
}

TEST_F(RecordsFile, DetailsRankCausesAndGiveCycleTimes) {
  // 20 boards: the slowest one is past the 95th percentile.
  for (int i = 0; i < 20; ++i)
    Run("A", "COM1", QStringLiteral("2026-05-04T10:%1:00Z").arg(i, 2, 10, QLatin1Char('0')).toLatin1(),
        "done", 20 + (i == 19 ? 40 : 0));
  Run("A", "COM1", "2026-05-04T10:30:00Z", "failed", 5, "Failed: block 2 refused (status 0x01)");
  Run("A", "COM1", "2026-05-04T10:31:00Z", "failed", 5, "Failed: block 9 refused (status 0x01)");
  Run("A", "COM1", "2026-05-04T10:32:00Z", "port-error", 5, "port error: COM1 went away");
  QString error;
  records::Connection db = records::Connection::SqliteReader(m_path);
  const QJsonObject d = Details(db, *Parse("range=24h", &error), kNow);
  const QJsonArray cycles = d.value(QStringLiteral("cycle_times")).toArray();
  ASSERT_EQ(cycles.size(), 1);
  EXPECT_EQ(cycles[0].toObject().value(QStringLiteral("median_seconds")).toDouble(), 20.0);
  EXPECT_EQ(cycles[0].toObject().value(QStringLiteral("p95_seconds")).toDouble(), 20.0);
  const QJsonArray causes =
      d.value(QStringLiteral("failures")).toObject().value(QStringLiteral("by_cause")).toArray();
  ASSERT_EQ(causes.size(), 2);
  EXPECT_EQ(causes[0].toObject().value(QStringLiteral("boards")).toInt(), 2);
  EXPECT_EQ(causes[0].toObject().value(QStringLiteral("last_text")).toString(),
            QStringLiteral("Failed: block 9 refused (status 0x01)"));
  EXPECT_EQ(d.value(QStringLiteral("series_unit")).toString(), QStringLiteral("hour"));
  const QJsonArray series = d.value(QStringLiteral("series")).toArray();
  ASSERT_EQ(series.size(), 1);
  EXPECT_EQ(series[0].toObject().value(QStringLiteral("boards")).toInt(), 23);
}

TEST_F(RecordsFile, AnOlderSchemaHasNoLiveState) {
  {
    records::Connection db = records::Connection::Sqlite(m_path);
    db.Exec(QStringLiteral("DROP TABLE port_states"));
    db.Exec(QStringLiteral("UPDATE fwtool_schema SET version = 1"));
  }
  Run("A", "COM1", "2026-05-04T10:00:00Z", "done", 30);
  records::Connection db = records::Connection::SqliteReader(m_path);
  const QJsonObject live = Live(db, kNow, QString());
  EXPECT_FALSE(live.value(QStringLiteral("available")).toBool());
  QString error;
  EXPECT_EQ(Summary(db, *Parse("range=all", &error))
                .value(QStringLiteral("tally")).toObject().value(QStringLiteral("done")).toInt(),
            1);
}

TEST_F(RecordsFile, LiveStatesReachTheTableAtMostOnceASecondAPort) {
  records::Target target;
  target.sqlite_path = m_path;
  {
    records::LiveWriter writer(target, QStringLiteral("st"));
    writer.SetBoard(QStringLiteral("COM1"), QStringLiteral("run-1"), QStringLiteral("000042"));
    writer.Post({QStringLiteral("COM1"), QStringLiteral("flashing"), 0, {}, {}, {}});
    QThread::msleep(300);
    for (int percent = 10; percent <= 100; percent += 10)
      writer.Post({QStringLiteral("COM1"), QStringLiteral("flashing"), percent, {}, {}, {}});
    writer.Post({QStringLiteral("COM2"), QStringLiteral("waiting"), -1, {}, {}, {}});
    QThread::msleep(300);
    records::Connection db = records::Connection::SqliteReader(m_path);
    QJsonArray ports = Live(db, QDateTime::currentDateTimeUtc(), QString()).value(QStringLiteral("ports")).toArray();
    ASSERT_EQ(ports.size(), 2);
    // The first state went at once; the newer ones wait out the second,
    // and another port's is not held up by them.
    EXPECT_EQ(ports[0].toObject().value(QStringLiteral("percent")).toInt(), 0);
    EXPECT_EQ(ports[0].toObject().value(QStringLiteral("serial")).toString(), QStringLiteral("000042"));
    EXPECT_EQ(ports[1].toObject().value(QStringLiteral("state")).toString(), QStringLiteral("waiting"));
    QThread::msleep(1000);
    ports = Live(db, QDateTime::currentDateTimeUtc(), QString()).value(QStringLiteral("ports")).toArray();
    EXPECT_EQ(ports[0].toObject().value(QStringLiteral("percent")).toInt(), 100);
    writer.Post({QStringLiteral("COM1"), QStringLiteral("failed"), -1, {}, {}, QStringLiteral("block 3 refused")});
  }
  // The last state goes in at the writer's end, whatever the second.
  records::Connection db = records::Connection::SqliteReader(m_path);
  const QJsonObject com1 = Live(db, kNow, QStringLiteral("st")).value(QStringLiteral("ports")).toArray()[0].toObject();
  EXPECT_EQ(com1.value(QStringLiteral("state")).toString(), QStringLiteral("failed"));
  EXPECT_EQ(com1.value(QStringLiteral("detail")).toString(), QStringLiteral("block 3 refused"));
}

TEST(LiveWriterTest, ADatabaseWithoutTheTableKeepsNobodyWaiting) {
  QTemporaryDir dir;
  records::Target target;
  target.sqlite_path = dir.filePath(QStringLiteral("old.sqlite"));
  { records::Connection::Sqlite(target.sqlite_path).Exec(QStringLiteral("CREATE TABLE runs (x)")); }
  records::LiveWriter writer(target, QStringLiteral("st"));
  writer.Post({QStringLiteral("COM1"), QStringLiteral("waiting"), -1, {}, {}, {}});
  QThread::msleep(300);
  EXPECT_NE(writer.LastError().indexOf(QLatin1String("port_states")), -1) << writer.LastError().toStdString();
}

TEST(LiveThrottleTest, OneWriteAPortPerGap) {
  using namespace std::chrono_literals;
  records::LiveThrottle throttle(1000ms);
  const auto t0 = records::LiveThrottle::Clock::time_point{} + 100s;
  const QString a = QStringLiteral("A"), b = QStringLiteral("B");
  EXPECT_FALSE(throttle.NextDue());
  throttle.Offer(a, t0);
  EXPECT_EQ(throttle.Due(t0), std::vector<QString>{a});
  throttle.Offer(a, t0 + 100ms);
  throttle.Offer(b, t0 + 100ms);
  EXPECT_EQ(throttle.Due(t0 + 100ms), std::vector<QString>{b}) << "A waits out its second";
  EXPECT_EQ(throttle.NextDue(), t0 + 1000ms);
  EXPECT_TRUE(throttle.Due(t0 + 999ms).empty());
  EXPECT_EQ(throttle.Due(t0 + 1000ms), std::vector<QString>{a});
  EXPECT_FALSE(throttle.NextDue());
}

// The events a port's runner gives, and the states a page shows.
class Recorder : public station::PortEvents {
 public:
  void Message(const std::string&) override {}
  void Line(const std::string&) override {}
  void RunEnded(const station::RunSummary&, const station::PortTally&) override { ++ended; }
  void DeviceOpened(const std::string& device) override { opened = device; }
  int ended = 0;
  std::string opened;
};

TEST(LiveStateEventsTest, StatesAsThePageShowsThem) {
  Recorder inner;
  std::vector<station::LiveState> told;
  station::LiveStateEvents events(inner, [&](const station::LiveState& s) { told.push_back(s); });
  events.DeviceOpened("/dev/ttyUSB0");
  events.StateChanged(station::PortState::WaitingForBoard, {});
  events.StateChanged(station::PortState::WaitingForBoard, {});  // no change, nothing told
  events.BoardAnswered({});
  station::BlockProgress p;
  p.last_block = 108;
  for (int block = 1; block <= 54; ++block) {
    p.block = block;
    events.BlockTurn(p);
  }
  station::RunSummary failed;
  failed.result = station::RunResult::Failed;
  failed.message = "Failed: CmdCheck of block 54 refused";
  events.RunEnded(failed, {});
  events.StateChanged(station::PortState::WaitingForRemoval, {});
  events.StateChanged(station::PortState::PortLost, "the device went away");
  events.StateChanged(station::PortState::Ended, {});
  EXPECT_EQ(inner.ended, 1) << "the front end hears every event";
  EXPECT_EQ(inner.opened, "/dev/ttyUSB0");
  ASSERT_GE(told.size(), 5u);
  EXPECT_EQ(told[0], (station::LiveState{"waiting", -1, ""}));
  EXPECT_EQ(told[1], (station::LiveState{"flashing", 0, ""}));
  // One state per percent that moved: blocks 1 and 2 are both 0 %... 1 %.
  int flashing = 0;
  for (const auto& s : told) flashing += s.state == "flashing";
  EXPECT_EQ(flashing, 51) << "0 % to 50 %, each once";
  const auto last = told.end() - 3;
  EXPECT_EQ(*last, (station::LiveState{"failed", -1, "Failed: CmdCheck of block 54 refused"}));
  EXPECT_EQ(told.end()[-2], (station::LiveState{"lost", -1, "the device went away"}));
  EXPECT_EQ(told.back(), (station::LiveState{"stopped", -1, "Failed: CmdCheck of block 54 refused"}));
}

}  // namespace
}  // namespace fw::line

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
