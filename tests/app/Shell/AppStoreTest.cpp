/*
 * Drives the mail store through its own calls and through the menu commands, then checks the
 * resulting state, the visible list, the toasts, the saved defaults and the settings. A
 * StoreFixture supplies what a store works on, such as the defaults, the settings, a clock moved
 * by hand and the list of announcements, and it is declared before the store so that it outlives
 * it. Time passes only through the fixture's clock, so delays are checked to a tenth of a second
 * without waiting. Stores made from one fixture share its defaults, which is how the tests check
 * what one store leaves for the next. SelectionState is shared by the whole process, so its
 * changes can reach beyond one test.
 */
#include "app/support/AppStateTestAccess.h"
#include "Shell/WindowHooks.h"
#include "Shell/AppStore.h"
#include "Shell/MailCommands.h"
#include "Shell/SelectionState.h"
#include "app/support/AppTestSupport.h"
#include "app/support/ScopedHook.h"

#include <QAction>
#include <QMenuBar>

#include <gtest/gtest.h>

namespace brisvane {
namespace {
using testsupport::StoreFixture;
using zarodido::Email;

// Builds a message from just the fields the list filters on. Address and body are the same for
// every row, so only id, sender, subject, folder, flags and account can tell two rows apart. Left
// to the defaults, a row is read, unstarred and in the "personal" account.
Email row(int64_t id, std::string from, std::string subject, std::string folder, bool unread = false,
          bool starred = false, std::string acct = "personal") {
  return Email(id, std::move(from), "x@example.test", std::move(acct), "", "", unread, starred, std::move(folder),
               std::move(subject), {"Hello there"}, {}, {}, {}, std::nullopt, 0, false);
}

TEST(AppStoreState, FreshStateShowsTheDemoMailbox) {
  StoreFixture fixture;
  auto store = fixture.make();
  const auto& s = store->state();
  EXPECT_TRUE(s.isDemo);
  EXPECT_EQ(s.selId, std::optional<int64_t>(1));
  EXPECT_EQ(s.box, "inbox");
  EXPECT_EQ(s.acct, "all");
  EXPECT_EQ(s.filter, "all");
  EXPECT_FALSE(s.emails.empty());
  EXPECT_EQ(s.accounts.size(), 3u);
  // Making the store is enough to publish its selection to the shared state; no setSelId call is
  // needed first.
  EXPECT_TRUE(SelectionState::shared().hasSelection());
  // The demo mailbox's rows reach the visible list.
  EXPECT_FALSE(store->visible().empty());
}

// Each case expects two things separately, because the rules differ: the demo saves nothing, a
// normal run saves everything, and an isolated run saves the chosen account but not the box, the
// filter or the open message.
TEST(AppStoreState, TheLastViewIsSavedOnlyOutsideTheDemoAndIsolation) {
  struct Case {
    const char* name;
    bool demo;
    bool isolated;
    bool savesBox;
    bool savesAccount;
  };
  for (const Case& c : {Case{"demo", true, false, false, false}, Case{"normal", false, false, true, true},
                        Case{"isolated", false, true, false, true}}) {
    StoreFixture fixture;
    auto store = fixture.make();
    AppStateTestAccess::edit(*store, [&](AppState& s) { s.isDemo = c.demo; }, AppStore::Demo);
    fixture.environment.options.isolated = c.isolated;
    // Built only after the isolated option is set, so this store has the option from its
    // construction on. The demo flag is part of a store's own state, so it has to be set again on
    // this one.
    auto second = std::make_unique<AppStore>(fixture.environment);
    AppStateTestAccess::edit(*second, [&](AppState& s) { s.isDemo = c.demo; }, AppStore::Demo);
    // All four values differ from those of a fresh store ("inbox", "all", "all", message 1), so
    // each call is a real change. In the normal case mail.lastOpen still holds an integer although
    // the selection was cleared to nothing.
    second->setBox("sent");
    second->setAcct("work");
    second->setFilter("unread");
    second->setSelId(std::nullopt);
    EXPECT_EQ(fixture.defaults.string("mail.lastBox").has_value(), c.savesBox) << c.name;
    EXPECT_EQ(fixture.defaults.string("mail.lastFilter").has_value(), c.savesBox) << c.name;
    EXPECT_EQ(fixture.defaults.integer("mail.lastOpen").has_value(), c.savesBox) << c.name;
    EXPECT_EQ(fixture.defaults.string("mail.selectedAccount").has_value(), c.savesAccount) << c.name;
  }
}

TEST(AppStoreState, SameBoxStartsNoFolderSwitch) {
  StoreFixture fixture;
  auto store = fixture.make();
  // A fresh store already shows "inbox", so this sets the box to itself and must not open a
  // folderSwitch measurement that no switch would follow.
  store->setBox("inbox");
  EXPECT_FALSE(fixture.perf.isOpen("folderSwitch"));
  store->setBox("sent");
  EXPECT_TRUE(fixture.perf.isOpen("folderSwitch"));
}

TEST(VisibleList, FiltersBoxAccountFilterAndSearch) {
  StoreFixture fixture;
  auto store = fixture.make();
  // The rows are chosen so that each filter gives a different answer: 1 and 4 are unread, 2 and 3
  // are starred, 3 is in the trash, and 4 alone belongs to "work".
  store->setEmails({row(1, "Ann", "Bell", "inbox", true), row(2, "Bob", "Lunch", "inbox", false, true),
                    row(3, "Cid", "Old", "trash", false, true), row(4, "Dee", "Work", "inbox", true, false, "work")});
  auto ids = [&] {
    std::vector<int64_t> out;
    for (const auto& e : store->visible()) out.push_back(e.id);
    return out;
  };
  EXPECT_EQ(ids(), (std::vector<int64_t>{1, 2, 4}));
  store->setBox("starred");
  EXPECT_EQ(ids(), (std::vector<int64_t>{2})) << "starred excludes trash";
  store->setBox("inbox");
  store->setAcct("work");
  EXPECT_EQ(ids(), (std::vector<int64_t>{4}));
  store->setAcct("all");
  store->setQuery("   ");
  EXPECT_EQ(ids(), (std::vector<int64_t>{1, 2, 4})) << "a blank query filters nothing";
  // "nbe" is in neither field alone: it takes the last letter of "Ann" and the first two of
  // "Bell". The match therefore ignores case and runs from the sender straight into the subject.
  store->setQuery("nbe");
  EXPECT_EQ(ids(), (std::vector<int64_t>{1})) << "matches across sender and subject";
  // The query is still "nbe", which row 2 does not contain; it is listed only because its id was
  // handed over as a hit.
  store->list().showSearchHits({2}, false);
  EXPECT_EQ(ids(), (std::vector<int64_t>{1, 2})) << "a search hit shows whatever its text";
  store->setQuery("");
  store->setFilter("unread");
  store->setSelId(1);
  // Opening marks message 1 as read, since the default setting is "immediately". It would now fail
  // the "unread" filter, but the selection keeps it in the list until line-up changes with the
  // next selection, when only 4 remains.
  store->open(store->state().emails[0]);
  EXPECT_EQ(ids(), (std::vector<int64_t>{1, 4})) << "the selected message stays after it was read";
  store->setSelId(4);
  EXPECT_EQ(ids(), (std::vector<int64_t>{4}));
}

TEST(VisibleList, SelectAdjacentAndAfterDelayMarkRead) {
  StoreFixture fixture;
  fixture.defaults.set("settings.general.markAsRead", "afterDelay");
  auto store = fixture.make();
  store->setEmails({row(1, "A", "a", "inbox", true), row(2, "B", "b", "inbox", true), row(3, "C", "c", "inbox", true)});
  store->setSelId(std::nullopt);
  // With nothing selected, a step forward lands on the first visible message.
  store->selectAdjacent(1);
  EXPECT_EQ(store->state().selId, std::optional<int64_t>(1));
  fixture.clock.advance(2.0);
  store->selectAdjacent(1); // opens 2 within 3 s: 1 stays unread
  // Message 1 was left after 2 s, so the 3 s it needed never completed, although 5 s have now
  // passed since it was opened. Message 2 has had its full 3 s and is read.
  fixture.clock.advance(3.0);
  EXPECT_TRUE(store->state().emails[0].unread);
  EXPECT_FALSE(store->state().emails[1].unread);
  store->selectAdjacent(1);
  store->selectAdjacent(1); // at the last message: nothing happens
  EXPECT_EQ(store->state().selId, std::optional<int64_t>(3));
  store->prompt().openPrompt();
  fixture.clock.advance(3.0);
  EXPECT_TRUE(store->state().emails[2].unread) << "the prompt pane was in front when the delay ended";
}

TEST(Toasts, ReplaceTimeOutAndUndoOnTheVirtualClock) {
  StoreFixture fixture;
  auto store = fixture.make();
  const auto before = store->state().emails;
  // Taken before the move to the archive, so undoing with this snapshot would bring the message
  // back to its folder. That makes the later check on "archive" meaningful.
  auto snapshot = before;
  store->mailbox().setFolder({store->state().emails[0].id}, "archive");
  const QUuid first = store->flash("Archived", snapshot, 1);
  fixture.clock.advance(1.0);
  const QUuid second = store->flash("Starred");
  EXPECT_EQ(store->state().toastQueue.entries.size(), 1u);
  EXPECT_EQ(store->toast(), "Starred");
  store->undo(first); // replaced: nothing to undo
  EXPECT_EQ(store->state().emails[0].folder, "archive");
  // The second toast appeared at 1.0 s and is due to go at 4.2 s. This step reaches 4.1 s, where
  // it still shows, and the next reaches 4.3 s, where it is gone.
  fixture.clock.advance(3.1);
  EXPECT_EQ(store->toast(), "Starred");
  fixture.clock.advance(0.2);
  EXPECT_EQ(store->toast(), "") << "gone 3.2 s after it appeared";
  (void)second;
  store->flash("Moved", before, 1, [] {});
  // Without an id, undo takes the newest entry that can be undone. It puts back the whole list
  // saved in "before", which also reverses the archive move made at the start of the test.
  store->undo();
  EXPECT_EQ(store->state().emails, before);
  EXPECT_EQ(fixture.announced.back(), "Moved. Undo is available.");
  EXPECT_EQ(fixture.clock.pendingCount(), 0u) << "the undone toast's timer was cancelled";
}

TEST(Toasts, HeldSendsStayAndCountDown) {
  StoreFixture fixture;
  auto store = fixture.make();
  int undone = 0;
  store->flashSendCountdown(3, [&] { ++undone; });
  // An ordinary toast replaces another ordinary one, but not a held send: the countdown keeps its
  // place at the front and "Starred" joins behind it.
  store->flash("Starred");
  EXPECT_EQ(store->state().toastQueue.entries.size(), 2u);
  EXPECT_EQ(store->state().toastQueue.entries.front().text, "Sending in 3 s");
  fixture.clock.advance(1.0);
  EXPECT_EQ(store->state().toastQueue.entries.front().text, "Sending in 2 s");
  store->undo(); // the newest undoable entry is the held send
  EXPECT_EQ(undone, 1);
  store->flash("");
  EXPECT_NE(fixture.announced.back(), "") << "an empty toast is not announced";
}

TEST(Toasts, AStoreReleasedBeforeTheTimeLeavesNothingBehind) {
  StoreFixture fixture;
  auto store = fixture.make();
  store->flash("Archived");
  store.reset();
  fixture.clock.advance(5.0); // the timer was cancelled with the store; nothing runs on a dead store
  EXPECT_EQ(fixture.clock.pendingCount(), 0u);
}

TEST(Lookups, AccountComposeKeyAndTitles) {
  StoreFixture fixture;
  auto store = fixture.make();
  AppStateTestAccess::edit(*store, [](AppState& s) {
    s.accounts = {{"a", "Ann", "ann@example.test"}, {"b", "Bob", "bob@example.test"}};
  }, AppStore::Accounts);
  // An unknown key falls back to the first account, and so does a default account that does not
  // exist when the compose account is looked up.
  EXPECT_EQ(store->account("zzz").key, "a");
  fixture.settings->setDefaultAccount("nobody");
  EXPECT_EQ(store->composeAccountKey(), "a");
  EXPECT_EQ(store->boxTitle(), "All Inboxes");
  EXPECT_EQ(store->scopeSubtitle(), std::optional<std::string>("All accounts"));
  // With a single account left there is nothing to combine, so the title loses its "All" and the
  // subtitle disappears.
  AppStateTestAccess::edit(*store, [](AppState& s) { s.accounts.pop_back(); }, AppStore::Accounts);
  EXPECT_EQ(store->boxTitle(), "Inbox");
  EXPECT_FALSE(store->scopeSubtitle().has_value());
  fixture.settings->setRemovedAccounts("a");
  fixture.settings->setDefaultAccount("x");
  store->reconcileDefaultAccount();
  EXPECT_EQ(fixture.settings->defaultAccount(), "x") << "every account removed: unchanged";
}

TEST(Notices, LoadExpiresAndDropsNoticesWithDraftActions) {
  StoreFixture fixture;
  fixture.defaults.set("notices.board", "not json");
  // A stored board that cannot be parsed loads as an empty one.
  EXPECT_TRUE(fixture.make()->state().noticeBoard.notices.empty());
  zarodido::NoticeBoard board;
  zarodido::Notice old;
  old.id = "old";
  // Expired by a full day (86400 s), so the result does not hinge on how long the test takes.
  old.expires = zarodido::Date::now().addingTimeInterval(-86400);
  zarodido::Notice draft;
  draft.id = "draft";
  draft.actions = {{"draft:12", "Open"}};
  zarodido::Notice kept;
  kept.id = "kept";
  board.post(old);
  board.post(draft);
  board.post(kept);
  board.dismissed.push_back("draft"); // the same id dismissed before, while a new one is on the board
  {
    // This store lives only inside the block and hands its board on through the fixture's
    // defaults. The dropping is checked on the next store, which loads that board when it is made.
    auto store = fixture.make();
    store->setNoticeBoard(board);
  }
  auto store = fixture.make();
  ASSERT_EQ(store->state().noticeBoard.notices.size(), 1u);
  EXPECT_EQ(store->state().noticeBoard.notices[0].id, "kept");
  EXPECT_TRUE(store->state().noticeBoard.dismissed.empty());
}

TEST(MenuCommands, EnablementFollowsTheSelectionAndComposer) {
  StoreFixture fixture;
  auto store = fixture.make();
  QMenuBar bar;
  MailCommands commands(&bar, *fixture.settings);
  store->setSelId(std::nullopt);
  EXPECT_FALSE(commands.action("Archive")->isEnabled());
  EXPECT_TRUE(commands.action("Next Message")->isEnabled());
  commands.action("Next Message")->trigger();
  EXPECT_EQ(store->state().selId, std::optional<int64_t>(store->visible().front().id));
  EXPECT_TRUE(commands.action("Archive")->isEnabled());
  EXPECT_FALSE(commands.action("Move to Inbox")->isEnabled()) << "an inbox message cannot move to the inbox";
  commands.action("Archive")->trigger();
  EXPECT_EQ(store->toast(), "Archived");
  QWidget composer;
  composer.show();
  composer.activateWindow();
  SelectionState::shared().registerComposer(&composer);
  // The enabled state follows the window that has the focus: with a composer in front, commands on
  // the message list are off, though a message may still be selected behind it.
  SelectionState::shared().keyWindowChanged(&composer);
  EXPECT_FALSE(commands.action("Reply")->isEnabled());
  EXPECT_FALSE(commands.action("Search Mail")->isEnabled());
  EXPECT_TRUE(commands.action("Check for New Mail")->isEnabled());
  EXPECT_TRUE(commands.action("Undo Last Action")->isEnabled());
  // The composer is a local about to be destroyed, while the shared state lives on, so the key
  // window is cleared first.
  SelectionState::shared().keyWindowChanged(nullptr);
}

TEST(MenuCommands, SettingsAndAboutOpenTheSettingsWindowAndQuitHasItsShortcut) {
  StoreFixture fixture;
  auto store = fixture.make();
  QMenuBar bar;
  MailCommands commands(&bar, *fixture.settings);
  int opened = 0;
  {
    // The hook stands in for opening a real window and counts the calls. It holds a reference to
    // "opened", so it is kept to this block, inside that variable's lifetime.
    testsupport::ScopedHook openSettings(WindowHooks::shared().openSettings, [&opened] { ++opened; });
    commands.action("Settings…")->trigger();
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(store->state().settingsTabRequest, std::nullopt) << "the window keeps the tab it shows";
    commands.action(MailCommands::aboutTitle())->trigger();
    EXPECT_EQ(opened, 2);
    EXPECT_EQ(store->state().settingsTabRequest, std::optional<std::string>("About"));
  }
  EXPECT_EQ(MailCommands::aboutTitle(), "About Brisvane");
  EXPECT_EQ(commands.action("Settings…")->shortcut(), QKeySequence("Ctrl+,"));
  EXPECT_EQ(commands.action("Quit")->shortcut(), QKeySequence("Ctrl+Q"));
  EXPECT_TRUE(commands.action("Quit")->isEnabled());
}

TEST(Settings, RoundTripChangeSignalsAndSecretsNeverInTheClear) {
  StoreFixture fixture;
  auto& settings = *fixture.settings;
  EXPECT_EQ(settings.markAsRead(), "immediately");
  EXPECT_EQ(settings.undoSendSeconds(), 10);
  EXPECT_EQ(settings.syncWindow("any"), "30 days");
  QStringList keys;
  QObject::connect(&settings, &SettingsStore::changed, [&](const QString& key) { keys << key; });
  settings.setMarkAsRead("afterDelay");
  // Setting the value it already has emits no second signal, so the list of keys holds one entry,
  // not two.
  settings.setMarkAsRead("afterDelay");
  EXPECT_EQ(keys, QStringList{"settings.general.markAsRead"});
  // Removed in the order b, a but listed as "a,b": the list is kept sorted. Restoring an account
  // that is not in it changes nothing.
  settings.removeAccount("b");
  settings.removeAccount("a");
  EXPECT_EQ(settings.removedAccounts(), "a,b");
  settings.restoreAccount("zzz");
  settings.restoreAccount("a");
  EXPECT_EQ(settings.removedAccounts(), "b");
  settings.setAiKey("sk-1");
  EXPECT_EQ(fixture.vault->secret(zarodido::SecretKey("settings.ai.apiKey")), std::optional<std::string>("sk-1"));
  EXPECT_FALSE(fixture.defaults.contains("settings.ai.apiKey"));

  // An old copy in the defaults whose move into the vault fails: kept for this run only, gone
  // from the defaults file, and the user is warned.
  MemoryDefaults defaults;
  defaults.set("settings.ai.apiKey", "sk-clear");
  defaults.set("settings.privacy.readReceipts", "always");
  // The factory returns a null store, which is how this test makes the move into the vault fail.
  SettingsStore failing(defaults, [] { return std::shared_ptr<zarodido::CredentialStore>(); });
  EXPECT_EQ(failing.aiKey(), "sk-clear");
  EXPECT_TRUE(failing.secretSaveFailed());
  EXPECT_FALSE(defaults.contains("settings.ai.apiKey"));
  // The "always" stored above is not taken over; it reads back as "ask".
  EXPECT_EQ(failing.readReceipts(), "ask");
}

} // namespace
} // namespace brisvane
