// The window over a target in virtual time: the state table, runs with
// Stop, Close and Openfile pressed inside them, the file and port errors.

#include <QApplication>
#include <QFile>
#include <QFontMetrics>
#include <QSerialPort>

#include "platform/gui/error_report.h"
#include "tests/support/plain_holder.h"
#include "tests/ui/window_fixture.h"

namespace fw::test {
namespace {

using platform::OpenDialog;

// Clicks through the real form while a simulated boot loader answers its runs, then compares
// buttons, boxes, flash and port with what is expected. Port maps, the port table and the
// announcement habit go in before Build(), which creates the window and its target from them.
// Button1 is Open, Button2 Close, Button3 Download and Button5 Stop; State() gives them in the
// order Open, Close, Download, Stop, bar. A click on Download returns only when the run has ended,
// so whatever must happen inside a run is registered first with OnSend(), which picks the moment
// by opcode and occurrence.
constexpr std::uint8_t kOpen1 = 0x02, kBlock = 0x03, kCheck = 0x04, kPiece = 0x06;

TEST_F(WindowTest, UsualCourseFollowsTheStateTable) {
  Build();
  const Bytes image = PatternImage(0x40);
  Buttons during_run{};
  // Registered before the course starts, because the run happens inside the click on Button3 and
  // its state is gone once that click returns.
  OnSend(kOpen1, 1, [&] { during_run = State(); });

  struct Step {
    const char* after;
    std::function<void()> act;
    Buttons expected;
  };
  // Each row starts from the state the row before it left, so the order is part of the test and a
  // row cannot be moved or dropped alone.
  const std::vector<Step> course = {
      {"start", [] {}, {false, false, false, false, false}},
      {"an image file is loaded", [&] { LoadImage(image); }, {true, false, false, false, false}},
      {"Open, and the port opened",
       [&] { Click(Form().Button1); },
       {false, true, true, false, false}},
      {"the run comes to its end",
       [&] { Click(Form().Button3); },
       {false, true, true, false, false}},
      {"Close", [&] { Click(Form().Button2); }, {true, false, false, false, false}},
      {"Open again, without loading the file again",
       [&] { Click(Form().Button1); },
       {false, true, true, false, false}},
  };
  for (const Step& step : course) {
    SCOPED_TRACE(step.after);
    step.act();
    // ASSERT stops at the first wrong row, since later rows would only fail in its wake.
    // OpenFailure() opens and closes the port itself, but the streamed part is evaluated only when
    // the comparison fails, so it does not disturb a passing course.
    ASSERT_EQ(State(), step.expected) << OpenFailure();
  }
  // The end state of the run equals the state before it, so only this snapshot shows that the
  // controls changed in between.
  EXPECT_EQ(during_run, (Buttons{false, true, false, true, true})) << "a run starts";
  // Block n starts at n * kBlockSize. The loop begins at 1, so block 0 is not compared.
  for (int n = 1; n <= kLastBlock; ++n) ASSERT_EQ(FlashBlock(n), Slice(image, n)) << "block " << n;
  EXPECT_TRUE(m_boxes.Boxes().empty());
  EXPECT_TRUE(Form().ApdComPort1.IsOpen());
}

TEST_F(WindowTest, CloseSetsTheStopFlagWaitsAndClosesThePort) {
  Build();
  LoadImage(PatternImage(1));
  Click(Form().Button1);
  ASSERT_TRUE(Form().ApdComPort1.IsOpen());
  // Building the window and opening the port may already have pumped, so the count is taken here
  // and only the difference is checked below.
  const int pumps = m_target.PumpSteps();
  Click(Form().Button2);
  EXPECT_EQ(Form().StopRequested, 1);
  // Guards the back() on the next line, which is undefined on an empty list.
  ASSERT_FALSE(m_target.Sleeps().empty());
  EXPECT_EQ(m_target.Sleeps().back(), Millis{200});
  // Exactly one pump step belongs to Close: it lets pending input through once and does not loop.
  EXPECT_EQ(m_target.PumpSteps(), pumps + 1);
  EXPECT_FALSE(Form().ApdComPort1.IsOpen());
}

// The third block command is the moment of the Stop click. The bar goes off inside the click,
// while Stop stays enabled and Download disabled until the run itself returns.
TEST_F(WindowTest, StopHidesTheBarAtOnceAndTheButtonsChangeAtTheRunsEnd) {
  Build();
  LoadImage(PatternImage(2));
  Click(Form().Button1);
  Buttons right_after_stop{};
  OnSend(kBlock, 3, [&] {
    Click(Form().Button5);
    right_after_stop = State();
  });
  Click(Form().Button3);
  EXPECT_EQ(right_after_stop, (Buttons{false, true, false, true, false}));
  EXPECT_EQ(State(), (Buttons{false, true, true, false, false}));
  // Block 3 was accepted, so its first piece still went out; nothing after.
  EXPECT_EQ(SentCount(kPiece), 2 * 4 + 1);
  // Blocks 1 and 2 were sent whole, four pieces and one check each; block 3 ended after one piece,
  // so it adds to the piece count but not to this one.
  EXPECT_EQ(SentCount(kCheck), 2);
  EXPECT_TRUE(m_boxes.Boxes().empty());
}

// The target never answers the wake-up, so the run is still repeating that byte when Close is
// pressed at the fifth one.
TEST_F(WindowTest, CloseDuringTheWakeUpEndsTheRunWithTheBarStillShown) {
  Build({"silent@wake"});
  LoadImage(PatternImage(3));
  Click(Form().Button1);
  // Must be registered before the click on Download: with a silent target this action is what ends
  // the run and lets that click return.
  OnSend(kWake, 5, [&] { Click(Form().Button2); });
  Click(Form().Button3);
  // Open and Close carry what the Close click set, Download and Stop what the run's end set. The
  // bar stays on, unlike after a Close later in the run, where the end of the run hides it.
  EXPECT_EQ(State(), (Buttons{true, false, true, false, true}));
  EXPECT_EQ(SentCount(kOpen1), 0);
  EXPECT_FALSE(Form().ApdComPort1.IsOpen());
  EXPECT_FALSE(Form().RunInProgress());
}

// A boot loader that repeats its announcement answers the run too.
TEST_F(WindowTest, AnnouncementThatNobodyReadDoesNotLeaveTheTargetMute) {
  // Build() hands the habit to the boot loader's constructor, so a later change would not reach
  // it.
  m_habit = sim::AnnounceHabit{sim::AnnounceHabit::Kind::Every, 1};
  Build();
  const Bytes image = PatternImage(5, 2048);
  LoadImage(image);
  Click(Form().Button1);
  // Another client woke the boot loader just now and left with the
  // announcement unread; the run starts at once, with no pause between.
  ASSERT_FALSE(m_loader->OnBytes({kWakeByte}).empty());
  // A mute target would keep the wake-up going for ever.
  OnSend(kWake, 1000, [&] { Click(Form().Button5); });
  Click(Form().Button3);
  EXPECT_EQ(State(), (Buttons{false, true, true, false, false}));
  // A run ended by Stop leaves the same buttons as a finished one, so the state above does not
  // prove success. Three checks and three matching blocks do: the 2048-byte image ends with block
  // 3, and block 0 is not sent.
  EXPECT_EQ(SentCount(kCheck), 3);
  for (int n = 1; n <= 3; ++n) EXPECT_EQ(FlashBlock(n), Slice(image, n)) << "block " << n;
  EXPECT_TRUE(m_boxes.Boxes().empty());
}

TEST_F(WindowTest, CloseDuringAWaitLeavesDownloadEnabledAfterTheRun) {
  Build();
  LoadImage(PatternImage(4));
  Click(Form().Button1);
  Buttons after_close{};
  // With four pieces to a block, the sixth is the second piece of block 2, so Close falls in the
  // middle of a block.
  OnSend(kPiece, 6, [&] {
    Click(Form().Button2);
    after_close = State();
  });
  Click(Form().Button3);
  EXPECT_EQ(after_close, (Buttons{true, false, false, false, true}));
  // Between the two snapshots only Download and the bar differ: Close left Download off and the
  // bar shown, and the run's end turns the one on and hides the other.
  EXPECT_EQ(State(), (Buttons{true, false, true, false, false}));
  EXPECT_EQ(SentCount(kPiece), 6) << "the run ends at the poll after the awaited piece";
  EXPECT_FALSE(Form().ApdComPort1.IsOpen());
  EXPECT_TRUE(m_boxes.Boxes().empty());
}

// Close followed by Open inside the run enables Download again, so the button's state alone does
// not keep a second run out. The form has to refuse the click itself.
TEST_F(WindowTest, DownloadPressedInsideARunIsRefused) {
  Build();
  LoadImage(PatternImage(5));
  Click(Form().Button1);
  std::size_t sends_before_inner = 0;
  Buttons before_inner{};
  OnSend(kBlock, 2, [&] {
    Click(Form().Button2);
    Click(Form().Button1);
    before_inner = State();
    // Taken after Close and Open and just before the inner click, so that anything the inner click
    // sends shows as a difference.
    sends_before_inner = m_target.Sent().size();
    Click(Form().Button3);
    EXPECT_EQ(m_target.Sent().size(), sends_before_inner) << "a second run sent something";
  });
  Click(Form().Button3);
  // Without this the test could pass for the wrong reason: a click on a disabled button does
  // nothing, and no second run would have been tried.
  EXPECT_EQ(before_inner, (Buttons{false, true, true, false, true})) << "Download was clickable";
  // One wake-up and one open command over the whole test: the refused click was not kept and
  // carried out after the outer run either.
  EXPECT_EQ(SentCount(kOpen1), 1);
  EXPECT_EQ(SentCount(kWake), 1);
  EXPECT_EQ(State(), (Buttons{false, true, true, false, false}));
  EXPECT_FALSE(Form().RunInProgress());
}

TEST_F(WindowTest, FileLoadedDuringARunReplacesTheBlocksNotYetRead) {
  Build();
  const Bytes first = PatternImage(0x10);
  const Bytes second = PatternImage(0x21);
  LoadImage(first, "first.bin");
  Click(Form().Button1);
  // Block 40 is copied before its command goes out; 41 on come from the new file.
  OnSend(kBlock, 40, [&] { LoadImage(second, "second.bin"); });
  Click(Form().Button3);
  // The change falls between two blocks: n = 40 is compared with the first image, n = 41 with the
  // second, and no block may mix them.
  for (int n = 1; n <= kLastBlock; ++n)
    ASSERT_EQ(FlashBlock(n), Slice(n <= 40 ? first : second, n)) << "block " << n;
  EXPECT_EQ(Form().ImageData, second);
  EXPECT_EQ(Form().edtOpenFilePath->text(), m_files.Path("second.bin"));
  EXPECT_TRUE(m_boxes.Boxes().empty());
}

// The hook reads the controls while the box is still up, which shows that they are set before the
// box is raised and not after it is answered.
TEST_F(WindowTest, FailedRunShowsTheWarningWithTheControlsAlreadySet) {
  Build({"refuse@check#2"});
  LoadImage(PatternImage(6));
  Click(Form().Button1);
  Buttons when_shown{};
  int width = 0, title_width = 0;
  // Size and title are measured here because the box exists only until it is answered, inside the
  // click on Download below.
  m_boxes.OnBox([&](QMessageBox& shown) {
    when_shown = State();
    width = shown.width();
    title_width = QFontMetrics(QApplication::font("QMdiSubWindowTitleBar"))
                      .horizontalAdvance(shown.windowTitle());
  });
  Click(Form().Button3);
  // Guards the front() below, and also proves that the failure raised one box and not several.
  ASSERT_EQ(m_boxes.Boxes().size(), 1u);
  // Wide enough for "Warning" beside the title bar's icon and close button.
  EXPECT_GE(width, title_width + platform::kTitleBarChromePx);
  const ModalCatcher::Seen& box = m_boxes.Boxes().front();
  EXPECT_EQ(box.icon, QMessageBox::Warning);
  EXPECT_EQ(box.title, "Warning");
  EXPECT_EQ(box.text, "Failed");
  EXPECT_EQ(box.buttons, 1);
  EXPECT_EQ(when_shown, (Buttons{false, true, true, false, false}));
}

// A key held down as the run ends, or a release a remote desktop lost,
// repeats into the box; only a fresh press may answer it.
TEST_F(WindowTest, FailedIsNotDismissedByARepeatedKey) {
  Build({"refuse@check#1"});
  LoadImage(PatternImage(8));
  Click(Form().Button1);
  // Success is the empty string, so the start value must differ from it; otherwise a hook that
  // never ran would look like a pass.
  std::string repeated = "not shown";
  bool fresh = false;
  m_boxes.OnBox([&](QMessageBox& box) {
    // The repeated keys come first, because the fresh Return is expected to close the box and
    // would leave nothing to test them on.
    repeated = DismissingRepeatedKey(box);
    fresh = FreshReturnDismisses(box);
  });
  Click(Form().Button3);
  ASSERT_EQ(m_boxes.Boxes().size(), 1u);
  EXPECT_EQ(m_boxes.Boxes()[0].text, "Failed");
  EXPECT_EQ(repeated, "") << "a repeated key dismissed \"Failed\"";
  EXPECT_TRUE(fresh);
}

TEST_F(WindowTest, PortErrorInARunIsReportedAndLeavesTheRunningState) {
  Build();
  LoadImage(PatternImage(7));
  Click(Form().Button1);
  // The wake-up byte, CmdOpen1, then CmdOpen2 fails on the line.
  m_target.FailSendOnCall(3);
  // The third send throws inside this click. The form reports it in a box, so the click returns
  // normally and the test goes on.
  Click(Form().Button3);
  ASSERT_EQ(m_boxes.Boxes().size(), 1u);
  EXPECT_EQ(m_boxes.Boxes()[0].icon, QMessageBox::Critical);
  EXPECT_EQ(m_boxes.Boxes()[0].text, QString(VirtualTarget::kScriptedError) + ".");
  // After a port error the controls still look like a running download although RunInProgress() is
  // false. Code that wants to know whether a run is active must ask the flag, not the buttons.
  EXPECT_EQ(State(), (Buttons{false, true, false, true, true}));
  EXPECT_FALSE(Form().RunInProgress());
  Click(Form().Button5);
  // With no run left to end, Stop only hides the bar: Stop stays enabled and Download stays off.
  EXPECT_EQ(State(), (Buttons{false, true, false, true, false}));
}

TEST_F(WindowTest, OpenfileSetsUpTheDialogAndCancelChangesNothing) {
  Build();
  Openfile(std::nullopt);
  // Before the first load the image is 65536 zero bytes, not empty. A cancelled dialog must leave
  // exactly that.
  EXPECT_EQ(Form().ImageData, Bytes(65536, 0));
  EXPECT_TRUE(Form().edtOpenFilePath->text().isEmpty());
  EXPECT_EQ(State(), (Buttons{false, false, false, false, false}));

  const Bytes image = PatternImage(8, 1000);
  const QString path = LoadImage(image);
  Click(Form().Button1);
  // The second cancel comes with a file loaded and the port open, so there is an image, a path and
  // a set of buttons it could spoil.
  Openfile(std::nullopt);
  EXPECT_EQ(Form().ImageData, image);
  EXPECT_EQ(Form().edtOpenFilePath->text(), path);
  EXPECT_EQ(State(), (Buttons{false, true, true, false, false}));

  // One entry for each time the dialog ran: the first cancel, the load, the second cancel. The
  // filter and extension below are overwritten each time, so they show the last run only.
  ASSERT_EQ(m_dialog_options.size(), 3u);
  for (const OpenDialog::OptionSet options : m_dialog_options) {
    EXPECT_EQ(options, OpenDialog::ofHideReadOnly | OpenDialog::ofPathMustExist |
                           OpenDialog::ofFileMustExist | OpenDialog::ofEnableSizing);
  }
  EXPECT_EQ(m_dialog_filter, "*.bin|*.bin");
  EXPECT_EQ(m_dialog_ext, "*.bin");
}

// An empty file counts as loaded: it replaces the initial 65536 zeros with an image of size 0 and
// still enables Open.
TEST_F(WindowTest, EmptyFileGivesAnEmptyImage) {
  Build();
  const QString path = LoadImage({}, "empty.bin");
  EXPECT_TRUE(Form().ImageData.empty());
  EXPECT_EQ(Form().edtOpenFilePath->text(), path);
  EXPECT_TRUE(Form().Button1->isEnabled());
}

TEST_F(WindowTest, UnreadableFileIsReportedAndChangesNothing) {
  Build();
  const Bytes image = PatternImage(9, 3000);
  const QString loaded = LoadImage(image);
  // A directory whose name fits the *.bin filter: the path exists, so the failure comes from
  // opening it and not from a missing name.
  QDir(m_files.Path("")).mkdir("folder.bin");
  struct Case {
    QString path;
    QString reason;
  };
  const std::vector<Case> cases = {
      {m_files.Path("gone.bin"), "No such file or directory."},
      {m_files.Path("folder.bin"), "file to open is a directory."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    // Boxes pile up over the cases, so each case compares with the count before its own click.
    const std::size_t seen = m_boxes.Boxes().size();
    Openfile(c.path);
    ASSERT_EQ(m_boxes.Boxes().size(), seen + 1);
    const ModalCatcher::Seen& box = m_boxes.Boxes().back();
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    // The two-argument arg() fills both places in one pass, so a percent sign in the path cannot
    // be taken for the second place.
    EXPECT_EQ(box.text, QStringLiteral("Cannot open file \"%1\". %2").arg(c.path, c.reason));
    EXPECT_EQ(Form().ImageData, image);
    EXPECT_EQ(Form().edtOpenFilePath->text(), loaded);
  }
}

// A HEX, S-record or ELF file typed into the dialog's name box (its *.bin
// filter hides them but does not stop them), or a file that is no firmware
// at all, would go to the target as its text or headers: it is refused with
// what it is and how to flash it, and the image stays as it was.
TEST_F(WindowTest, FilesThatAreNoRawImageAreRefusedAndChangeNothing) {
  Build();
  const Bytes image = PatternImage(5, 3000);
  const QString loaded = LoadImage(image);
  const auto bytes = [](const std::string& text) { return Bytes(text.begin(), text.end()); };
  struct Case {
    QString name;
    Bytes content;
    QString says;
  };
  // The ELF and gzip rows give std::string a length of 8 because their content holds zero bytes,
  // where a plain C string would end. The first ELF byte is a literal of its own because a hex
  // escape swallows every hex digit after it, and the E of ELF is one.
  const std::vector<Case> cases = {
      {"s.hex", bytes(":020000040800F2\n:0402000001020304F0\n:00000001FF\n"),
       "is an Intel HEX file, and Openfile loads raw binary images only, byte for byte. Flash it "
       "with fwflash, which places it by its addresses: fwflash --port %1 --base 0x08000000 "
       "\"%2\""},
      {"s.srec", bytes("S107020001020304EC\nS9030000FC\n"),
       "is an S-record file, and Openfile loads raw binary images only"},
      {"broken.hex", bytes(":0400000001020304F1\n"), "fwflash --port %1 --base ADDR \"%2\""},
      {"s.elf",
       bytes(std::string("\x7F"
                         "ELF\x01\x01\x01\0",
                         8)),
       "is an ELF file"},
      {"s.bin.gz", bytes(std::string("\x1F\x8B\x08\0\0\0\0\0", 8)),
       "is not a firmware image: a gzip file: unpack it first"},
      {"notes.bin", bytes("version 2\n"),
       "is not a firmware image: a text file, but neither Intel HEX nor S-record"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    const QString path = m_files.Write(c.name, c.content);
    const std::size_t seen = m_boxes.Boxes().size();
    Openfile(path);
    ASSERT_EQ(m_boxes.Boxes().size(), seen + 1);
    const ModalCatcher::Seen& box = m_boxes.Boxes().back();
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    // The message names the selected port in its command line. With nothing selected the expected
    // name is COM1, so the test does not depend on the port list having an entry.
    const QString port =
        Form().ComboBox_COM->currentText().isEmpty() ? "COM1" : Form().ComboBox_COM->currentText();
    const QString shown = QDir::toNativeSeparators(path);
    EXPECT_TRUE(box.text.startsWith(QStringLiteral("The file \"%1\" ").arg(shown)))
        << box.text.toStdString();
    // Only rows that quote the command have places to fill. The others are compared as they stand,
    // because arg() on a text without a place marker logs a warning.
    EXPECT_TRUE(box.text.contains(c.says.contains("%1") ? c.says.arg(port, shown) : c.says))
        << box.text.toStdString();
    EXPECT_EQ(Form().ImageData, image);
    EXPECT_EQ(Form().edtOpenFilePath->text(), loaded);
  }
}

TEST_F(WindowTest, FileTooLargeForMemoryIsReportedAndChangesNothing) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator aborts on such a request instead of failing it";
#else
  Build();
  const Bytes image = PatternImage(12, 3000);
  const QString loaded = LoadImage(image);
  // Sparse: 1 TiB of size costs no disk, and no machine of ours has the memory.
  const QString huge = m_files.Path("huge.bin");
  QFile file(huge);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // The shift is done in 64 bits: 1 << 40 is 1,099,511,627,776, and shifting a 32-bit int that far
  // is undefined.
  ASSERT_TRUE(file.resize(qint64{1} << 40));
  file.close();
  const std::size_t seen = m_boxes.Boxes().size();
  Openfile(huge);
  ASSERT_EQ(m_boxes.Boxes().size(), seen + 1);
  EXPECT_TRUE(m_boxes.Boxes().back().text.contains("too large to load"));
  EXPECT_EQ(Form().ImageData, image);
  EXPECT_EQ(Form().edtOpenFilePath->text(), loaded);
#endif
}

TEST_F(WindowTest, FileLoadedWhileThePortIsOpenEnablesOpenAndKeepsThePort) {
  Build();
  LoadImage(PatternImage(10, 2048));
  Click(Form().Button1);
  LoadImage(PatternImage(11, 4096), "other.bin");
  // Loading enables Open without looking at the port, so Open and Close are both on here. The
  // click on Open below brings back the usual state with the port still open.
  EXPECT_EQ(State(), (Buttons{true, true, true, false, false}));
  EXPECT_TRUE(Form().ApdComPort1.IsOpen());
  Click(Form().Button1);
  EXPECT_EQ(State(), (Buttons{false, true, true, false, false}));
  EXPECT_TRUE(Form().ApdComPort1.IsOpen());
}

TEST_F(WindowTest, EmptyPortListMakesOpenReportTheConversionError) {
  // The predicate turns down every number, so the list comes out empty even though COM1 is mapped
  // by the fixture.
  Build({}, [](int) { return false; });
  EXPECT_EQ(Form().ComboBox_COM->count(), 0);
  EXPECT_EQ(Form().ComboBox_COM->currentIndex(), -1);
  LoadImage(PatternImage(12, 600));
  Click(Form().Button1);
  ASSERT_EQ(m_boxes.Boxes().size(), 1u);
  EXPECT_EQ(m_boxes.Boxes()[0].icon, QMessageBox::Critical);
  // With no item the combo box has an empty text, and that is what Open tries to read as a number,
  // hence the two quotes with nothing between them.
  EXPECT_EQ(m_boxes.Boxes()[0].text, "'' is not a valid integer value.");
  EXPECT_EQ(Form().PortNumber, 0);
  // The same state as right after loading: the failed conversion leaves Open enabled and does not
  // turn on Close or Download.
  EXPECT_EQ(State(), (Buttons{true, false, false, false, false}));
  EXPECT_FALSE(Form().ApdComPort1.IsOpen());
}

TEST_F(WindowTest, PortsTenToFifteenOpenWithTheirTwoDigitNumbers) {
  // The terminals live until the end of the test, since each must still exist when its number is
  // opened in the second loop.
  std::vector<std::unique_ptr<Pty>> ptys;
  for (int n = 10; n <= 15; ++n) {
    ptys.push_back(std::make_unique<Pty>());
    m_ports.Map(n, ptys.back()->SlavePath());
  }
  Build();
  LoadImage(PatternImage(13, 600));
  for (int n = 10; n <= 15; ++n) {
    SCOPED_TRACE(n);
    SelectPort(QStringLiteral("COM%1").arg(n));
    Click(Form().Button1);
    // Both digits must count: reading one digit of "COM12" would give 1 or 2, not 12.
    EXPECT_EQ(Form().PortNumber, n);
    EXPECT_EQ(Form().ApdComPort1.ComNumber(), n);
    EXPECT_TRUE(Form().ApdComPort1.IsOpen()) << OpenFailure();
    // Open is disabled while the port is open, so without this Close the next number's click on
    // Open would do nothing.
    Click(Form().Button2);
  }
}

TEST_F(WindowTest, OnlyPortsThatOpenAreListedFromOneToFifteen) {
  Pty com3, com12, com16;
  m_ports.Map(3, com3.SlavePath());
  m_ports.Map(7, m_files.Path("no-such-device"));
  m_ports.Map(12, com12.SlavePath());
  // COM16 leads to a working terminal, so its absence from the list comes from the upper bound of
  // 15 and not from a failed open.
  m_ports.Map(16, com16.SlavePath());
  Build();
  QStringList items;
  for (int i = 0; i < Form().ComboBox_COM->count(); ++i) items << Form().ComboBox_COM->itemText(i);
  const qsizetype com3_at = items.indexOf("COM3");
  ASSERT_GE(com3_at, 0) << items.join(' ').toStdString();
  // COM12 after COM3 means the order is by number; sorted as text it would come first. A missing
  // COM12 gives -1 and fails here too.
  EXPECT_GT(items.indexOf("COM12"), com3_at);
  EXPECT_FALSE(items.contains("COM7"));
  EXPECT_FALSE(items.contains("COM16"));
  EXPECT_EQ(Form().ComboBox_COM->currentIndex(), 0);
  int last = 0;
  for (const QString& item : items) {
    bool ok = false;
    const int n = item.mid(3).toInt(&ok);
    // Starting from last = 0, each number must be greater than the one before and at most 15,
    // which rules out duplicates, COM0 and anything above COM15 in one check.
    EXPECT_TRUE(item.startsWith("COM") && ok && n > last && n <= 15) << item.toStdString();
    last = n;
  }
  const QString tip = Form().ComboBox_COM->itemData(com3_at, Qt::ToolTipRole).toString();
  // The port is mapped through a symlink, so the path is resolved before looking for it in the
  // tip.
  EXPECT_TRUE(tip.contains(QFileInfo(com3.SlavePath()).canonicalFilePath())) << tip.toStdString();
}

TEST_F(WindowTest, PortHeldByAnotherProgramIsListedAndOpeningItChangesNothingVisible) {
  Pty held;
  m_ports.Map(4, held.SlavePath());
  QSerialPort other;
  other.setPortName(QFileInfo(held.SlavePath()).canonicalFilePath());
  ASSERT_TRUE(other.open(QIODevice::ReadWrite)) << other.errorString().toStdString();
  Build();
  ASSERT_GE(Form().ComboBox_COM->findText("COM4"), 0);

  LoadImage(PatternImage(14, 600));
  Click(Form().Button1);
  ASSERT_TRUE(Form().ApdComPort1.IsOpen()) << OpenFailure();
  // Opening COM1 turned Open off; loading a file turns it on again with the port still open, so
  // that the click for COM4 gets through.
  LoadImage(PatternImage(15, 600), "again.bin");
  SelectPort("COM4");
  const Buttons before = State();
  Click(Form().Button1);
  // Close and Download stay enabled although no port is open any more, so the buttons do not tell
  // whether the port is open; IsOpen() does.
  EXPECT_EQ(State(), before);
  EXPECT_TRUE(m_boxes.Boxes().empty());
  EXPECT_EQ(Form().PortNumber, 4);
  EXPECT_EQ(Form().ApdComPort1.ComNumber(), 4);
  EXPECT_FALSE(Form().ApdComPort1.IsOpen()) << "COM1 is closed on the way";
}

TEST_F(WindowTest, PortOpenInAnotherProgramWithoutALockIsListedAndNotOpened) {
  Pty held;
  m_ports.Map(4, held.SlavePath());
  // The holder has to outlive every attempt below, including the one OpenFailure() makes.
  test::PlainHolder holder(QFileInfo(held.SlavePath()).canonicalFilePath().toStdString());
  ASSERT_TRUE(holder.Ok());
  Build();
  ASSERT_GE(Form().ComboBox_COM->findText("COM4"), 0);

  LoadImage(PatternImage(17, 600));
  SelectPort("COM4");
  const Buttons before = State();
  Click(Form().Button1);
  EXPECT_EQ(State(), before);
  EXPECT_TRUE(m_boxes.Boxes().empty());
  EXPECT_FALSE(Form().ApdComPort1.IsOpen());
  // Called on purpose here, not for a failure message: it tries the port once more and returns the
  // text of the exception, as the form itself shows no box.
  EXPECT_NE(OpenFailure().find("held by another program"), std::string::npos);
}

TEST_F(WindowTest, PortTableMadeAtStartServesEveryOpen) {
  // Two enumerated adapters, under names that nothing but the table knows.
  Pty usb0, usb1;
  const QString first = m_files.Path("ttyUSB0");
  const QString second = m_files.Path("ttyUSB1");
  ASSERT_TRUE(usb0.LinkAs(first));
  ASSERT_TRUE(usb1.LinkAs(second));
  // The numbers 2 and 3 come from the table, not from the mapped folder, so COM1 of the fixture
  // does not appear and the list has exactly two items.
  m_port_table =
      std::vector<platform::PortInfo>{{2, first, "adapter A", {}}, {3, second, "adapter B", {}}};
  Build();
  ASSERT_EQ(Form().ComboBox_COM->count(), 2);
  EXPECT_EQ(Form().ComboBox_COM->itemText(0), "COM2");
  EXPECT_EQ(Form().ComboBox_COM->itemData(1, Qt::ToolTipRole).toString(),
            "COM3: " + second + "\nadapter B");
  LoadImage(PatternImage(18, 600));

  // COM2's adapter is unplugged after the start: its number opens nothing,
  // and certainly not the adapter behind it.
  usb0.Vanish();
  SelectPort("COM2");
  const Buttons before = State();
  Click(Form().Button1);
  EXPECT_EQ(State(), before);
  EXPECT_FALSE(Form().ApdComPort1.IsOpen());
  EXPECT_EQ(OpenFailure(), "COM2 (" + first.toStdString() + "): no such device");
  // No box says why; the port's tip does, in the list and on it.
  const QString failed_tip =
      "COM2: " + first + "\nadapter A\nOpen failed: COM2 (" + first + "): no such device";
  EXPECT_EQ(Form().ComboBox_COM->itemData(0, Qt::ToolTipRole).toString(), failed_tip);
  EXPECT_EQ(Form().ComboBox_COM->toolTip(), failed_tip);

  SelectPort("COM3");
  Click(Form().Button1);
  ASSERT_TRUE(Form().ApdComPort1.IsOpen()) << OpenFailure();
  // Sent through the port component itself and not through the virtual target, so the byte
  // arriving at the second terminal proves which device COM3 opened.
  Form().ApdComPort1.Send(ToBytes("+"));
  EXPECT_EQ(usb1.ReadAvailable(), ToBytes("+"));
  // The tip on the box follows the selected port: the failure text of COM2 must not remain once
  // COM3 is open.
  EXPECT_EQ(Form().ComboBox_COM->toolTip(), "COM3: " + second + "\nadapter B");
  Click(Form().Button2);
}

TEST_F(WindowTest, ClosingTheWindowMidRunEndsTheRunThenTheProgram) {
  Build({"silent@wake"});
  LoadImage(PatternImage(16));
  // The test program switches this off for all tests. It is needed here so that closing the window
  // ends exec(), and is switched back right after exec() returns.
  QApplication::setQuitOnLastWindowClosed(true);
  bool refused_while_running = false;
  OnSend(kWake, 3, [&] {
    Form().close();
    // The close is refused while the run is active: the window stays visible, but it remembers to
    // quit and asks the run to stop.
    refused_while_running = Form().isVisible() && Form().Quitting() && Form().StopRequested == 1;
  });
  bool watchdog = false;
  // Only in case the close never comes through: the run itself is in virtual time (ms).
  QTimer::singleShot(20000, [&] {
    watchdog = true;
    QApplication::quit();
  });
  // The clicks are queued so that they run inside exec(): a quit requested before the event loop
  // starts has no effect, and exec() would then wait on.
  QTimer::singleShot(0, [&] {
    Click(Form().Button1);
    Click(Form().Button3);
  });
  const int code = QApplication::exec();
  QApplication::setQuitOnLastWindowClosed(false);
  // The watchdog's quit() also makes exec() return 0, so the exit code alone would not tell a
  // timeout from a proper end.
  EXPECT_FALSE(watchdog);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(refused_while_running);
  EXPECT_FALSE(Form().isVisible());
  EXPECT_FALSE(Form().RunInProgress());
  EXPECT_FALSE(Form().ApdComPort1.IsOpen());
  EXPECT_EQ(SentCount(kWake), 3) << "the run went on after the close";
  EXPECT_TRUE(m_boxes.Boxes().empty());
}

TEST_F(WindowTest, ClosingTheWindowOutsideARunClosesThePortAtOnce) {
  Build();
  LoadImage(PatternImage(17, 600));
  Click(Form().Button1);
  ASSERT_TRUE(Form().ApdComPort1.IsOpen());
  // close() returns true only when the window accepts it, so here nothing is put off: window and
  // port are both closed when the call returns.
  EXPECT_TRUE(Form().close());
  EXPECT_FALSE(Form().isVisible());
  EXPECT_FALSE(Form().ApdComPort1.IsOpen());
}

}  // namespace
}  // namespace fw::test
