// The records store on real databases: SQLite files in a temporary folder
// and, when FWTEST_PG_URI names one (tests/records/with_pg.py starts it),
// a PostgreSQL server. Numbers are judged by what the databases hold.

#include "records/store.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QUuid>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "records/courier.h"
#include "records/database.h"
#include "records/report.h"

namespace fw::records {
namespace {

// How long a test gives the server to take an outbox (ms).
constexpr std::chrono::milliseconds kSendWait{30000};

class StoreTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam() && qEnvironmentVariable("FWTEST_PG_URI").isEmpty())
      GTEST_SKIP() << "no PostgreSQL server for this run (tests/records/with_pg.py starts one)";
  }

  // A station's configuration: its own outbox (or records file) in the
  // temporary folder, the shared server when the test is PostgreSQL's.
  StoreConfig Station(const QString& name, std::optional<SerialPlan> serials = std::nullopt) {
    StoreConfig config;
    QString error;
    if (GetParam()) {
      config.target = *ParseTarget(qEnvironmentVariable("FWTEST_PG_URI"), &error);
      config.target.sqlite_path = m_dir.filePath(name + QStringLiteral("-outbox.sqlite"));
    } else {
      config.target =
          *ParseTarget(QStringLiteral("sqlite:") + m_dir.filePath(name + ".sqlite"), &error);
    }
    config.station = name;
    config.tool_version = QStringLiteral("test");
    config.serials = serials;
    return config;
  }

  // A pool of the test's own: the server outlives each test.
  SerialPlan Counter(const char* format = "0x800:u32le", std::uint64_t start = 1, int lease = 5) {
    SerialPlan plan;
    plan.field = *image::ParseSerialField(format).field;
    plan.pool = QUuid::createUuid().toString(QUuid::WithoutBraces);
    plan.start = start;
    plan.lease = lease;
    return plan;
  }

  static QString NewId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

  static RunStart Start(const QString& port = QStringLiteral("COM1")) {
    RunStart start;
    start.port = port;
    start.image_path = QStringLiteral("fw.bin");
    start.started_at = QDateTime::currentDateTimeUtc();
    return start;
  }

  static QString Hash(const std::optional<Serial>& serial) {
    return serial ? QStringLiteral("board-") + serial->value : QStringLiteral("shared");
  }

  static RunEnd End(const QString& result) {
    RunEnd end;
    end.result = result;
    end.failure = result == QLatin1String("done") ? QString() : QStringLiteral("Failed: test");
    end.ended_at = QDateTime::currentDateTimeUtc();
    return end;
  }

  // Rows of `sql` on the database the pool lives in, as text.
  std::vector<QStringList> Rows(const StoreConfig& config, const QString& sql,
                                const std::vector<QVariant>& values = {}) {
    Connection db = config.target.kind == Target::Kind::Postgres
                        ? Connection::Postgres(config.target.pg)
                        : Connection::Sqlite(config.target.sqlite_path);
    QSqlQuery query = db.Exec(sql, values);
    std::vector<QStringList> rows;
    while (query.next()) {
      QStringList row;
      for (int i = 0; i < query.record().count(); ++i) row << query.value(i).toString();
      rows.push_back(row);
    }
    return rows;
  }

  QTemporaryDir m_dir;
};

TEST_P(StoreTest, PortsOfFourStationsNeverShareANumber) {
  // Four stations of two ports each against one pool (SQLite: one station,
  // eight ports, since its pool is its own), some boards failing.
  const SerialPlan plan = Counter("0x800:u32le", 1000, 3);
  const int stations = GetParam() ? 4 : 1;
  const int ports = GetParam() ? 2 : 8;
  constexpr int kBoards = 12;
  std::vector<StoreConfig> configs;
  for (int s = 0; s < stations; ++s)
    configs.push_back(Station(QStringLiteral("st%1").arg(s), plan));
  for (const StoreConfig& config : configs) Store(config).Prepare();

  std::vector<std::thread> threads;
  std::mutex mutex;
  std::vector<QString> given;
  std::vector<QString> errors;
  for (int s = 0; s < stations; ++s) {
    for (int p = 0; p < ports; ++p) {
      threads.emplace_back([&, s, p] {
        try {
          Store store(configs[s]);
          for (int board = 0; board < kBoards; ++board) {
            const Store::Begun begun =
                store.Begin(NewId(), Start(QStringLiteral("COM%1").arg(p + 1)), Hash);
            QString error;
            std::lock_guard lock(mutex);
            if (begun.status != Store::Status::Ready) {
              errors.push_back(begun.error);
              return;
            }
            given.push_back(begun.serial->value);
            EXPECT_EQ(begun.serial->bytes.size(), 4u);
            if (!store.Finish(begun.run_id, End(board % 4 == 3 ? "failed" : "done"), &error))
              errors.push_back(error);
          }
          store.EndLease();
        } catch (const DbError& error) {
          std::lock_guard lock(mutex);
          errors.push_back(error.text);
        }
      });
    }
  }
  for (std::thread& t : threads) t.join();
  ASSERT_TRUE(errors.empty()) << errors.front().toStdString();

  const std::set<QString> unique(given.begin(), given.end());
  EXPECT_EQ(unique.size(), given.size());
  EXPECT_EQ(given.size(), static_cast<std::size_t>(stations * ports * kBoards));
  const StoreConfig& any = configs.front();
  // Where the rows end up: the server once the outboxes are sent.
  if (GetParam()) {
    for (const StoreConfig& config : configs) {
      Store store(config);
      QString error;
      EXPECT_TRUE(store.Send(&error, kSendWait)) << error.toStdString();
      EXPECT_EQ(store.Waiting(), 0);
    }
  }
  const auto runs = Rows(
      any, QStringLiteral("SELECT serial, result, flash_sha256 FROM runs WHERE serial_pool = ?"),
      {plan.pool});
  ASSERT_EQ(runs.size(), given.size());
  for (const QStringList& row : runs) EXPECT_EQ(row[2], QStringLiteral("board-") + row[0]);
  // Each number: done with its run, void with the run's failure, or free
  // again (leased and unused, given back at the end); none still leased or
  // in a run.
  const auto states = Rows(any,
                           QStringLiteral("SELECT state, COUNT(*) FROM serials WHERE pool = ? "
                                          "GROUP BY state ORDER BY state"),
                           {plan.pool});
  int done = 0;
  for (const QStringList& row : states) {
    EXPECT_TRUE(row[0] == "done" || row[0] == "void" || row[0] == "free")
        << row.join(' ').toStdString();
    if (row[0] == "done")
      done = row[1].toInt();
  }
  EXPECT_EQ(done, stations * ports * kBoards * 3 / 4);
  EXPECT_TRUE(Rows(any,
                   QStringLiteral("SELECT seq FROM serials WHERE pool = ? AND state = 'void' "
                                  "AND (reason IS NULL OR reason = '')"),
                   {plan.pool})
                  .empty());
}

TEST_P(StoreTest, ARunCutShortByACrashIsMarkedAndItsNumberNeverGivenAgain) {
  const SerialPlan plan = Counter();
  const StoreConfig config = Station(QStringLiteral("crashy"), plan);
  QString first;
  {
    Store store(config);
    store.Prepare();
    const Store::Begun begun = store.Begin(NewId(), Start(), Hash);
    ASSERT_EQ(begun.status, Store::Status::Ready) << begun.error.toStdString();
    first = begun.serial->value;
    // The process dies here: no Finish, no EndLease.
  }
  Store store(config);
  store.Prepare();
  const Store::Begun next = store.Begin(NewId(), Start(), Hash);
  ASSERT_EQ(next.status, Store::Status::Ready);
  EXPECT_GT(next.serial->value.toLongLong(), first.toLongLong());
  QString error;
  ASSERT_TRUE(store.Finish(next.run_id, End("done"), &error));
  store.Send(&error, kSendWait);

  const StoreConfig local = [&] {
    StoreConfig c = config;
    c.target.kind = Target::Kind::Sqlite;
    return c;
  }();
  const auto crashed =
      Rows(GetParam() ? config : local,
           QStringLiteral("SELECT result, failure FROM runs WHERE serial = ? AND serial_pool = ?"),
           {first, plan.pool});
  ASSERT_EQ(crashed.size(), 1u);
  EXPECT_EQ(crashed[0][0], "interrupted");
  const auto number =
      Rows(local, QStringLiteral("SELECT state, reason FROM serials WHERE pool = ? AND value = ?"),
           {plan.pool, first});
  ASSERT_EQ(number.size(), 1u);
  EXPECT_EQ(number[0][0], "void");
  EXPECT_NE(number[0][1].indexOf("ended during"), -1);
}

TEST_P(StoreTest, ARunThatSawNoBoardGivesItsNumberBack) {
  const StoreConfig config = Station(QStringLiteral("idle"), Counter());
  Store store(config);
  store.Prepare();
  const Store::Begun waited = store.Begin(NewId(), Start(), Hash);
  QString error;
  ASSERT_TRUE(store.Drop(waited.run_id, &error)) << error.toStdString();
  const Store::Begun board = store.Begin(NewId(), Start(), Hash);
  EXPECT_EQ(board.serial->value, waited.serial->value);
}

TEST_P(StoreTest, AListIsUsedInOrderOnceAndThenRunsOut) {
  // One at a time, so that both stations get some.
  SerialPlan plan = Counter("0x800:bytes:6", 1, 1);
  plan.list = {"00:1B:44:11:3A:B7", "00:1B:44:11:3A:B8", "00:1B:44:11:3A:B9"};
  // Two stations on one list: SQLite's are each other's strangers, so one.
  const StoreConfig a = Station(QStringLiteral("a"), plan);
  const StoreConfig b = GetParam() ? Station(QStringLiteral("b"), plan) : a;
  Store first(a);
  first.Prepare();
  Store second(b);
  second.Prepare();
  std::vector<QString> values;
  for (Store* store : {&first, &second, &first}) {
    const Store::Begun begun = store->Begin(NewId(), Start(), Hash);
    ASSERT_EQ(begun.status, Store::Status::Ready) << begun.error.toStdString();
    values.push_back(begun.serial->value);
    EXPECT_EQ(begun.serial->bytes.size(), 6u);
    QString error;
    ASSERT_TRUE(store->Finish(begun.run_id, End("done"), &error));
  }
  std::sort(values.begin(), values.end());
  EXPECT_EQ(QStringList(values.begin(), values.end()), plan.list);
  const Store::Begun none = second.Begin(NewId(), Start(), Hash);
  EXPECT_EQ(none.status, Store::Status::Exhausted);
  EXPECT_NE(none.error.indexOf(QStringLiteral("has no number left")), -1)
      << none.error.toStdString();
  // And a station that starts now is refused before its first board.
  try {
    StoreConfig late = GetParam() ? Station(QStringLiteral("late"), plan) : a;
    late.station = QStringLiteral("late");
    Store(late).Prepare();
    ADD_FAILURE() << "a used-up list was taken";
  } catch (const DbError& error) {
    EXPECT_TRUE(error.exhausted) << error.text.toStdString();
  }
}

TEST_P(StoreTest, ANumberThatOutgrowsItsFieldEndsTheLineOnIt) {
  const StoreConfig config = Station(QStringLiteral("small"), Counter("0x800:dec:2", 98, 5));
  Store store(config);
  store.Prepare();
  for (const char* expected : {"98", "99"}) {
    const Store::Begun begun = store.Begin(NewId(), Start(), Hash);
    ASSERT_EQ(begun.status, Store::Status::Ready);
    EXPECT_EQ(begun.serial->value, expected);
    const std::string text = begun.serial->value.toStdString();
    EXPECT_EQ(begun.serial->bytes, Bytes(text.begin(), text.end()));
    QString error;
    ASSERT_TRUE(store.Finish(begun.run_id, End("done"), &error));
  }
  const Store::Begun over = store.Begin(NewId(), Start(), Hash);
  EXPECT_EQ(over.status, Store::Status::Exhausted);
  EXPECT_NE(over.error.indexOf(QStringLiteral("100 does not fit dec:2")), -1)
      << over.error.toStdString();

  try {
    Store(Station(QStringLiteral("big"), Counter("0x800:dec:2", 100))).Prepare();
    ADD_FAILURE() << "a start that does not fit was taken";
  } catch (const DbError& error) {
    EXPECT_NE(error.text.indexOf(QStringLiteral("does not fit dec:2")), -1)
        << error.text.toStdString();
  }
}

TEST_P(StoreTest, ADatabaseOfANewerSchemaIsRefusedWithItsVersion) {
  const StoreConfig config = Station(QStringLiteral("old"));
  { Store store(config); }
  const QString newer = QString::number(kSchemaVersion + 1);
  {
    Connection db = GetParam() ? Connection::Postgres(config.target.pg)
                               : Connection::Sqlite(config.target.sqlite_path);
    db.Exec(QStringLiteral("INSERT INTO fwtool_schema (version) VALUES (?)"), {kSchemaVersion + 1});
  }
  try {
    Store store(config);
    ADD_FAILURE() << "a newer schema was written into";
  } catch (const DbError& error) {
    EXPECT_NE(error.text.indexOf(QStringLiteral("schema version ") + newer), -1)
        << error.text.toStdString();
    EXPECT_NE(error.text.indexOf(QStringLiteral("use a newer fwflash")), -1);
  }
  Connection db = GetParam() ? Connection::Postgres(config.target.pg)
                             : Connection::Sqlite(config.target.sqlite_path);
  db.Exec(QStringLiteral("DELETE FROM fwtool_schema WHERE version > ?"), {kSchemaVersion});
}

TEST_P(StoreTest, NumbersLeasedAndUnusedGoBackToThePoolAtACleanEnd) {
  const SerialPlan plan = Counter("0x800:u32le", 500, 5);
  const StoreConfig first = Station(QStringLiteral("early"), plan);
  std::vector<QString> used;
  {
    Store store(first);
    store.Prepare();
    for (int board = 0; board < 2; ++board) {
      const Store::Begun begun = store.Begin(NewId(), Start(), Hash);
      ASSERT_EQ(begun.status, Store::Status::Ready) << begun.error.toStdString();
      used.push_back(begun.serial->value);
      QString error;
      ASSERT_TRUE(store.Finish(begun.run_id, End(board == 0 ? "done" : "failed"), &error));
    }
    store.EndLease();
    QString error;
    ASSERT_TRUE(store.Send(&error, kSendWait)) << error.toStdString();
  }
  EXPECT_EQ(used, (std::vector<QString>{"500", "501"}));
  // On the pool's own database: the run's numbers done and void, the rest
  // of the lease free, held by no station.
  const auto states = Rows(first,
                           QStringLiteral("SELECT value, state, COALESCE(station, '') FROM serials "
                                          "WHERE pool = ? ORDER BY seq"),
                           {plan.pool});
  ASSERT_GE(states.size(), 2u);
  EXPECT_EQ(states[0][1], "done");
  EXPECT_EQ(states[1][1], "void");
  for (std::size_t i = 2; i < states.size(); ++i) {
    EXPECT_EQ(states[i][1], "free") << states[i][0].toStdString();
    EXPECT_EQ(states[i][2], "") << states[i][0].toStdString();
  }
  // The next station (SQLite: the same file's next run) takes them first.
  const StoreConfig next = GetParam() ? Station(QStringLiteral("late"), plan) : first;
  Store store(next);
  store.Prepare();
  const Store::Begun begun = store.Begin(NewId(), Start(), Hash);
  ASSERT_EQ(begun.status, Store::Status::Ready) << begun.error.toStdString();
  EXPECT_EQ(begun.serial->value, "502");
}

TEST_P(StoreTest, AnotherProcessHoldingTheFileMakesABoardWaitNotFail) {
  const StoreConfig config = Station(QStringLiteral("shared-host"), Counter());
  Store store(config, true, {}, 100);
  store.Prepare();
  const Store::Begun first = store.Begin(NewId(), Start(), Hash);
  ASSERT_EQ(first.status, Store::Status::Ready);
  // Another station's process takes the file and keeps it (paused).
  Connection other = Connection::Sqlite(config.target.sqlite_path, 100);
  other.Begin();
  QString error;
  bool busy = false;
  EXPECT_FALSE(store.Finish(first.run_id, End("done"), &error, &busy));
  EXPECT_TRUE(busy) << error.toStdString();
  const Store::Begun held = store.Begin(NewId(), Start(), Hash);
  EXPECT_EQ(held.status, Store::Status::Waiting);
  EXPECT_TRUE(held.busy) << held.error.toStdString();
  other.Rollback();
  // Once it lets go, nothing was lost: the row, and the number kept.
  EXPECT_TRUE(store.Finish(first.run_id, End("done"), &error, &busy)) << error.toStdString();
  const Store::Begun after = store.Begin(NewId(), Start(), Hash);
  ASSERT_EQ(after.status, Store::Status::Ready) << after.error.toStdString();
  EXPECT_EQ(after.serial->value.toLongLong(), first.serial->value.toLongLong() + 1);
}

TEST_P(StoreTest, ABoardThatFailsItsBootCheckIsCountedApartItsLineKeptAndItsNumberVoid) {
  const StoreConfig config = Station(QStringLiteral("boot"), Counter());
  Store store(config);
  store.Prepare();
  struct Board {
    const char* result;
    std::optional<BootRecord> boot;
  };
  BootRecord passed{QStringLiteral("sn=1 crc=1a2b3c4d"), QStringLiteral("matched"),
                    QStringLiteral("app 2.1 sn=1 crc=1a2b3c4d"), 0.25, 115200};
  BootRecord other{QStringLiteral("sn=2 crc=1a2b3c4d"), QStringLiteral("other-line"),
                   QStringLiteral("app 2.1 sn=2 crc=77e0c1f2"), 0.3, 9600};
  BootRecord silent{QStringLiteral("sn=3 crc=1a2b3c4d"), QStringLiteral("no-line"), QString(),
                    std::nullopt, 115200};
  const std::vector<Board> boards{
      {"done", passed}, {"boot-failed", other}, {"boot-failed", silent}, {"failed", std::nullopt}};
  std::vector<QString> ids;
  for (const Board& board : boards) {
    const Store::Begun begun = store.Begin(NewId(), Start(), Hash);
    ASSERT_EQ(begun.status, Store::Status::Ready) << begun.error.toStdString();
    RunEnd end = End(QString::fromLatin1(board.result));
    end.image_crc32 = QStringLiteral("1a2b3c4d");
    end.sent_sha256 = QString(64, QLatin1Char('e'));
    end.boot = board.boot;
    QString error;
    ASSERT_TRUE(store.Finish(begun.run_id, end, &error)) << error.toStdString();
    ids.push_back(begun.run_id);
  }
  // On the server too, when there is one: the outbox carries the new columns.
  const auto row = [&](const QString& id) {
    return Rows(config,
                // NULL told apart from 0, which a driver may give for it.
                QStringLiteral("SELECT result, image_crc32, COALESCE(boot_end, '-'), "
                               "COALESCE(boot_text, '-'), COALESCE(CAST(boot_seconds AS TEXT), "
                               "'-'), COALESCE(CAST(boot_baud AS TEXT), '-'), "
                               "COALESCE(boot_expected, '-') FROM runs WHERE run_id = ?"),
                {id});
  };
  EXPECT_EQ(row(ids[0]), (std::vector<QStringList>{{"done", "1a2b3c4d", "matched",
                                                    "app 2.1 sn=1 crc=1a2b3c4d", "0.25", "115200",
                                                    "sn=1 crc=1a2b3c4d"}}));
  EXPECT_EQ(row(ids[1]), (std::vector<QStringList>{{"boot-failed", "1a2b3c4d", "other-line",
                                                    "app 2.1 sn=2 crc=77e0c1f2", "0.3", "9600",
                                                    "sn=2 crc=1a2b3c4d"}}));
  EXPECT_EQ(row(ids[2]), (std::vector<QStringList>{{"boot-failed", "1a2b3c4d", "no-line", "-",
                                                    "-", "115200", "sn=3 crc=1a2b3c4d"}}));
  EXPECT_EQ(row(ids[3]),
            (std::vector<QStringList>{{"failed", "1a2b3c4d", "-", "-", "-", "-", "-"}}));
  const std::vector<QStringList> states = Rows(
      config, QStringLiteral("SELECT s.state, substr(s.reason, 1, 12) FROM serials s JOIN runs r "
                             "ON r.run_id = s.run_id WHERE s.pool = ? ORDER BY s.seq"),
      {config.serials->pool});
  EXPECT_EQ(states, (std::vector<QStringList>{{"done", ""},
                                              {"void", "boot-failed:"},
                                              {"void", "boot-failed:"},
                                              {"void", "failed: Fail"}}));

  Connection db = GetParam() ? Connection::Postgres(config.target.pg)
                             : Connection::Sqlite(config.target.sqlite_path);
  ReportFilter filter;
  filter.image_path = QStringLiteral("fw.bin");
  // Rows of other tests on a shared server: this station's port alone.
  for (const QJsonValue& value :
       Summary(db, filter).value(QStringLiteral("per_station_port")).toArray()) {
    const QJsonObject tally = value.toObject();
    if (tally.value(QStringLiteral("station")).toString() != config.station)
      continue;
    EXPECT_EQ(tally.value(QStringLiteral("boards")).toInt(), 4);
    EXPECT_EQ(tally.value(QStringLiteral("done")).toInt(), 1);
    EXPECT_EQ(tally.value(QStringLiteral("boot_failed")).toInt(), 2);
    EXPECT_EQ(tally.value(QStringLiteral("failed")).toInt(), 1);
  }
}

TEST_P(StoreTest, AFileOfTheSchemaBeforeTheDigestsIsBroughtUpWithItsRowsKept) {
  if (GetParam())
    GTEST_SKIP() << "the server is shared by the tests: its schema is not taken back";
  const StoreConfig config = Station(QStringLiteral("v1"));
  QString kept;
  {
    Store store(config);
    const Store::Begun begun = store.Begin(NewId(), Start(), Hash);
    kept = begun.run_id;
    QString error;
    ASSERT_TRUE(store.Finish(kept, End(QStringLiteral("done")), &error)) << error.toStdString();
  }
  {
    // Back to what the schema before the digests and the firmware's line
    // had (version 2), without what came after them (the hours' counters,
    // the lease keys).
    Connection db = Connection::Sqlite(config.target.sqlite_path);
    db.Exec(QStringLiteral("DROP TABLE lease_requests"));
    db.Exec(QStringLiteral("DROP INDEX serials_lease_key"));
    db.Exec(QStringLiteral("ALTER TABLE serials DROP COLUMN lease_key"));
    db.Exec(QStringLiteral("DROP TRIGGER runs_ended_insert"));
    db.Exec(QStringLiteral("DROP TRIGGER runs_ended_update"));
    db.Exec(QStringLiteral("DROP TABLE run_hours"));
    for (const char* column : {"image_crc32", "sent_sha256", "boot_expected", "boot_end",
                               "boot_text", "boot_seconds", "boot_baud", "first_attempt"})
      db.Exec(QStringLiteral("ALTER TABLE runs DROP COLUMN %1").arg(QLatin1String(column)));
    db.Exec(QStringLiteral("UPDATE fwtool_schema SET version = 2"));
  }
  Store store(config);
  EXPECT_EQ(Rows(config, QStringLiteral("SELECT version FROM fwtool_schema")),
            (std::vector<QStringList>{{QString::number(kSchemaVersion)}}));
  EXPECT_EQ(Rows(config, QStringLiteral("SELECT result, boot_end FROM runs WHERE run_id = ?"),
                 {kept}),
            (std::vector<QStringList>{{"done", ""}}));
}

INSTANTIATE_TEST_SUITE_P(Db, StoreTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "PostgreSQL" : "SQLite"; });

TEST(Lease, ARequestWhoseAnswerWasLostIsFoundByItsRetry) {
  if (qEnvironmentVariable("FWTEST_PG_URI").isEmpty())
    GTEST_SKIP() << "no PostgreSQL server for this run (tests/records/with_pg.py starts one)";
  QTemporaryDir dir;
  QString error;
  StoreConfig config;
  config.target = *ParseTarget(qEnvironmentVariable("FWTEST_PG_URI"), &error);
  config.target.sqlite_path = dir.filePath(QStringLiteral("outbox.sqlite"));
  config.station = QStringLiteral("lossy");
  config.tool_version = QStringLiteral("test");
  SerialPlan plan;
  plan.field = *image::ParseSerialField("0x800:u32le").field;
  plan.pool = QUuid::createUuid().toString(QUuid::WithoutBraces);
  plan.start = 100;
  plan.lease = 4;
  config.serials = plan;
  { Store made(config); }  // both databases at this schema
  {
    // The request is kept, the server grants it, and the answer is lost
    // with the connection.
    Connection local = Connection::Sqlite(config.target.sqlite_path);
    Connection server = Connection::Postgres(config.target.pg);
    const QString key = AskLease(local, plan.pool, config.station);
    EXPECT_EQ(LeaseOnServer(server, plan, config.station, key, plan.lease).size(), 4u);
    EXPECT_EQ(AskLease(local, plan.pool, config.station), key);  // still open
  }
  Store store(config);
  store.Prepare();
  std::vector<qint64> given;
  for (int board = 0; board < 6; ++board) {
    const Store::Begun begun = store.Begin(QUuid::createUuid().toString(), [] {
      RunStart start;
      start.port = QStringLiteral("COM1");
      start.image_path = QStringLiteral("fw.bin");
      start.started_at = QDateTime::currentDateTimeUtc();
      return start;
    }(), [](const std::optional<Serial>&) { return QString(); });
    ASSERT_EQ(begun.status, Store::Status::Ready) << begun.error.toStdString();
    given.push_back(begun.serial->seq);
  }
  // The lost lease's numbers first, then the next lease's: none skipped.
  EXPECT_EQ(given, (std::vector<qint64>{100, 101, 102, 103, 104, 105}));
}

TEST(Courier, AJobTheServerHoldsHoldsNoCallerAndIsSaid) {
  QTemporaryDir dir;
  Target target;
  target.kind = Target::Kind::Postgres;
  target.sqlite_path = dir.filePath(QStringLiteral("outbox.sqlite"));
  target.pg.shown = QStringLiteral("postgresql://test/db");
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<bool, QString>> said;
  // Shared with the courier's thread, which may outlive this test's scope.
  const auto held = std::make_shared<std::mutex>();
  std::unique_lock hold(*held);
  const int stranded = Courier::Stranded();
  {
    Courier courier(target, [&](bool answering, const QString& why) {
      const std::lock_guard lock(mutex);
      said.emplace_back(answering, why);
      changed.notify_all();
    });
    // A job that the "server" holds until the test lets it go.
    const auto stalled = [held](Courier::Lines&) { const std::lock_guard wait(*held); };
    const auto start = std::chrono::steady_clock::now();
    std::optional<DbError> late = courier.Call(stalled, std::chrono::milliseconds(200));
    ASSERT_TRUE(late);
    EXPECT_TRUE(late->gone);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    {
      std::unique_lock lock(mutex);
      ASSERT_TRUE(changed.wait_for(lock, Courier::kNoAnswer + std::chrono::seconds(2),
                                   [&] { return !said.empty(); }));
      EXPECT_FALSE(said[0].first);
      EXPECT_NE(said[0].second.indexOf(QStringLiteral("has not answered")), -1)
          << said[0].second.toStdString();
    }
    // While it stays held, a call is told so at once.
    const auto again = std::chrono::steady_clock::now();
    EXPECT_TRUE(courier.Call([](Courier::Lines&) {}, std::chrono::seconds(10)));
    EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::seconds(1));
    hold.unlock();
    {
      std::unique_lock lock(mutex);
      ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return said.size() >= 2; }));
      EXPECT_TRUE(said[1].first);
    }
    int ran = 0;
    EXPECT_FALSE(courier.Call([&ran](Courier::Lines&) { ++ran; }, std::chrono::seconds(5)));
    EXPECT_EQ(ran, 1);
    // Held again at the end: the courier is left to it, and says nothing more.
    hold.lock();
    courier.Post(7, stalled);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(Courier::Stranded(), stranded + 1);
  hold.unlock();
}

TEST(Target, UrlsAreReadAndAPasswordNeverTaken) {
  QString error;
  const std::optional<Target> pg = ParseTarget(
      QStringLiteral("postgresql://line%201@db.example:6543/rec?sslmode=require"), &error);
  ASSERT_TRUE(pg) << error.toStdString();
  EXPECT_EQ(pg->kind, Target::Kind::Postgres);
  EXPECT_EQ(pg->pg.user, "line 1");
  EXPECT_EQ(pg->pg.host, "db.example");
  EXPECT_EQ(pg->pg.port, 6543);
  EXPECT_EQ(pg->pg.database, "rec");
  // Every bound on a connection that the URI leaves open is set.
  EXPECT_EQ(pg->pg.options,
            "sslmode='require';connect_timeout=5;tcp_user_timeout=10000;keepalives=1;"
            "keepalives_idle=5;keepalives_interval=2;keepalives_count=3");

  const std::optional<Target> socket = ParseTarget(
      QStringLiteral("postgresql:///rec?host=/run/pg&port=5433&connect_timeout=1"), &error);
  ASSERT_TRUE(socket) << error.toStdString();
  EXPECT_EQ(socket->pg.host, "/run/pg");
  EXPECT_EQ(socket->pg.port, 5433);
  EXPECT_TRUE(socket->pg.options.startsWith("connect_timeout='1';tcp_user_timeout=10000;"))
      << socket->pg.options.toStdString();

  EXPECT_EQ(ParseTarget(QStringLiteral("sqlite:/tmp/x.sqlite"), &error)->sqlite_path,
            "/tmp/x.sqlite");
  EXPECT_TRUE(ParseTarget(QString(), &error)->sqlite_path.endsWith("fwtool/records.sqlite"));

  const std::pair<const char*, const char*> refused[] = {
      {"postgresql://u:secret@host/db", "holds a password"},
      {"postgresql://u@host/db?password=secret", "holds a password"},
      {"postgresql://u@host/db?options=-c%20a%3Db;x", "holds a ';'"},
      {"postgresql://u@host/db?Bad-Key=1", "not a libpq keyword"},
      {"sqlite:", "needs a file"},
      {"mysql://host/db", "is no records URL"},
  };
  for (const auto& [url, why] : refused) {
    error.clear();
    EXPECT_FALSE(ParseTarget(QString::fromLatin1(url), &error)) << url;
    EXPECT_NE(error.indexOf(QLatin1String(why)), -1) << url << ": " << error.toStdString();
    EXPECT_EQ(error.indexOf(QLatin1String("secret")), -1) << error.toStdString();
  }
}

}  // namespace
}  // namespace fw::records

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
