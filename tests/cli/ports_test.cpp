// fwflash on several ports at once and in station mode: the real program
// against several fwsims on pseudo-terminals. Each port must end as its
// own target makes it end, whatever the others do.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <filesystem>

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "link/bytes.h"
#include "station/exit_codes.h"
#include "tests/cli/run_program.h"
#include "tests/support/child_process.h"
#include "tests/support/fwsim_process.h"

namespace fw::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr std::size_t kBlock = 512;
// Kept small so that the paced tests stay short, yet more than one, so that a fault or a signal
// can strike with some blocks written and others still to come.
constexpr int kDataBlocks = 6;  // blocks 1..6; a paced run takes about half a second

// Gives each test an image, a folder for dumps and a private configuration folder. Every run made
// through Fwflash gets m_env; a test that starts the program another way has to pass it along
// itself, or COMn names would be looked up in the user's own configuration.
class PortsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = MakeTempFolder("fwflash-ports");
    // Block 0 stays zero in the image. Since it is not sent, a clean dump then equals the whole
    // image, and ExpectFlashed can compare the two without leaving anything out.
    m_image.assign(109 * kBlock, 0);
    // i * 13 cut to a byte repeats every 256 bytes, so by itself it would make all blocks alike.
    // Mixing in i >> 9, the block's number, makes them differ, and a block written to the wrong
    // place shows up in the dump.
    for (std::size_t i = kBlock; i < (kDataBlocks + 1) * kBlock; ++i)
      m_image[i] = static_cast<std::uint8_t>((i * 13) ^ (i >> 9));
    m_image_path = m_dir + "/image.bin";
    std::ofstream(m_image_path, std::ios::binary)
        .write(reinterpret_cast<const char*>(m_image.data()),
               static_cast<std::streamsize>(m_image.size()));
    m_env["XDG_CONFIG_HOME"] = m_dir + "/config";
    m_ports = m_dir + "/config/fwtool/ports";
    // The folder must exist before MapCom puts a link into it.
    std::filesystem::create_directories(m_ports);
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }

  ProgramRun Fwflash(const std::vector<std::string>& args) {
    return RunProgram(FWFLASH_PATH, args, m_env);
  }
  void MapCom(int number, const std::string& target) {
    // The target need not exist yet, since a symbolic link may dangle; the loop test counts on
    // that. A failed assertion leaves only this helper, not the test that called it.
    ASSERT_EQ(symlink(target.c_str(), (m_ports + "/COM" + std::to_string(number)).c_str()), 0);
  }
  // The flash as a clean run leaves it: the image without block 0.
  void ExpectFlashed(const std::string& dump) {
    const std::optional<Bytes> flash = ReadWholeFile(dump);
    ASSERT_TRUE(flash) << dump;
    // Compared as a truth value, so that a mismatch does not print two images of 55,808 bytes.
    EXPECT_TRUE(*flash == m_image) << dump << " differs from the image";
  }

  std::string m_dir;
  std::string m_ports;
  Bytes m_image;
  std::string m_image_path;
  std::map<std::string, std::string> m_env;
};

// A newline at the end of the text adds no empty line, so the size is the number of records
// printed.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// How a record begins when the port was given by its path: port and device are then the same. For
// a COMn name they differ, so the loop test spells its own.
std::string Lead(const std::string& pty) {
  return "port=" + pty + " device=" + pty + " ";
}

// Baud pacing makes a run last long enough for the ports to overlap and for a signal to arrive
// midway. The time limit ends a simulator that would otherwise be left waiting.
std::vector<std::string> Paced(std::vector<std::string> args, const std::string& dump) {
  args.insert(args.end(), {"--baud", "115200", "--dump", dump, "--time-limit", "30"});
  return args;
}

// One port succeeds while the others fail in three different ways at once. The records must come
// in the order the ports were given, whichever ended first, and the good port's flash must be
// complete.
TEST_F(PortsTest, EachPortEndsAsItsOwnTargetMakesIt) {
  FwsimProcess clean(Paced({}, m_dir + "/clean.bin"));
  FwsimProcess refusing(Paced({"--fault", "refuse@block#3"}, m_dir + "/refusing.bin"));
  FwsimProcess vanishing(Paced({"--fault", "vanish@piece#2"}, m_dir + "/vanishing.bin"));
  FwsimProcess silent(Paced({"--fault", "silent@wake"}, m_dir + "/silent.bin"));

  const ProgramRun run =
      Fwflash({"--wake-timeout", "1", "--port", clean.PtyPath(), "--port", refusing.PtyPath(),
               "--port", vanishing.PtyPath(), "--port", silent.PtyPath(), m_image_path});

  ASSERT_FALSE(run.timed_out);
  // The most serious end among them wins: the vanished line.
  EXPECT_EQ(run.exit_code, station::kExitPort) << run.err;
  const std::vector<std::string> out = Lines(run.out);
  ASSERT_EQ(out.size(), 4u) << run.out;
  // rfind with position 0 looks only at the start of the line, so a result of 0 means that the
  // line begins with this text. The space after the number keeps 6 from matching 60.
  EXPECT_EQ(out[0].rfind(Lead(clean.PtyPath()) + "result=done blocks_written=6 ", 0), 0u);
  // The third block command is refused, so blocks 1 and 2 are the ones written.
  EXPECT_EQ(out[1].rfind(Lead(refusing.PtyPath()) + "result=failed blocks_written=2 ", 0), 0u);
  // The line goes at the second piece, while block 1 is still incomplete, so no block counts as
  // written.
  EXPECT_EQ(out[2].rfind(Lead(vanishing.PtyPath()) + "result=port-error blocks_written=0 ", 0), 0u);
  EXPECT_EQ(out[3].rfind(Lead(silent.PtyPath()) + "result=stopped blocks_written=0 ", 0), 0u);
  for (const std::string& expected :
       {clean.PtyPath() + ": done: 6 blocks written and confirmed",
        refusing.PtyPath() + ": Failed: CmdBlock for block 3 refused (status 0x01)",
        vanishing.PtyPath() + ": port error: ",
        silent.PtyPath() + ": no answer from the boot loader within 1 s; stopped"}) {
    // The newline in front ties the message to the start of a line, with the port's name as its
    // prefix.
    EXPECT_NE(run.err.find("\n" + expected), std::string::npos) << expected << "\n" << run.err;
  }
  ASSERT_EQ(clean.WaitExit(seconds(5)), 0);
  ExpectFlashed(m_dir + "/clean.bin");
}

TEST_F(PortsTest, APortThatWillNotOpenLeavesTheOthersRunning) {
  FwsimProcess clean(Paced({}, m_dir + "/clean.bin"));

  const ProgramRun run =
      Fwflash({"--port", "/nonexistent/ttyUSB9", "--port", clean.PtyPath(), m_image_path});

  EXPECT_EQ(run.exit_code, station::kExitPort) << run.err;
  const std::string error =
      "/nonexistent/ttyUSB9: port error: /nonexistent/ttyUSB9: no such device";
  // The message is looked for a second time after the first hit: the failed open must be reported
  // once, not again when the run is summed up.
  const std::size_t at = run.err.find(error);
  EXPECT_NE(at, std::string::npos) << run.err;
  EXPECT_EQ(run.err.find(error, at + 1), std::string::npos) << "said twice:\n" << run.err;
  // Each port has its record, in the order given.
  const std::vector<std::string> out = Lines(run.out);
  ASSERT_EQ(out.size(), 2u) << run.out;
  EXPECT_EQ(out[0].rfind(Lead("/nonexistent/ttyUSB9") + "result=port-error ", 0), 0u) << out[0];
  EXPECT_EQ(out[1].rfind(Lead(clean.PtyPath()) + "result=done ", 0), 0u) << out[1];
  ASSERT_EQ(clean.WaitExit(seconds(5)), 0);
  ExpectFlashed(m_dir + "/clean.bin");
}

TEST_F(PortsTest, CtrlCStopsEveryPortAtItsNextPoll) {
  FwsimProcess first(Paced({}, m_dir + "/first.bin"));
  FwsimProcess second(Paced({}, m_dir + "/second.bin"));

  // The signal is tied to the first report of block 1, from either port. With six paced blocks
  // each, both ports still have work left then, so both must end as stopped.
  const ProgramRun run = RunProgram(
      FWFLASH_PATH, {"--port", first.PtyPath(), "--port", second.PtyPath(), m_image_path}, m_env,
      SignalWhen{": block 1 of 108 written", SIGINT});

  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, station::kExitStopped) << run.err;
  const std::vector<std::string> out = Lines(run.out);
  ASSERT_EQ(out.size(), 2u) << run.out;
  EXPECT_EQ(out[0].rfind(Lead(first.PtyPath()) + "result=stopped ", 0), 0u) << out[0];
  EXPECT_EQ(out[1].rfind(Lead(second.PtyPath()) + "result=stopped ", 0), 0u) << out[1];
  for (const FwsimProcess* sim : {&first, &second}) {
    EXPECT_NE(run.err.find(sim->PtyPath() + ": stopped by interrupt "), std::string::npos)
        << run.err;
  }
}

TEST_F(PortsTest, OnePortGivenTwiceIsAUsageErrorBeforeAnythingOpens) {
  // The simulator refuses the first open it gets and only that one, which makes it a tripwire: had
  // one of the runs below reached it, the refusal would be used up before the last run.
  FwsimProcess sim({"--fault", "refuse@open1#1"});
  const std::string pty = sim.PtyPath();
  MapCom(12, pty);
  const std::string link = m_dir + "/alias";
  ASSERT_EQ(symlink(pty.c_str(), link.c_str()), 0);

  // The same device reached in four ways: one path twice, a COM name in two letter cases, a COM
  // name and the path it maps to, and a symbolic link and its target. Only the first two can be
  // told from the names; the others need the links resolved.
  const struct {
    std::vector<std::string> ports;
    std::string message;
  } cases[] = {
      {{pty, pty}, "port " + pty + " is given twice"},
      {{"com12", "COM12"}, "port COM12 is given twice"},
      {{"COM12", pty}, "COM12 and " + pty + " are the same device (" + pty + ")"},
      {{link, pty}, link + " and " + pty + " are the same device"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args;
    for (const std::string& port : c.ports) args.insert(args.end(), {"--port", port});
    args.push_back(m_image_path);
    const ProgramRun run = Fwflash(args);
    EXPECT_EQ(run.exit_code, station::kExitUsage) << c.message << "\n" << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("writing"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
  // Nobody reached the boot loader: its one refusal is still to come.
  const ProgramRun after = Fwflash({"--port", pty, m_image_path});
  // Ending with the refusal shows that it was still unused, so none of the runs above had opened
  // the port.
  EXPECT_EQ(after.exit_code, station::kExitOpenRefused) << after.err;
}

TEST_F(PortsTest, JsonGivesOneObjectPerRunWithTheRunsFields) {
  FwsimProcess clean(Paced({}, m_dir + "/clean.bin"));
  // Block 1 takes pieces 1 to 4, so piece 6 is the second of block 2. The record counts pieces
  // from 0 within the block, hence block 2, piece 1 and one block written.
  FwsimProcess refusing(Paced({"--fault", "refuse@piece#6"}, m_dir + "/refusing.bin"));

  const ProgramRun run =
      Fwflash({"--json", "--port", clean.PtyPath(), "--port", refusing.PtyPath(), m_image_path});

  EXPECT_EQ(run.exit_code, station::kExitFailed) << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 2u) << run.out;
  std::vector<QJsonObject> objects;
  // Every line has to parse by itself: the output is one object a line, not a JSON array.
  for (const std::string& line : lines) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << line;
    ASSERT_TRUE(doc.isObject()) << line;
    objects.push_back(doc.object());
  }
  // The image in memory is what SetUp wrote to the file, so its hash is also the file's.
  const QByteArray sha = QCryptographicHash::hash(
      QByteArray(reinterpret_cast<const char*>(m_image.data()), m_image.size()),
      QCryptographicHash::Sha256);
  // Only the presence of these fields is checked, not their values, which depend on the device and
  // the run.
  for (const char* key : {"description", "usb_vid_pid", "serial_number", "tx_bytes", "rx_bytes"})
    EXPECT_TRUE(objects[0].contains(key)) << key;
  for (std::size_t i = 0; i < 2; ++i) {
    const QJsonObject& o = objects[i];
    const std::string pty = i == 0 ? clean.PtyPath() : refusing.PtyPath();
    EXPECT_EQ(o["port"].toString().toStdString(), pty);
    EXPECT_EQ(o["device"].toString().toStdString(), pty);
    EXPECT_EQ(o["image"].toString().toStdString(), m_image_path);
    EXPECT_EQ(o["image_sha256"].toString(), QString::fromLatin1(sha.toHex()));
    EXPECT_GE(o["wake_tries"].toInt(), 1);
    EXPECT_GT(o["seconds"].toDouble(), 0.0);
  }
  EXPECT_EQ(objects[0]["result"].toString(), "done");
  EXPECT_EQ(objects[0]["blocks_written"].toInt(), kDataBlocks);
  EXPECT_EQ(objects[0]["data_bytes"].toInt(), kDataBlocks * 512);
  EXPECT_EQ(objects[0]["blocks_blank"].toInt(), 108 - kDataBlocks);
  EXPECT_TRUE(objects[0]["failure"].isNull());
  // Piece 6 is the second piece of block 2.
  EXPECT_EQ(objects[1]["result"].toString(), "failed");
  EXPECT_EQ(objects[1]["exit_code"].toInt(), station::kExitFailed);
  EXPECT_EQ(objects[1]["blocks_written"].toInt(), 1);
  const QJsonObject failure = objects[1]["failure"].toObject();
  EXPECT_EQ(failure["command"].toString(), "CmdPiece");
  EXPECT_EQ(failure["block"].toInt(), 2);
  EXPECT_EQ(failure["piece"].toInt(), 1);
  EXPECT_EQ(failure["cause"].toString(), "refused (status 0x01)");

  // Every field written, nested ones too, is described in man fwflash.
  std::ifstream page(FWTOOL_MAN_FWFLASH);
  const std::string man((std::istreambuf_iterator<char>(page)), std::istreambuf_iterator<char>());
  // The section ends at the next top heading; the search starts one character on to get past its
  // own. If there is none, find gives npos and substr takes the rest of the page. A page that
  // can't be opened reads as empty and fails at the assertion below.
  const std::size_t from = man.find("# JSON RESULTS");
  ASSERT_NE(from, std::string::npos) << "man fwflash has no JSON RESULTS section";
  const std::string section = man.substr(from, man.find("\n# ", from + 1) - from);
  // Keys are gathered from a successful and a failed run and from the nested failure object, so a
  // field added to the output fails here until the manual page describes it.
  QStringList keys = objects[0].keys() + objects[1].keys() + failure.keys();
  if (!objects[1]["not_written"].toArray().isEmpty())
    keys += objects[1]["not_written"].toArray()[0].toObject().keys();
  for (const QString& key : keys)
    EXPECT_NE(section.find("*" + key.toStdString() + "*"), std::string::npos)
        << key.toStdString() << " is not described under JSON RESULTS in man fwflash";
}

TEST_F(PortsTest, LoopFlashesEachTargetInTurnAndOutlivesAMissingLine) {
  // The way ./run gui does it: fwsim makes a link, the COMn entry points at
  // the link, and every new fwsim brings a new pseudo-terminal behind it.
  const std::string link = m_dir + "/line";
  MapCom(7, link);
  ChildProcess::Options options;
  options.env = m_env;
  ChildProcess flash;
  // Started before any simulator exists, so COM7 leads nowhere at first and the program has to
  // wait for its first target too.
  flash.Start(FWFLASH_PATH, {"--loop", "--port", "COM7", m_image_path}, options);

  std::vector<std::string> ptys;
  for (int target = 1; target <= 3; ++target) {
    const std::string dump = m_dir + "/flash" + std::to_string(target) + ".bin";
    // Made anew in each turn, with the same link but a pseudo-terminal of its own, as if the next
    // board had been plugged in.
    FwsimProcess sim(Paced({"--link", link}, dump));
    ptys.push_back(sim.PtyPath());
    // Counts the "done" messages in everything read so far. The total grows from turn to turn, so
    // target n is finished when the count is n. Stepping on by one character keeps find from
    // returning the same hit again.
    const auto dones = [&] {
      std::size_t count = 0;
      for (std::size_t at = 0; (at = flash.Err().find("fwflash: done: ", at)) != std::string::npos;
           ++at)
        ++count;
      return count;
    };
    ASSERT_TRUE(flash.Read(ChildProcess::Clock::now() + seconds(20), [&] {
      return dones() == static_cast<std::size_t>(target);
    })) << flash.Err();
    ASSERT_EQ(sim.WaitExit(seconds(5)), 0);
    ExpectFlashed(dump);
    // The second target comes late: the line is missing for a while.
    if (target == 1)
      std::this_thread::sleep_for(milliseconds(1200));
  }
  // The loop has no end of its own. An interrupt between boards is the normal way out and gives
  // kExitDone, unlike one that cuts a run short, which gives kExitStopped.
  flash.Signal(SIGINT);
  ASSERT_TRUE(flash.Read(ChildProcess::Clock::now() + seconds(10))) << flash.Err();
  EXPECT_EQ(flash.Wait(), station::kExitDone) << flash.Err();

  const std::vector<std::string> out = Lines(flash.Out());
  ASSERT_EQ(out.size(), 3u) << flash.Out();
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_EQ(out[i].rfind("port=COM7 device=" + ptys[i] + " result=done blocks_written=6 ", 0), 0u)
        << out[i];
  // A target that goes after its run is no alarm.
  EXPECT_NE(flash.Err().find("fwflash: waiting for COM7 to come back"), std::string::npos)
      << flash.Err();
  EXPECT_EQ(flash.Err().find("port error"), std::string::npos) << flash.Err();
  EXPECT_NE(flash.Err().find("fwflash: 3 boards: 3 done, 0 failed, 0 stopped, 0 other"),
            std::string::npos)
      << flash.Err();
}

}  // namespace
}  // namespace fw::test
