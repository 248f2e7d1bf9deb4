// The window's platform services: the error report's text and guard, the
// real file dialog as OpenDialog sets it up, whole-file reads.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <stdexcept>

#include "platform/gui/error_report.h"
#include "platform/gui/file_access.h"
#include "platform/gui/open_dialog.h"
#include "tests/ui/test_support.h"

namespace fw::test {
namespace {

using platform::OpenDialog;

// The last character decides, and the cases fit a comparison of its code with that of '.' (0x2E).
// '/' (0x2F) and '5' (0x35) lie above it and gain a period; '-' (0x2D) and ')' (0x29) lie below
// and do not. A final '.' is equal, so it is not doubled, and empty text stays empty.
TEST(ErrorReport, PeriodIsAppendedOnlyAfterCharactersThatSortAfterIt) {
  struct Case {
    const char* message;
    const char* shown;
  };
  const std::vector<Case> cases = {
      {"'' is not a valid integer value", "'' is not a valid integer value."},
      {"Access denied.", "Access denied."},
      {"error (5)", "error (5)"},  // ')' sorts before '.'
      {"code 5", "code 5."},       // digits sort after '.'
      {"path a/", "path a/."},     // so does '/'
      {"range 1-", "range 1-"},    // '-' sorts before '.'
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::ReportText(c.message), c.shown) << c.message;
}

TEST(ErrorReport, GuardHandsWhatEscapesToTheReportAndGoesOn) {
  std::vector<QString> reported;
  const auto sink = [&](const QString& m) { reported.push_back(m); };
  // True means the handler ran to its end, false that something escaped it. The sink takes the
  // text here, so no modal box comes up to wait for an answer.
  EXPECT_TRUE(platform::RunHandler(
      nullptr, [] {}, sink));
  EXPECT_FALSE(platform::RunHandler(
      nullptr, [] { throw std::runtime_error("port gone"); }, sink));
  // An int carries no what(), so the test asks only for some text, not for its wording.
  EXPECT_FALSE(platform::RunHandler(
      nullptr, [] { throw 42; }, sink));
  ASSERT_EQ(reported.size(), 2u);
  EXPECT_EQ(reported[0], "port gone");
  EXPECT_FALSE(reported[1].isEmpty());
}

TEST(ErrorReport, OnlyAFreshKeyDismissesTheReport) {
  ModalCatcher boxes;
  // Both start values would fail the checks below, so the test cannot pass if the callback never
  // runs.
  std::string repeated = "not shown";
  bool fresh = false;
  boxes.OnBox([&](QMessageBox& box) {
    // Repeated keys go first, because the fresh Return is expected to close the box and leave
    // nothing to try them on.
    repeated = DismissingRepeatedKey(box);
    fresh = FreshReturnDismisses(box);
  });
  platform::RunHandler(nullptr, [] { throw std::runtime_error("port gone"); });
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(repeated, "") << "a repeated key dismissed the report";
  EXPECT_TRUE(fresh);
}

TEST(ErrorReport, DefaultReportIsAnErrorBoxWithTheText) {
  ModalCatcher boxes;
  platform::RunHandler(nullptr, [] { throw std::runtime_error("Cannot open file \"x\". gone"); });
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].icon, QMessageBox::Critical);
  // The thrown text ends in 'e', which sorts after '.', so the box shows it with a period added.
  EXPECT_EQ(boxes.Boxes()[0].text, "Cannot open file \"x\". gone.");
  EXPECT_EQ(boxes.Boxes()[0].buttons, 1);
}

// Waits for the real dialog, lets `act` look at it and answer it.
void WithDialog(std::function<void(QFileDialog&)> act) {
  // Call this before Execute(), which blocks until the dialog is answered: the timer fires inside
  // the dialog's own event loop. `act` is captured by copy because this function has returned by
  // then.
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, [poll, act] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog)
      return;
    // Stopped before `act` runs, so the dialog is answered once even if `act` lets events through.
    // The timer is inside its own signal here, hence deleteLater() and not delete.
    poll->stop();
    poll->deleteLater();
    act(*dialog);
  });
  poll->start(1);
}

TEST(OpenDialogTest, RealDialogTakesTheFilterDefaultExtensionAndOptions) {
  ImageFiles files;
  const QString image = files.Write("image.bin", Bytes(10, 1));
  files.Write("notes.txt", Bytes(3, 2));
  OpenDialog dialog;
  dialog.Options = OpenDialog::ofHideReadOnly | OpenDialog::ofPathMustExist |
                   OpenDialog::ofFileMustExist | OpenDialog::ofEnableSizing;
  dialog.Filter = "*.bin|*.bin";
  dialog.DefaultExt = "*.bin";

  QStringList filters;
  QString shown_filter;
  QString suffix;
  bool existing_only = false, sizing = false, qt_widgets = false;
  WithDialog([&](QFileDialog& box) {
    filters = box.nameFilters();
    // Qt's own widget dialog gives its children these object names. Without the combo box the text
    // stays empty and the check below fails.
    if (auto* types = box.findChild<QComboBox*>("fileTypeCombo"))
      shown_filter = types->currentText();
    suffix = box.defaultSuffix();
    existing_only = box.fileMode() == QFileDialog::ExistingFile;
    sizing = box.isSizeGripEnabled();
    qt_widgets = box.testOption(QFileDialog::DontUseNativeDialog);
    // The bare name typed next is resolved against this folder, so "image" plus the suffix "bin"
    // gives the file written above.
    box.setDirectory(QFileInfo(image).absolutePath());
    // Typed without its extension: the default one completes it.
    box.findChild<QLineEdit*>("fileNameEdit")->setText("image");
    // QFileDialog::accept() is protected, so it is invoked by name through the meta-object.
    QMetaObject::invokeMethod(&box, "accept");
  });
  ASSERT_TRUE(dialog.Execute());
  EXPECT_EQ(dialog.FileName(), image);
  EXPECT_EQ(filters, QStringList{"*.bin (*.bin)"});
  EXPECT_EQ(shown_filter, "*.bin") << "description and pattern are both *.bin; shown once";
  EXPECT_EQ(suffix, "bin");
  EXPECT_TRUE(existing_only);
  EXPECT_TRUE(sizing);
  EXPECT_TRUE(qt_widgets);

  WithDialog([](QFileDialog& box) { box.reject(); });
  EXPECT_FALSE(dialog.Execute());
  EXPECT_EQ(dialog.FileName(), image) << "a cancel keeps the last name";
}

TEST(FileAccess, WholeFileIsReadAndFailuresNameThePathAndReason) {
  ImageFiles files;
  Bytes data(70000);
  // The multiplier is odd, so each run of 256 bytes holds every value once, and 70000 bytes reach
  // past 64 KiB; a short or shifted read would not compare equal.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31);
  EXPECT_EQ(platform::ReadWholeFile(files.Write("big.bin", data)), data);
  // An empty file is a valid result, not an error.
  EXPECT_TRUE(platform::ReadWholeFile(files.Write("empty.bin", {})).empty());
  const QString gone = files.Path("gone.bin");
  try {
    platform::ReadWholeFile(gone);
    ADD_FAILURE() << "no error for a missing file";
  } catch (const platform::FileOpenError& error) {
    EXPECT_EQ(QString(error.what()),
              QStringLiteral("Cannot open file \"%1\". No such file or directory").arg(gone));
  }
}

}  // namespace
}  // namespace fw::test
