// A compose window switched between its kinds over the demo mailbox: the title follows the kind
// ("Re: ..." becomes "Fwd: ..."), and a forward previews the block that goes out (the original's
// header lines with its date as a reader writes it and the people it was copied to), never the
// reply's "On <time>, <who> wrote:".

#include "Compose/ComposeWindow.h"
#include "Compose/ComposerView.h"
#include "MIME/ReplyQuote.h"
#include "Shell/AppStore.h"
#include "app/support/AppTestSupport.h"

#include <QLabel>

#include <gtest/gtest.h>

namespace brisvane {
namespace {
using namespace zarodido;
using testsupport::StoreFixture;

TEST(ComposerKinds, TheTitleFollowsTheKindAndAForwardPreviewsTheBlockThatGoesOut) {
  StoreFixture fixture;
  auto store = fixture.make();
  std::optional<Email> row;
  for (const auto& email : store->state().emails)
    if (!email.thread.empty() && !row) row = email;
  ASSERT_TRUE(row);
  ComposeRequest request;
  request.kind = ComposeKind::reply;
  request.emailID = std::to_string(row->id);
  ComposeWindow window(request, *store);
  EXPECT_EQ(window.windowTitle().toStdString(), ReplyQuote::replySubject(row->subject));
  ComposerDraft& draft = window.view()->draft();

  draft.switchKind(ComposeKind::forward);
  EXPECT_EQ(window.windowTitle().toStdString(), ReplyQuote::forwardSubject(row->subject));
  ASSERT_TRUE(draft.cmp().quote);
  // The forwarded message with a date and copies, as a stored one has them.
  ComposerState state = draft.cmp();
  ThreadMsg quoted = *state.quote;
  quoted.from = "Fay";
  quoted.email = "fay@example.test";
  quoted.date = Date::fromUnixSeconds(1'700'000'000);
  quoted.to = {MailAddress("Ann", "ann@example.test")};
  quoted.cc = {MailAddress("Bo", "bo@example.test"), MailAddress("cy@example.test")};
  quoted.body = {"First paragraph.", "Second paragraph."};
  state.quote = quoted;
  state.showQuote = true;
  draft.setCmp(state);
  auto* text = window.findChild<QLabel*>("compose.quote.text");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text().toStdString(),
            "---------- Forwarded message ----------\nFrom: Fay <fay@example.test>\nDate: " +
                ReplyQuote::readableDate(*quoted.date, TimeZone::current()) + "\nSubject: " + row->subject +
                "\nTo: Ann <ann@example.test>\nCc: Bo <bo@example.test>, cy@example.test\n\nFirst paragraph.\n\n"
                "Second paragraph.");

  draft.switchKind(ComposeKind::reply);
  EXPECT_EQ(window.windowTitle().toStdString(), ReplyQuote::replySubject(row->subject));
  EXPECT_EQ(window.findChild<QLabel*>("compose.quote.text")->text().toStdString().rfind("On ", 0), 0u)
      << "a reply keeps its attribution line";
}

} // namespace
} // namespace brisvane
