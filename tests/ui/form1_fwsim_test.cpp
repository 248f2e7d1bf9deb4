// The real program's window, unchanged, against the simulated boot loader
// on a pseudo-terminal mapped as COM1: real port, real pump, real waits.

#include <gtest/gtest.h>
#include <QtTest/QTest>

#include <signal.h>
#include <QApplication>
#include <QFile>
#include <QTimer>

#include "tests/support/fwsim_process.h"
#include "tests/ui/test_support.h"
#include "ui/form1.h"

namespace fw::test {
namespace {

constexpr std::size_t kFlashSize = 109 * 512;  // blocks 0..108 (bytes)

// Start launches the simulator before the window, because the window lists COM1 only when the link
// in the ports folder leads to something that opens. LoadOpenDownload then presses the real
// buttons, and its last click returns when the run is over. The flash contents come from the
// simulator's dump, read after that process has ended.
class RealWindowTest : public ::testing::Test {
 protected:
  void Start(std::vector<std::string> args) {
    m_dump = QString::fromStdString(MakeTempFolder("fwtool-ui")) + "/flash.bin";
    args.insert(args.end(), {"--link", (m_ports.Folder() + "/COM1").toStdString(), "--dump",
                             m_dump.toStdString()});
    m_sim.emplace(args);
    m_form = std::make_unique<ui::TForm1>();
    // The runner reads m_image_path when the dialog is asked for a file, so a test can name
    // another file later without setting the runner again.
    m_form->OpenDialog1.SetRunner(
        [this](const platform::OpenDialog&, QWidget*) { return std::optional(m_image_path); });
    m_form->show();
    ASSERT_TRUE(WaitForPortList(*m_form));
  }

  // A short image: three blocks of data among blank ones, and block 0,
  // which is never sent.
  static Bytes ShortImage() {
    // Six blocks of 512 bytes: 0, 1, 3 and 5 get the pattern, 2 and 4 stay blank. Byte 512, for
    // instance, becomes 2561 mod 256 = 1.
    Bytes image(3 * 1024, 0);
    for (std::size_t i = 0; i < image.size(); ++i)
      if (i < 512 || (i / 512) % 2 == 1)
        image[i] = static_cast<std::uint8_t>(i * 5 + 1);
    return image;
  }

  void LoadOpenDownload(const Bytes& image) {
    m_image_path = m_files.Write("short.bin", image);
    QTest::mouseClick(m_form->btnOpenFile, Qt::LeftButton);
    ASSERT_EQ(m_form->ComboBox_COM->currentText(), "COM1");
    QTest::mouseClick(m_form->Button1, Qt::LeftButton);
    ASSERT_TRUE(m_form->Button3->isEnabled()) << "COM1 did not open";
    // The run takes place inside this click, with events still served. Timers set before it fire
    // during the run, and the checks after it see the finished state.
    QTest::mouseClick(m_form->Button3, Qt::LeftButton);
  }

  ScopedPortsFolder m_ports;
  ImageFiles m_files;
  ModalCatcher m_boxes;
  QString m_dump;
  QString m_image_path;
  std::optional<FwsimProcess> m_sim;
  // Declared last so that it is destroyed first: the window lets go of its port before the
  // simulator and the ports folder go away.
  std::unique_ptr<ui::TForm1> m_form;
};

TEST_F(RealWindowTest, DownloadWritesTheImageIntoTheTarget) {
  Start({});
  const Bytes image = ShortImage();
  LoadOpenDownload(image);
  EXPECT_TRUE(m_boxes.Boxes().empty());
  EXPECT_TRUE(m_form->Button3->isEnabled());
  EXPECT_FALSE(m_form->ProgressBar1->isVisible());
  ASSERT_EQ(m_sim->WaitExit(std::chrono::seconds(5)), 0) << "fwsim saw no CmdClose2";
  const std::optional<Bytes> flash = ReadWholeFile(m_dump.toStdString());
  ASSERT_TRUE(flash);
  // Block 0 is never sent, so the target must still have zeros there although the image has data.
  // The 55808 - 3072 = 52736 bytes past the image must be untouched too.
  Bytes expected(kFlashSize, 0);
  std::copy(image.begin() + 512, image.end(), expected.begin() + 512);
  EXPECT_EQ(*flash, expected);
}

TEST_F(RealWindowTest, RefusedBlockEndsWithFailedAndNothingPastIt) {
  Start({"--fault", "refuse@block#2"});
  LoadOpenDownload(ShortImage());
  ASSERT_EQ(m_boxes.Boxes().size(), 1u);
  EXPECT_EQ(m_boxes.Boxes()[0].text, "Failed");
  EXPECT_TRUE(m_form->Button3->isEnabled());
  EXPECT_FALSE(m_form->Button5->isEnabled());
  // After a refusal the simulator is stopped from here rather than awaited, and only then is its
  // dump read.
  m_sim->Stop();
  const std::optional<Bytes> flash = ReadWholeFile(m_dump.toStdString());
  ASSERT_TRUE(flash);
  // Blocks 3 to 108 must be blank, 55808 - 1536 = 54272 zero bytes. The image has data in blocks 3
  // and 5, so a run that carried on would show.
  EXPECT_EQ(std::count(flash->begin() + 3 * 512, flash->end(), 0),
            static_cast<long>(kFlashSize - 3 * 512))
      << "a block past the refused one was written";
}

// fwsim's --stats field `first_byte`, or -1 when there is none.
int FirstByte(const QString& stats_path) {
  // A file that cannot be opened or lacks the field gives -2, which keeps a missing report apart
  // from a target that heard nothing.
  QFile file(stats_path);
  if (!file.open(QIODevice::ReadOnly))
    return -2;
  const QByteArray text = file.readAll();
  const qsizetype at = text.indexOf("\"first_byte\": ");
  if (at < 0)
    return -2;
  bool ok = false;
  // The key with its quotes, colon and space is 14 characters long; the value runs from there to
  // the next comma. A value of 43 is '+', while one that is not a number gives -1.
  const int value = text.mid(at + 14, text.indexOf(',', at) - at - 14).trimmed().toInt(&ok);
  return ok ? value : -1;
}

TEST_F(RealWindowTest, TargetSwappedMidRunEndsAsAPortErrorAndTheNextOneHearsPlusFirst) {
  // Long enough to be cut short: 40 data blocks at the paced rate.
  Start({"--baud", "115200"});
  const QString link = m_ports.Folder() + "/COM1";
  const QString stats = QString::fromStdString(MakeTempFolder("fwtool-ui")) + "/next.json";
  std::optional<FwsimProcess> next;
  // Fires inside the Download click below. The kill gives the old target no chance to end in
  // order, and the new one takes over the same link. The 40 blocks are 20480 bytes, at least 1.4 s
  // at this rate, so 400 ms falls within the run.
  QTimer::singleShot(400, [&] {
    ::kill(m_sim->Pid(), SIGKILL);
    next.emplace(
        std::vector<std::string>{"--link", link.toStdString(), "--stats", stats.toStdString()});
  });
  LoadOpenDownload(PatternImage(3, 41 * 512));

  ASSERT_TRUE(next) << "the run ended before the target was swapped";
  ASSERT_EQ(m_boxes.Boxes().size(), 1u);
  EXPECT_EQ(m_boxes.Boxes()[0].icon, QMessageBox::Critical);
  EXPECT_TRUE(m_boxes.Boxes()[0].text.contains("the line was lost"))
      << m_boxes.Boxes()[0].text.toStdString();

  // The operator's next run, through Close and Open, reaches the new target.
  QTest::mouseClick(m_form->Button2, Qt::LeftButton);
  // Opening again follows the link afresh, which now leads to the new simulator's terminal.
  QTest::mouseClick(m_form->Button1, Qt::LeftButton);
  ASSERT_TRUE(m_form->Button3->isEnabled());
  m_image_path = m_files.Write("short.bin", ShortImage());
  QTest::mouseClick(m_form->btnOpenFile, Qt::LeftButton);
  QTest::mouseClick(m_form->Button3, Qt::LeftButton);
  EXPECT_EQ(m_boxes.Boxes().size(), 1u) << "the second run failed";
  ASSERT_EQ(next->WaitExit(std::chrono::seconds(5)), 0);
  EXPECT_EQ(FirstByte(stats), '+');
}

TEST_F(RealWindowTest, NextDownloadAfterTheTargetWentOpensThePortAgain) {
  Start({});
  LoadOpenDownload(ShortImage());
  ASSERT_EQ(m_sim->WaitExit(std::chrono::seconds(5)), 0);
  ASSERT_TRUE(m_boxes.Boxes().empty());
  // The window sees its line go while it waits for the operator (ms).
  QTest::qWait(200);
  // The port has closed by itself, with no click on Close, so the Download below has to open it
  // before it can send.
  ASSERT_FALSE(m_form->ApdComPort1.IsOpen());
  // The target ends after its run; the next board comes up on the same link.
  const QString stats = QString::fromStdString(MakeTempFolder("fwtool-ui")) + "/next.json";
  FwsimProcess next(
      {"--link", (m_ports.Folder() + "/COM1").toStdString(), "--stats", stats.toStdString()});
  QTest::mouseClick(m_form->Button3, Qt::LeftButton);
  EXPECT_TRUE(m_boxes.Boxes().empty());
  ASSERT_EQ(next.WaitExit(std::chrono::seconds(5)), 0);
  EXPECT_EQ(FirstByte(stats), '+');
}

}  // namespace
}  // namespace fw::test
