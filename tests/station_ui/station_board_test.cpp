// The tally and the tiles' states as a shift's events drive them.

#include <gtest/gtest.h>

#include <QRegularExpression>

#include "station_ui/station_board.h"

namespace fw::station_ui {
namespace {

// Drives a StationBoard by hand through the events of a shift, with no ports or window, and checks
// the tiles, tally and report it derives. Times are passed in as offsets from one fixed start, so
// rates and running times come out exact without waiting. The events build on each other: each
// check reads the state left by all the calls before it, so moving or adding an event changes the
// later counts.
const QDateTime kStart = QDateTime::fromString(QStringLiteral("2026-03-02T08:00:00"), Qt::ISODate);

TEST(StationBoard, ABoardsLifeOnATileAndTheTallyAbove) {
  StationBoard board({{QStringLiteral("COM1"), QString()}, {QStringLiteral("COM2"), QString()}});
  board.Started(kStart);
  board.PortRunning(0);
  board.PortRunning(1);
  EXPECT_EQ(board.Tiles()[0].state, TileState::Waiting);

  board.Flashing(0, 40);
  EXPECT_EQ(StateWord(board.Tiles()[0].state, board.Tiles()[0].percent),
            QStringLiteral("FLASHING 40 %"));
  // The empty reason goes with a pass; the times given to Ended are what the failure lines of the
  // report show later.
  board.Ended(0, Outcome::Pass, {}, kStart.addSecs(10));
  // The pass stays up while the port waits for the next board.
  board.Waiting(0);
  EXPECT_EQ(board.Tiles()[0].state, TileState::Pass);

  board.Flashing(1, 10);
  board.Ended(1, Outcome::Fail,
              QStringLiteral("CmdCheck of block 7 answered with another CRC\nmore"),
              kStart.addSecs(20));
  EXPECT_EQ(board.Tiles()[1].state, TileState::Fail);
  // Only the first line of a reason reaches the tile; "more" after the line break is dropped.
  EXPECT_EQ(board.Tiles()[1].reason,
            QStringLiteral("CmdCheck of block 7 answered with another CRC"));
  board.RemoveBoard(1);
  EXPECT_EQ(board.Tiles()[1].state, TileState::RemoveBoard);
  EXPECT_EQ(board.Tiles()[1].reason,
            QStringLiteral("CmdCheck of block 7 answered with another CRC"));
  // Unlike a pass, a request to remove the board gives way to Waiting.
  board.Waiting(1);
  EXPECT_EQ(board.Tiles()[1].state, TileState::Waiting);
  // A new board clears the last one's reason.
  board.Flashing(1, 0);
  EXPECT_TRUE(board.Tiles()[1].reason.isEmpty());
  board.Ended(1, Outcome::Refused, QStringLiteral("CmdOpen1 refused (status 0x01)"),
              kStart.addSecs(30));
  // A line can be lost with no board being flashed: COM1 still showed its pass from 10 s.
  board.Ended(0, Outcome::PortLost, QStringLiteral("the line went away"), kStart.addSecs(40));
  EXPECT_EQ(board.Tiles()[0].state, TileState::PortLost);

  // COM1 passed at 10 s; COM2 failed at 20 s and was refused at 30 s, which counts as failed too.
  // The line lost at 40 s is tallied apart.
  EXPECT_EQ(board.Done(), 1);
  EXPECT_EQ(board.Failed(), 2);
  EXPECT_EQ(board.PortErrors(), 1);
  EXPECT_EQ(board.Tiles()[0].done, 1);
  EXPECT_EQ(board.Tiles()[1].failed, 2);
  ASSERT_TRUE(board.Yield());
  // 1 done of 1 + 2 judged boards is 33.3 %; counting the lost line as a board would give 25 %.
  EXPECT_NEAR(*board.Yield(), 33.3, 0.1);
  // 3 boards in 6 minutes: 30 an hour.
  ASSERT_TRUE(board.PerHour(kStart.addSecs(360)));
  EXPECT_DOUBLE_EQ(*board.PerHour(kStart.addSecs(360)), 30.0);
  ASSERT_EQ(board.Failures().size(), 3u);
  // The list includes the lost line and runs newest first: COM1's entry from 40 s precedes COM2's
  // two.
  EXPECT_EQ(board.Failures().front().port, QStringLiteral("COM1"));

  // Stopping freezes the clock; a stopped tile says so, and why its line
  // went stays below.
  board.PortStopped(0);
  board.PortStopped(1);
  board.Finished(kStart.addSecs(600));
  // Asked at 9000 s, the clock still gives the 600 s at which Finished was called.
  EXPECT_EQ(board.SecondsRunning(kStart.addSecs(9000)), 600);
  EXPECT_EQ(board.Tiles()[0].state, TileState::Stopped);
  EXPECT_EQ(board.Tiles()[0].reason, QStringLiteral("the line went away"));
  EXPECT_FALSE(board.Tiles()[0].running);

  const QString report = board.Report(QStringLiteral("line-3"), QStringLiteral("/img/a.bin"),
                                      QStringLiteral("ab12"), kStart.addSecs(9000));
  EXPECT_TRUE(report.contains(QStringLiteral("Job: line-3\n")));
  EXPECT_TRUE(report.contains(QStringLiteral("SHA-256: ab12\n")));
  EXPECT_TRUE(report.contains(QStringLiteral("Done: 1  Failed: 2  Port errors: 1  Yield: 33.3 %")));
  EXPECT_TRUE(report.contains(QStringLiteral("running 00:10:00")));
  EXPECT_TRUE(report.contains(QStringLiteral("Failures: 3\n")));
  // Times carry their offset from UTC, read wherever the report goes.
  const QString zone = QStringLiteral("(Z|[+-]\\d\\d:\\d\\d)");
  // The start time names no zone, so Qt takes it as local time and the offset depends on the
  // machine; hence a pattern here.
  EXPECT_TRUE(report.contains(QRegularExpression(QStringLiteral("Started: 2026-03-02T08:00:00") +
                                                 zone + QStringLiteral(", running"))))
      << report.toStdString();
  EXPECT_TRUE(report.contains(QRegularExpression(QStringLiteral("2026-03-02T08:00:30") + zone +
                                                 QStringLiteral(" COM2 CmdOpen1 refused "
                                                                "\\(status 0x01\\)\n"))))
      << report.toStdString();

  // A start with a fixed offset of 3600 s lets the offset be checked literally, as +01:00, on
  // every machine.
  StationBoard east({{QStringLiteral("COM1"), QString()}});
  east.Started(QDateTime(QDate(2026, 3, 2), QTime(8, 0), Qt::OffsetFromUTC, 3600));
  EXPECT_TRUE(east.Report({}, {}, {}, kStart)
                  .contains(QStringLiteral("Started: 2026-03-02T08:00:00+01:00,")));
}

TEST(StationBoard, NoRateOrYieldBeforeThereIsSomethingToTell) {
  StationBoard board({{QStringLiteral("COM1"), QString()}});
  EXPECT_FALSE(board.Yield());
  // Without a start there is no running time to divide by, so the rate is empty, not zero.
  EXPECT_FALSE(board.PerHour(kStart));
  board.Started(kStart);
  board.Ended(0, Outcome::Pass, {}, kStart.addSecs(5));
  // One board in the first seconds would read as hundreds an hour.
  EXPECT_FALSE(board.PerHour(kStart.addSecs(10)));
  // By 60 s the same single board is enough for a rate.
  EXPECT_TRUE(board.PerHour(kStart.addSecs(60)));
  // A stopped board counts neither way.
  board.Ended(0, Outcome::Stopped, {}, kStart.addSecs(70));
  // The sum stays at the 1 from the pass at 5 s.
  EXPECT_EQ(board.Done() + board.Failed(), 1);
}

}  // namespace
}  // namespace fw::station_ui
