// The notices over the list: a body that wraps onto several lines in a narrow list has the height
// of all its lines (a label held lower draws them over each other), and a body longer than four
// lines ends in "…", whole in its tooltip.

#include "Desktop/Notice.h"
#include "Kit/ElidedLabel.h"
#include "MainWindow/NoticeStack.h"
#include "Shell/AppStore.h"
#include "app/support/AppTestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace brisvane {
namespace {
using namespace zarodido;

TEST(NoticeStack, ABodyShowsAllItsWrappedLinesAndALongOneEndsInAnEllipsis) {
  testsupport::StoreFixture fixture;
  auto store = fixture.make();
  const std::string offline = "Showing mail saved on this computer. Changes sync when it\u2019s back.";
  std::string server;
  for (int i = 0; i < 40; ++i) server += "no such mailbox ";
  const struct {
    const char* name;
    std::string body;
    bool cut;
  } cases[] = {{"the offline notice", offline, false}, {"a server's long answer", "Refused: " + server, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NoticeBoard board;
    Notice notice;
    notice.id = std::string(Notice::syncID);
    notice.kind = Notice::Kind::system;
    notice.icon = "wifi.slash";
    notice.title = "You\u2019re offline";
    notice.body = c.body;
    notice.actions = {{"retry", "Try Again"}};
    notice.posted = Date::now();
    board.post(notice);
    store->setNoticeBoard(board);
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    auto* stack = new NoticeStack(*store, &window);
    column->addWidget(stack);
    column->addStretch();
    // The list at its default width: the offline body wraps onto several lines.
    window.resize(340, 900);
    window.show();
    for (int i = 0; i < 4; ++i) QApplication::processEvents();
    ElidedLabel* body = nullptr;
    for (auto* label : stack->findChildren<ElidedLabel*>())
      if (label->isVisible() && label->fullText() == QString::fromStdString(c.body)) body = label;
    ASSERT_NE(body, nullptr);
    EXPECT_GE(body->height(), body->heightForWidth(body->width()));
    EXPECT_GE(body->height(), 3 * body->fontMetrics().lineSpacing()) << "wrapped, not one line";
    EXPECT_LE(body->height(), 4 * body->fontMetrics().lineSpacing() + 4);
    EXPECT_EQ(body->elided(), c.cut);
    EXPECT_EQ(body->text().endsWith(QChar(0x2026)), c.cut);
  }
}

} // namespace
} // namespace brisvane
