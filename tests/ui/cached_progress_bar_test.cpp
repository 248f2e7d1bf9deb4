// The window's progress bar paints from a cache of its pictures: it must look
// exactly like a plain QProgressBar in every state, also when a picture of
// the same position was cached in another state or drawn ahead.

#include <gtest/gtest.h>

#include <QImage>
#include <QPalette>
#include <QProgressBar>
#include <QTest>
#include <QWidget>
#include <functional>
#include <memory>

#include "ui/cached_progress_bar.h"

namespace fw::test {
namespace {

// A face-coloured panel holding one bar, as the window's group box does.
struct Panel {
  std::unique_ptr<QWidget> widget;
  QProgressBar* bar;
};

Panel MakePanel(bool cached) {
  Panel p{std::make_unique<QWidget>(), nullptr};
  QPalette face = p.widget->palette();
  face.setColor(QPalette::Window, face.color(QPalette::Button));
  // Styles often use the same colours for an active and an inactive window;
  // these differ, so a picture kept for the wrong one shows.
  face.setColor(QPalette::Inactive, QPalette::Highlight, Qt::darkGreen);
  p.widget->setPalette(face);
  p.widget->setAutoFillBackground(true);
  p.widget->resize(530, 60);
  p.bar = cached ? new ui::CachedProgressBar(p.widget.get()) : new QProgressBar(p.widget.get());
  p.bar->setGeometry(24, 18, 481, 23);
  p.bar->setTextVisible(false);
  p.bar->setRange(0, 125);
  return p;
}

// Applies the same change to both panels and compares what they show.
class BarPair : public ::testing::Test {
 protected:
  void Both(const std::function<void(QProgressBar&)>& change) {
    change(*m_plain.bar);
    change(*m_cached.bar);
  }
  void ExpectSamePicture(const char* what) {
    const QImage plain = m_plain.widget->grab().toImage();
    const QImage cached = m_cached.widget->grab().toImage();
    ASSERT_FALSE(plain.isNull());
    EXPECT_TRUE(plain == cached) << what << " at position " << m_plain.bar->value();
  }

  Panel m_plain = MakePanel(false);
  Panel m_cached = MakePanel(true);
};

TEST_F(BarPair, EveryPositionOfARunLooksTheSameFirstDrawnAndCopied) {
  // Twice through a run's positions: the second time every picture comes
  // from the cache.
  for (int pass = 0; pass < 2; ++pass) {
    for (int position = 0; position <= 125; position += 5) {
      Both([position](QProgressBar& b) { b.setValue(position); });
      ExpectSamePicture(pass == 0 ? "drawn" : "copied");
    }
  }
}

TEST_F(BarPair, APositionCachedInOneStateIsNotReusedInAnother) {
  struct Case {
    const char* what;
    std::function<void(QProgressBar&)> change;
  };
  const std::vector<Case> cases = {
      {"disabled", [](QProgressBar& b) { b.setEnabled(false); }},
      {"enabled again", [](QProgressBar& b) { b.setEnabled(true); }},
      {"another highlight colour",
       [](QProgressBar& b) {
         QPalette p = b.palette();
         p.setColor(QPalette::Highlight, Qt::darkRed);
         b.setPalette(p);
       }},
      {"another range", [](QProgressBar& b) { b.setRange(0, 130); }},
      {"wider", [](QProgressBar& b) { b.resize(500, 23); }},
      {"text shown", [](QProgressBar& b) { b.setTextVisible(true); }},
      {"another text", [](QProgressBar& b) { b.setFormat(QStringLiteral("%v of %m")); }},
      {"inverted", [](QProgressBar& b) { b.setInvertedAppearance(true); }},
  };
  Both([](QProgressBar& b) { b.setValue(40); });
  ExpectSamePicture("before any change");
  for (const Case& c : cases) {
    Both(c.change);
    Both([](QProgressBar& b) { b.setValue(40); });
    ExpectSamePicture(c.what);
  }
}

TEST_F(BarPair, PicturesDrawnAheadLookTheSameInAnActiveAndAnInactiveWindow) {
  m_plain.widget->move(0, 0);
  m_cached.widget->move(0, 100);
  m_plain.widget->show();
  m_cached.widget->show();
  QWidget other;
  other.move(600, 0);
  other.show();
  static_cast<ui::CachedProgressBar*>(m_cached.bar)->Prepare(125, 5);
  // Each panel is grabbed while its own window is the active one, then
  // while another window is.
  const auto grab = [](Panel& panel, QWidget* active) {
    active->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(active));
    return panel.widget->grab().toImage();
  };
  for (int position = 0; position <= 125; position += 5) {
    Both([position](QProgressBar& b) { b.setValue(position); });
    EXPECT_TRUE(grab(m_plain, m_plain.widget.get()) == grab(m_cached, m_cached.widget.get()))
        << "active, position " << position;
    EXPECT_TRUE(grab(m_plain, &other) == grab(m_cached, &other))
        << "inactive, position " << position;
  }
}

}  // namespace
}  // namespace fw::test
