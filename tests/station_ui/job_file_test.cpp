// The job file: what a good one gives, and the one line each mistake gets.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include "station_ui/job_file.h"
#include "tests/ui/test_support.h"

namespace fw::test {
namespace {

using station_ui::LoadJob;
using station_ui::StationJob;

// Writes job files into a temporary folder, reads them with LoadJob and checks the settings or the
// error text that comes out. The fixture puts a real image in that folder first, because the jobs
// name it by a relative path and loading fails when it is missing. Several tests also turn a
// loaded job back into JSON with JobObject, save it as a second file and load that, so a key that
// is read but not written back shows up as a difference. The last test goes through the mistakes,
// with a prefix of the message expected for each.
class JobFileTest : public ::testing::Test {
 protected:
  // The images folder has to exist before the file is opened, since QFile does not create folders.
  // A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("images")));
    QFile image(Path(QStringLiteral("images/board-a.bin")));
    ASSERT_TRUE(image.open(QIODevice::WriteOnly));
    const Bytes bytes = PatternImage(7);
    image.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
  }
  QString Path(const QString& name) const { return m_dir.filePath(name); }
  // Truncating lets a test write the same name again without the tail of a longer earlier text.
  // The file is closed when it goes out of scope, so the text is on disk before the caller loads
  // it. EXPECT is used because ASSERT cannot stand in a function that returns a value.
  QString Write(const QString& name, const QByteArray& text) {
    QFile file(Path(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
    return Path(name);
  }

  // Deleted with its contents when the fixture is destroyed; each test gets a fixture of its own,
  // so no files pass from one to the next.
  QTemporaryDir m_dir;
};

TEST_F(JobFileTest, AGoodJobResolvesItsImageFromItsOwnFolderAndTakesFwflashOptions) {
  // baud is given as a number and step-sleep as a string; both forms are accepted for a numeric
  // option.
  const QString path = Write(QStringLiteral("line-3.fwjob"), R"({
    "fwjob": 1, "name": "Board A, line 3", "image": "images/board-a.bin",
    "ports": ["/dev/ttyFAKE0", "/dev/ttyFAKE1"], "baud": 57600, "step-sleep": "2",
    "format": "bin"
  })");
  QString error;
  // Read from elsewhere: the image is the job folder's, not the current one's.
  const QString before = QDir::currentPath();
  // The current folder belongs to the whole process. It is put back right after the load and
  // before the first ASSERT, which would otherwise return early and leave later tests running in
  // the root folder.
  QDir::setCurrent(QDir::rootPath());
  const std::optional<StationJob> job = LoadJob(path, &error);
  QDir::setCurrent(before);
  ASSERT_TRUE(job) << error.toStdString();
  EXPECT_EQ(job->name, QStringLiteral("Board A, line 3"));
  EXPECT_EQ(job->image, Path(QStringLiteral("images/board-a.bin")));
  ASSERT_EQ(job->options.ports.size(), 2u);
  // value_or keeps a port without a device from being an access to an empty optional; the
  // comparison then simply fails.
  EXPECT_EQ(job->options.ports[1].device.value_or(QString()), QStringLiteral("/dev/ttyFAKE1"));
  EXPECT_EQ(job->options.baud, 57600);
  EXPECT_EQ(job->options.step_sleep, Millis(2));
  EXPECT_EQ(job->options.format, image::Format::Bin);
  // The job has no key for this: a station's job loops by itself.
  EXPECT_TRUE(job->options.loop);
  // Derived from the job file's own name and folder: line-3.fwjob gives line-3.results.jsonl.
  EXPECT_EQ(job->results, Path(QStringLiteral("line-3.results.jsonl")));
  // A SHA-256 digest is 32 bytes, 64 characters as hex.
  EXPECT_EQ(job->image_sha256.size(), 64);

  // What the window writes back reads as the same job.
  const QString again =
      Write(QStringLiteral("again.fwjob"), QJsonDocument(station_ui::JobObject(*job)).toJson());
  const std::optional<StationJob> reread = LoadJob(again, &error);
  ASSERT_TRUE(reread) << error.toStdString();
  EXPECT_EQ(reread->image, job->image);
  EXPECT_EQ(reread->ports, job->ports);
  EXPECT_EQ(reread->options.baud, 57600);
  EXPECT_EQ(reread->options.step_sleep, Millis(2));
  EXPECT_EQ(reread->options.format, image::Format::Bin);
  // The default follows the file being read, so the copy named again.fwjob gets its own results
  // file rather than that of line-3.
  EXPECT_EQ(reread->results, Path(QStringLiteral("again.results.jsonl")));
}

// A fixture's lines are the job's keys "present" and "reset", as fwflash's
// options, and stay in what the window writes back.
TEST_F(JobFileTest, AJobTakesTheFixturesLines) {
  const QString path = Write(QStringLiteral("lines.fwjob"), R"({
    "fwjob": 1, "image": "images/board-a.bin", "ports": ["/dev/ttyFAKE0"],
    "present": "!DCD", "reset": "RTS"
  })");
  QString error;
  const std::optional<StationJob> job = LoadJob(path, &error);
  ASSERT_TRUE(job) << error.toStdString();
  // Both are optionals and are dereferenced below, so the test has to stop here if either is
  // empty.
  ASSERT_TRUE(job->options.present && job->options.reset);
  EXPECT_EQ(job->options.present->line, platform::ModemLine::Dcd);
  EXPECT_TRUE(job->options.present->inverted);
  EXPECT_EQ(job->options.reset->line, platform::ModemLine::Rts);
  EXPECT_FALSE(job->options.reset->inverted);
  const QString again =
      Write(QStringLiteral("again.fwjob"), QJsonDocument(station_ui::JobObject(*job)).toJson());
  const std::optional<StationJob> reread = LoadJob(again, &error);
  ASSERT_TRUE(reread && reread->options.present) << error.toStdString();
  // The "!" has to survive the writing back; losing it would turn the meaning of the switch
  // around.
  EXPECT_TRUE(reread->options.present->inverted);

  // DTR is a line the host drives, so it can serve as a reset but not tell whether a board is
  // present. The message names the option, --present, rather than the JSON key, as the values go
  // through the same checks as the command line's.
  const QString bad = Write(QStringLiteral("bad.fwjob"), R"({
    "fwjob": 1, "image": "images/board-a.bin", "ports": ["/dev/ttyFAKE0"], "present": "DTR"
  })");
  EXPECT_FALSE(LoadJob(bad, &error));
  EXPECT_TRUE(error.contains(QStringLiteral("--present needs an input line"))) << error.toStdString();
}

// Every setting of fwflash --loop for a line is a job's key of the same
// name, and what the window writes back keeps them.
TEST_F(JobFileTest, ARecordingJobTakesFwflashsRecordAndSerialOptions) {
  // The returned path is not needed: the job names the list relative to its own folder.
  Write(QStringLiteral("numbers.txt"), "A-1\nA-2\n");
  const QString path = Write(QStringLiteral("rec.fwjob"), R"({
    "fwjob": 1, "image": "images/board-a.bin", "ports": ["/dev/ttyFAKE0"],
    "record": "sqlite:line.db", "serial": "0x800:bytes:3", "serial-list": "numbers.txt",
    "serial-pool": "line-3", "serial-lease": 20, "serial-overwrite": true,
    "station": "bench-7", "operator": true
  })");
  QString error;
  const std::optional<StationJob> job = LoadJob(path, &error);
  ASSERT_TRUE(job) << error.toStdString();
  const station::RecordOptions& r = job->options.records;
  EXPECT_TRUE(r.on);
  // Kept as written, unlike the serial list below, which is turned into a path in the job's
  // folder.
  EXPECT_EQ(r.url, QStringLiteral("sqlite:line.db"));
  ASSERT_TRUE(r.serial);
  // The part of "0x800:bytes:3" before the first colon, read as hex.
  EXPECT_EQ(r.serial->address, 0x800u);
  // A list beside the job is found from the job's folder, as its image is.
  EXPECT_EQ(r.serial_list, Path(QStringLiteral("numbers.txt")));
  EXPECT_EQ(r.serial_pool, QStringLiteral("line-3"));
  EXPECT_EQ(r.serial_lease, 20);
  EXPECT_TRUE(r.serial_overwrite);
  EXPECT_EQ(r.station, QStringLiteral("bench-7"));
  // "operator" takes two kinds of value. true means the name is to be asked for, so ask_operator
  // is set and operator_name stays empty; a string such as "Ada" below fills the name and leaves
  // ask_operator false.
  EXPECT_TRUE(job->ask_operator);
  EXPECT_TRUE(r.operator_name.isEmpty());

  const QString again =
      Write(QStringLiteral("again.fwjob"), QJsonDocument(station_ui::JobObject(*job)).toJson());
  const std::optional<StationJob> reread = LoadJob(again, &error);
  ASSERT_TRUE(reread) << error.toStdString();
  EXPECT_EQ(reread->options.records.serial_pool, QStringLiteral("line-3"));
  EXPECT_EQ(reread->options.records.station, QStringLiteral("bench-7"));
  EXPECT_TRUE(reread->ask_operator);

  // A name given in the job is the operator of every run; "record": true
  // is the default records file.
  const std::optional<StationJob> named = LoadJob(
      Write(QStringLiteral("named.fwjob"), R"({"fwjob": 1, "image": "images/board-a.bin",
        "ports": ["/dev/ttyFAKE0"], "record": true, "operator": "Ada"})"),
      &error);
  ASSERT_TRUE(named) << error.toStdString();
  EXPECT_TRUE(named->options.records.on);
  EXPECT_TRUE(named->options.records.url.isEmpty());
  EXPECT_EQ(named->options.records.operator_name, QStringLiteral("Ada"));
  EXPECT_FALSE(named->ask_operator);
}

// The base is a string because JSON has no hex numbers. The path is put in through %1, since the
// temporary folder's name is known only at run time.
TEST_F(JobFileTest, AnAbsoluteImageAndAHexBaseAreTakenAsTheyStand) {
  const QString image = Path(QStringLiteral("images/board-a.bin"));
  const QString path = Write(QStringLiteral("abs.fwjob"),
                             QStringLiteral(R"({"fwjob": 1, "image": "%1", "base": "0x08000000",
                                              "ports": ["/dev/ttyFAKE0"]})")
                                 .arg(image)
                                 .toUtf8());
  QString error;
  const std::optional<StationJob> job = LoadJob(path, &error);
  ASSERT_TRUE(job) << error.toStdString();
  EXPECT_EQ(job->image, image);
  // With no "name" key, the job is called after its file, abs.fwjob without the suffix.
  EXPECT_EQ(job->name, QStringLiteral("abs"));
  EXPECT_EQ(job->options.base, std::uint64_t{0x08000000});
}

TEST_F(JobFileTest, EachMistakeGivesOneLineNamingTheFileAndWhatIsWrong) {
  struct Case {
    const char* text;
    // The beginning of the message, not all of it: rows that end in a colon and a space leave the
    // reason after it open.
    const char* error;
  };
  // Apart from the first two rows, which are not JSON objects at all, the texts are valid JSON, so
  // what gets refused is a key or its value. The messages name a key in quotes when its presence
  // or JSON type is wrong, and as an option with dashes when the value itself fails the option's
  // check: "baud": [1] gives \"baud\", "baud": "fast" gives --baud.
  const Case cases[] = {
      {R"({"fwjob": 1, "image": "images/board-a.bin", "ports": [)", "job.fwjob: not a job file: "},
      {R"(["fwjob", 1])", "job.fwjob: not a job file: a JSON object was expected"},
      {R"({"image": "images/board-a.bin", "ports": "all"})",
       "job.fwjob: not a job file: no \"fwjob\" key"},
      {R"({"fwjob": 2, "image": "images/board-a.bin", "ports": "all"})",
       "job.fwjob: \"fwjob\" is 2, but this fwstation reads format 1"},
      {R"({"fwjob": 1, "ports": ["/dev/ttyFAKE0"]})", "job.fwjob: no \"image\" given"},
      {R"({"fwjob": 1, "image": "images/missing.bin", "ports": ["/dev/ttyFAKE0"]})", "job.fwjob: "},
      {R"({"fwjob": 1, "image": "images/board-a.bin"})", "job.fwjob: no \"ports\" given"},
      {R"({"fwjob": 1, "image": "images/board-a.bin", "ports": []})",
       "job.fwjob: \"ports\" must be a list of port names, or \"all\""},
      {R"({"fwjob": 1, "image": "images/board-a.bin", "ports": "COM1"})",
       "job.fwjob: \"ports\" must be a list of port names, or \"all\""},
      {R"({"fwjob": 1, "image": "images/board-a.bin", "ports": ["COM1", "COM1"]})",
       "job.fwjob: port COM1 is given twice"},
      {R"({"fwjob": 1, "image": "images/board-a.bin", "ports": ["/dev/ttyFAKE0"], "baudrate": 9600})",
       "job.fwjob: unknown key \"baudrate\""},
      {R"({"fwjob": 1, "image": "images/board-a.bin", "ports": ["/dev/ttyFAKE0"], "baud": "fast"})",
       "job.fwjob: --baud needs a whole number of baud, got 'fast'"},
      {R"({"fwjob": 1, "image": "images/board-a.bin", "ports": ["/dev/ttyFAKE0"], "baud": [1]})",
       "job.fwjob: \"baud\" must be a number or a string"},
      {R"({"fwjob": 1, "image": "images/board-a.bin", "ports": ["/dev/ttyFAKE0"], "step-sleep": 99999})",
       "job.fwjob: --step-sleep needs a whole number of ms"},
      {R"({"fwjob": 1, "image": "images/board-a.bin", "ports": ["/dev/ttyFAKE0"], "base": "-1"})",
       "job.fwjob: --base needs an address"},
      {R"({"fwjob": 1, "image": "images/board-a.bin", "ports": ["/dev/ttyFAKE0"], "wake-timeout": 5})",
       "job.fwjob: \"wake-timeout\" does not go with a station"},
      {R"({"fwjob": 1, "image": "images/board-a.bin", "ports": ["/dev/ttyFAKE0"], "format": "zip"})",
       "job.fwjob: --format needs bin, hex, srec or elf, got 'zip'"},
      {R"({"fwjob": 1, "image": "images/board-a.bin", "ports": ["/dev/ttyFAKE0"], "strict": "yes"})",
       "job.fwjob: \"strict\" must be true or false"},
      // The records' settings are checked as fwflash checks its options.
      {R"({"fwjob": 1, "image": "images/board-a.bin", "ports": ["/dev/ttyFAKE0"], "serial-start": 5})",
       "job.fwjob: --serial-start goes with --serial ADDR:FORMAT"},
      {R"({"fwjob": 1, "image": "images/board-a.bin", "ports": ["/dev/ttyFAKE0"], "serial": "0x800:u99"})",
       "job.fwjob: --serial 0x800:u99: "},
      {R"({"fwjob": 1, "image": "images/board-a.bin", "ports": ["/dev/ttyFAKE0"], "serial": "0x800:u32le",
          "serial-lease": 0})",
       "job.fwjob: --serial-lease needs a number of serials from 1 to"},
      {R"({"fwjob": 1, "image": "images/board-a.bin", "ports": ["/dev/ttyFAKE0"], "station": ""})",
       "job.fwjob: --station needs a name"},
      {R"({"fwjob": 1, "image": "images/board-a.bin", "ports": ["/dev/ttyFAKE0"], "record": 5})",
       "job.fwjob: \"record\" must be true or a string"},
      {R"({"fwjob": 1, "image": "images/board-a.bin", "ports": ["/dev/ttyFAKE0"], "serial-overwrite": 1})",
       "job.fwjob: \"serial-overwrite\" must be true or false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // One file name for all rows, because the expected messages start with it.
    const QString path = Write(QStringLiteral("job.fwjob"), c.text);
    // Declared anew for each row, so a message left by an earlier one cannot satisfy the check.
    QString error;
    EXPECT_FALSE(LoadJob(path, &error));
    EXPECT_TRUE(error.startsWith(QString::fromUtf8(c.error))) << error.toStdString();
    EXPECT_FALSE(error.contains(QLatin1Char('\n'))) << error.toStdString();
  }
  // The missing image is named, with the reason.
  const QString path = Write(QStringLiteral("job.fwjob"),
                             R"({"fwjob": 1, "image": "images/missing.bin", "ports": ["/dev/x"]})");
  QString error;
  // The table's row for this image checks only the file name in front; here the rest of the
  // message is looked at.
  EXPECT_FALSE(LoadJob(path, &error));
  EXPECT_TRUE(error.contains(QStringLiteral("missing.bin"))) << error.toStdString();
  EXPECT_TRUE(error.contains(QStringLiteral("no such file"))) << error.toStdString();
  // This job file was never written. Its message starts with the full path, where the mistakes
  // inside a file are reported with the bare file name.
  EXPECT_FALSE(LoadJob(Path(QStringLiteral("absent.fwjob")), &error));
  EXPECT_EQ(error, Path(QStringLiteral("absent.fwjob")) + QStringLiteral(": no such file"));
}

}  // namespace
}  // namespace fw::test
