// The window over a runner the test drives: the tiles and header as ports
// report, the locked set-up, Unlock, Copy report, a bad job, and closing
// while ports run.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <functional>

#include "station_ui/station_window.h"
#include "tests/station_ui/results_file.h"
#include "tests/ui/test_support.h"

namespace fw::test {
namespace {

using namespace station_ui;
using station_ui::Outcome;

// Stands for the station library: records what the window asks, and the
// test plays the ports' events.
class FakeRunner : public StationRunner {
 public:
  bool Start(const StationJob& job, StationSink& sink, QString* error) override {
    if (!refuse.isEmpty()) {
      *error = refuse;
      return false;
    }
    sink_ = &sink;
    job_ = job;
    running.assign(job.options.ports.size(), true);
    ++starts;
    for (std::size_t i = 0; i < running.size(); ++i) sink.PortRunning(i);
    return true;
  }
  void Stop(StopCause cause) override {
    stops += Running() ? 1 : 0;
    causes.push_back(cause);
  }
  void StopPort(std::size_t port) override { stopped_ports.push_back(port); }
  void StartPort(std::size_t port) override { started_ports.push_back(port); }
  void RetryPort(std::size_t port) override { retried_ports.push_back(port); }
  void ResultsLost() override { results_lost = true; }
  bool Running() const override {
    for (bool r : running)
      if (r)
        return true;
    return false;
  }
  void Wait() override {}
  // A port's loop has ended.
  void End(std::size_t port) {
    running.at(port) = false;
    sink_->PortStopped(port);
  }

  StationSink* sink_ = nullptr;
  std::optional<StationJob> job_;  // as the last Start was given it
  QString refuse;                  // nonempty: Start fails with it
  std::vector<bool> running;
  int starts = 0;
  int stops = 0;
  std::vector<StopCause> causes;
  bool results_lost = false;
  std::vector<std::size_t> stopped_ports;
  std::vector<std::size_t> started_ports;
  std::vector<std::size_t> retried_ports;
};

// Clicks `button` of the next message box once it is up (looked for every
// 5 ms). The timer belongs to the application, so one whose box never came
// goes with it.
void Answer(QMessageBox::StandardButton button, QString* text = nullptr) {
  // Call this before the click that opens the box: that click returns only once the box is
  // answered, so the timer has to fire inside the box's own event loop. One call answers one box.
  auto* timer = new QTimer(qApp);
  timer->setInterval(5);
  // The lambda copies the pointer, not the string, so the caller's QString has to live until the
  // box has been answered.
  QObject::connect(timer, &QTimer::timeout, [=] {
    // The cast gives null both when nothing modal is up and when the modal widget is not a message
    // box; either way the next tick looks again.
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box)
      return;
    // Stopped before the click so that no further tick presses a button. deleteLater, because the
    // timer is still emitting the signal that runs this lambda.
    timer->stop();
    timer->deleteLater();
    // Read before the click, which closes the box and may end its life.
    if (text)
      *text = box->text();
    // button() gives null for a button the box does not have, so callers name one that it offers.
    box->button(button)->click();
  });
  timer->start();
}

// Each test gets a fresh folder and runner. The windows are locals of the test bodies, so they are
// gone before m_runner, which they refer to, is destroyed.
class StationWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    // Closed, and so flushed, when SetUp returns, before any job that names it is opened.
    QFile image(m_dir.filePath(QStringLiteral("board.bin")));
    ASSERT_TRUE(image.open(QIODevice::WriteOnly));
    const Bytes bytes = PatternImage(3);
    image.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
  }
  // Writes a job whose image is named relative to the job's own folder. Job(2) lists
  // "/dev/ttyFAKE0","/dev/ttyFAKE1". Truncate lets a test write the same name again with another
  // number of ports.
  QString Job(int ports, const QString& name = QStringLiteral("line.fwjob")) {
    QStringList list;
    for (int i = 0; i < ports; ++i) list << QStringLiteral("\"/dev/ttyFAKE%1\"").arg(i);
    QFile file(m_dir.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QStringLiteral(R"({"fwjob": 1, "image": "board.bin", "ports": [%1]})")
                   .arg(list.join(QLatin1Char(',')))
                   .toUtf8());
    // The file is closed as this returns, so the caller gets the path of a completely written job.
    return file.fileName();
  }
  // Follows only the default job name: line.fwjob has its results in line.results.jsonl. Runs of a
  // job written under another name do not show here.
  std::vector<QJsonObject> Results() const {
    return ReadResults(m_dir.filePath(QStringLiteral("line.results.jsonl")));
  }

  QTemporaryDir m_dir;
  FakeRunner m_runner;
};

// Plays three ports through their whole path: F5 reaches the runner, the ports' events go straight
// into the window, and tiles, header, clipboard and results file are then compared with them.
TEST_F(StationWindowTest, TilesAndHeaderShowWhatThePortsReport) {
  StationWindow window(m_runner);
  ASSERT_TRUE(window.OpenJob(Job(3)));
  window.show();
  window.activateWindow();
  // Key presses and focus depend on an active window, so F5 is sent only after this wait.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  QTest::keyClick(&window, Qt::Key_F5);
  ASSERT_EQ(m_runner.starts, 1);
  const std::vector<PortTile*>& tiles = window.grid->Tiles();
  ASSERT_EQ(tiles.size(), 3u);
  EXPECT_EQ(tiles[0]->accessibleName(), QStringLiteral("/dev/ttyFAKE0: WAITING FOR BOARD"));

  // Ended closes one board's run, not the port's loop: no End has been played, so all three ports
  // still count as running and can be stopped further down.
  window.Flashing(0, 42);
  window.Flashing(1, 10);
  window.Ended(1, Outcome::Fail,
               QStringLiteral("CmdCheck of block 7 answered with another block CRC"),
               QJsonObject{{QStringLiteral("port"), QStringLiteral("/dev/ttyFAKE1")},
                           {QStringLiteral("result"), QStringLiteral("failed")}},
               {});
  // Comes after Ended, as the state word moves on to what the operator has to do while the reason
  // keeps the failure.
  window.RemoveBoard(1);
  window.Ended(2, Outcome::Pass, {},
               QJsonObject{{QStringLiteral("result"), QStringLiteral("done")}},
               QStringLiteral("SN-0042"));
  EXPECT_EQ(tiles[0]->state->text(), QStringLiteral("FLASHING 42 %"));
  EXPECT_EQ(tiles[1]->state->text(), QStringLiteral("REMOVE BOARD"));
  EXPECT_EQ(tiles[1]->reason->toolTip(),
            QStringLiteral("FAIL: CmdCheck of block 7 answered with another block CRC"));
  EXPECT_EQ(tiles[1]->counts->text(), QStringLiteral("done 0  failed 1"));
  EXPECT_EQ(tiles[2]->accessibleName(), QStringLiteral("/dev/ttyFAKE2: PASS"));
  EXPECT_TRUE(tiles[2]->adapter->text().contains(QStringLiteral("board SN-0042")));
  // Colour and word say the same thing.
  EXPECT_EQ(tiles[2]->state->palette().color(QPalette::Window), StateColour(TileState::Pass));
  EXPECT_EQ(tiles[1]->state->palette().color(QPalette::Window),
            StateColour(TileState::RemoveBoard));
  // What happened stays red beside what to do.
  EXPECT_TRUE(tiles[1]->reason->autoFillBackground());
  EXPECT_EQ(tiles[1]->reason->palette().color(QPalette::Window), StateColour(TileState::Fail));
  EXPECT_EQ(window.done->text(), QStringLiteral("1"));
  EXPECT_EQ(window.failed->text(), QStringLiteral("1"));
  // One pass among two ended runs gives 1 / (1 + 1) = 50.0 %. Port 0 is still flashing and does
  // not count.
  EXPECT_EQ(window.yield->text(), QStringLiteral("50.0 %"));
  EXPECT_TRUE(window.failures->text().contains(
      QStringLiteral("/dev/ttyFAKE1  CmdCheck of block 7 answered with another block CRC")));

  // One tile stopped alone, by its button and by Space on the tile.
  tiles[0]->toggle->click();
  tiles[2]->setFocus();
  QTest::keyClick(tiles[2], Qt::Key_Space);
  // The runner has only noted the two requests; tile 0 says STOPPED after End(0), not after the
  // click.
  EXPECT_EQ(m_runner.stopped_ports, (std::vector<std::size_t>{0, 2}));
  m_runner.End(0);
  EXPECT_EQ(tiles[0]->state->text(), QStringLiteral("STOPPED"));
  EXPECT_EQ(tiles[0]->toggle->text(), QStringLiteral("Start"));
  // The same button now asks for a start, because its port has stopped.
  tiles[0]->toggle->click();
  EXPECT_EQ(m_runner.started_ports, (std::vector<std::size_t>{0}));

  window.copyButton->click();
  const QString report = QApplication::clipboard()->text();
  EXPECT_TRUE(report.contains(QStringLiteral("Done: 1  Failed: 1"))) << report.toStdString();
  EXPECT_TRUE(report.contains(QStringLiteral("/dev/ttyFAKE1 CmdCheck of block 7")))
      << report.toStdString();

  // Every ended run is in the results, with the job, the image's hash and
  // the version.
  const std::vector<QJsonObject> results = Results();
  // The start event and the two ended runs. Port 0 was stopped with End alone, without an Ended,
  // so it adds no line.
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0][QStringLiteral("event")].toString(), QStringLiteral("start"));
  EXPECT_EQ(results[1][QStringLiteral("result")].toString(), QStringLiteral("failed"));
  for (const QJsonObject& line : results) {
    EXPECT_EQ(line[QStringLiteral("job")].toString(), QStringLiteral("line"));
    EXPECT_EQ(line[QStringLiteral("image_sha256")].toString(), window.Job()->image_sha256);
    EXPECT_EQ(line[QStringLiteral("tool_version")].toString(), QStringLiteral(FWTOOL_VERSION));
  }
}

TEST_F(StationWindowTest, ALockedSetUpTakesNoClickOrKeyAndUnlockIsConfirmedAndLogged) {
  StationWindow window(m_runner);
  ASSERT_TRUE(window.OpenJob(Job(2)));
  window.show();
  const QString image = window.imageEdit->text();
  for (QLineEdit* edit : {window.imageEdit, window.portsEdit, window.baudEdit}) {
    QTest::mouseClick(edit, Qt::LeftButton);
    QTest::keyClicks(edit, QStringLiteral("xyz"));
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClick(edit, Qt::Key_Delete);
  }
  EXPECT_EQ(window.imageEdit->text(), image);
  EXPECT_EQ(window.portsEdit->text(), QStringLiteral("/dev/ttyFAKE0, /dev/ttyFAKE1"));
  EXPECT_EQ(window.baudEdit->text(), QStringLiteral("115200"));
  EXPECT_TRUE(window.Locked());

  // Cancel keeps it locked and logs nothing.
  QString question;
  Answer(QMessageBox::Cancel, &question);
  window.unlockButton->click();
  EXPECT_TRUE(window.Locked());
  EXPECT_TRUE(question.contains(QStringLiteral("Unlock the set-up of line?")));
  EXPECT_TRUE(Results().empty());

  Answer(QMessageBox::Yes);
  window.unlockButton->click();
  ASSERT_FALSE(window.Locked());
  window.baudEdit->selectAll();
  QTest::keyClicks(window.baudEdit, QStringLiteral("57600"));
  window.unlockButton->click();  // Lock again: the edit is the job now
  EXPECT_TRUE(window.Locked());
  EXPECT_EQ(window.Job()->options.baud, 57600);
  const std::vector<QJsonObject> results = Results();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0][QStringLiteral("event")].toString(), QStringLiteral("unlock"));
  EXPECT_EQ(results[1][QStringLiteral("event")].toString(), QStringLiteral("lock"));
  EXPECT_TRUE(results[1][QStringLiteral("changed")].toBool());

  // The default typed out, or nothing touched, is no change.
  Answer(QMessageBox::Yes);
  window.unlockButton->click();
  window.stepSleepEdit->setText(QStringLiteral("10"));
  window.unlockButton->click();
  ASSERT_TRUE(window.Locked());
  EXPECT_FALSE(Results().back()[QStringLiteral("changed")].toBool());

  // An edit that is not a job is refused with the reason and stays unlocked.
  Answer(QMessageBox::Yes);
  window.unlockButton->click();
  window.baudEdit->setText(QStringLiteral("fast"));
  QString refusal;
  Answer(QMessageBox::Ok, &refusal);
  window.unlockButton->click();
  EXPECT_FALSE(window.Locked());
  EXPECT_TRUE(refusal.contains(QStringLiteral("--baud needs a whole number of baud, got 'fast'")));
  EXPECT_EQ(window.Job()->options.baud, 57600);
  // Unlock and lock, changed or not, are lines their schema takes.
  EXPECT_EQ(SchemaRefusals({m_dir.filePath(QStringLiteral("line.results.jsonl"))}), QString());
}

TEST_F(StationWindowTest, ABadJobShowsItsErrorAndChangesNothing) {
  StationWindow window(m_runner);
  ASSERT_TRUE(window.OpenJob(Job(2)));
  const QString good = window.Job()->file;
  QFile bad(m_dir.filePath(QStringLiteral("bad.fwjob")));
  ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
  // Well-formed JSON with a port; what makes it a bad job is the image that does not exist.
  bad.write(R"({"fwjob": 1, "image": "gone.bin", "ports": ["/dev/ttyFAKE9"]})");
  // Closed here because the window reads the file while this QFile is still in scope.
  bad.close();
  EXPECT_FALSE(window.OpenJob(bad.fileName()));
  window.show();
  EXPECT_TRUE(window.ErrorText().startsWith(QStringLiteral("Cannot open the job: bad.fwjob: ")))
      << window.ErrorText().toStdString();
  EXPECT_TRUE(window.ErrorText().contains(QStringLiteral("gone.bin")));
  EXPECT_EQ(window.Job()->file, good);
  EXPECT_EQ(window.grid->Tiles().size(), 2u);
  EXPECT_TRUE(window.Locked());

  // Opened with nothing good, the window has nothing to start.
  StationWindow empty(m_runner);
  EXPECT_FALSE(empty.OpenJob(bad.fileName()));
  empty.show();
  EXPECT_FALSE(empty.startButton->isEnabled());
  // Called directly, past the disabled button, to show that Start itself refuses without a job.
  empty.Start();
  EXPECT_EQ(m_runner.starts, 0);
}

TEST_F(StationWindowTest, ResultsThatCannotBeWrittenAreSaidAndNoPortTakesAnotherBoard) {
  // The results file's place is taken by a folder: nothing can be appended.
  ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("line.results.jsonl")));
  StationWindow window(m_runner);
  ASSERT_TRUE(window.OpenJob(Job(2)));
  window.show();
  window.startButton->click();
  EXPECT_TRUE(m_runner.results_lost);
  EXPECT_TRUE(window.ErrorText().startsWith(
      QStringLiteral("Results cannot be written, no port takes another board: ")))
      << window.ErrorText().toStdString();
  EXPECT_TRUE(window.ErrorText().contains(QStringLiteral("line.results.jsonl")));
}

TEST_F(StationWindowTest, OneToThirtyTwoTilesFillTheAreaWithoutOverlapAndTheirWordsFit) {
  StationWindow window(m_runner);
  window.show();
  for (const QSize size : {QSize(800, 600), QSize(1920, 1080)}) {
    window.resize(size);
    for (int count : {1, 2, 5, 8, 16, 24, 32}) {
      SCOPED_TRACE(testing::Message()
                   << count << " ports in " << size.width() << "x" << size.height());
      ASSERT_TRUE(window.OpenJob(Job(count, QStringLiteral("n%1.fwjob").arg(count))));
      // Layout work arrives as events, so geometry and fonts are read only after these have run.
      QApplication::processEvents();
      const std::vector<PortTile*>& tiles = window.grid->Tiles();
      ASSERT_EQ(static_cast<int>(tiles.size()), count);
      int area = 0;
      for (std::size_t i = 0; i < tiles.size(); ++i) {
        const QRect r = tiles[i]->geometry();
        EXPECT_TRUE(window.grid->rect().contains(r)) << i;
        // Comparing with earlier tiles only covers each pair once.
        for (std::size_t j = 0; j < i; ++j) EXPECT_FALSE(r.intersects(tiles[j]->geometry()));
        area += r.width() * r.height();
        // The longest state word fits on its tile.
        const QFontMetrics metrics(tiles[i]->state->font());
        EXPECT_LE(metrics.horizontalAdvance(QStringLiteral("WAITING FOR BOARD")),
                  tiles[i]->state->width());
      }
      // The tiles use most of the area, whatever their number.
      EXPECT_GT(area, window.grid->width() * window.grid->height() / 2);
    }
  }
  // Eight ports on a full-HD screen: the word is big enough to read from
  // two metres (some 25 mm high at 96 dpi is 90 px; 40 px is 1 cm).
  window.resize(1920, 1080);
  // Opened again because the loop ended with 32 tiles.
  ASSERT_TRUE(window.OpenJob(Job(8, QStringLiteral("n8.fwjob"))));
  QApplication::processEvents();
  EXPECT_GE(window.grid->Tiles()[0]->state->font().pixelSize(), 40);
}

// Esc stops the station: the clock stands still at once, and every tile
// whose port has ended says STOPPED, a passed board's tile too, with why
// the last board failed still below.
TEST_F(StationWindowTest, StopFreezesTheClockAndEveryEndedTileSaysStopped) {
  StationWindow window(m_runner);
  ASSERT_TRUE(window.OpenJob(Job(3)));
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  window.startButton->click();
  window.Ended(0, Outcome::Pass, {},
               QJsonObject{{QStringLiteral("result"), QStringLiteral("done")}}, {});
  window.Ended(1, Outcome::Fail, QStringLiteral("CmdCheck of block 7 answered with another CRC"),
               QJsonObject{{QStringLiteral("result"), QStringLiteral("failed")}}, {});
  window.RemoveBoard(1);
  QTest::keyClick(&window, Qt::Key_Escape);
  EXPECT_EQ(m_runner.causes,
            (std::vector<StationRunner::StopCause>{StationRunner::StopCause::Stop}));
  const QString at_stop = window.elapsed->text();
  // Past the header's next tick (1 s): the ports are still ending, and the
  // time since Start no longer moves.
  QTest::qWait(1100);
  EXPECT_EQ(window.elapsed->text(), at_stop);
  for (std::size_t port = 0; port < 3; ++port) m_runner.End(port);
  const std::vector<PortTile*>& tiles = window.grid->Tiles();
  for (PortTile* tile : tiles) EXPECT_EQ(tile->state->text(), QStringLiteral("STOPPED"));
  EXPECT_TRUE(tiles[1]->reason->toolTip().contains(QStringLiteral("block 7")))
      << tiles[1]->reason->toolTip().toStdString();
  EXPECT_EQ(window.elapsed->text(), at_stop);
}

// With a reset line in the job, a tile that asks for its failed board to be
// taken off offers Retry, which asks that port to try the board again;
// without one it offers none.
TEST_F(StationWindowTest, RetryIsOfferedAfterAFailureWhenTheJobHasAResetLine) {
  for (const bool reset : {true, false}) {
    SCOPED_TRACE(reset ? "reset" : "no reset");
    QFile file(m_dir.filePath(QStringLiteral("retry.fwjob")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(reset ? R"({"fwjob": 1, "image": "board.bin", "ports": ["/dev/ttyFAKE0"],
                          "reset": "DTR"})"
                     : R"({"fwjob": 1, "image": "board.bin", "ports": ["/dev/ttyFAKE0"]})");
    file.close();
    m_runner.retried_ports.clear();
    StationWindow window(m_runner);
    ASSERT_TRUE(window.OpenJob(file.fileName()));
    window.show();
    window.startButton->click();
    PortTile* tile = window.grid->Tiles().at(0);
    EXPECT_FALSE(tile->retry->isVisible());
    window.Ended(0, Outcome::Fail, QStringLiteral("CmdCheck of block 2 answered with another CRC"),
                 QJsonObject{{QStringLiteral("result"), QStringLiteral("failed")}}, {});
    window.RemoveBoard(0);
    EXPECT_EQ(tile->retry->isVisible(), reset);
    if (reset) {
      tile->retry->click();
      EXPECT_EQ(m_runner.retried_ports, (std::vector<std::size_t>{0}));
      // The next board's run takes the offer away.
      window.Flashing(0, 0);
      EXPECT_FALSE(tile->retry->isVisible());
    }
    m_runner.End(0);
  }
}

// A tile names the device its port opened, which a COMn entry may have
// moved since the job was opened.
TEST_F(StationWindowTest, ATileShowsTheDeviceItsPortOpened) {
  StationWindow window(m_runner);
  ASSERT_TRUE(window.OpenJob(Job(1)));
  window.startButton->click();
  const std::vector<PortTile*>& tiles = window.grid->Tiles();
  EXPECT_TRUE(tiles[0]->adapter->text().startsWith(QStringLiteral("/dev/ttyFAKE0")));
  window.DeviceOpened(0, QStringLiteral("/dev/pts/1"));
  EXPECT_TRUE(tiles[0]->adapter->text().startsWith(QStringLiteral("/dev/pts/1")))
      << tiles[0]->adapter->text().toStdString();
}

TEST_F(StationWindowTest, ClosingDuringRunsStopsEveryPortAndWaitsForTheirResults) {
  StationWindow window(m_runner);
  ASSERT_TRUE(window.OpenJob(Job(2)));
  window.show();
  window.startButton->click();
  window.close();
  // Still up: the ports end between blocks first.
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(m_runner.stops, 1);
  // The runs are stopped by the closing, and say so.
  EXPECT_EQ(m_runner.causes,
            (std::vector<StationRunner::StopCause>{StationRunner::StopCause::WindowClosed}));
  window.Ended(0, Outcome::Stopped, {},
               QJsonObject{{QStringLiteral("result"), QStringLiteral("stopped")}}, {});
  m_runner.End(0);
  window.Ended(1, Outcome::Pass, {},
               QJsonObject{{QStringLiteral("result"), QStringLiteral("done")}}, {});
  m_runner.End(1);
  QApplication::processEvents();
  EXPECT_FALSE(window.isVisible());
  std::vector<QString> seen;
  for (const QJsonObject& line : Results())
    seen.push_back(line.value(QStringLiteral("result")).toString() +
                   line.value(QStringLiteral("event")).toString());
  EXPECT_EQ(seen, (std::vector<QString>{QStringLiteral("start"), QStringLiteral("stopped"),
                                        QStringLiteral("done"), QStringLiteral("stop")}));
}

// A job that wants its operator named asks at every Start; Cancel starts
// nothing, and a name goes to the ports and into the start's line. A Start
// the station library refuses (its records cannot be had) says why and
// runs nothing.
TEST_F(StationWindowTest, StartAsksTheOperatorWhenTheJobWantsOneAndSaysWhyItCannotStart) {
  QFile file(m_dir.filePath(QStringLiteral("line.fwjob")));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(R"({"fwjob": 1, "image": "board.bin", "ports": ["/dev/ttyFAKE0"], "operator": true})");
  file.close();
  StationWindow window(m_runner);
  ASSERT_TRUE(window.OpenJob(file.fileName()));
  std::vector<std::optional<QString>> answers{std::nullopt, QStringLiteral("  "),
                                              QStringLiteral(" Ada ")};
  std::size_t asked = 0;
  window.ask_operator = [&]() { return answers.at(asked++); };

  window.Start();  // cancelled
  EXPECT_EQ(m_runner.starts, 0);
  EXPECT_TRUE(Results().empty());
  window.Start();  // a blank name is asked again
  EXPECT_EQ(asked, 3u);
  ASSERT_EQ(m_runner.starts, 1);
  EXPECT_EQ(m_runner.job_->options.records.operator_name, QStringLiteral("Ada"));
  ASSERT_EQ(Results().size(), 1u);
  EXPECT_EQ(Results()[0].value(QStringLiteral("operator")).toString(), QStringLiteral("Ada"));
  m_runner.End(0);

  m_runner.refuse = QStringLiteral("records: the database is newer than this fwstation");
  answers.push_back(QStringLiteral("Ada"));
  window.Start();
  EXPECT_EQ(m_runner.starts, 1);
  EXPECT_TRUE(window.ErrorText().contains(m_runner.refuse)) << window.ErrorText().toStdString();
  const QJsonObject stop = Results().back();
  EXPECT_EQ(stop.value(QStringLiteral("event")).toString(), QStringLiteral("stop"));
  EXPECT_EQ(stop.value(QStringLiteral("error")).toString(), m_runner.refuse);
  EXPECT_TRUE(window.startButton->isEnabled());
  // The start with its operator and the stop with its error are lines their
  // schema takes.
  EXPECT_EQ(SchemaRefusals({m_dir.filePath(QStringLiteral("line.results.jsonl"))}), QString());
}

}  // namespace
}  // namespace fw::test
