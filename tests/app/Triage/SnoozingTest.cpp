// Snoozing, unsnoozing and waking through the app state over an in-memory engine launched as a
// real account: the book, the list's box, toasts, Undo, and the wake on the virtual clock that
// brings a message back to the inbox unread (also after a restart of the snooze store).

#include "Bridge/EngineCache.h"
#include "Triage/DesktopNotifications.h"
#include "Shell/SnoozeChoice.h"
#include "Triage/Snoozing.h"
#include "app/Bridge/DriverTestKit.h"

#include <gtest/gtest.h>

namespace brisvane {
namespace {
using testsupport::DriverKit;
using zarodido::Date;
using zarodido::FolderRole;
using zarodido::MessageID;

struct RecordedNotices final : DesktopNotifications {
  bool answers = true;
  std::vector<DesktopNotification> posted;
  bool available() override { return answers; }
  void post(const DesktopNotification& n) override { posted.push_back(n); }
};

struct SnoozeKit {
  DriverKit kit;
  // The wall clock: the system's date at the start plus the virtual clock's run time, so that the
  // list reload (which compares with the system date) and the wake timer agree.
  Date base = Date::now();
  std::unique_ptr<SnoozeStore> book;
  RecordedNotices notices;
  std::unique_ptr<Snoozing> snoozing;

  explicit SnoozeKit(InMemoryMailEngine::Contents contents = DriverKit::mailbox(5)) : kit(std::move(contents)) {
    book = std::make_unique<SnoozeStore>(kit.fixture.defaults, kit.fixture.clock, wall());
    snoozing = std::make_unique<Snoozing>(*book, &notices, [] { return zarodido::Calendar(zarodido::TimeZone::utc(), "en_GB"); });
    snoozing->installHooks(kit.fixture.environment.hooks);
  }
  std::function<Date()> wall() {
    return [this] { return base.addingTimeInterval(kit.fixture.clock.now() - 1000.0); };
  }
  AppStore& start() {
    AppStore& store = kit.start();
    snoozing->attach(store);
    return store;
  }
  Date in(double seconds) { return wall()().addingTimeInterval(seconds); }
  std::string folder(int64_t id) { return kit.email(id) ? kit.email(id)->folder : "(gone)"; }
  std::string toast() { return kit.store->toast(); }
  /// Moves virtual time on in steps, letting the engine's answers in between.
  void pass(double seconds) {
    for (double done = 0; done < seconds; done += 30) {
      kit.fixture.clock.advance(std::min(30.0, seconds - done));
      QCoreApplication::processEvents();
    }
  }
};

TEST(Snoozing, SelectedMessageSleepsInTheSnoozedBoxAndTheNextIsSelected) {
  SnoozeKit s;
  AppStore& store = s.start();
  store.setSelId(2);
  s.snoozing->snooze(s.in(3600), std::nullopt);
  EXPECT_EQ(s.folder(2), "snoozed");
  EXPECT_EQ(store.state().selId, std::optional<int64_t>(3));
  EXPECT_EQ(s.book->book.entries.at("2").subject, "Message 2");
  EXPECT_EQ(s.toast().rfind("Snoozed until ", 0), 0u) << s.toast();
  // A reload keeps it in the snoozed box while the entry lies ahead.
  store.scheduleReload();
  ASSERT_TRUE(s.kit.settle());
  EXPECT_EQ(s.folder(2), "snoozed");
}

TEST(Snoozing, PickedMessagesAreCountedAndUndoPutsThemBack) {
  SnoozeKit s;
  AppStore& store = s.start();
  store.setSelId(1);
  store.list().setPicked({1, 3, 5});
  s.snoozing->snooze(s.in(3600), std::nullopt);
  EXPECT_EQ(s.toast().rfind("Snoozed 3 messages until ", 0), 0u) << s.toast();
  EXPECT_TRUE(store.state().picked.empty());
  EXPECT_EQ(s.book->book.entries.size(), 3u);
  EXPECT_EQ(store.state().selId, std::optional<int64_t>(4));  // the last picked was last: the nearest above
  store.undo();
  for (int64_t id : {1, 3, 5}) EXPECT_EQ(s.folder(id), "inbox") << id;
  EXPECT_TRUE(s.book->book.entries.empty());
  EXPECT_EQ(store.state().selId, std::optional<int64_t>(4));
}

TEST(Snoozing, WakesOnTheVirtualClockBackInTheInboxUnread) {
  auto contents = DriverKit::mailbox(3);
  contents.messages.push_back(DriverKit::message(7, "Read and archived", FolderRole::archive, 2, true));
  contents.messages.push_back(DriverKit::message(8, "Read in the inbox", FolderRole::inbox, 3, true));
  SnoozeKit s(contents);
  AppStore& store = s.start();
  s.snoozing->snooze(s.in(1800), 7);
  s.snoozing->snooze(s.in(1800), 8);
  EXPECT_EQ(s.folder(7), "snoozed");
  s.pass(1700);
  EXPECT_EQ(s.folder(8), "snoozed");
  EXPECT_TRUE(s.notices.posted.empty());
  s.pass(200);
  // The reload the wake asked for, and the engine's move and flag change, come in on their own.
  ASSERT_TRUE(testsupport::spinUntil([&] {
    s.kit.fixture.clock.advance(0.2);
    const auto seven = s.kit.engine->message(MessageID(7), zarodido::BodyFetchPolicy::cachedOnly);
    const auto unread = [&](int64_t id) {
      const auto email = s.kit.email(id);
      return email && email->unread;
    };
    return s.folder(7) == "inbox" && s.folder(8) == "inbox" && unread(7) && unread(8) &&
           seven.folderID == DriverKit::folder(FolderRole::inbox) && !seven.flags.isSeen();
  }));
  EXPECT_EQ(s.folder(7), "inbox");
  EXPECT_EQ(s.folder(8), "inbox");
  EXPECT_TRUE(s.kit.email(7)->unread);
  EXPECT_TRUE(s.kit.email(8)->unread);
  const auto detail = s.kit.engine->message(MessageID(7), zarodido::BodyFetchPolicy::cachedOnly);
  EXPECT_EQ(detail.folderID, DriverKit::folder(FolderRole::inbox));
  EXPECT_FALSE(detail.flags.isSeen());
  ASSERT_EQ(s.notices.posted.size(), 1u);
  EXPECT_EQ(s.notices.posted[0].body, "2 snoozed messages are back");
  EXPECT_EQ(s.notices.posted[0].title, "Brisvane");
  EXPECT_EQ(s.notices.posted[0].identifier.rfind("snooze.", 0), 0u);
  (void)store;
}

TEST(Snoozing, EntryDueDuringARestartWakesAfterTheFirstLoad) {
  SnoozeKit s;
  s.book->book.entries["4"] = {s.in(-60), ""};
  s.book->save();
  // A fresh store over the same defaults, as after a restart.
  s.book = std::make_unique<SnoozeStore>(s.kit.fixture.defaults, s.kit.fixture.clock, s.wall());
  s.snoozing = std::make_unique<Snoozing>(*s.book, &s.notices);
  s.snoozing->installHooks(s.kit.fixture.environment.hooks);
  s.kit.fixture.settings->setNotifications(false);
  s.start();
  ASSERT_TRUE(s.kit.settle());
  EXPECT_EQ(s.toast(), "Back from snooze: a message");
  EXPECT_TRUE(s.kit.email(4)->unread);
  EXPECT_TRUE(s.notices.posted.empty());  // notifications are off
  EXPECT_TRUE(s.book->book.entries.empty());
}

// A snooze that fell due while the app was closed, of a message the first reload does not load
// (it is older than the first page of the inbox): unread on the server all the same.
TEST(Snoozing, AMessageThatWokeUnloadedIsUnreadOnTheServer) {
  auto contents = DriverKit::mailbox(205);
  contents.messages.push_back(DriverKit::message(900, "Read long ago", FolderRole::inbox, 100000, true));
  SnoozeKit s(contents);
  s.book->book.entries["900"] = {s.in(-60), "Read long ago"};
  s.book->save();
  s.book = std::make_unique<SnoozeStore>(s.kit.fixture.defaults, s.kit.fixture.clock, s.wall());
  s.snoozing = std::make_unique<Snoozing>(*s.book, &s.notices);
  s.snoozing->installHooks(s.kit.fixture.environment.hooks);
  s.start();
  ASSERT_TRUE(s.kit.settle());
  EXPECT_EQ(s.toast(), "Back from snooze: Read long ago");
  ASSERT_EQ(s.kit.email(900), nullptr) << "past the first page: not loaded";
  ASSERT_TRUE(testsupport::spinUntil([&] {
    s.kit.fixture.clock.advance(0.2);
    return !s.kit.engine->message(MessageID(900), zarodido::BodyFetchPolicy::cachedOnly).flags.isSeen();
  }));
}

TEST(Snoozing, UnsnoozeSaysWhereTheMessageIs) {
  auto contents = DriverKit::mailbox(2);
  contents.messages.push_back(DriverKit::message(6, "Archived", FolderRole::archive, 2, true));
  SnoozeKit s(contents);
  AppStore& store = s.start();
  s.snoozing->snooze(s.in(3600), 1);
  s.snoozing->snooze(s.in(3600), 6);
  s.snoozing->unsnooze(1);
  EXPECT_EQ(s.toast(), "Moved to Inbox");
  s.snoozing->unsnooze(6);
  EXPECT_EQ(s.toast(), "No longer snoozed");
  EXPECT_TRUE(s.book->book.entries.empty());
  ASSERT_TRUE(s.kit.settle());
  EXPECT_EQ(s.folder(1), "inbox");
  (void)store;
}

TEST(Snoozing, KeysThatAreNotNumbersAreCountedButSkipped) {
  SnoozeKit s;
  s.start();
  s.snoozing->wakeSnoozed({{"+2", {Date(0), "Two"}}, {"x1", {Date(0), ""}}, {"+-2", {Date(0), ""}}});
  EXPECT_EQ(s.toast(), "3 snoozed messages are back");
  EXPECT_TRUE(s.kit.email(2)->unread);
}

TEST(Snoozing, DemoOnlyChangesTheListAndUndoRestoresIt) {
  testsupport::StoreFixture fixture;
  SnoozeStore book(fixture.defaults, fixture.clock);
  Snoozing snoozing(book, nullptr);
  snoozing.installHooks(fixture.environment.hooks);
  auto store = fixture.make();
  snoozing.attach(*store);
  const auto before = store->state().emails;
  const int64_t first = store->visible().front().id;
  store->setSelId(first);
  snoozing.snooze(Date::now().addingTimeInterval(3600), std::nullopt);
  EXPECT_TRUE(book.book.entries.empty());
  store->undo();
  EXPECT_EQ(store->state().emails, before);
  EXPECT_EQ(store->state().selId, std::optional<int64_t>(first));
}

} // namespace
} // namespace brisvane
