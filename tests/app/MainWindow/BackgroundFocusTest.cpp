// The parts of the mail window that are made anew when something changes in the background (the
// sidebar when mail arrives, the notice stack when a notice comes or goes) hand the keyboard focus
// of a control of theirs to its successor at once: it never passes to a control elsewhere in the
// window, where the next key typed would land (on the list, "e" archives the open message).

#include "Desktop/Notice.h"
#include "MainWindow/BulkSelection.h"
#include "MainWindow/MailView.h"
#include "Shell/AppStore.h"
#include "Shell/MailboxController.h"
#include "app/support/AppStateTestAccess.h"
#include "app/support/AppTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPointer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace brisvane {
namespace {
using namespace zarodido;
using testsupport::shownChild;
using testsupport::StoreFixture;

Notice notice(const std::string& id, const std::string& title) {
  Notice made;
  made.id = id;
  made.kind = Notice::Kind::system;
  made.icon = "exclamationmark.triangle";
  made.title = title;
  made.actions = {{"retry", "Try Again"}};
  made.posted = Date::now();
  return made;
}

TEST(BackgroundFocus, AControlOfAPartMadeAnewInTheBackgroundKeepsTheFocus) {
  StoreFixture fixture;
  BulkSelection::installHooks(fixture.environment.hooks);
  auto store = fixture.make();
  {
    NoticeBoard board;
    board.post(notice("system.first", "The server is busy"));
    store->setNoticeBoard(board);
  }
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(new MailView(*store, *fixture.settings, &window));
  window.resize(1280, 800);
  window.show();
  QApplication::setActiveWindow(&window);
  QApplication::processEvents();

  struct Case {
    const char* name;
    /// The control the user tabbed to.
    QString control;
    /// What happens in the background.
    std::function<void()> change;
  };
  int arrivals = 0;
  const std::vector<Case> cases = {
      {"a sidebar row while mail arrives", "sidebar.box.archive",
       [&] {
         AppStateTestAccess::edit(*store, [&](AppState& s) {
           Email arrived = s.emails.front();
           arrived.id = 7000 + ++arrivals;
           arrived.unread = true;
           arrived.folder = "inbox";
           arrived.subject = "Just arrived";
           s.emails.insert(s.emails.begin(), arrived);
         }, AppFields::Emails);
       }},
      {"a notice's button while another notice comes", "notice.system.first.action.retry",
       [&] {
         NoticeBoard board = store->state().noticeBoard;
         board.post(notice("system.second", "A second account needs attention"));
         store->setNoticeBoard(board);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QPointer<QAbstractButton> before;
    ASSERT_TRUE(testsupport::spinUntil([&] { return (before = shownChild<QAbstractButton>(window, c.control)) != nullptr; }));
    before->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), before.data());
    std::vector<std::string> elsewhere;
    {
      QObject watch;
      QObject::connect(qApp, &QApplication::focusChanged, &watch, [&](QWidget*, QWidget* now) {
        if (now == nullptr || now->objectName() != c.control)
          elsewhere.push_back(now != nullptr ? now->objectName().toStdString() : "nothing");
      });
      c.change();
    }
    auto* after = shownChild<QAbstractButton>(window, c.control);
    ASSERT_NE(after, nullptr);
    EXPECT_NE(after, before.data()) << "the part was made anew";
    EXPECT_EQ(QApplication::focusWidget(), after) << "at once, in the same turn";
    EXPECT_EQ(elsewhere, std::vector<std::string>{}) << "the focus passed elsewhere";
    QApplication::processEvents();
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), c.control) << "and it stays there";
  }
}

} // namespace
} // namespace brisvane
