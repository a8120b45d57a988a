// "Waiting on you": which unanswered mail from people is offered, with and without a live engine,
// the details it waits for, and the reply drafts its cards ask for (the canned path here; the AI
// path against the streaming server is in the peer tests).

#include "AI/PromptDrafting.h"
#include "AI/PromptView.h"
#include "AI/WaitingCard.h"
#include "AI/WaitingOnYou.h"
#include "Bridge/EngineCache.h"
#include "Shell/ComposeRequest.h"
#include "Shell/PromptController.h"
#include "app/support/AppStateTestAccess.h"
#include "app/support/AppTestSupport.h"
#include "app/support/ScopedHook.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>

namespace brisvane {
namespace {
using namespace zarodido;
using testsupport::spinUntil;

// In seconds, the unit addingTimeInterval takes.
constexpr double day = 86'400;
// Fixed and passed in by the tests, so that an age limit can be met to the second.
const Date now = Date::fromUnixSeconds(1'800'000'000);

// By default the message lies in the inbox of the account "work". Its thread and unsubscribe
// method stay empty; a test that needs them sets them afterwards.
Email mail(int64_t id, std::string from, std::string address, std::string subject, std::string folder = "inbox",
           std::string acct = "work") {
  return Email(id, std::move(from), std::move(address), std::move(acct), "", "", true, false, std::move(folder),
               std::move(subject), {}, {}, {}, {}, std::nullopt, 0, false);
}

// Only who spoke matters to these tests, so everything else is empty.
ThreadMsg said(bool me) { return ThreadMsg(me, "", "", "", {}, {}, {}, {}, {}, std::nullopt, false, {}, std::nullopt); }

// Messages given the same thread number belong to one conversation, whichever folder they are in.
// That is how a sent message is tied to the mail it answers.
MessageListRow row(int64_t thread, Date date, bool answered = false) {
  MessageListRow r;
  r.threadID = ThreadID(thread);
  r.date = date;
  if (answered) r.flags.system = MessageFlags::System::answered;
  return r;
}

std::vector<int64_t> ids(const std::vector<Email>& emails) {
  std::vector<int64_t> out;
  for (const Email& email : emails) out.push_back(email.id);
  return out;
}

// The store is made from the fixture, so fx must stay declared first: members are built in order
// and destroyed in reverse, and the store goes before what it was made from.
struct Waiting : ::testing::Test {
  testsupport::StoreFixture fx;
  std::unique_ptr<AppStore> store = fx.make();

  // The variable belongs to the whole process. Clearing it here also covers a test that an ASSERT
  // ended early, so the setting does not leak into the next one.
  void TearDown() override { ::unsetenv("MAIL_DEMO"); }
  // Replaces mail, accounts and the chosen account in one edit. The order of the emails matters,
  // as it decides ties and, without a live engine, the whole order. The account's address is in
  // mixed case, so that finding the user's own mail has to ignore case.
  void setMail(std::vector<Email> emails, std::string acct = "all") {
    AccountDef work;
    work.key = "work";
    work.name = "Ewan";
    work.email = "Ewan@Work.example";
    AppStateTestAccess::edit(*store, [&](AppState& s) {
      s.emails = std::move(emails);
      s.accounts = {work};
      s.acct = std::move(acct);
    }, AppFields::Emails | AppFields::Accounts | AppFields::Account);
  }
  // Switches the demo flag off and replaces the cached rows, which are keyed by message ID and
  // carry the date, thread and answered flag that the live rules read. The list of checked
  // messages is left as it was.
  void goLive(std::map<int64_t, MessageListRow> rows) {
    AppStateTestAccess::edit(*store, [](AppState& s) { s.isDemo = false; }, AppFields::Demo);
    AppStateTestAccess::cache(*store).rows = std::move(rows);
  }
};

// Dropped are 2 (blank sender), 3 (automated), 4 (not in the inbox), 5 (the user's own address in
// other letter case), 6 (can be unsubscribed from), 7 (the user spoke last) and 9 (repeats the
// subject of 1). Message 8 stays because the other side spoke last, and 10 because "lunch" differs
// from "Lunch".
TEST_F(Waiting, OnlyPeopleWhoWaitForAnAnswerAreCandidates) {
  Email mine = mail(5, "Ewan", "ewan@work.EXAMPLE", "Own");
  Email listed = mail(6, "Shop", "deals@shop.example", "List");
  listed.unsubscribe = UnsubscribeMethod::link("https://shop.example/u");
  Email answered = mail(7, "Ada", "ada@x.example", "Answered in thread");
  answered.thread = {said(false), said(true)};
  Email asked = mail(8, "Ada", "ada@x.example", "Still open");
  asked.thread = {said(true), said(false)};
  setMail({mail(1, "Anna", "anna@x.example", "Lunch"), mail(2, "No one", "", "Blank sender"),
           mail(3, "Shop", "No-Reply@shop.example", "Receipt"), mail(4, "Anna", "anna@x.example", "Old", "archive"),
           mine, listed, answered, asked, mail(9, "Bo", "bo@x.example", "Lunch"),
           mail(10, "Cy", "cy@x.example", "lunch"), mail(11, "Di", "di@home.example", "Home", "inbox", "home")});
  // Not live: the list order stands for dates, one message per subject (letter case counts).
  EXPECT_EQ(ids(WaitingOnYou::candidates(*store, now)), (std::vector<int64_t>{1, 8, 10, 11}));
  // The cap of three cuts off 11. No detail has to be found first, as the engine is not live.
  EXPECT_EQ(ids(WaitingOnYou::shown(*store, now)), (std::vector<int64_t>{1, 8, 10}));
  // Narrowed to one account, the list loses 11, which belongs to "home".
  AppStateTestAccess::edit(*store, [](AppState& s) { s.acct = "work"; }, AppFields::Account);
  EXPECT_EQ(ids(WaitingOnYou::candidates(*store, now)), (std::vector<int64_t>{1, 8, 10}));
}

TEST_F(Waiting, ALiveEngineDatesByRowsAndKnowsSentReplies) {
  // Each subject names the rule its message tests. The two in "sent" are no candidates themselves;
  // they are there as possible replies in the threads of 4 and 6.
  setMail({mail(1, "Anna", "anna@x.example", "Exactly 14 days"), mail(2, "Bo", "bo@x.example", "A second older"),
           mail(3, "Cy", "cy@x.example", "Answered flag"), mail(4, "Di", "di@x.example", "Replied same time"),
           mail(5, "Me", "ewan@work.example", "Re: Replied same time", "sent"),
           mail(6, "Ed", "ed@x.example", "Replied before"), mail(7, "Me", "ewan@work.example", "Re: before", "sent"),
           mail(8, "Fi", "fi@x.example", "Thread first"), mail(9, "Gus", "gus@x.example", "Thread second"),
           mail(10, "Hal", "hal@x.example", "No row"), mail(11, "Ivy", "ivy@x.example", "Same subject"),
           mail(12, "Jo", "jo@x.example", "Same subject")});
  // Age is inclusive: 1, exactly 14 days old, stays and 2, a second older, goes. A sent message
  // dated the same as the mail counts as its answer, so 4 goes, while 6 stays because 7 was sent a
  // day before it. Of 8 and 9 in one thread the first in the list is kept, though 9 is newer.
  // Message 10 has no row and is left out.
  goLive({{1, row(1, now.addingTimeInterval(-14 * day))},
          {2, row(2, now.addingTimeInterval(-14 * day - 1))},
          {3, row(3, now, true)},
          {4, row(4, now.addingTimeInterval(-day))},
          {5, row(4, now.addingTimeInterval(-day))},
          {6, row(6, now.addingTimeInterval(-2 * day))},
          {7, row(6, now.addingTimeInterval(-3 * day))},
          {8, row(8, now.addingTimeInterval(-5 * day))},
          {9, row(8, now.addingTimeInterval(-4 * day))},
          {11, row(11, now.addingTimeInterval(-6 * day))},
          {12, row(12, now.addingTimeInterval(-6 * day))}});
  // Newest first; equal dates keep the list's order; subjects no longer matter.
  EXPECT_EQ(ids(WaitingOnYou::candidates(*store, now)), (std::vector<int64_t>{6, 8, 11, 12, 1}));
  // Nothing shows until its detail was found; then at most three of the first eight.
  EXPECT_TRUE(WaitingOnYou::shown(*store, now).empty());
  // Message 6 is the newest but is not checked, so the later ones move up. Message 1 is checked
  // too, yet comes fourth and falls to the cap.
  store->prompt().setWaitingChecked({1, 8, 11, 12});
  EXPECT_EQ(ids(WaitingOnYou::shown(*store, now)), (std::vector<int64_t>{8, 11, 12}));
}

TEST_F(Waiting, NoCandidateBeyondTheEighthIsShown) {
  std::vector<Email> emails;
  std::map<int64_t, MessageListRow> rows;
  // Message n is n seconds old, so the order by date is 1 to 10, and 9 and 10 lie beyond the first
  // eight.
  for (int64_t id = 1; id <= 10; ++id) {
    emails.push_back(mail(id, "P" + std::to_string(id), "p" + std::to_string(id) + "@x.example", "S"));
    rows[id] = row(id, now.addingTimeInterval(-static_cast<double>(id)));
  }
  setMail(emails);
  goLive(rows);
  store->prompt().setWaitingChecked({9, 10});
  EXPECT_TRUE(WaitingOnYou::shown(*store, now).empty());
  // Five of the first eight are checked (2, 4, 6, 7, 8), and the cap keeps the three newest.
  store->prompt().setWaitingChecked({2, 4, 6, 7, 8, 9, 10});
  EXPECT_EQ(ids(WaitingOnYou::shown(*store, now)), (std::vector<int64_t>{2, 4, 6}));
}

// The check must leave the record of found details empty, and the card must show without it.
TEST_F(Waiting, WithoutALiveEngineTheCheckLoadsNothing) {
  setMail({mail(1, "Anna", "anna@x.example", "Lunch")});
  WaitingOnYou::check(QPointer<AppStore>(store.get()));
  // Gives posted work a chance to run before the record is looked at.
  QCoreApplication::processEvents();
  EXPECT_TRUE(store->state().waitingChecked.empty());
  EXPECT_EQ(ids(WaitingOnYou::shown(*store, now)), std::vector<int64_t>{1});
}

// The stored tone goes through the same mapping as effectiveTone, so an old name such as "Casual"
// becomes "friendly", and an empty or unknown one "professional".
TEST(PromptDrafting, TheReplyInstructionNamesTheToneInLowerCase) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Formal", "formal"}, {"Casual", "friendly"}, {"Concise", "brief"}, {"", "professional"}, {"Loud", "professional"}};
  for (const auto& [stored, tone] : cases)
    EXPECT_EQ(PromptDrafting::replyInstruction(stored), "Write a reply to the latest message in a " + tone + " tone.")
        << stored;
}

// The greeting takes the first word of the sender's name. A name of three blanks has no word and
// is used whole, which gives "Hi", four spaces and the comma. An empty subject reads "this", and
// an empty user name leaves nothing after "Best regards,".
TEST(PromptDrafting, TheCannedReplyGreetsTheFirstName) {
  struct Case {
    std::string from, subject, name, expected;
  };
  const std::vector<Case> cases = {
      {"Anna Berg", "Lunch", "Ewan Moor",
       "Hi Anna,\n\nThank you for your message about Lunch. I will look into it and get back to you shortly.\n\n"
       "Best regards,\nEwan Moor"},
      {"Anna", "", "",
       "Hi Anna,\n\nThank you for your message about this. I will look into it and get back to you shortly.\n\n"
       "Best regards,"},
      {"   ", "X", "", "Hi    ,\n\nThank you for your message about X. I will look into it and get back to you "
                       "shortly.\n\nBest regards,"},
  };
  for (const Case& c : cases) EXPECT_EQ(PromptDrafting::cannedReply(mail(1, c.from, "a@x.example", c.subject), c.name), c.expected);
}

// The canned draft arrives by the fixture's clock, so nothing comes until the test advances it.
// That leaves time to look at the pane while it is writing.
TEST_F(Waiting, ACardDraftsOneCannedReplyAndOpensItAsAReply) {
  ::setenv("MAIL_DEMO", "1", 1);
  setMail({mail(41, "Anna Berg", "anna@x.example", "Lunch"), mail(42, "Bo", "bo@x.example", "")});
  store->prompt().openPrompt();
  // A sentence already in the pane, to show at the end that drafting a reply does not overwrite
  // it.
  store->prompt().setPrompt("kept", std::nullopt, std::string("work"));
  std::vector<ComposeRequest> opened;
  // Records the request instead of opening a compose window. The list is captured by reference, so
  // it must be declared before the hook and outlive it.
  testsupport::ScopedHook opener(WindowOpeners::compose(), std::function<void(const ComposeRequest&)>(
                                                              [&](const ComposeRequest& r) { opened.push_back(r); }));
  PromptView pane(*store);
  pane.resize(700, 700);
  // The pane is never shown, so isVisibleTo is asked: it tells whether a card would be visible if
  // the pane were.
  auto cards = [&] {
    std::vector<WaitingCard*> shown;
    for (WaitingCard* card : pane.findChildren<WaitingCard*>())
      if (card->isVisibleTo(&pane)) shown.push_back(card);
    return shown;
  };
  ASSERT_EQ(cards().size(), 2u);
  EXPECT_EQ(cards()[0]->objectName(), "reader.waiting.card.0");
  EXPECT_EQ(cards()[0]->accessibleName(), "Draft reply to Anna Berg: Lunch");
  // With an empty subject the accessible name ends after the colon, while the label on the card
  // says "(no subject)".
  EXPECT_EQ(cards()[1]->accessibleName(), "Draft reply to Bo: ");
  EXPECT_EQ(cards()[1]->findChild<QLabel*>("reader.waiting.subject")->text(), "(no subject)");
  ASSERT_NE(pane.findChild<QWidget*>("reader.waiting"), nullptr);

  cards()[0]->click();
  cards()[0]->click();  // a second click while writing is ignored (and the card is disabled)
  // Set within the click itself, before any events run; this is what turns the second click away.
  EXPECT_TRUE(store->state().writing);
  QCoreApplication::processEvents();
  ASSERT_EQ(cards().size(), 2u);
  // All cards are disabled while a draft is being written, not just the one clicked.
  for (WaitingCard* card : cards()) EXPECT_FALSE(card->isEnabled());
  fx.clock.advance(0.9);
  // One request for two clicks.
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].kind, ComposeKind::reply);
  EXPECT_EQ(opened[0].emailID, "41");
  EXPECT_EQ(opened[0].fromAccount, "work");
  EXPECT_TRUE(opened[0].to.empty());
  // A search from position 0 that must also return 0 is a test for a prefix.
  EXPECT_EQ(opened[0].prefilledText.rfind("Hi Anna,\n\nThank you for your message about Lunch.", 0), 0u);
  EXPECT_FALSE(store->state().writing);
  EXPECT_EQ(store->state().mode, ReaderMode::read);
  EXPECT_EQ(store->state().prompt, "kept") << "a reply leaves the pane's sentence alone";

  // Stopped before it arrives: nothing opens, the pane is free again at once.
  PromptDrafting::draftReply(*store, store->state().emails[1], [&](ComposeRequest r) { opened.push_back(r); });
  EXPECT_TRUE(store->state().writing);
  store->prompt().cancelDraft();
  EXPECT_FALSE(store->state().writing);
  // Longer than the 0.9 seconds that brought the first draft, so a draft that was still under way
  // would have arrived by now.
  fx.clock.advance(1.0);
  EXPECT_EQ(opened.size(), 1u);
}

// Existing cards must be kept and moved, not built anew, or the keyboard focus would be lost
// whenever mail changes. Ages are counted from the real time because the pane is given no date of
// its own.
TEST_F(Waiting, CardsOfMessagesStillWaitingStayAsMailComesAndGoes) {
  // A live engine: a card shows once its message's detail was found, one after another.
  const Date today = Date::now();
  setMail({mail(41, "Anna Berg", "anna@x.example", "Lunch"), mail(42, "Bo", "bo@x.example", "Plans"),
           mail(43, "Cai", "cai@x.example", "Fresh")});
  goLive({{41, row(41, today.addingTimeInterval(-7200))},
          {42, row(42, today.addingTimeInterval(-10800))},
          {43, row(43, today.addingTimeInterval(-3600))}});
  // Message 43 is the newest but is not checked yet, so at first only 41 and 42 show.
  store->prompt().setWaitingChecked({41, 42});
  store->prompt().openPrompt();
  PromptView pane(*store);
  // Narrow: one card a row, so that a card coming makes the section taller.
  pane.resize(300, 900);
  pane.show();
  // Keyboard focus is reported only inside the active window.
  QApplication::setActiveWindow(&pane);
  QCoreApplication::processEvents();
  // Finds a card by its message, since its place can change. A QPointer turns null when the widget
  // is destroyed, so a card deleted and replaced cannot pass for the old one.
  auto card = [&](int64_t id) -> QPointer<WaitingCard> {
    for (WaitingCard* shown : pane.findChildren<WaitingCard*>())
      if (shown->isVisibleTo(&pane) && shown->email().id == id) return shown;
    return nullptr;
  };
  QPointer<QWidget> section = pane.findChild<QWidget*>("reader.waiting");
  QPointer<WaitingCard> bo = card(42);
  ASSERT_TRUE(section && bo && card(41));
  // Bo's card keeps the focus through both changes while its place goes from 1 to 2 and back to 1.
  bo->setFocus(Qt::TabFocusReason);

  struct Case {
    const char* name;
    std::function<void()> change;
    /// The cards shown afterwards, in order.
    std::vector<int64_t> shown;
  };
  // The cases build on each other: the second starts with the three cards the first left. It takes
  // away only the email of 41; its row and its checked mark remain, so the mail list alone must
  // remove the card.
  const std::vector<Case> cases = {
      {"the detail of a newer message is found",
       [&] { store->prompt().setWaitingChecked({41, 42, 43}); },
       {43, 41, 42}},
      {"one that was shown leaves the inbox",
       [&] { setMail({mail(42, "Bo", "bo@x.example", "Plans"), mail(43, "Cai", "cai@x.example", "Fresh")}); },
       {43, 42}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only cards that are already there can be kept; in the first case 43 has none yet.
    std::map<int64_t, QPointer<WaitingCard>> before;
    for (int64_t id : c.shown)
      if (auto shown = card(id)) before[id] = shown;
    c.change();
    // In the same turn, every card shown stands in its own place inside the section.
    std::vector<WaitingCard*> now;
    for (int64_t id : c.shown)
      if (auto shown = card(id)) now.push_back(shown);
    EXPECT_EQ(now.size(), c.shown.size()) << "the cards show at once";
    for (std::size_t i = 0; i < now.size(); ++i) {
      // A widget's geometry is in its parent's coordinates, so comparing it with the section's own
      // rectangle relies on the cards being direct children of the section.
      EXPECT_TRUE(section->rect().contains(now[i]->geometry())) << now[i]->email().id << " lies inside the section";
      for (std::size_t j = i + 1; j < now.size(); ++j)
        EXPECT_FALSE(now[i]->geometry().intersects(now[j]->geometry()))
            << now[i]->email().id << " and " << now[j]->email().id << " overlap";
    }
    QCoreApplication::processEvents();
    // processEvents leaves deletions asked for with deleteLater pending here. Delivering them
    // makes discarded cards really go, so the pointers kept above would turn null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(pane.findChild<QWidget*>("reader.waiting"), section.data()) << "the section stays";
    for (const auto& [id, kept] : before) EXPECT_TRUE(kept && kept == card(id)) << "the card of " << id << " stays";
    for (std::size_t i = 0; i < c.shown.size(); ++i) {
      const QPointer<WaitingCard> shown = card(c.shown[i]);
      ASSERT_TRUE(shown) << c.shown[i];
      EXPECT_EQ(shown->objectName(), "reader.waiting.card." + QString::number(i)) << "in the place the order gives";
    }
    EXPECT_EQ(QApplication::focusWidget(), bo.data()) << "the keyboard stays on Bo's card";
  }
}

} // namespace
} // namespace brisvane
