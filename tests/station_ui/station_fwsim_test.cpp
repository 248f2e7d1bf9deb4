// The station window over the station library's real ports, against eight
// fwsim boards on pseudo-terminals (offscreen): boards that pass, refuse,
// fail a check, lose their line and are swapped mid-run; the tiles and
// the header read through the widgets and their accessible names, against
// the fwsim dumps and the results file. And closing the window mid-run.

#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QClipboard>
#include <QJsonArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "station_ui/library_runner.h"
#include "station_ui/station_window.h"
#include "tests/station_ui/results_file.h"
#include "tests/support/fwsim_process.h"
#include "tests/ui/test_support.h"

namespace fw::test {
namespace {

using station_ui::LibraryRunner;
using station_ui::PortTile;
using station_ui::StationBoard;
using station_ui::StationWindow;

// How long a whole board may take, or the window to settle (ms); a run of
// the image into an unpaced fwsim takes well under a second.
constexpr int kSettleMs = 20000;

bool WaitUntil(const std::function<bool()>& done, int ms = kSettleMs) {
  QDeadlineTimer deadline(ms);
  while (!done()) {
    if (deadline.hasExpired())
      return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

class StationFwsimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    m_image = PatternImage(5);
    m_image_path = m_files.Write(QStringLiteral("board.bin"), m_image);
  }
  std::string Link(int com) const {
    return (m_ports.Folder() + QStringLiteral("/COM%1").arg(com)).toStdString();
  }
  std::string Dump(const std::string& name) const {
    return m_dir.filePath(QString::fromStdString(name)).toStdString();
  }
  // A board on COMn: a fwsim with its dump, its own faults and pace.
  FwsimProcess& Board(int com, const std::string& name, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"--link", Link(com), "--dump", Dump(name), "--time-limit", "120"};
    if (std::find(extra.begin(), extra.end(), "--baud") == extra.end())
      extra.insert(extra.end(), {"--baud", "0"});
    args.insert(args.end(), extra.begin(), extra.end());
    m_boards[name] = std::make_unique<FwsimProcess>(args);
    return *m_boards[name];
  }
  QString Job(int ports, int step_sleep = 0) {
    QStringList list;
    for (int i = 1; i <= ports; ++i) list << QStringLiteral("\"COM%1\"").arg(i);
    QFile file(m_dir.filePath(QStringLiteral("line.fwjob")));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QStringLiteral(R"({"fwjob": 1, "name": "eight", "image": "%1", "ports": [%2],
                                 "step-sleep": %3})")
                   .arg(m_image_path, list.join(QLatin1Char(',')))
                   .arg(step_sleep)
                   .toUtf8());
    return file.fileName();
  }
  QString ResultsPath() const { return m_dir.filePath(QStringLiteral("line.results.jsonl")); }
  std::vector<QJsonObject> Results() const { return ReadResults(ResultsPath()); }
  // The runs the results file holds for `port`, by result.
  std::map<QString, int> RunsOf(const QString& port) const {
    std::map<QString, int> runs;
    for (const QJsonObject& line : Results())
      if (line.value(QStringLiteral("port")).toString() == port)
        ++runs[line.value(QStringLiteral("result")).toString()];
    return runs;
  }
  // The flash a board's fwsim wrote, blocks 1 to 108, against the image.
  bool FlashedWhole(const std::string& name) {
    if (m_boards.count(name))
      m_boards[name]->WaitExit(std::chrono::seconds(5));
    const std::optional<Bytes> flash = ReadWholeFile(Dump(name));
    return flash && flash->size() == kImageSpan &&
           std::equal(flash->begin() + kBlockSize, flash->end(), m_image.begin() + kBlockSize);
  }
  static QString Word(const PortTile* tile) { return tile->state->text(); }

  QTemporaryDir m_dir;
  ScopedPortsFolder m_ports;
  ImageFiles m_files;
  Bytes m_image;
  QString m_image_path;
  std::map<std::string, std::unique_ptr<FwsimProcess>> m_boards;
};

TEST_F(StationFwsimTest, EightBoardsPassFailRefuseLoseTheLineAndAreSwapped) {
  for (int com : {1, 2, 4, 6}) Board(com, "com" + std::to_string(com));
  Board(3, "com3", {"--fault", "refuse@open1"});
  Board(5, "com5", {"--fault", "wrongcrc@check#3"});
  Board(7, "com7", {"--fault", "vanish@block#5"});
  // Slow enough to be pulled out part way: about 2 s for its 108 blocks.
  FwsimProcess& pulled = Board(8, "com8-first", {"--baud", "115200"});

  LibraryRunner runner;
  StationWindow window(runner);
  ASSERT_TRUE(window.OpenJob(Job(8))) << window.ErrorText().toStdString();
  window.show();
  window.startButton->click();
  const std::vector<PortTile*>& tiles = window.grid->Tiles();
  ASSERT_EQ(tiles.size(), 8u);

  // COM8's board is taken away mid-run and the next one put on at once.
  ASSERT_TRUE(WaitUntil([&] { return Word(tiles[7]).startsWith(QStringLiteral("FLASHING 1")); }))
      << Word(tiles[7]).toStdString();
  ::kill(pulled.Pid(), SIGKILL);
  pulled.WaitExit(std::chrono::seconds(5));
  Board(8, "com8-next");

  const std::map<int, QString> settled{{1, "PASS"},     {2, "PASS"},         {3, "REMOVE BOARD"},
                                       {4, "PASS"},     {5, "REMOVE BOARD"}, {6, "PASS"},
                                       {7, "PORT LOST"}};
  ASSERT_TRUE(WaitUntil([&] {
    for (const auto& [com, word] : settled)
      if (Word(tiles[com - 1]) != word)
        return false;
    return tiles[7]->counts->text() == QStringLiteral("done 1  failed 0  lost 1");
  })) <<
      [&] {
        std::string seen;
        for (PortTile* tile : tiles)
          seen += tile->accessibleName().toStdString() + " / " +
                  tile->counts->text().toStdString() + "\n";
        return seen;
      }();

  for (const char* name : {"com1", "com2", "com4", "com6", "com8-next"})
    EXPECT_TRUE(FlashedWhole(name)) << name;
  // COM8's tile names the device its port opened last, the new board's.
  EXPECT_TRUE(tiles[7]->adapter->text().startsWith(
      QString::fromStdString(m_boards["com8-next"]->PtyPath())))
      << tiles[7]->adapter->text().toStdString() << " vs " << m_boards["com8-next"]->PtyPath();
  EXPECT_FALSE(FlashedWhole("com5"));
  // The tiles as an assistive tool reads them, the reason in one line.
  EXPECT_EQ(tiles[0]->accessibleName(), QStringLiteral("COM1: PASS"));
  EXPECT_EQ(tiles[2]->reason->toolTip(), QStringLiteral("FAIL: CmdOpen1 refused (status 0x01)"));
  EXPECT_TRUE(tiles[4]->reason->toolTip().startsWith(
      QStringLiteral("FAIL: CmdCheck of block 3 answered with another block CRC")))
      << tiles[4]->reason->toolTip().toStdString();
  EXPECT_TRUE(tiles[6]->accessibleDescription().contains(QStringLiteral("done 0, failed 0")));
  EXPECT_EQ(window.done->text(), QStringLiteral("5"));
  EXPECT_EQ(window.failed->text(), QStringLiteral("2"));
  EXPECT_EQ(window.yield->text(), QStringLiteral("71.4 %"));

  // A refusing board stays on its fixture: it is not run again.
  QApplication::processEvents();
  WaitUntil([] { return false; }, 4000);
  EXPECT_EQ(Word(tiles[2]), QStringLiteral("REMOVE BOARD"));
  EXPECT_EQ((RunsOf(QStringLiteral("COM3"))), (std::map<QString, int>{{"open-refused", 1}}));
  // Taken away and a good one put on: the port flashes it.
  m_boards["com3"]->Stop();
  Board(3, "com3-next");
  ASSERT_TRUE(WaitUntil([&] { return Word(tiles[2]) == QStringLiteral("PASS"); }))
      << Word(tiles[2]).toStdString();
  EXPECT_TRUE(FlashedWhole("com3-next"));
  EXPECT_EQ(tiles[2]->counts->text(), QStringLiteral("done 1  failed 1"));

  // The results file says what the tiles say, port by port.
  EXPECT_EQ(RunsOf(QStringLiteral("COM5")), (std::map<QString, int>{{"failed", 1}}));
  EXPECT_EQ(RunsOf(QStringLiteral("COM7")), (std::map<QString, int>{{"port-error", 1}}));
  EXPECT_EQ(RunsOf(QStringLiteral("COM8")),
            (std::map<QString, int>{{"done", 1}, {"port-error", 1}}));
  for (const QJsonObject& line : Results()) {
    EXPECT_EQ(line.value(QStringLiteral("job")).toString(), QStringLiteral("eight"));
    EXPECT_EQ(line.value(QStringLiteral("image_sha256")).toString(), window.Job()->image_sha256);
    EXPECT_EQ(line.value(QStringLiteral("tool_version")).toString(),
              QStringLiteral(FWTOOL_VERSION));
  }

  window.stopButton->click();
  ASSERT_TRUE(WaitUntil([&] { return !runner.Running(); }));
  for (PortTile* tile : tiles)
    EXPECT_EQ(tile->toggle->text(), QStringLiteral("Start"))
        << tile->accessibleName().toStdString();
  EXPECT_EQ(Results().back().value(QStringLiteral("event")).toString(), QStringLiteral("stop"));
  EXPECT_EQ(SchemaRefusals({ResultsPath()}), QString());
}

TEST_F(StationFwsimTest, AJobWithABootCheckFailsTheBoardsWhoseFirmwareTellsOfTrouble) {
  const std::vector<std::string> banner{"--app-banner", "app 2.1 crc={image-crc32}"};
  const auto with = [&](std::vector<std::string> extra) {
    extra.insert(extra.end(), banner.begin(), banner.end());
    return extra;
  };
  Board(1, "com1", with({}));
  // On a fixture, so that its line stays once its firmware has spoken.
  const QString plan = m_dir.filePath(QStringLiteral("com2.boards"));
  QFile boards(plan);
  ASSERT_TRUE(boards.open(QIODevice::WriteOnly));
  boards.write("fault=flash-keeps-wrong@check#2 stay=8000\n");
  boards.close();
  Board(2, "com2", with({"--fixture", "--boards", plan.toStdString()}));
  // Silent, it keeps its line.
  Board(3, "com3", with({"--fault", "no-banner@close2"}));
  QFile job(m_dir.filePath(QStringLiteral("line.fwjob")));
  ASSERT_TRUE(job.open(QIODevice::WriteOnly | QIODevice::Truncate));
  job.write(QStringLiteral(R"({"fwjob": 1, "name": "boot", "image": "%1",
                               "ports": ["COM1", "COM2", "COM3"], "step-sleep": 0,
                               "boot-expect": "crc={image-crc32}", "boot-timeout": 1})")
                .arg(m_image_path)
                .toUtf8());
  job.close();

  LibraryRunner runner;
  StationWindow window(runner);
  ASSERT_TRUE(window.OpenJob(job.fileName())) << window.ErrorText().toStdString();
  window.show();
  window.startButton->click();
  const std::vector<PortTile*>& tiles = window.grid->Tiles();
  ASSERT_EQ(tiles.size(), 3u);
  // What each tile said while it asked for its board: a failed board is
  // asked for until it is gone, about 3 s for a firmware that answers no "+".
  std::vector<QString> asked(3);
  ASSERT_TRUE(WaitUntil([&] {
    for (std::size_t i = 0; i < 3; ++i)
      if (Word(tiles[i]) == QStringLiteral("REMOVE BOARD"))
        asked[i] = tiles[i]->reason->toolTip();
    return Word(tiles[0]) == QStringLiteral("PASS") && !asked[1].isEmpty() && !asked[2].isEmpty();
  })) << Word(tiles[0]).toStdString() << " " << Word(tiles[1]).toStdString() << " "
      << Word(tiles[2]).toStdString();
  EXPECT_EQ(asked[1], QStringLiteral("FAIL: firmware reports another image"));
  EXPECT_EQ(asked[2], QStringLiteral("FAIL: firmware did not start"));
  window.stopButton->click();
  ASSERT_TRUE(WaitUntil([&] { return !runner.Running(); }));

  std::map<QString, QJsonObject> last;
  for (const QJsonObject& line : Results())
    if (line.contains(QStringLiteral("result")))
      last[line.value(QStringLiteral("port")).toString()] = line;
  EXPECT_EQ(last["COM1"].value("result").toString(), QStringLiteral("done"));
  for (const char* port : {"COM2", "COM3"}) {
    EXPECT_EQ(last[port].value("result").toString(), QStringLiteral("boot-failed")) << port;
    EXPECT_EQ(last[port].value("exit_code").toInt(), 4) << port;
  }
  const QJsonObject wrong = last["COM2"].value("boot").toObject();
  EXPECT_EQ(wrong.value("end").toString(), QStringLiteral("other-line"));
  EXPECT_TRUE(wrong.value("text").toString().startsWith(QStringLiteral("app 2.1 crc=")));
  EXPECT_NE(wrong.value("text").toString(),
            QStringLiteral("app 2.1 ") + wrong.value("expected").toString());
  EXPECT_EQ(last["COM3"].value("boot").toObject().value("end").toString(),
            QStringLiteral("no-line"));
}

TEST_F(StationFwsimTest, TheWindowAndFwflashSayTheSameOfTheSameBoards) {
  // Each board as it comes, given once to fwflash and once to the window.
  const std::vector<std::vector<std::string>> faults{{},
                                                     {"--fault", "refuse@open1"},
                                                     {"--fault", "wrongcrc@check#3"},
                                                     {"--fault", "refuse@piece#9"},
                                                     {"--fault", "vanish@block#5"}};
  const int ports = static_cast<int>(faults.size());
  const auto boards = [&](const std::string& round) {
    for (int com = 1; com <= ports; ++com) Board(com, round + std::to_string(com), faults[com - 1]);
  };

  boards("fwflash");
  QProcess fwflash;
  QStringList args{QStringLiteral("--json")};
  for (int com = 1; com <= ports; ++com)
    args << QStringLiteral("--port") << QStringLiteral("COM%1").arg(com);
  args << m_image_path;
  fwflash.start(QStringLiteral(FWFLASH_PATH), args);
  ASSERT_TRUE(fwflash.waitForFinished(kSettleMs)) << fwflash.readAllStandardError().toStdString();
  std::map<QString, QJsonObject> by_fwflash;
  for (const QByteArray& line : fwflash.readAllStandardOutput().split('\n'))
    if (!line.isEmpty()) {
      const QJsonObject record = QJsonDocument::fromJson(line).object();
      by_fwflash[record.value(QStringLiteral("port")).toString()] = record;
    }
  ASSERT_EQ(static_cast<int>(by_fwflash.size()), ports);
  m_boards.clear();

  boards("window");
  LibraryRunner runner;
  StationWindow window(runner);
  ASSERT_TRUE(window.OpenJob(Job(ports))) << window.ErrorText().toStdString();
  window.show();
  window.startButton->click();
  ASSERT_TRUE(WaitUntil([&] {
    const StationBoard& board = *window.Board();
    return board.Done() + board.Failed() + board.PortErrors() == ports;
  }));
  // Each tile says it in its word, once the port has moved on to waiting
  // for the board to go.
  const std::vector<QString> words{"PASS", "REMOVE BOARD", "REMOVE BOARD", "REMOVE BOARD",
                                   "PORT LOST"};
  EXPECT_TRUE(WaitUntil([&] {
    for (int com = 1; com <= ports; ++com)
      if (Word(window.grid->Tiles()[com - 1]) != words[com - 1])
        return false;
    return true;
  }));
  window.stopButton->click();
  ASSERT_TRUE(WaitUntil([&] { return !runner.Running(); }));

  int compared = 0;
  for (const QJsonObject& record : Results()) {
    const QString port = record.value(QStringLiteral("port")).toString();
    if (port.isEmpty())
      continue;  // an event
    SCOPED_TRACE(port.toStdString());
    ASSERT_EQ(by_fwflash.count(port), 1u);
    const QJsonObject& other = by_fwflash.at(port);
    ++compared;
    for (const char* key : {"result", "exit_code", "failure", "blocks_written", "blocks_blank",
                            "data_bytes", "image_sha256", "flash_sha256"})
      EXPECT_EQ(record.value(QLatin1String(key)), other.value(QLatin1String(key))) << key;
  }
  EXPECT_EQ(compared, ports);
}

TEST_F(StationFwsimTest, OneTileStopsAloneAndClosingMidRunStopsEveryPortWithItsResult) {
  // Slow boards: 30 ms at every block and piece makes a run some 16 s.
  for (int com : {1, 2, 3}) Board(com, "com" + std::to_string(com));
  LibraryRunner runner;
  auto window = std::make_unique<StationWindow>(runner);
  ASSERT_TRUE(window->OpenJob(Job(3, 30)));
  window->show();
  window->startButton->click();
  const std::vector<PortTile*>& tiles = window->grid->Tiles();
  ASSERT_TRUE(WaitUntil([&] {
    return Word(tiles[0]).startsWith(QStringLiteral("FLASHING 1")) &&
           Word(tiles[1]).startsWith(QStringLiteral("FLASHING")) &&
           Word(tiles[2]).startsWith(QStringLiteral("FLASHING"));
  }));

  tiles[1]->toggle->click();
  ASSERT_TRUE(WaitUntil([&] { return Word(tiles[1]) == QStringLiteral("STOPPED"); }));
  EXPECT_TRUE(Word(tiles[0]).startsWith(QStringLiteral("FLASHING")));
  EXPECT_TRUE(runner.Running());

  window->close();
  EXPECT_TRUE(window->isVisible());  // until the ports have ended
  ASSERT_TRUE(WaitUntil([&] { return !window->isVisible(); }));
  EXPECT_FALSE(runner.Running());
  window.reset();

  // Every port's run ended between blocks and has its record; what each
  // fwsim holds is what its record says was written.
  for (int com : {1, 2, 3}) {
    const QString port = QStringLiteral("COM%1").arg(com);
    SCOPED_TRACE(port.toStdString());
    std::vector<QJsonObject> records;
    for (const QJsonObject& line : Results())
      if (line.value(QStringLiteral("port")).toString() == port)
        records.push_back(line);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].value(QStringLiteral("result")).toString(), QStringLiteral("stopped"));
    const QString message = records[0].value(QStringLiteral("message")).toString();
    EXPECT_TRUE(message.startsWith(com == 2 ? QStringLiteral("stopped by the port's Stop")
                                            : QStringLiteral("stopped by closing the window")))
        << message.toStdString();
    const std::string name = "com" + std::to_string(com);
    m_boards[name]->Stop();
    const std::optional<Bytes> flash = ReadWholeFile(Dump(name));
    ASSERT_TRUE(flash);
    int written = 0;
    for (std::size_t block = 1; block * kBlockSize < flash->size(); ++block)
      written +=
          std::equal(flash->begin() + block * kBlockSize, flash->begin() + (block + 1) * kBlockSize,
                     m_image.begin() + block * kBlockSize)
              ? 1
              : 0;
    EXPECT_EQ(written, records[0].value(QStringLiteral("blocks_written")).toInt());
    EXPECT_GT(written, 0);
  }
  EXPECT_EQ(Results().back().value(QStringLiteral("event")).toString(), QStringLiteral("stop"));
  EXPECT_EQ(SchemaRefusals({ResultsPath()}), QString());
}

// A job that keeps records and numbers the boards, as fwflash --loop
// --record --serial does: two ports, two boards each, one after the other.
// Each board's flash holds its own number, each run has its row, and
// fwflash records finds each number with the run that wrote it.
TEST_F(StationFwsimTest, AJobWithRecordsNumbersEveryBoardAndRecordsItsRun) {
  // Four bytes at the top of block 100; the pattern image has data there,
  // so the number goes over it.
  constexpr std::size_t kField = 0xCBFC;
  const QString records = QStringLiteral("sqlite:") + m_dir.filePath(QStringLiteral("line.db"));
  QFile job(m_dir.filePath(QStringLiteral("line.fwjob")));
  ASSERT_TRUE(job.open(QIODevice::WriteOnly | QIODevice::Truncate));
  job.write(QStringLiteral(R"({"fwjob": 1, "name": "numbered", "image": "%1",
                               "ports": ["COM1", "COM2"], "step-sleep": 0,
                               "record": "%2", "serial": "0xCBFC:u32le",
                               "serial-start": 7000, "serial-overwrite": true,
                               "station": "bench-7", "operator": true})")
                .arg(m_image_path, records)
                .toUtf8());
  job.close();

  // What the records name as the tool, as fwstation's main sets it.
  QCoreApplication::setApplicationVersion(QStringLiteral(FWTOOL_VERSION));
  LibraryRunner runner;
  StationWindow window(runner);
  int asked = 0;
  window.ask_operator = [&asked]() -> std::optional<QString> {
    ++asked;
    return QStringLiteral("Ada");
  };
  Board(1, "com1-a");
  Board(2, "com2-a");
  ASSERT_TRUE(window.OpenJob(job.fileName())) << window.ErrorText().toStdString();
  window.show();
  window.startButton->click();
  EXPECT_EQ(asked, 1);
  const std::vector<PortTile*>& tiles = window.grid->Tiles();
  const auto seen = [&] {
    std::string text = window.ErrorText().toStdString() + "\n";
    for (PortTile* tile : tiles)
      text += tile->accessibleName().toStdString() + " / " + tile->reason->toolTip().toStdString() +
              "\n";
    for (const QJsonObject& line : Results())
      text += QJsonDocument(line).toJson(QJsonDocument::Compact).toStdString() + "\n";
    return text;
  };
  ASSERT_TRUE(WaitUntil([&] { return window.Board()->Done() == 2; })) << seen();
  // Each board's fwsim ends with its download; the next one comes on the
  // same line.
  for (const char* name : {"com1-a", "com2-a"}) m_boards[name]->WaitExit(std::chrono::seconds(5));
  Board(1, "com1-b");
  Board(2, "com2-b");
  ASSERT_TRUE(WaitUntil([&] { return window.Board()->Done() == 4; })) << seen();
  // Each tile names the number of the board it flashed last.
  for (PortTile* tile : tiles)
    EXPECT_TRUE(tile->adapter->text().contains(QStringLiteral("board 700")))
        << tile->adapter->text().toStdString();
  window.stopButton->click();
  ASSERT_TRUE(WaitUntil([&] { return !runner.Running(); }));

  // The number each board's flash holds is the one its run's line names.
  std::map<QString, QJsonObject> by_serial;
  for (const QJsonObject& line : Results()) {
    if (line.contains(QStringLiteral("event")))
      continue;
    EXPECT_EQ(line.value(QStringLiteral("result")).toString(), QStringLiteral("done"));
    EXPECT_EQ(line.value(QStringLiteral("station")).toString(), QStringLiteral("bench-7"));
    const QString value =
        line.value(QStringLiteral("serial")).toObject().value(QStringLiteral("value")).toString();
    EXPECT_FALSE(value.isEmpty());
    by_serial[value] = line;
  }
  ASSERT_EQ(by_serial.size(), 4u);
  std::set<QString> flashed;
  for (const char* name : {"com1-a", "com2-a", "com1-b", "com2-b"}) {
    m_boards[name]->WaitExit(std::chrono::seconds(5));
    const std::optional<Bytes> flash = ReadWholeFile(Dump(name));
    ASSERT_TRUE(flash && flash->size() == kImageSpan) << name;
    const std::uint32_t number = (*flash)[kField] | (*flash)[kField + 1] << 8 |
                                 (*flash)[kField + 2] << 16 |
                                 static_cast<std::uint32_t>((*flash)[kField + 3]) << 24;
    flashed.insert(QString::number(number));
  }
  // Four numbers, none twice, from the start on (a wake-up that met no
  // board voids the number it held).
  EXPECT_EQ(flashed.size(), 4u);
  for (const QString& value : flashed) {
    EXPECT_EQ(by_serial.count(value), 1u) << value.toStdString();
    EXPECT_GE(value.toInt(), 7000);
  }

  // The copy report names every number.
  window.CopyReport();
  const QString report = QApplication::clipboard()->text();
  for (const QString& value : flashed) EXPECT_TRUE(report.contains(value)) << report.toStdString();

  // The operator asked at Start is in the start's line.
  bool started_by_ada = false;
  for (const QJsonObject& line : Results())
    started_by_ada = started_by_ada ||
                     (line.value(QStringLiteral("event")) == QStringLiteral("start") &&
                      line.value(QStringLiteral("operator")) == QStringLiteral("Ada"));
  EXPECT_TRUE(started_by_ada);

  // fwflash records finds each number, with the run and the station; what
  // it prints, the summary too, is valid against the schema it names, as is
  // every line of the results file.
  const auto records_json = [&](QStringList args, const QString& file) {
    QProcess fwflash;
    fwflash.start(QStringLiteral(FWFLASH_PATH),
                  QStringList{QStringLiteral("records"), records} + args);
    EXPECT_TRUE(fwflash.waitForFinished(kSettleMs));
    EXPECT_EQ(fwflash.exitCode(), 0) << fwflash.readAllStandardError().toStdString();
    const QByteArray out = fwflash.readAllStandardOutput();
    QFile kept(m_dir.filePath(file));
    EXPECT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.write(out);
    return QJsonDocument::fromJson(out).object();
  };
  QStringList printed{ResultsPath(), m_dir.filePath(QStringLiteral("summary.json"))};
  records_json({QStringLiteral("--json")}, QStringLiteral("summary.json"));
  for (const QString& value : flashed) {
    SCOPED_TRACE(value.toStdString());
    printed << m_dir.filePath(value + QStringLiteral(".json"));
    const QJsonObject story =
        records_json({QStringLiteral("--serial"), value, QStringLiteral("--json")},
                     value + QStringLiteral(".json"));
    const QJsonArray runs = story.value(QStringLiteral("runs")).toArray();
    ASSERT_EQ(runs.size(), 1);
    const QJsonObject run = runs[0].toObject();
    EXPECT_EQ(run.value(QStringLiteral("run_id")).toString(),
              by_serial[value].value(QStringLiteral("run_id")).toString());
    EXPECT_EQ(run.value(QStringLiteral("station")).toString(), QStringLiteral("bench-7"));
    EXPECT_EQ(run.value(QStringLiteral("result")).toString(), QStringLiteral("done"));
  }
  EXPECT_EQ(SchemaRefusals(printed), QString());
}

}  // namespace
}  // namespace fw::test
