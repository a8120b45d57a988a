#include "Kit/ScreenFit.h"

#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

namespace brisvane {
namespace {

TEST(TrayPopupPosition, OpensNextToATrayOnEveryEdgeAndStaysOnTheScreen) {
  // A 1366 × 768 screen whose panel (28 px) is on the named edge; the popup is 340 × 520.
  const QSize popup(340, 520);
  const struct {
    const char* edge;
    QRect room;
    QRect icon;
  } cases[] = {
      {"top", QRect(0, 28, 1366, 740), QRect(1300, 2, 24, 24)},
      {"bottom", QRect(0, 0, 1366, 740), QRect(1300, 742, 24, 24)},
      {"left", QRect(28, 0, 1338, 768), QRect(2, 700, 24, 24)},
      {"right", QRect(0, 0, 1338, 768), QRect(1340, 700, 24, 24)},
      {"bottom, no geometry: the pointer", QRect(0, 0, 1366, 740), QRect()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.edge);
    const QPoint pointer(1310, 750);
    const QRect placed(trayPopupPosition(c.icon, pointer, popup, c.room), popup);
    EXPECT_TRUE(c.room.contains(placed)) << placed.x() << "," << placed.y();
    if (c.icon.isValid()) {
      EXPECT_FALSE(placed.intersects(c.icon));
    }
  }
  // Beside the icon on the side edges, above it at the bottom, below it at the top.
  EXPECT_GT(trayPopupPosition(cases[2].icon, {}, popup, cases[2].room).x(), cases[2].icon.right());
  EXPECT_LT(trayPopupPosition(cases[3].icon, {}, popup, cases[3].room).x() + popup.width(), cases[3].icon.left());
  EXPECT_LT(trayPopupPosition(cases[1].icon, {}, popup, cases[1].room).y() + popup.height(), cases[1].icon.top());
  EXPECT_GT(trayPopupPosition(cases[0].icon, {}, popup, cases[0].room).y(), cases[0].icon.bottom());
  // Taller than the screen: it starts at the screen's top edge.
  EXPECT_EQ(trayPopupPosition(cases[1].icon, {}, QSize(340, 900), cases[1].room).y(), 0);
}

TEST(FitWindowToScreen, KeepsTheMinimumWhereTheScreenHoldsItCutsItOnlyOnSmallerOnesAndCentres) {
  // The main window's minimum is 1120 × 680; the rooms are screens less a 28 px panel. A window
  // not yet shown is fitted with room for a frame of 36 px above (a title bar) and 4 px on the
  // other sides, and the frame must fit too.
  const QSize mainMinimum(1120, 680);
  const QSize frame(8, 40);
  const struct {
    QRect room;
    QSize minimum, wanted, expected, expectedMinimum;
  } cases[] = {
      {QRect(0, 0, 1920, 1052), mainMinimum, QSize(1280, 800), QSize(1280, 800), mainMinimum},
      {QRect(0, 0, 1280, 772), mainMinimum, QSize(1280, 800), QSize(1240, 700), mainMinimum},
      {QRect(0, 0, 1152, 876), mainMinimum, QSize(1280, 800), QSize(1120, 800), mainMinimum},
      // Narrower than the minimum, its frame and margins, wider than the minimum and its frame:
      // the minimum stays.
      {QRect(0, 0, 1136, 740), mainMinimum, QSize(1280, 800), QSize(1120, 680), mainMinimum},
      // Narrower than the minimum and its frame: the width is cut, with the margin; the height
      // holds the minimum and its frame, and the minimum stays.
      {QRect(0, 32, 1024, 736), mainMinimum, QSize(1280, 800), QSize(984, 680), QSize(984, 680)},
      {QRect(0, 0, 1024, 740), mainMinimum, QSize(1280, 800), QSize(984, 680), QSize(984, 680)},
      // Smaller than the minimum and its frame both ways: both are cut, with the margin.
      {QRect(0, 0, 800, 572), mainMinimum, QSize(1280, 800), QSize(760, 500), QSize(760, 500)},
      {QRect(0, 0, 1366, 740), QSize(560, 300), QSize(560, 640), QSize(560, 640), QSize(560, 300)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(QString("%1x%2").arg(c.room.width()).arg(c.room.height()).toStdString());
    QWidget window;
    window.setMinimumSize(c.minimum);
    fitWindowToScreen(&window, c.wanted, c.room);
    EXPECT_EQ(window.size(), c.expected);
    EXPECT_EQ(window.minimumSize(), c.expectedMinimum);
    EXPECT_TRUE(c.room.contains(QRect(window.pos(), window.size() + frame)))
        << window.x() << "," << window.y() << " " << window.width() << "x" << window.height();
  }
}

} // namespace
} // namespace brisvane
