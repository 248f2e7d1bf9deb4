// The window as the operator first sees it: one table of every control.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QScreen>

#include <chrono>
#include <thread>

#include "tests/ui/test_support.h"
#include "ui/form1.h"
#include "ui/placement.h"

namespace fw::test {
namespace {

// Combo boxes are left to the caller. A widget of none of these kinds, such as the progress bar,
// gives an empty string, which is what its table row expects.
QString TextOf(const QWidget* w) {
  if (auto* b = qobject_cast<const QAbstractButton*>(w))
    return b->text();
  if (auto* e = qobject_cast<const QLineEdit*>(w))
    return e->text();
  if (auto* l = qobject_cast<const QLabel*>(w))
    return l->text();
  if (auto* g = qobject_cast<const QGroupBox*>(w))
    return g->title();
  return {};
}

TEST(Layout, TheWindowStandsWithinTheScreensAvailableArea) {
  // Unmoved, the frame ends at x = 312 + 557 = 869 and y = 110 + 303 = 413; an available area that
  // stops short of either forces a move on that axis.
  const QPoint place{312, 110};
  const QSize frame{557, 303};
  struct Case {
    const char* what;
    QRect available;
    QPoint expected;
  };
  // Each axis is settled by itself: the frame moves back until its far edge fits, but not past the
  // area's near edge. At 853 px wide, x becomes 296 and y stays 110. With the task bar on the
  // left, the area ends at 360, too narrow for 557, so the near edge wins and x is 60. An empty
  // rectangle leaves the place as it was.
  const Case cases[] = {
      {"a 1920 x 1080 screen", QRect(0, 0, 1920, 1040), place},
      // 1280 x 800 at 144 dpi: 853 x 533 to Qt, less a 32 px task bar.
      {"1280 px at 144 dpi", QRect(0, 0, 853, 501), QPoint(853 - 557, 110)},
      {"a short screen", QRect(0, 0, 1024, 360), QPoint(312, 360 - 303)},
      {"a second screen to the left", QRect(-1280, 0, 1280, 1024), QPoint(-1280 + 1280 - 557, 110)},
      {"a task bar on the left", QRect(60, 0, 300, 900), QPoint(60, 110)},
      {"smaller than the window", QRect(0, 0, 400, 200), QPoint(0, 0)},
      {"no screen known", QRect(), place},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ui::PlaceWithin(place, frame, c.available), c.expected) << c.what;
}

TEST(Layout, APortWhoseTryBlocksHoldsUpNeitherTheWindowNorTheList) {
  // COM1's opening never returns (a UART with nothing behind it under wine,
  // a Bluetooth link): within the minute it blocks, the window is up at
  // once and the list holds the ports that answered.
  ui::FormSetup setup;
  // COM1 does answer true in the end, so its absence from the list shows that the window did not
  // wait for it.
  setup.port_available = [](int n) {
    if (n == 1)
      std::this_thread::sleep_for(std::chrono::minutes(1));
    return n == 1 || n == 2 || n == 5;
  };
  const auto start = std::chrono::steady_clock::now();
  ui::TForm1 form(setup);
  form.show();
  QApplication::processEvents();
  // The limit leaves room for a slow machine yet is far below the minute COM1 sleeps, so trying
  // the ports on the GUI thread would break it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(form.isVisible());
  ASSERT_TRUE(test::WaitForPortList(form));
  QStringList listed;
  for (int i = 0; i < form.ComboBox_COM->count(); ++i) listed << form.ComboBox_COM->itemText(i);
  EXPECT_EQ(listed, (QStringList{"COM2", "COM5"}));
  // The first port that answered is the one selected.
  EXPECT_EQ(form.ComboBox_COM->currentText(), "COM2");
}

TEST(Layout, EveryControlHasItsNameKindParentTextPlaceAndStartState) {
  ui::FormSetup setup;
  // With COM2 as the one available port, the combo box's text in the table is fixed on every
  // machine.
  setup.port_available = [](int n) { return n == 2; };
  ui::TForm1 form(setup);
  form.show();
  ASSERT_TRUE(test::WaitForPortList(form));
  // The frame is fitted once the window is up.
  QApplication::processEvents();

  struct Row {
    const char* name;
    const char* kind;
    const char* parent;
    const char* text;
    QRect place;
    bool enabled;
    bool shown;
  };
  // Places are relative to the parent in the same row, not to the window. The progress bar is
  // enabled but hidden at the start, so the two states are kept in separate columns.
  const std::vector<Row> rows = {
      {"GroupBox1", "QGroupBox", "Form1", "", {12, 9, 522, 62}, true, true},
      {"btnOpenFile", "QPushButton", "GroupBox1", "Openfile", {17, 23, 73, 25}, true, true},
      {"edtOpenFilePath", "QLineEdit", "GroupBox1", "", {105, 23, 392, 21}, true, true},
      {"GroupBox2", "QGroupBox", "Form1", "", {12, 78, 522, 179}, true, true},
      {"Label2", "QLabel", "GroupBox2", "Port", {12, 32, 49, 13}, true, true},
      {"ComboBox_COM", "QComboBox", "GroupBox2", "COM2", {48, 29, 85, 21}, true, true},
      {"Button1", "QPushButton", "GroupBox2", "Open", {157, 28, 123, 25}, false, true},
      {"Button2", "QPushButton", "GroupBox2", "Close", {301, 29, 123, 25}, false, true},
      {"Button3", "QPushButton", "GroupBox2", "Download", {157, 71, 123, 25}, false, true},
      {"Button5", "QPushButton", "GroupBox2", "Stop", {304, 72, 121, 25}, false, true},
      {"ProgressBar1", "QProgressBar", "GroupBox2", "", {24, 126, 481, 23}, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto* w = form.findChild<QWidget*>(row.name);
    ASSERT_NE(w, nullptr);
    // The class name must match exactly; a qobject_cast would also let a derived class through.
    EXPECT_STREQ(w->metaObject()->className(), row.kind);
    EXPECT_EQ(w->parentWidget()->objectName(), row.parent);
    if (auto* combo = qobject_cast<QComboBox*>(w))
      EXPECT_EQ(combo->currentText(), row.text);
    else
      EXPECT_EQ(TextOf(w), row.text);
    EXPECT_EQ(w->geometry(), row.place);
    EXPECT_EQ(w->isEnabled(), row.enabled);
    // isVisible() also needs every ancestor to be shown, so the window has to be up before this
    // loop.
    EXPECT_EQ(w->isVisible(), row.shown);
  }
  EXPECT_FALSE(form.ComboBox_COM->isEditable());
  EXPECT_EQ(form.ProgressBar1->minimum(), 0);
  EXPECT_EQ(form.ProgressBar1->maximum(), 130);
  EXPECT_EQ(form.ProgressBar1->value(), 0);

  // The order Tab walks: group box 1's two controls, then group box 2's.
  const std::vector<QWidget*> tab_order = {
      form.btnOpenFile, form.edtOpenFilePath, form.ComboBox_COM, form.Button1,
      form.Button2,     form.Button3,         form.Button5};
  std::vector<QWidget*> walked;
  QWidget* w = form.btnOpenFile;
  // The focus chain is a ring that also passes through labels and group boxes, so those without
  // TabFocus are filtered out. The filter looks at the policy and not at the enabled state, so the
  // buttons that start disabled are still counted. The test stands at the end because the walk
  // starts on the widget that ends it.
  do {
    if (w->focusPolicy() & Qt::TabFocus)
      walked.push_back(w);
    w = w->nextInFocusChain();
  } while (w != form.btnOpenFile);
  EXPECT_EQ(walked, tab_order);

  EXPECT_EQ(form.objectName(), "Form1");
  EXPECT_EQ(form.windowTitle(), "Tool");
  // At (312, 110) where the screen has room (this one, offscreen, is 800 x
  // 600 and has not: the frame stands at its right edge).
  const QRect available = form.screen()->availableGeometry();
  // The frame geometry includes the window's borders. With 800 x 600 available, x is 800 - 557 =
  // 243 and y stays 110, since 413 fits in 600.
  EXPECT_EQ(form.frameGeometry(),
            QRect(ui::PlaceWithin({312, 110}, {557, 303}, available), QSize(557, 303)))
      << available.width() << " x " << available.height();
  // The expectation above relies on PlaceWithin itself; this one states the plain position
  // wherever the width allows it.
  if (available.width() >= 312 + 557) {
    EXPECT_EQ(form.frameGeometry().topLeft(), QPoint(312, 110));
  }
  const Qt::WindowFlags flags = form.windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
  // A fixed-size window would have equal minimum and maximum sizes.
  EXPECT_NE(form.minimumSize(), form.maximumSize()) << "the window is resizable";
  EXPECT_EQ(form.font().pixelSize(), 11);
  // value(0) gives an empty string for an empty list, so a missing family fails the check instead
  // of indexing out of range.
  EXPECT_EQ(form.font().families().value(0), "MS Sans Serif");
  EXPECT_EQ(form.palette().color(QPalette::Window), form.palette().color(QPalette::Button));
  const QList<QSize> icon_sizes = form.windowIcon().availableSizes();
  for (int size : {16, 32, 48, 128}) EXPECT_TRUE(icon_sizes.contains(QSize(size, size))) << size;
}

}  // namespace
}  // namespace fw::test
