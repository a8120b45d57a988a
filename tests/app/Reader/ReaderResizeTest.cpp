// The reader in the main window as the user resizes the window: the pass of layout that the resize
// itself runs gives each message's text the height it takes at its new width, so the text lies
// inside its card from the first frame drawn after the resize, and nothing moves after that pass.
// A text that answered one height for any width got its new height only when it was given its new
// width, after its card had been laid out, and for a frame ran past the card (or left a gap under
// it) until a second pass.

#include "AI/AnswerText.h"
#include "Body/PlainBodyText.h"
#include "Main/MainWindow.h"
#include "Reader/ChatLinkText.h"
#include "Reader/QuotedHistoryBlock.h"
#include "Reader/ReaderView.h"
#include "Shell/ReaderPane.h"
#include "app/support/AppStateTestAccess.h"
#include "app/support/AppTestSupport.h"
#include "app/support/ScopedHook.h"
#include "app/support/ShownMainWindow.h"

#include <QApplication>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace brisvane {
namespace {

/// Paragraphs of ordinary prose, long enough to wrap to many lines at any pane width, with a
/// quoted reply under them.
std::vector<std::string> wrappingBody() {
  std::vector<std::string> paragraphs;
  for (int i = 0; i < 6; ++i) {
    std::string paragraph = "Paragraph " + std::to_string(i) + ":";
    for (int word = 0; word < 40; ++word) paragraph += " words that wrap at the edge of the pane";
    paragraphs.push_back(paragraph);
  }
  paragraphs.push_back("On Monday, Ann wrote:\n> The quoted part of the thread, long enough to wrap as well, and "
                       "then some more words of it so that it takes a few lines in a narrow pane.\n> A second "
                       "quoted line that goes on and on so that it too wraps at the pane's edge when narrow.");
  return paragraphs;
}

/// Where `widget` lies outside its parent, on the way up to `top`: the first one that does, as
/// text; empty when every one lies inside.
std::string outsideItsParent(QWidget* widget, QWidget* top) {
  for (QWidget* at = widget; at != nullptr && at != top; at = at->parentWidget()) {
    QWidget* parent = at->parentWidget();
    if (parent == nullptr) break;
    if (!parent->rect().contains(at->geometry()))
      return at->metaObject()->className() + std::string(" ") + at->objectName().toStdString() + " at y " +
             std::to_string(at->y()) + " + " + std::to_string(at->height()) + " in " +
             parent->metaObject()->className() + " " + parent->objectName().toStdString() + " of height " +
             std::to_string(parent->height());
  }
  return {};
}

std::string describe(const QRect& r) {
  return std::to_string(r.width()) + "x" + std::to_string(r.height()) + " at " + std::to_string(r.x()) + "," +
         std::to_string(r.y());
}

/// The message texts shown in the reader: the plain bodies' text views and the chat's and
/// quoted history's texts.
std::vector<QWidget*> shownTexts(ReaderView& reader) {
  std::vector<QWidget*> texts;
  for (QWidget* widget : reader.findChildren<QWidget*>()) {
    if (!widget->isVisibleTo(&reader)) continue;
    if (qobject_cast<AnswerText*>(widget) != nullptr || qobject_cast<ChatLinkText*>(widget) != nullptr)
      texts.push_back(widget);
  }
  return texts;
}

TEST(ReaderResize, OneLayoutPassGivesEachMessageTextItsWholeHeightInsideItsCard) {
  struct Case {
    const char* name;
    ThreadViewMode layout;
    std::vector<int> widths; // of the window, one resize after another
  };
  const std::vector<Case> cases = {
      {"cards, narrowed then widened", ThreadViewMode::messages, {1024, 1600, 1180}},
      {"chat, narrowed then widened", ThreadViewMode::chat, {1024, 1600, 1180}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::StoreFixture fixture;
    auto store = fixture.make();
    const int64_t id = *store->state().selId;
    AppStateTestAccess::edit(*store, [&](AppState& s) {
      for (auto& e : s.emails) {
        if (e.id != id) continue;
        e.body = wrappingBody();
        e.thread = {ThreadMsg(false, "Ann", "ann@example.org", "Today", wrappingBody(), {}, {}, {}, {}, id, true, {},
                              std::nullopt)};
      }
    }, AppFields::Emails);
    store->reader().setThreadView(c.layout);
    // The app's own reader in the window's reader pane, as at launch.
    testsupport::ScopedHook<std::function<QWidget*(AppStore&, QWidget*)>> pane(
        ReaderPane::factory(), [](AppStore& s, QWidget* parent) -> QWidget* { return new ReaderView(s, parent); });
    auto window = testsupport::shownMainWindow(*store, *fixture.settings);
    auto* reader = window->findChild<ReaderView*>();
    ASSERT_NE(reader, nullptr);
    // The quoted history open, so that its text is laid out too.
    ASSERT_TRUE(testsupport::spinUntil([&] {
      for (auto* quote : reader->findChildren<QuotedHistoryBlock*>())
        if (quote->isVisibleTo(reader) && !quote->isOpen()) quote->setOpen(true);
      QApplication::processEvents();
      const auto* body = reader->findChild<PlainBodyText*>();
      return (c.layout == ThreadViewMode::chat || (body != nullptr && body->ready())) &&
             !reader->findChildren<ChatLinkText*>().isEmpty();
    }));
    for (int i = 0; i < 10; ++i) QApplication::processEvents();
    ASSERT_FALSE(shownTexts(*reader).empty());
    QWidget* page = reader->scrollArea()->widget();

    for (const int width : c.widths) {
      SCOPED_TRACE("window " + std::to_string(width) + " wide");
      const int paneBefore = reader->width();
      window->resize(width, 800);
      ASSERT_NE(reader->width(), paneBefore) << "the resize reaches the reader in its own pass";
      // Only the pass the resize ran: nothing posted has been handled yet.
      const std::vector<QWidget*> texts = shownTexts(*reader);
      ASSERT_FALSE(texts.empty());
      std::vector<std::string> laid;
      for (QWidget* text : texts) {
        EXPECT_EQ(outsideItsParent(text, page), "") << "the text runs out of its card in the frame after the resize";
        EXPECT_EQ(text->height(), text->heightForWidth(text->width()))
            << text->objectName().toStdString() << " is not yet as tall as its text at its width";
        laid.push_back(describe(QRect(text->mapTo(page, QPoint(0, 0)), text->size())));
      }
      // Nothing moves once the rest of the event loop has run: that pass settled it.
      for (int i = 0; i < 10; ++i) QApplication::processEvents();
      ASSERT_EQ(shownTexts(*reader), texts);
      for (std::size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(describe(QRect(texts[i]->mapTo(page, QPoint(0, 0)), texts[i]->size())), laid[i])
            << texts[i]->objectName().toStdString() << " moved or changed its height after the resize's pass";
    }
  }
}

} // namespace
} // namespace brisvane
