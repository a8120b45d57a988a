// The main window on screens of every size: its minimum holds where the screen has room for it and
// is cut only on a smaller screen, and a window narrower than the panes want (such a screen) draws
// the list and the sidebar narrower, never one pane over another or a reader that scrolls sideways.

#include "Kit/ScreenFit.h"
#include "Main/MainWindow.h"
#include "MainWindow/MailView.h"
#include "MainWindow/MessageListView.h"
#include "MainWindow/SidebarView.h"
#include "Reader/ReaderView.h"
#include "Shell/AppStore.h"
#include "Shell/ReaderPane.h"
#include "app/support/AppTestSupport.h"
#include "app/support/ScopedHook.h"
#include "app/support/ShownMainWindow.h"

#include <QApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

namespace brisvane {
namespace {

TEST(WindowFit, TheMainWindowsMinimumHoldsWhereTheScreenHasRoomAndIsCutOnlyOnASmallerOne) {
  testsupport::StoreFixture fixture;
  auto store = fixture.make();
  const struct {
    QRect room;
    QSize minimum;
  } cases[] = {
      {QRect(0, 0, 1920, 1052), QSize(1120, 680)}, {QRect(0, 0, 1440, 872), QSize(1120, 680)},
      {QRect(0, 0, 1280, 772), QSize(1120, 680)},  {QRect(0, 0, 1136, 740), QSize(1120, 680)},
      {QRect(0, 0, 1024, 740), QSize(984, 680)},   {QRect(0, 0, 800, 572), QSize(760, 500)},
  };
  // With room for the window manager's frame (a 36 px title bar, 4 px borders) round it.
  const QSize frame(8, 40);
  for (const auto& c : cases) {
    SCOPED_TRACE(QString("%1x%2").arg(c.room.width()).arg(c.room.height()).toStdString());
    testsupport::ScopedHook workArea(workAreaSource(), [&](const QScreen&) { return c.room; });
    MainWindow window(*store, *fixture.settings);
    EXPECT_EQ(window.minimumSize(), c.minimum);
    EXPECT_TRUE(c.room.contains(QRect(window.pos(), window.size() + frame)));
  }
}

TEST(WindowFit, PanesNarrowTheSidebarFirstThenTheListAndKeepTheStoredSizesWhenAllFits) {
  using Widths = MailView::PaneWidths;
  const struct {
    int room;
    Widths stored;
    int reader;
    bool listBeside;
    Widths drawn;
  } cases[] = {
      // Room for all: the stored sizes.
      {1112, {232, 340}, 346, true, {232, 340}},
      // A 1024 screen: the reader's minimum still fits beside the stored sizes.
      {1016, {232, 340}, 346, true, {232, 340}},
      // Narrower: the sidebar gives down to 180, then the list to 260, and no further (narrower
      // still, the list and the reader take turns).
      {860, {232, 340}, 346, true, {180, 322}},
      {792, {232, 340}, 346, true, {180, 260}},
      {600, {232, 340}, 346, true, {180, 260}},
      // Without the list beside (Contacts, a single column) only the sidebar gives.
      {792, {232, 340}, 600, false, {186, 340}},
      {792, {232, 340}, 500, false, {232, 340}},
      // A wide sidebar and list the user chose: the sidebar gives first.
      {1000, {340, 560}, 346, true, {180, 462}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.room);
    const Widths drawn = MailView::fitPanes(c.room, c.stored, c.reader, c.listBeside);
    EXPECT_EQ(drawn.sidebar, c.drawn.sidebar);
    EXPECT_EQ(drawn.list, c.drawn.list);
  }
}

TEST(WindowFit, OnAScreenSmallerThanTheMinimumNoPaneIsDrawnOverAnotherAndTheReaderFitsItsPane) {
  // 768: an 800 × 600 screen, where the list and the reader take turns; 900: a window a user made
  // narrower than the minimum allows elsewhere; 992 and 1248: 1024 × 768 and 1280 × 800 screens.
  testsupport::StoreFixture fixture;
  testsupport::ScopedHook<std::function<QWidget*(AppStore&, QWidget*)>> reader(
      ReaderPane::factory(), [](AppStore& s, QWidget* parent) -> QWidget* { return new ReaderView(s, parent); });
  auto store = fixture.make();
  ASSERT_FALSE(store->visible().empty());
  auto window = testsupport::shownMainWindow(*store, *fixture.settings);
  store->open(store->visible().front());
  for (const QSize size : {QSize(768, 540), QSize(900, 600), QSize(992, 708), QSize(1248, 740)}) {
    SCOPED_TRACE(QString("%1x%2").arg(size.width()).arg(size.height()).toStdString());
    window->setMinimumSize(size.boundedTo(QSize(1120, 680)));
    window->resize(size);
    ASSERT_TRUE(testsupport::spinUntil([&] {
      QApplication::processEvents();
      return window->findChild<QWidget*>("reader.toolbar") != nullptr && window->width() == size.width();
    }));
    for (int i = 0; i < 4; ++i) QApplication::processEvents();
    auto* mail = window->findChild<MailView*>("mail");
    ASSERT_NE(mail, nullptr);
    QWidget* list = mail->list();
    QWidget* pane = mail->readerPane()->parentWidget();
    EXPECT_EQ(mail->arrangement(), size.width() < MailView::narrowestSideBySide ? "reader" : "right");
    if (mail->arrangement() == "reader") {
      // The reader alone right of the sidebar, with its way back to the list.
      EXPECT_FALSE(list->isVisible());
      auto* back = window->findChild<QWidget*>("reader.backToList");
      ASSERT_NE(back, nullptr);
      EXPECT_TRUE(back->isVisible());
      mail->escape();
      QApplication::processEvents();
      EXPECT_EQ(mail->arrangement(), "list");
      EXPECT_TRUE(list->isVisible());
      store->open(store->visible().front());
      QApplication::processEvents();
      EXPECT_EQ(mail->arrangement(), "reader");
    }
    QWidget* sidebar = mail->sidebar();
    const QRect listAt(list->mapTo(mail, QPoint()), list->size());
    const QRect paneAt(pane->mapTo(mail, QPoint()), pane->size());
    const QRect sidebarAt(sidebar->mapTo(mail, QPoint()), sidebar->size());
    if (list->isVisible()) {
      EXPECT_FALSE(listAt.intersects(paneAt)) << listAt.right() << " past " << paneAt.left();
      EXPECT_FALSE(sidebarAt.intersects(listAt));
    }
    EXPECT_FALSE(sidebarAt.intersects(paneAt));
    EXPECT_LE(paneAt.right(), mail->width() - 1);
    EXPECT_GE(pane->width(), pane->minimumSizeHint().width());
    auto* toolbar = window->findChild<QWidget*>("reader.toolbar");
    EXPECT_LE(toolbar->width(), pane->width());
    for (auto* scroll : pane->findChildren<QScrollArea*>()) {
      if (scroll->isVisible()) {
        EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0) << scroll->objectName().toStdString();
      }
    }
    // The stored sizes stay as the user left them.
    if (size.width() >= 992) {
      EXPECT_EQ(list->width(), 340);
    }
  }
}

} // namespace
} // namespace brisvane
