// The reader pane without a web engine: thread folding and focus, the chat's hidden messages, a
// message's own text, the bounded expansion keys, one-time codes with the clipboard cleared on the
// app's clock, the read-receipt offer and answer, the delivery-failure resend, the risky-file rule
// and the private copies, the quick reply, linked chat text, and the pane on the demo mailbox.

#include "app/support/AppStateTestAccess.h"
#include "Reader/AttachmentHandling.h"
#include "Reader/AttachmentViews.h"
#include "Reader/ChatLinkText.h"
#include "Reader/OTPClipboard.h"
#include "Reader/QuickReplyCard.h"
#include "Reader/QuotedHistoryBlock.h"
#include "Reader/ReaderRowChips.h"
#include "Reader/ReplySuggestions.h"
#include "AI/AIFeatures.h"
#include "AI/AIJob.h"
#include "AI/AnswerText.h"
#include "Body/ActivityLog.h"
#include "MainWindow/RowChips.h"
#include "Reader/ReaderNotices.h"
#include "Reader/ReaderView.h"
#include "Shell/ThreadLayout.h"
#include "Kit/ElidedLabel.h"
#include "Kit/Theme.h"
#include "Shell/AppFields.h"
#include "Shell/SettingsStore.h"
#include "Support/Concurrency/Channel.h"
#include "app/Body/BodyTestEngine.h"
#include "app/support/AppTestSupport.h"
#include "app/support/ScopedHook.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QKeySequence>
#include <QClipboard>
#include <QDrag>
#include <QMimeData>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>

#include <sys/stat.h>

#include <fstream>
#include <set>

namespace brisvane {
namespace {
using namespace zarodido;
using testsupport::StoreFixture;

// Makes one message of a conversation. `me` switches the name and the address together, and
// `emailID` is what a focus is later looked up by; null makes a message tied to no mail.
ThreadMsg msg(std::optional<int64_t> emailID, std::vector<std::string> body = {"Hello there, a longer message body."},
              bool me = false) {
  return ThreadMsg(me, me ? "Me" : "Ann", me ? "me@example.org" : "ann@example.org", "Today", std::move(body), {}, {}, {},
                   {}, emailID, true, {}, std::nullopt);
}

// The message at index i gets email id 100 + i, so a test that focuses mail 102 means the third
// message. The ids lie far from the indexes, so passing one for the other would show.
std::vector<ThreadMsg> thread(int n) {
  std::vector<ThreadMsg> out;
  for (int i = 0; i < n; ++i) out.push_back(msg(100 + i));
  return out;
}

// Writes a card layout as one mark for each message: `c` closed, `O` open, `-` hidden, and `M`
// with its count where the row that stands for the hidden run is drawn. In "cM2-cO" the M2 takes
// the place of message 1 and the dash is message 2, so five messages still give five marks.
std::string describe(const std::vector<std::pair<CardRow, int64_t>>& rows) {
  std::string out;
  for (const auto& [row, count] : rows)
    out += row == CardRow::more ? "M" + std::to_string(count) : row == CardRow::hidden ? "-" : row == CardRow::open ? "O" : "c";
  return out;
}

// The first message and the last two stay in view, and the run between them folds behind one row.
// Of eight messages with the focus on index 4, indexes 1 to 3 fold into M3 and two dashes, while
// everything from the focus on stays visible.
TEST(ThreadLayout, FoldsTheMiddleAroundTheFocus) {
  struct Row {
    int n;
    std::optional<int64_t> focusEmail;
    std::set<std::string> expanded;
    std::string expected;
  };
  // A run of one is not folded: with four messages only index 1 lies in the middle, so "cccO" has
  // no M. Focusing 102 of five likewise leaves index 1 alone. Focusing 104, the last message,
  // changes nothing, as that one is open anyway. Key "7:1" opens index 1 and the fold starts after
  // it, "7:all" lifts the fold, and "closed:7:2" closes the focused message without folding it
  // away.
  const Row rows[] = {
      {4, std::nullopt, {}, "cccO"},
      {5, std::nullopt, {}, "cM2-cO"},
      {5, 102, {}, "ccOcO"},
      {8, 104, {}, "cM3--OccO"},
      {6, std::nullopt, {"7:1"}, "cOM2-cO"},
      {6, std::nullopt, {"7:all"}, "cccccO"},
      {5, 102, {"closed:7:2"}, "ccccO"},
      {5, 104, {}, "cM2-cO"},
  };
  for (const Row& row : rows) {
    const auto messages = thread(row.n);
    // The layout works on positions, so the mail id is turned into an index first. A row without a
    // focus passes null on, which differs from a focus on index 0.
    const auto focus = row.focusEmail ? ThreadFocus::index(messages, *row.focusEmail) : std::nullopt;
    EXPECT_EQ(describe(CardThreadLayout::rows(row.n, 7, focus, row.expanded)), row.expected) << row.n << " messages";
  }
}

// Here the focus is already an index, not a mail id, and 5 is the conversation that the expansion
// keys belong to.
TEST(ThreadLayout, ChatHidesTheOldestOfLongThreads) {
  struct Row {
    int n;
    std::optional<int64_t> focus;
    std::set<std::string> expanded;
    int64_t hidden;
  };
  // Six messages are all shown; from seven on just the last three are, so 7 hides 4 and 10 hides
  // 7. A focus on index 7 of ten is the first one shown and changes nothing, while a focus on
  // index 1 would be hidden, so nothing is. The key "5:all" also brings the count to 0.
  for (const Row& row : {Row{6, std::nullopt, {}, 0}, Row{7, std::nullopt, {}, 4}, Row{10, 1, {}, 0}, Row{10, 7, {}, 7},
                         Row{10, std::nullopt, {"5:all"}, 0}})
    EXPECT_EQ(ChatThreadLayout::hidden(row.n, 5, row.focus, row.expanded), row.hidden) << row.n;
}

TEST(ThreadLayout, FreshTextDropsQuoteGreetingAndSignOff) {
  struct Row {
    std::vector<std::string> body;
    std::string expected;
  };
  // The first row loses both its greeting and its sign-off, and the third only its greeting. In
  // the last row the text from the "On … wrote:" line down is cut, and what is left stays although
  // it opens with "Thanks,", which could pass for a sign-off: a message is never folded to nothing
  // here.
  const Row rows[] = {
      {{"Hi Ann,", "The plan for Tuesday is settled and the room is booked.", "Best, Bo"},
       "The plan for Tuesday is settled and the room is booked."},
      {{"Short."}, "Short."},
      {{"Hi Ann,", "Second paragraph stays."}, "Second paragraph stays."},
      {{"Thanks, works for me.", "On Mon, 3 Jun 2024 at 10:00, Ana Ruiz <ana@example.com> wrote:", "> earlier"},
       "Thanks, works for me."},
  };
  for (const Row& row : rows) EXPECT_EQ(freshChatText(row.body), row.expected);
}

// A reader left open for long would otherwise gather a key for each conversation ever unfolded.
// The conversation used longest ago gives way first, so the newest key must survive and the very
// first must be gone.
TEST(ThreadLayout, ExpansionKeysStayBounded) {
  std::set<std::string> expanded;
  std::vector<int64_t> recent;
  // `recent` holds the order of use between calls and must travel with the same `expanded` set; a
  // fresh vector on each call would leave nothing to choose the oldest conversation by.
  for (int64_t c = 0; c < 3000; ++c) ExpansionKeys::insert(expanded, recent, std::to_string(c) + ":all", c);
  EXPECT_LE(expanded.size(), ExpansionKeys::capacity);
  EXPECT_TRUE(expanded.count("2999:all"));
  EXPECT_FALSE(expanded.count("0:all"));
}

// A short mail with two numbers in it, the code and the 10 of "10 minutes", so reading it also has
// to pick the right one. Mails made here differ in their id alone.
Email codeMail(int64_t id) {
  Email e(id, "Bank", "no-reply@bank.example", "personal", "9:00", "Today 9:00", true, false, "inbox",
          "Your sign-in code", {"Your code is 482913. It expires in 10 minutes."}, {}, {}, {}, std::nullopt, 0, true);
  return e;
}

// OTPClipboard keeps its state outside any store, so it is reset on both sides of each test; a
// code remembered or a clearing still due would otherwise reach the next one. TearDown runs while
// `fixture`, and the clock in it, still exists.
class OTPTest : public ::testing::Test {
protected:
  void SetUp() override { OTPClipboard::resetForTests(); }
  void TearDown() override { OTPClipboard::resetForTests(); }
  StoreFixture fixture;
};

// Time moves only through `fixture.clock`, so the 60 seconds pass without waiting and the edge can
// be checked to the second: the code is still there at 59 and gone at 60.
TEST_F(OTPTest, CopyIsClearedAfterItsTimeOnlyWhenStillOurs) {
  auto store = fixture.make();
  auto* clipboard = QApplication::clipboard();
  ASSERT_EQ(OTPClipboard::code(codeMail(1)), "482913");
  OTPClipboard::copy("482913", *store);
  EXPECT_EQ(store->toast(), "Copied 482913");
  EXPECT_EQ(clipboard->text(), "482913");
  fixture.clock.advance(59);
  EXPECT_EQ(clipboard->text(), "482913");
  fixture.clock.advance(1);
  EXPECT_TRUE(clipboard->text().isEmpty()) << "cleared on the app's clock";

  OTPClipboard::copy("482913", *store);
  // The text is equal to what was copied, so comparing the clipboard's content could not tell the
  // two writes apart. The clearing has to know that another write came after its own.
  clipboard->setText("482913"); // the user copies the very same text again
  QCoreApplication::processEvents();
  fixture.clock.advance(60);
  EXPECT_EQ(clipboard->text(), "482913") << "a later write is the user's";

  // With the setting off the copy stays past its time. It is switched on again below, before the
  // overlapping copies, as those depend on the clearing.
  fixture.settings->setClearOTPAfter60s(false);
  OTPClipboard::copy("111222", *store);
  fixture.clock.advance(60);
  EXPECT_EQ(clipboard->text(), "111222");
  fixture.settings->setClearOTPAfter60s(true);

  // Two copies overlap. The first is made at second 0 and the second at 30; at 60 the first one's
  // time is up but the clipboard holds the second, which must stay. At 90 the second one's own 60
  // seconds are over and it goes.
  OTPClipboard::copy("333444", *store);
  fixture.clock.advance(30);
  OTPClipboard::copy("555666", *store);
  fixture.clock.advance(30);
  EXPECT_EQ(clipboard->text(), "555666") << "only the last copy is cleared, 60 s after it";
  fixture.clock.advance(30);
  EXPECT_TRUE(clipboard->text().isEmpty());
}

// All the mails carry the same text and differ in id. The count of 1500 has to stay above
// `memoCapacity`, and the equality shows that the memo fills up to its limit and then stops
// growing.
TEST_F(OTPTest, MemoIsBounded) {
  for (int64_t id = 0; id < 1500; ++id) OTPClipboard::code(codeMail(id));
  EXPECT_EQ(OTPClipboard::memoSize(), OTPClipboard::memoCapacity);
}

TEST_F(OTPTest, ALongMessageIsReadOnAWorkerAndItsBannerFollows) {
  // One huge paragraph of short lines, as a log or a listing is, with the code on its first line
  // or on none: read on a worker, the banner comes when the code is found; a message changed
  // while it is read is read again, and the old reading's answer is not kept for it.
  auto store = fixture.make();
  const int64_t id = *store->state().selId;
  // Pads the first line until the paragraph is strictly longer than `inlineBytes`, since a text of
  // exactly that size would still be read at once. The filler is full of numbers that must not be
  // taken for a code.
  const auto longBody = [](const std::string& first) {
    std::string paragraph = first;
    while (paragraph.size() <= OTPClipboard::inlineBytes) paragraph += "\n2024-03-05 10:00:01 worker 17 took 250 ms for batch 88";
    return std::vector<std::string>{paragraph};
  };
  // The thread is emptied along with the change of body, so no text of the demo conversation's own
  // messages is left beside the long one.
  const auto setBody = [&](const std::vector<std::string>& body) {
    AppStateTestAccess::edit(*store, [&](AppState& s) {
      for (auto& e : s.emails)
        if (e.id == id) {
          e.body = body;
          e.thread.clear();
        }
    }, AppFields::Emails);
  };
  // This first text has no code and is in place before the view exists, so a reading of it is
  // under way when the text is swapped below.
  setBody(longBody("Nothing to see here"));
  ReaderView view(*store);
  view.resize(900, 800);
  // While the worker reads, the answer is empty, the same as for a mail without a code. Only
  // `detecting` tells "not known yet" from "none".
  EXPECT_FALSE(OTPClipboard::code(*store->selected()));
  EXPECT_TRUE(OTPClipboard::detecting(id)) << "read on a worker, not in the window's time";
  // The spy has to listen before the text with the code is set, or a quick worker could report
  // before anyone counts.
  QSignalSpy found(&OTPCodeNotice::shared(), &OTPCodeNotice::found);
  // The message changes while it is read: the first reading's answer is not taken for it.
  setBody(longBody("Your verification code is 482913"));
  // Asking again after the change must not give the answer for the old text, and until the new
  // reading ends there is no banner to show either.
  EXPECT_FALSE(OTPClipboard::code(*store->selected()));
  EXPECT_EQ(view.findChild<QWidget*>("reader.otp.banner"), nullptr);
  // The wait runs the event loop, through which the worker's result reaches this thread. The limit
  // of a minute is generous so that a slow machine does not fail the test; it returns as soon as
  // the signal comes.
  ASSERT_TRUE(found.wait(60'000));
  // Taking the signal out of the spy leaves it empty, so the check at the end can show that
  // neither the memo nor a short message announces anything further.
  EXPECT_EQ(found.takeFirst().at(0).toLongLong(), id);
  EXPECT_FALSE(OTPClipboard::detecting(id));
  EXPECT_EQ(OTPClipboard::code(*store->selected()), "482913");
  EXPECT_NE(view.findChild<QWidget*>("reader.otp.banner"), nullptr) << "the banner follows the code found";

  // The same text again is answered from the memo, at once; a short message is read at once.
  EXPECT_EQ(OTPClipboard::code(*store->selected()), "482913");
  // A short mail never goes to the worker: its code is in the return value, so no signal is needed
  // to bring a banner later.
  EXPECT_EQ(OTPClipboard::code(codeMail(5)), "482913");
  EXPECT_FALSE(OTPClipboard::detecting(5));
  EXPECT_TRUE(found.isEmpty());
}

TEST_F(OTPTest, ListRowsGetTheCopyCodeAndDeliveryChips) {
  // The row chips are hooks shared by the whole process. The scoped hook bounds what `install`
  // puts there to this test, so that no later list asks a store that is gone.
  testsupport::ScopedHook keep(RowChips::shared());
  auto store = fixture.make();
  ReaderRowChips::install(*store);
  // A reference, not a copy: the same object is watched through the install, the store's end and
  // the removal.
  auto& chips = RowChips::shared();
  const auto chip = chips.oneTimeCode(codeMail(7));
  ASSERT_TRUE(chip);
  EXPECT_EQ(chip->text, "482913");
  EXPECT_EQ(chip->axID, "list.row.7.copyCode");
  chips.copyOneTimeCode(codeMail(7));
  EXPECT_EQ(store->toast(), "Copied 482913");
  fixture.settings->setShowOTPChips(false);
  EXPECT_FALSE(chips.oneTimeCode(codeMail(7))) << "the setting hides the list chip";
  // An ordinary mail gets no delivery chip. The one below differs in its sender address, and that
  // alone is enough to bring the chip, with no report attached.
  EXPECT_FALSE(chips.bounce(codeMail(7)));
  Email bounce = codeMail(8);
  bounce.email = "MAILER-DAEMON@mx.example";
  ASSERT_TRUE(chips.bounce(bounce));
  EXPECT_EQ(chips.bounce(bounce)->text, "Delivery problem");
  EXPECT_EQ(chips.bounce(bounce)->tone, "warn");
  EXPECT_FALSE(chips.senderPicture(bounce)) << "no sender-picture store here";
  // The hooks are still installed when the store goes, as a list may outlive it by a moment. They
  // have to notice that and answer with nothing.
  store.reset();
  EXPECT_FALSE(chips.oneTimeCode(codeMail(7))) << "nothing once the store is gone";
  ReaderRowChips::remove();
  // After the removal the hooks themselves are empty, so they are tested as such and not called:
  // calling an empty std::function throws.
  EXPECT_FALSE(chips.oneTimeCode || chips.copyOneTimeCode || chips.bounce || chips.senderPicture);
}

TEST(ReplySuggestions, AChipIsMarkedWhileTheReplyUsesIt) {
  struct Row {
    std::string suggestion, reply;
    bool marked;
  };
  // The reply is taken without its outer blanks and has to begin with the whole suggestion:
  // "Sounds" is too short and a blank reply matches nothing. The last row writes the é once as one
  // character and once as e with a combining accent; they read the same but differ in bytes, so a
  // plain byte comparison would fail.
  for (const Row& row : {Row{"Sounds good", "  Sounds good\n", true}, Row{"Sounds good", "Sounds good, see you", true},
                         Row{"Sounds good", "Sounds", false}, Row{"Sounds good", " \n ", false},
                         Row{"Caf\u00E9 at 9", "Cafe\u0301 at 9 works", true}}) {
    EXPECT_EQ(AISuggestionRow::matches(row.suggestion, row.reply), row.marked) << row.reply;
  }
}

TEST(ReplySuggestions, TheLiveRowNeedsTheAIFeaturesAndBothSettings) {
  StoreFixture fixture;
  auto store = fixture.make();
  AIFeatures features(*store);
  // Declared after `features`, so it is undone first: the global pointer never points at an object
  // already destroyed.
  testsupport::ScopedHook current(AIFeatures::current(), &features);
  EXPECT_FALSE(AISuggestionRow::wanted(*store)) << "the demo keeps the conversation's own suggestions";
  auto engine = testsupport::attachEngine(*store);
  ASSERT_TRUE(AISuggestionRow::wanted(*store));
  // The two settings are switched off one at a time, with the first put back on before the second
  // goes off, so each is shown to be enough to hide the row by itself.
  fixture.settings->setAiSuggestions(false);
  EXPECT_FALSE(AISuggestionRow::wanted(*store));
  fixture.settings->setAiSuggestions(true);
  fixture.settings->setAiEnabled(false);
  EXPECT_FALSE(AISuggestionRow::wanted(*store));
}

TEST(ReplySuggestions, JobsAreKeptPerMessageAndNeverRemoved) {
  StoreFixture fixture;
  auto store = fixture.make();
  AIFeatures features(*store);
  AIJob* first = &features.suggestionJob(1);
  EXPECT_EQ(&features.suggestionJob(1), first) << "one job per message";
  // Goes null when the job is deleted. Comparing addresses alone could be fooled, as a new job may
  // be given the memory of a deleted one.
  QPointer<AIJob> watched(first);
  for (int64_t id = 2; id <= 400; ++id) features.suggestionJob(id);
  QCoreApplication::processEvents();
  // A view watching the first message's job keeps it however many others were asked for.
  EXPECT_EQ(watched.data(), first);
  EXPECT_EQ(&features.suggestionJob(1), first);
}

TEST(ReadReceipt, OfferedOnlyWhereItMayBeAnswered) {
  Email e = codeMail(1);
  // Without a request in the mail there is nothing to answer, whatever the setting says; the table
  // below therefore starts by adding one.
  EXPECT_FALSE(ReadReceiptActions::offers(e, "ask"));
  e.readReceipt = ReceiptRequest{"ann@example.org", false, false};
  struct Row {
    std::string folder;
    std::string setting;
    bool offered;
  };
  // The setting switches the offer off only as exactly "never": an empty value and "Never" with a
  // capital both leave it on. The user's own sent mail and drafts, and mail in junk or trash,
  // offer no answer even when the setting is "ask".
  for (const Row& row : {Row{"inbox", "ask", true}, Row{"archive", "", true}, Row{"Projects/A", "Never", true},
                         Row{"inbox", "never", false}, Row{"sent", "ask", false}, Row{"drafts", "ask", false},
                         Row{"junk", "ask", false}, Row{"trash", "ask", false}}) {
    e.folder = row.folder;
    EXPECT_EQ(ReadReceiptActions::offers(e, row.setting), row.offered) << row.folder << " " << row.setting;
  }
  // The limit falls between these two lines: 1000 characters pass unchanged, while 1001 are cut to
  // 1000 with an ellipsis added, so the result is then longer than the limit by that one
  // character.
  EXPECT_EQ(ReadReceiptActions::senderText(std::string(1000, 'a')), std::string(1000, 'a'));
  EXPECT_EQ(ReadReceiptActions::senderText(std::string(1001, 'a')), std::string(1000, 'a') + "\u2026");
}

TEST(ReadReceipt, DemoAnswerSendsNothingAndKeepsTheRequest) {
  StoreFixture fixture;
  auto store = fixture.make();
  // A copy of the store's mail; the request added to it is not written back to the store.
  Email e = store->state().emails.front();
  e.readReceipt = ReceiptRequest{"ann@example.org", false, false};
  bool done = false;
  // The end is reported through the callback, which may come in a later turn of the event loop,
  // hence the wait on `done`. The empty toast shows that the demo says nothing about a receipt.
  ReadReceiptActions::answer(*store, e, true, [&] { done = true; });
  ASSERT_TRUE(testsupport::spinUntil([&] { return done; }));
  EXPECT_EQ(store->toast(), "");
}

TEST(Bounce, ResendTakesTheHeldOriginalElseTheReport) {
  StoreFixture fixture;
  auto store = fixture.make();
  BounceReport report;
  report.permanent = true;
  // One address failed for good and one is merely delayed. Both go into the new message, in the
  // report's order.
  report.recipients = {BounceRecipient{"bob@example.org", "failed", "5.1.1", "", BounceKind::noSuchUser, true},
                       BounceRecipient{"cy@example.org", "delayed", "", "", BounceKind::temporary, false}};
  report.originalSubject = "Quoted subject";
  report.originalText = "Quoted text";
  Email original = store->state().emails.front();
  original.bounceReportID = 999;
  // `original` is the undelivered mail itself, linked to its report, so subject and account come
  // from it and the report's quoted subject is ignored.
  const ComposeRequest own = BounceActions::resendRequest(*store, original, report);
  EXPECT_EQ(own.to, (std::vector<std::string>{"bob@example.org", "cy@example.org"}));
  EXPECT_EQ(own.subject, original.subject);
  EXPECT_EQ(own.fromAccount, original.acct);
  Email reportMail = original;
  // Now the mail plays the report's part: the link to a report is removed and a link to an
  // original is set whose id the store does not hold. That leaves the quoted subject and text as
  // the only source.
  reportMail.bounceReportID.reset();
  reportMail.bounceOriginalID = 123456789;
  const ComposeRequest quoted = BounceActions::resendRequest(*store, reportMail, report);
  EXPECT_EQ(quoted.subject, "Quoted subject");
  EXPECT_EQ(quoted.prefilledText, "Quoted text");
  struct Row {
    std::optional<bool> permanent;
    std::string folder, from, subject;
    std::optional<std::string> chip;
  };
  // A report decides first: its `permanent` flag gives "Not delivered" or "Delayed" even with an
  // ordinary sender and subject. Without one, a mailer-daemon sender in the inbox is enough for
  // "Delivery problem", but a subject like "Undeliverable: hi" on a mail in the sent folder is
  // not.
  for (const Row& row : {Row{true, "sent", "a@b.c", "x", "Not delivered"}, Row{false, "inbox", "a@b.c", "x", "Delayed"},
                         Row{std::nullopt, "inbox", "MAILER-DAEMON@mx.example", "x", "Delivery problem"},
                         Row{std::nullopt, "sent", "me@b.c", "Undeliverable: hi", std::nullopt},
                         Row{std::nullopt, "inbox", "ann@b.c", "Lunch?", std::nullopt}}) {
    Email e = original;
    e.folder = row.folder;
    e.email = row.from;
    e.subject = row.subject;
    // Each row begins from the same copy, so a report the demo mail might carry is taken off
    // first; otherwise the rows without one would not test the sender and subject.
    e.bounce.reset();
    if (row.permanent) {
      e.bounce = report;
      e.bounce->permanent = *row.permanent;
    }
    EXPECT_EQ(BounceRowChip::text(e), row.chip) << row.from << " " << row.subject;
  }
}

/// A button's text as the button shows it: a lone "&" is a mnemonic mark, hidden; "&&" is one "&".
QString shownText(const QAbstractButton& button) {
  // "Address && Resend" comes out as "Address & Resend", while "good & thanks" loses its sign and
  // keeps both spaces. An "&" at the very end has nothing after it and is dropped like a lone one.
  QString shown;
  const QString text = button.text();
  for (int i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      shown += text[i];
    } else if (i + 1 < text.size() && text[i + 1] == '&') {
      shown += '&';
      // Steps over the second sign of the pair, or it would be read again as the start of a new
      // mark and "&&&" would come out wrong.
      ++i;
    }
  }
  return shown;
}

TEST(Bounce, ButtonTextsWithAnAmpersandShowItAndTakeNoKey) {
  StoreFixture fixture;
  auto store = fixture.make();
  BounceReport report;
  report.permanent = true;
  report.recipients = {BounceRecipient{"bob@example.org", "failed", "5.1.1", "", BounceKind::noSuchUser, true}};
  const Email original = store->state().emails.front();
  BounceBanner banner(*store, original, report);
  AIChip chip("Sounds good & thanks", [] {});
  // One text is the app's own and one comes from a suggestion, so the doubling of "&" is checked
  // both for a fixed label and for text that can hold anything.
  const struct {
    QAbstractButton* button;
    const char* shown;
  } cases[] = {
      {banner.findChild<QAbstractButton*>("reader.bounce.resend"), "Edit Address & Resend"},
      {chip.findChild<QAbstractButton*>(), "Sounds good & thanks"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    ASSERT_NE(c.button, nullptr);
    EXPECT_EQ(shownText(*c.button).toStdString(), c.shown);
    // A single "&" would also claim a shortcut, Alt with the character after it, so a suggestion
    // could take a key from the window.
    EXPECT_TRUE(QKeySequence::mnemonic(c.button->text()).isEmpty()) << "no Alt key of its own";
  }
}

TEST(Attachments, LauncherAndScriptNamesAreRisky) {
  struct Row {
    const char* name;
    bool risky;
  };
  // Case and trailing dots or blanks do not hide an ending: "setup.EXE. " counts as an exe. The
  // name ".sh" is not risky, because its dot is the first character and nothing stands before it,
  // which makes it a hidden file without an ending.
  for (const Row& row : {Row{"invoice.pdf", false}, Row{"setup.EXE. ", true}, Row{"run-me.desktop", true}, Row{"x.sh", true},
                         Row{"tool.AppImage", true}, Row{"pkg.deb", true}, Row{"pkg.rpm", true}, Row{"app.flatpakref", true},
                         Row{"go.run", true}, Row{"a.py", true}, Row{"photo.jpg", false}, Row{".sh", false}})
    EXPECT_EQ(AttachmentRisk::isRisky(row.name), row.risky) << row.name;
}

TEST(Attachments, CopiesArePrivateAndRemovedTogether) {
  QTemporaryDir dir;
  // The copies go under the temporary folder, so the test leaves the user's own copies alone,
  // above all when it removes them all at the end.
  testsupport::ScopedHook copies(AttachmentCopies::folderOverride(), std::filesystem::path(dir.path().toStdString()) / "copies");
  const auto source = std::filesystem::path(dir.path().toStdString()) / "source.bin";
  // The stream is a temporary, closed at the end of this statement, so the bytes are on disk
  // before the copy is made.
  std::ofstream(source) << "bytes";
  // The slash and the colon both become dashes. A slash left in would be read as a folder, and the
  // copy would land somewhere other than its own place.
  const auto copy = AttachmentCopies::namedCopyFile(source, "a/b:c.txt");
  EXPECT_EQ(copy.filename().string(), "a-b-c.txt");
  struct stat info {};
  ASSERT_EQ(::stat(copy.parent_path().c_str(), &info), 0);
  // The mask leaves just the permission bits, without the file type. Owner-only access is asked
  // both of the folder around this one copy and of the shared folder above it, whatever the
  // process's umask is.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(AttachmentCopies::folder()->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // An empty name would leave a path that is just the folder, so a fixed name takes its place.
  EXPECT_EQ(AttachmentCopies::namedCopyFile(source, "").filename().string(), "Attachment");
  AttachmentCopies::removeAll();
  EXPECT_FALSE(std::filesystem::exists(copy));
}

TEST(Attachments, DragFetchesAPrivateCopyOffTheMainThreadThenStarts) {
  QTemporaryDir dir;
  const std::filesystem::path root = dir.path().toStdString();
  testsupport::ScopedHook copies(AttachmentCopies::folderOverride(), root / "copies");
  const auto cached = root / "cached-part";
  std::ofstream(cached) << "pdf bytes";
  StoreFixture fixture;
  auto store = fixture.make();
  auto engine = testsupport::attachEngine(*store);
  AttachmentInfo info;
  info.partID = PartID("2");
  info.filename = "report.pdf";
  info.mimeType = "application/pdf";
  // The last part maps part "2" to the file on disk; it has to match `info.partID`, or the engine
  // would have no bytes for this attachment.
  engine->stored[77] = {std::nullopt, "text", "ann@example.org", {info}, {{"2", cached}}};
  engine->threads[9] = {77};
  MessageListRow row;
  row.id = MessageID(77);
  row.threadID = ThreadID(9);
  // The cached row ties message 77 to conversation 9, the same pairing the engine was given in
  // `threads` just above.
  AppStateTestAccess::cache(*store).rows[77] = row;
  std::vector<std::filesystem::path> dragged;
  // A real drag would take over the mouse and run an event loop of its own until the drop. The
  // hook records which file would have been handed over instead.
  testsupport::ScopedHook drags(FileCard::dragRunner(), [&](QDrag* drag) {
    dragged.push_back(drag->mimeData()->urls().front().toLocalFile().toStdString());
  });
  FileCard card(*store, Attachment("report.pdf", "1 KB", "PDF"), 0, 77, std::nullopt);
  card.startDrag();
  // The copy is made in the background, so the call returns with no drag started and the file
  // marked busy. The drag begins from the event loop once the copy exists.
  EXPECT_TRUE(dragged.empty()) << "no drag before the copy exists";
  EXPECT_TRUE(AttachmentHandling::of(*store).busy(77, std::nullopt, "report.pdf"));
  ASSERT_TRUE(testsupport::spinUntil([&] { return !dragged.empty(); }));
  EXPECT_EQ(dragged.front().filename().string(), "report.pdf");
  // Two levels up, because each copy lies in a folder of its own: copies/<its folder>/report.pdf.
  // That lets the file keep its plain name even when another mail has one called the same.
  EXPECT_EQ(dragged.front().parent_path().parent_path(), root / "copies") << "a private copy, not the engine's file";
  std::ifstream in(dragged.front());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "pdf bytes");
  // With the copy already there, the drag starts within the call itself, so the count is checked
  // without spinning the event loop.
  card.startDrag();
  EXPECT_EQ(dragged.size(), 2u);
  EXPECT_EQ(engine->downloads.load(), 1) << "the next drag reuses the copy";
  AttachmentCopies::removeAll();
}

// What a tool tip shows: Qt renders it as rich text when it looks like markup.
QString shownTip(const QString& tip) {
  // Plain text is returned as it is, since running it through the document would fold its line
  // breaks and blanks. Text that looks like markup is rendered first, so a tag that Qt would act
  // on vanishes from the result.
  if (!Qt::mightBeRichText(tip)) return tip;
  QTextDocument document;
  document.setHtml(tip);
  return document.toPlainText();
}

TEST(Attachments, ToolTipsShowMailNamesAsWritten) {
  StoreFixture fixture;
  auto store = fixture.make();
  // The name holds a link and an image that a tool tip would render if the name reached it
  // unescaped: the reader would see only "invoice" and ".pdf". The check passes only when the
  // whole name, tags included, can be read in the tip.
  const std::string name = "<a href=\"https://evil.example/\">invoice</a><img src=\"file:///etc/x.png\">.pdf";
  FileCard card(*store, Attachment(name, "1 KB", "PDF"), 0, 1, std::nullopt);
  for (const char* id : {"reader.attachment.0.quicklook", "reader.attachment.0.open", "reader.attachment.0.save"}) {
    auto* widget = card.findChild<QWidget*>(id);
    ASSERT_NE(widget, nullptr) << id;
    EXPECT_TRUE(shownTip(widget->toolTip()).contains(QString::fromStdString(name))) << id << ": " << widget->toolTip().toStdString();
  }
  Email e = codeMail(1);
  // The sender's name comes from the mail just as a file name does, so the receipt's tip is held
  // to the same rule.
  e.from = "<b>Ann</b>";
  e.readReceipt = ReceiptRequest{"ann@example.org", false, false};
  ReadReceiptNotice notice(*store, e);
  auto* send = notice.findChild<QWidget*>("reader.receipt.send");
  ASSERT_NE(send, nullptr);
  EXPECT_TRUE(shownTip(send->toolTip()).contains("<b>Ann</b>")) << send->toolTip().toStdString();
}

TEST(Attachments, DemoActionsAreRefusedWithAToast) {
  StoreFixture fixture;
  auto store = fixture.make();
  FileCard card(*store, Attachment("file.pdf", "1 KB", "PDF"), 0, 1, std::nullopt);
  // A drag without an engine ends quietly, because the user may only have brushed the card with
  // the mouse. Opening is a plain request, so its refusal is told in a toast.
  card.startDrag();
  EXPECT_FALSE(AttachmentHandling::of(*store).busy(1, std::nullopt, "file.pdf")) << "a drag fetches nothing here";
  EXPECT_EQ(store->toast(), "") << "and says nothing";
  AttachmentHandling::of(*store).run(AttachmentAction::open, 1, std::nullopt, "file.pdf");
  EXPECT_EQ(store->toast(), "This attachment isn't available to download");
  EXPECT_FALSE(AttachmentHandling::of(*store).busy(1, std::nullopt, "file.pdf"));
}

TEST(QuickReply, DemoSendAppendsAndClears) {
  StoreFixture fixture;
  auto store = fixture.make();
  ASSERT_TRUE(store->selected());
  const auto before = store->selected()->thread.size();
  // Blanks and a line break count as no text at all, so sending adds no empty message to the
  // conversation.
  store->reader().setReplyText("  \n ");
  QuickReply::send(*store);
  EXPECT_EQ(store->selected()->thread.size(), before) << "blank text and no files: nothing";
  // A suggestion without an end mark gets a full stop, while "Can we move it?" keeps its own. The
  // second one has to stand at the very start, so it replaces the first and is not added after it.
  QuickReply::useSuggestion(*store, "Sounds good");
  EXPECT_TRUE(store->state().replyText.starts_with("Sounds good.\n\n"));
  QuickReply::useSuggestion(*store, "Can we move it?");
  EXPECT_TRUE(store->state().replyText.starts_with("Can we move it?\n\n"));
  QuickReply::send(*store);
  EXPECT_EQ(store->selected()->thread.size(), before + 1);
  EXPECT_TRUE(store->selected()->thread.back().me);
  EXPECT_EQ(store->toast(), "Reply sent");
  EXPECT_TRUE(store->state().replyText.empty());
  store->reader().setReplyText("carry me");
  store->reader().addReplyFiles({FileChip{QUuid::createUuid(), "a.txt", "1 KB", "/tmp/a.txt"}});
  // Taking the request moves the text and the files out of the quick reply. The field must be
  // empty afterwards, or the same words would wait in two places and could be sent twice.
  const ComposeRequest request = QuickReply::takeRequest(*store, ComposeKind::reply);
  EXPECT_EQ(request.prefilledText, "carry me");
  EXPECT_EQ(request.attachmentPaths, (std::vector<std::string>{"/tmp/a.txt"}));
  EXPECT_TRUE(store->state().replyText.empty());
  // An existing prefix is recognised in any case and kept as written, so replies to replies do not
  // pile up "Re: RE:".
  EXPECT_EQ(QuickReply::replySubject("RE: x"), "RE: x");
  EXPECT_EQ(QuickReply::replySubject("Lunch"), "Re: Lunch");
}

TEST(ChatLinkText, LinksAreFoundAndTrailingPunctuationLeftOut) {
  using Run = ChatLinkText::Run;
  struct Row {
    const char* text;
    std::vector<Run> runs;
  };
  const Row rows[] = {
      {"no links here", {Run{"no links here", std::nullopt, false}}},
      {"see https://a.example/x.", {Run{"see ", std::nullopt, false}, Run{"https://a.example/x", "https://a.example/x", true},
                                    Run{".", std::nullopt, false}}},
      {"(https://a.example/y),.", {Run{"(", std::nullopt, false}, Run{"https://a.example/y", "https://a.example/y", true},
                                   Run{"),.", std::nullopt, false}}},
      {"Call[tel:+1555]", {Run{"Call", "tel:+1555", true}}},
      {"tel:+1555", {Run{"tel:+1555", std::nullopt, false}}},
      {"<Ann@Example.org>", {Run{"<Ann@Example.org>", "mailto:Ann@Example.org", true}}},
      {"mail bo@example.org.", {Run{"mail ", std::nullopt, false}, Run{"bo@example.org", "mailto:bo@example.org", true},
                                Run{".", std::nullopt, false}}},
  };
  for (const Row& row : rows) EXPECT_EQ(ChatLinkText::render(row.text), row.runs) << row.text;
}

TEST(QuotedHistoryBlock, IndentsByDepthAndOpensOnItsOwn) {
  // Each level adds 12 to a base of 10, so depth 2 gives 34 and depth 8 gives 106. Deeper quotes
  // stay at 106, or a long exchange would push its text off a narrow pane.
  EXPECT_EQ(QuotedHistoryBlock::indent(0), 10);
  EXPECT_EQ(QuotedHistoryBlock::indent(2), 34);
  EXPECT_EQ(QuotedHistoryBlock::indent(8), 106);
  EXPECT_EQ(QuotedHistoryBlock::indent(12), 106);
  QuotedHistoryBlock a("> one\n> two", false, "q.a", nullptr);
  QuotedHistoryBlock b("> three", false, "q.b", nullptr);
  // Opening one block must leave the other closed: the state belongs to the block and is not
  // shared. The button's accessible name follows it, so a screen reader hears what a press will do
  // next.
  a.setOpen(true);
  EXPECT_TRUE(a.isOpen());
  EXPECT_FALSE(b.isOpen());
  EXPECT_EQ(a.findChild<QPushButton*>("q.a")->accessibleName(), "Hide quoted text");
}

TEST(ReaderView, ShowsTheSelectedConversationInBothLayouts) {
  StoreFixture fixture;
  auto store = fixture.make();
  ReaderView view(*store);
  view.resize(900, 800);
  auto selected = store->selected();
  ASSERT_TRUE(selected);
  auto* subject = view.findChild<QLabel*>("reader.subject");
  ASSERT_NE(subject, nullptr);
  // The header shows at most the first 1000 bytes of the subject, so the expected text is cut the
  // same way.
  EXPECT_EQ(subject->text().toStdString(), selected->subject.substr(0, 1000));
  EXPECT_NE(view.findChild<QWidget*>("reader.thread.cards"), nullptr);
  EXPECT_NE(view.findChild<QWidget*>("reader.quickReply"), nullptr);
  // The chat is looked up with no event loop turn in between, so the switch has to build the new
  // column within this call.
  store->reader().setThreadView(ThreadViewMode::chat);
  EXPECT_NE(view.findChild<QWidget*>("reader.thread.chat"), nullptr);
  // Typing a reply does not rebuild the column (the field keeps its place).
  auto* field = view.findChild<QWidget*>("reader.quickReply.field");
  store->reader().setReplyText("typing");
  EXPECT_EQ(view.findChild<QWidget*>("reader.quickReply.field"), field);
}

TEST(ReaderView, AColumnARebuildRetiredGoesWithTheView) {
  StoreFixture fixture;
  auto store = fixture.make();
  // Counts the widgets without a parent. A column taken out of the view and left to be deleted
  // later would be one of them and raise the count.
  const auto before = QApplication::topLevelWidgets().size();
  {
    ReaderView view(*store);
    store->reader().setThreadView(ThreadViewMode::chat); // the cards' column is retired
  }
  // Nothing is left for the event loop to delete once the store is gone.
  EXPECT_EQ(QApplication::topLevelWidgets().size(), before);
}

TEST(ReaderView, TheDemoConversationFitsThePaneOfASmallScreen) {
  // The first demo conversation (collapsed rows, an open card with two attachments, the quick
  // reply with its chips) in a pane a little narrower than the main window leaves the reader on a
  // 1024 x 768 screen, opened there or narrowed to it from a wide pane (the toolbar side by side
  // first): the pane takes that width, nothing widens the page past its view, and every piece lies
  // inside its parent.
  for (const std::vector<int>& widths : {std::vector<int>{360}, std::vector<int>{900, 360}}) {
    SCOPED_TRACE(widths.size() == 1 ? "opened narrow" : "narrowed");
    StoreFixture fixture;
    auto store = fixture.make();
    ReaderView view(*store);
    for (const int width : widths) {
      view.resize(width, 700);
      view.show();
      for (int i = 0; i < 5; ++i) QApplication::processEvents();
    }
    // A widget cannot be made smaller than its minimum width, so a part that needs more room would
    // show here as a pane that stayed wider than asked.
    ASSERT_EQ(view.width(), 360);
    auto* scroll = view.scrollArea();
    ASSERT_NE(scroll->widget(), nullptr);
    EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width());
    EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0);
    ASSERT_FALSE(view.findChildren<FileCard*>().isEmpty());
    // These two checks make sure that the parts most likely to be too wide are really on the page;
    // without them the loop below could pass on a page that lacks them.
    ASSERT_FALSE(view.findChildren<QWidget*>(QRegularExpression("^reader\\.message\\.\\d+\\.collapsed$")).isEmpty());
    for (auto* widget : view.findChildren<QWidget*>()) {
      // Skips what is hidden or has no size, and the page itself, which is meant to be taller than
      // the viewport it scrolls in.
      if (!widget->isVisibleTo(&view) || widget->size().isEmpty() || widget->parentWidget() == scroll->viewport()) continue;
      // One pixel of slack on each side allows for rounding and for frames drawn on the edge.
      const QRect inside = widget->parentWidget()->rect().adjusted(-1, -1, 1, 1);
      EXPECT_TRUE(inside.contains(widget->geometry()))
          << widget->metaObject()->className() << " " << widget->objectName().toStdString() << " at " << widget->x()
          << " wide " << widget->width() << " in " << widget->parentWidget()->width();
    }
  }
}

TEST(ReaderView, ANarrowPaneWrapsTextAndElidesLongHeaderLinesButKeepsSend) {
  StoreFixture fixture;
  auto store = fixture.make();
  const int64_t id = *store->state().selId;
  // Four hundred letters without a place to break: wrapping at words alone would leave this as one
  // line far wider than the pane.
  const std::string link = "https://example.test/" + std::string(400, 'x');
  std::vector<MailAddress> many;
  for (int i = 0; i < 12; ++i)
    many.push_back(MailAddress("Recipient With A Long Name " + std::to_string(i), "r" + std::to_string(i) + "@example.test"));
  AppStateTestAccess::edit(*store, [&](AppState& s) {
    for (auto& e : s.emails) {
      if (e.id != id) continue;
      e.subject = std::string(60, 'W') + " and a subject that goes on for a long while " + std::string(60, 'V');
      const ThreadMsg m(false, "A sender whose display name is far longer than any pane could show on one line",
                        "a.sender.with.a.very.long.address.that.does.not.fit@subdomain.example.test", "9:00",
                        {"A plain line of words that should wrap at the pane's edge rather than run off it. " + link},
                        {}, {}, many, {}, id, false, {}, std::nullopt);
      e.thread = {m};
    }
  }, AppFields::Emails);
  ReaderView view(*store);
  view.resize(452, 700);
  view.show();
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  auto* scroll = view.findChild<QScrollArea*>("reader.scroll");
  ASSERT_NE(scroll, nullptr);
  EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0) << "nothing runs off the pane";
  auto* send = view.findChild<QPushButton*>("reader.quickReply.send");
  ASSERT_NE(send, nullptr);
  // The button sits deep inside the page, so its box is mapped to the viewport first; its own
  // coordinates would say nothing about whether it is cut off at the right.
  const QRect shown = QRect(send->mapTo(scroll->viewport(), QPoint(0, 0)), send->size());
  EXPECT_LE(shown.right(), scroll->viewport()->width()) << "Send stays in view";
  // Without this flag the test would pass when no label matches, as the checks inside the loop
  // would then never run.
  bool elidedWithTip = false;
  for (auto* label : view.findChildren<ElidedLabel*>()) {
    if (label->fullText().startsWith("From a.sender")) {
      EXPECT_TRUE(label->elided());
      EXPECT_EQ(label->toolTip(), plainToolTip(label->fullText()));
      elidedWithTip = true;
    }
  }
  EXPECT_TRUE(elidedWithTip) << "the From line ends in an ellipsis with the whole line as its tip";
}

TEST(ReaderView, APlainBodyIsLaidOutOnceAndNotAgainWhileTheSummaryAboveItGrows) {
  // A plain body long enough to be measured in slices, under the summary card: it is measured
  // once at the pane's width; a summary streaming into the card above changes the card's height
  // again and again, and moves the body without measuring any of it again.
  StoreFixture fixture;
  // Goes into the environment before `make`, which builds the store from it.
  AIFeatures::installHooks(fixture.environment.hooks);
  auto store = fixture.make();
  AIFeatures features(*store);
  testsupport::ScopedHook current(AIFeatures::current(), &features);
  std::vector<std::string> paragraphs;
  // Five lines of about 68 characters in each of 600 paragraphs come to a little over 200,000, the
  // size the check further down relies on. Shorter wording here would break it.
  for (int i = 0; i < 600; ++i) {
    std::string paragraph;
    for (int line = 0; line < 5; ++line)
      paragraph += (line == 0 ? "" : "\n") + std::string("Line ") + std::to_string(line) + " of paragraph " +
                   std::to_string(i) + ", which the sender wrapped before the margin.";
    paragraphs.push_back(paragraph);
  }
  const int64_t id = *store->state().selId;
  AppStateTestAccess::edit(*store, [&](AppState& s) {
    for (auto& e : s.emails) {
      if (e.id != id) continue;
      e.body = paragraphs;
      e.thread = {msg(id, paragraphs)};
    }
  }, AppFields::Emails);
  ReaderView view(*store);
  view.resize(1000, 700);
  view.show();
  AnswerText* text = nullptr;
  // Measuring is spread over turns of the event loop, so the view can exist and be visible while
  // its height is still unfinished. The count taken below is only final once `measuring` is false.
  ASSERT_TRUE(testsupport::spinUntil([&] {
    text = view.findChild<AnswerText*>("reader.message.0.text");
    return text != nullptr && text->isVisible() && !text->measuring();
  })) << "the plain body is one text view";
  ASSERT_GT(text->text().size(), 200'000) << "long enough to be measured in slices";
  const int measured = text->measurements();
  // Each piece once at most (the blank lines between paragraphs are a gap, not laid out), give
  // or take the empty text it started with: not once at some first width and again at the pane's.
  EXPECT_LE(measured, text->pieceCount() + 2);

  store->toggleSummary();
  AIJob& summary = features.summaryJob(id);
  // The test feeds the summary by hand through this channel, so no model is needed and the pace of
  // the words is its own.
  auto stream = Channel<std::string>::make();
  summary.start(stream);
  std::set<int> cardHeights;
  for (int word = 0; word < 200; ++word) {
    stream->yield(" word" + std::to_string(word));
    // Waits for each word to arrive before sending the next. Sent all at once they could be
    // handled in one go, and the card would change its height once and not many times.
    ASSERT_TRUE(testsupport::spinUntil([&] { return summary.text().ends_with("word" + std::to_string(word)); }));
    // Runs the layouts asked for by the new text at once, so that the card's height is read after
    // it has grown.
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (auto* card = view.findChild<QWidget*>("ai-summary-card")) cardHeights.insert(card->height());
  }
  stream->finish();
  ASSERT_TRUE(testsupport::spinUntil([&] { return summary.phase() == AIJob::Phase::done; }));
  for (int turn = 0; turn < 5; ++turn) QApplication::processEvents();
  // The check on the body means something only if the card above really changed size; this guards
  // against a summary that never showed.
  EXPECT_GE(cardHeights.size(), 4u) << "the card grew as the summary came";
  EXPECT_EQ(view.findChild<AnswerText*>("reader.message.0.text"), text) << "the body was kept";
  EXPECT_EQ(text->measurements(), measured) << "the body was not laid out again";
}

TEST(ReaderView, SuggestRepliesKeepsTheReaderWhereItWas) {
  // The quick reply is at the foot of a long conversation. Asking for suggestions there replaces
  // the button the click gave the keyboard to: the keyboard stays in the quick reply and the page
  // stays where the user was, whatever follows the row in the window's focus chain (here the
  // message's text near the top, as a widget moved into the page later comes after everything).
  StoreFixture fixture;
  auto store = fixture.make();
  AIFeatures features(*store);
  testsupport::ScopedHook current(AIFeatures::current(), &features);
  auto engine = testsupport::attachEngine(*store);
  ASSERT_TRUE(AISuggestionRow::wanted(*store));
  ReaderView view(*store);
  view.resize(900, 500);
  view.show();
  for (int turn = 0; turn < 5; ++turn) QApplication::processEvents();
  QScrollBar* bar = view.scrollArea()->verticalScrollBar();
  // A page that fits the pane has nowhere to jump to, and the test would pass without testing
  // anything.
  ASSERT_GT(bar->maximum(), 0) << "the conversation is taller than the pane";
  bar->setValue(bar->maximum());
  QApplication::processEvents();
  const int scrolled = bar->value();
  // More than one button may carry this name, so the visible one is looked for, as a click on a
  // hidden one would not be what a user does.
  QPushButton* suggest = nullptr;
  for (auto* button : view.findChildren<QPushButton*>("ai-suggest"))
    if (button->isVisible()) suggest = button;
  ASSERT_NE(suggest, nullptr);
  QWidget* above = view.findChild<QWidget*>("reader.message.2.sender");
  ASSERT_NE(above, nullptr);
  // Puts the message's sender line right after the button in the focus chain. When a focused
  // widget goes away Qt passes the focus along that chain, which here would lead up the page and
  // scroll there.
  QWidget::setTabOrder(suggest, above);
  QTest::mouseClick(suggest, Qt::LeftButton);
  // The click must leave the keyboard on the button, or its replacement would have no focus to
  // lose.
  ASSERT_EQ(QApplication::focusWidget(), suggest);
  const int64_t id = *store->state().selId;
  ASSERT_TRUE(testsupport::spinUntil([&] { return features.suggestionJob(id).phase() != AIJob::Phase::idle; }));
  for (int turn = 0; turn < 5; ++turn) QApplication::processEvents();
  EXPECT_EQ(bar->value(), scrolled) << "the reader did not jump";
  QWidget* focused = QApplication::focusWidget();
  ASSERT_NE(focused, nullptr);
  EXPECT_TRUE(view.findChild<QuickReplyCard*>()->isAncestorOf(focused))
      << "the keyboard stays in the quick reply, not on " << focused->objectName().toStdString();
}

// A sender with a 200-character name and address writing to twenty people with long names: the
// line of From and To stays inside the message's header, cut to the pane's width, and never lies
// over the Details button under it, in a narrow pane and after a live switch each way.
TEST(ReaderHeader, ALongFromAndToLineStaysAboveDetailsInsideThePane) {
  // The theme is shared by the whole process, so the appearance found here is put back at the end
  // for the tests that follow.
  const auto appearance = Theme::shared().appearance();
  for (const int width : {300, 386, 900}) {
    SCOPED_TRACE(width);
    StoreFixture fixture;
    auto store = fixture.make();
    const int64_t id = *store->state().selId;
    store->mailbox().patchRow(id, [](Email& e) {
      ThreadMsg m = msg(e.id);
      m.from = "Maximilian Alexander Bartholomew Fitzgerald-Worthington the Third, Senior Vice President of Strategic "
               "Partnerships and Regional Operations for Europe, the Middle East and Africa (EMEA)";
      m.email = std::string(180, 'a') + "@very-long-corporate-domain-name.example.com";
      m.to.clear();
      for (int i = 1; i <= 20; ++i)
        m.to.emplace_back("Colleague Number " + std::to_string(i) + " of the Planning Group",
                          "colleague" + std::to_string(i) + "@planning-department.example.org");
      m.cc = {MailAddress(std::string("Assistant to the Regional Vice President"), "assistant@example.com")};
      e.thread = {m};
    });
    ReaderView view(*store);
    view.resize(width, 700);
    view.show();
    QApplication::processEvents();
    // Going through both shades gives at least one real switch, whichever the app started in. A
    // switch restyles the header, and the line has to keep to its width afterwards.
    for (const DSAppearance shade : {DSAppearance::dark, DSAppearance::light}) {
      Theme::shared().set(shade, false);
      for (int i = 0; i < 3; ++i) QApplication::processEvents();
      // Looked up again after each switch, since the header may have been made anew and old
      // pointers would then be dangling.
      auto* line = testsupport::shownChild(view, "reader.message.0.addresses");
      auto* details = testsupport::shownChild(view, "reader.message.0.details");
      ASSERT_NE(line, nullptr);
      ASSERT_NE(details, nullptr);
      QWidget* header = line->parentWidget();
      ASSERT_TRUE(header->isAncestorOf(details));
      // The two boxes have different parents, so both are mapped to the header. Only in the same
      // coordinates does asking whether they overlap make sense.
      const QRect lineBox(line->mapTo(header, QPoint(0, 0)), line->size());
      const QRect detailsBox(details->mapTo(header, QPoint(0, 0)), details->size());
      EXPECT_FALSE(lineBox.intersects(detailsBox)) << "line " << lineBox.y() << "+" << lineBox.height()
                                                    << ", details at " << detailsBox.y();
      EXPECT_TRUE(header->rect().contains(lineBox));
      // The line itself may fit while a label within it runs past its edge, so the visible parts
      // inside are checked as well.
      for (auto* child : line->findChildren<QWidget*>())
        if (child->isVisibleTo(line)) {
          EXPECT_TRUE(line->rect().contains(QRect(child->mapTo(line, QPoint(0, 0)), child->size())));
        }
      EXPECT_LE(view.scrollArea()->widget()->width(), view.scrollArea()->viewport()->width());
    }
  }
  Theme::shared().set(appearance, false);
}

} // namespace
} // namespace brisvane
