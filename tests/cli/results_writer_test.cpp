// The hand-over from the ports to stdout: a port never waits for the
// reader, and a record that cannot get out is kept in a file, not lost.
#include "cli/results_writer.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "small_pipe.h"

namespace fw::cli {
namespace {

using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

std::vector<std::string> Records(int count) {
  std::vector<std::string> records;
  for (int i = 0; i < count; ++i)
    records.push_back("port=COM1 result=done run=" + std::to_string(i) + " " +
                      std::string(60, 'x') + "\n");
  return records;
}

// The whole lines of `text`, each with its '\n'.
std::vector<std::string> WholeLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(text.substr(at, end + 1 - at));
  return lines;
}

std::string FileText(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

class ResultsWriterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { signal(SIGPIPE, SIG_IGN); }
  QString KeepFile() const { return m_state.path() + "/fwtool/results.txt"; }
  QTemporaryDir m_state;
};

TEST_F(ResultsWriterTest, ARecordReadInTimeIsWrittenInOrderAndNothingIsKept) {
  SmallPipe pipe;
  ResultsWriter writer(pipe.Out(), KeepFile());
  const std::vector<std::string> records = Records(20);
  for (const std::string& record : records) writer.Post(record);
  std::string out;
  std::thread reader([&] { out = pipe.ReadAll(); });
  const ResultsWriter::Outcome outcome = writer.Finish(SteadyClock::now() + milliseconds(5000));
  reader.join();
  EXPECT_EQ(outcome.unwritten, 0);
  EXPECT_FALSE(outcome.stalled);
  EXPECT_EQ(WholeLines(out), records);
  EXPECT_FALSE(QFile::exists(KeepFile()));
  EXPECT_TRUE(writer.WriterEnded());
}

// A reader that does not read: posting never waits, the writer says it is
// stalled, and at the end every record that did not get out is in the file.
TEST_F(ResultsWriterTest, AStalledReaderHoldsNoPortAndLosesNoRecord) {
  SmallPipe pipe;
  ResultsWriter writer(pipe.Out(), KeepFile());
  // Far more than the pipe's page.
  const std::vector<std::string> records = Records(500);
  const auto start = SteadyClock::now();
  for (const std::string& record : records) writer.Post(record);
  EXPECT_LT(SteadyClock::now() - start, milliseconds(1000)) << "a post waited for the reader";
  EXPECT_FALSE(writer.Stalled()) << "stalled before the reader had its chance";
  std::this_thread::sleep_for(ResultsWriter::kStalledAfter + milliseconds(300));
  EXPECT_TRUE(writer.Stalled());
  EXPECT_FALSE(writer.Failed());

  const auto finish = SteadyClock::now();
  const ResultsWriter::Outcome outcome = writer.Finish(SteadyClock::now() + milliseconds(100));
  EXPECT_LT(SteadyClock::now() - finish, milliseconds(1000));
  EXPECT_TRUE(outcome.stalled);
  EXPECT_FALSE(writer.WriterEnded());
  ASSERT_EQ(outcome.kept_in, KeepFile()) << outcome.keep_error;

  // The reader comes back: what it gets and what was kept hold every
  // record, in order; only the one in the blocked write may be in both.
  const std::vector<std::string> got = WholeLines(pipe.ReadAll());
  const std::vector<std::string> kept = WholeLines(FileText(KeepFile()));
  EXPECT_EQ(static_cast<int>(kept.size()), outcome.unwritten);
  ASSERT_FALSE(kept.empty());
  ASSERT_LT(got.size(), records.size());
  std::vector<std::string> joined(got.begin(), got.end());
  const std::size_t overlap = !got.empty() && got.back() == kept.front() ? 1 : 0;
  joined.insert(joined.end(), kept.begin() + static_cast<std::ptrdiff_t>(overlap), kept.end());
  EXPECT_EQ(joined, records);
}

TEST_F(ResultsWriterTest, AReaderThatGoesAwayFailsTheWritesAndEveryRecordIsKept) {
  SmallPipe pipe;
  pipe.CloseRead();
  ResultsWriter writer(pipe.Out(), KeepFile());
  const std::vector<std::string> records = Records(3);
  for (const std::string& record : records) writer.Post(record);
  const ResultsWriter::Outcome outcome = writer.Finish(SteadyClock::now() + milliseconds(5000));
  EXPECT_TRUE(writer.Failed());
  EXPECT_EQ(outcome.write_error, "Broken pipe");
  EXPECT_EQ(outcome.unwritten, 3);
  EXPECT_EQ(outcome.kept_in, KeepFile());
  EXPECT_EQ(WholeLines(FileText(KeepFile())), records);
}

// Where even the file cannot be written, the records come back for stderr.
TEST_F(ResultsWriterTest, AFileThatCannotBeWrittenHandsTheRecordsBack) {
  SmallPipe pipe;
  pipe.CloseRead();
  QFile blocker(m_state.path() + "/fwtool");
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));  // a file where the folder would be
  ResultsWriter writer(pipe.Out(), KeepFile());
  const std::vector<std::string> records = Records(2);
  for (const std::string& record : records) writer.Post(record);
  const ResultsWriter::Outcome outcome = writer.Finish(SteadyClock::now() + milliseconds(5000));
  EXPECT_TRUE(outcome.kept_in.isEmpty());
  EXPECT_FALSE(outcome.keep_error.empty());
  EXPECT_EQ(outcome.records, records);
}

}  // namespace
}  // namespace fw::cli
