// The window's bar moves when the download moves it, and is painted at
// most once for the steps before each wait, inside that wait.
#include "ui/held_bar_paint.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QProgressBar>
#include <vector>

namespace fw::ui {
namespace {

// A bar that counts its paints.
class CountedBar : public QProgressBar {
 public:
  int paints = 0;
  std::vector<int> painted;  // the value of each paint

 protected:
  void paintEvent(QPaintEvent* event) override {
    ++paints;
    painted.push_back(value());
    QProgressBar::paintEvent(event);
  }
};

// Passes and waits as the download makes them; a wait is a pass here too,
// so whatever is held would be painted in it.
class PassingSeam : public LinkSeam {
 public:
  void Send(const Bytes&) override {}
  std::uint8_t TakeByte() override { return 0; }
  void PumpStep(TimePoint) override { QApplication::processEvents(); }
  TimePoint Now() override { return m_now; }
  void Sleep(Millis duration) override { m_now += duration; }

 private:
  TimePoint m_now = TimePoint() + Millis(1);
};

class HeldBarPaintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_bar.setRange(0, 125);
    m_bar.setValue(0);
    m_bar.resize(481, 23);
    m_bar.show();
    m_paint.SetBar(&m_bar);
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    m_bar.paints = 0;
    m_bar.painted.clear();
  }
  void Wait() { m_paint.PumpStep(m_paint.Now() + Millis(1500)); }

  PassingSeam m_inner;
  HeldBarPaint m_paint{m_inner};
  CountedBar m_bar;
};

TEST_F(HeldBarPaintTest, StepsAreSeenAtOnceAndPaintedOnceInTheNextWait) {
  m_paint.SetValue(5);
  EXPECT_EQ(m_bar.value(), 5) << "the run reads the bar back to step it";
  m_paint.PassMessages();
  EXPECT_EQ(m_bar.paints, 0) << "painted in the pass right after the step";
  Wait();
  EXPECT_EQ(m_bar.painted, std::vector<int>{5});
  // Passes and waits with nothing held paint nothing more.
  m_paint.PassMessages();
  Wait();
  EXPECT_EQ(m_bar.paints, 1);
}

TEST_F(HeldBarPaintTest, StepsWithoutAWaitArePaintedEverySecondPassAndAFullBarAtOnce) {
  // Blank blocks: a step and a pass each, no command.
  for (int value = 5; value <= 30; value += 5) {
    m_paint.SetValue(value);
    m_paint.PassMessages();
  }
  EXPECT_EQ(m_bar.painted, (std::vector<int>{10, 20, 30}));
  m_bar.painted.clear();
  m_paint.SetValue(125);
  EXPECT_EQ(m_bar.painted, std::vector<int>{125}) << "the run's end is shown before the bar goes";
}

TEST_F(HeldBarPaintTest, AReleasedBarPaintsAsAPlainOneAgain) {
  m_paint.SetValue(40);
  m_paint.Release();
  m_paint.PassMessages();
  EXPECT_EQ(m_bar.painted, std::vector<int>{40});
  EXPECT_TRUE(m_bar.updatesEnabled());
}

}  // namespace
}  // namespace fw::ui
