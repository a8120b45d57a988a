// Waking a snooze over Dovecot, across a restart: a read message snoozed in one run of the app
// falls due while the app is closed; the next run wakes it after its first reload, and the
// message is unread on the server (its \Seen flag gone), as the user expects of a snooze.

#include "Triage/SnoozeStore.h"
#include "Triage/Snoozing.h"
#include "app/peer/BridgeOverHarness.h"
#include "app/support/AppTestSupport.h"
#include "support/EngineHarness.h"

#include <gtest/gtest.h>

namespace brisvane {
namespace {
using namespace zarodido;
using namespace zarodido::testsupport;
using brisvane::testsupport::bridgeOver;
using brisvane::testsupport::spinUntil;
using brisvane::testsupport::StoreFixture;

/// One run of the app over the harness's engine: the state, the snooze book and the snoozing.
struct AppRun {
  std::unique_ptr<SnoozeStore> book;
  std::unique_ptr<Snoozing> snoozing;
  std::unique_ptr<AppStore> store;

  AppRun(StoreFixture& fixture, EngineHarness& harness, std::function<Date()> wall) {
    auto bridge = bridgeOver(harness);
    fixture.environment.makeBridge = [bridge](const LaunchOptions&) { return bridge; };
    book = std::make_unique<SnoozeStore>(fixture.defaults, fixture.clock, std::move(wall));
    snoozing = std::make_unique<Snoozing>(*book, nullptr);
    snoozing->installHooks(fixture.environment.hooks);
    store = fixture.make();
    snoozing->attach(*store);
  }
  ~AppRun() {
    store.reset();
    snoozing.reset();
    book.reset();
  }
};

TEST(SnoozePeerTest, AMessageThatFellDueWhileTheAppWasClosedIsUnreadOnTheServer) {
  EngineServers servers(1);
  servers.deliver("u1", plainMessage("Read, then snoozed", "snoozed-1@example.test"));
  servers.dovecot().doveadm({"flags", "add", "-u", "u1", "\\Seen", "mailbox", "INBOX", "all"});
  auto seenOnServer = [&] {
    return servers.dovecot().doveadm({"-f", "flow", "fetch", "-u", "u1", "flags", "mailbox", "INBOX", "all"})
               .find("\\Seen") != std::string::npos;
  };
  ASSERT_TRUE(seenOnServer());
  EngineHarness harness(servers);
  harness.engine->start();
  const AccountID account = harness.engine->addAccount(servers.request("u1")).config.id;
  harness.engine->core().sync().syncAndWait(account, SyncScope::allFolders());

  LaunchOptions options;
  options.dataDir = "/unused";
  options.isolated = true;
  StoreFixture fixture(options);
  // The wall clock: now, plus what the test lets pass while the app is closed.
  const Date start = Date::now();
  double closedFor = 0;
  auto wall = [&] { return start.addingTimeInterval(closedFor + fixture.clock.now()); };
  {
    AppRun first(fixture, harness, wall);
    int64_t id = 0;
    ASSERT_TRUE(spinUntil([&] {
      fixture.clock.advance(0.2);
      for (const auto& e : first.store->visible())
        if (e.subject == "Read, then snoozed") id = e.id;
      return id != 0;
    }));
    first.snoozing->snooze(wall().addingTimeInterval(3600), id);
    ASSERT_EQ(first.book->book.entries.size(), 1u);
  }
  // Quit; two hours pass; start again.
  closedFor = 7200;
  AppRun second(fixture, harness, wall);
  ASSERT_TRUE(spinUntil([&] {
    fixture.clock.advance(0.2);
    return second.store->toast() == "Back from snooze: Read, then snoozed";
  }));
  EXPECT_TRUE(second.book->book.entries.empty());
  ASSERT_TRUE(spinUntil([&] {
    fixture.clock.advance(0.2);
    return !seenOnServer();
  })) << "\\Seen is still set on the server";
  harness.engine->stop();
}

} // namespace
} // namespace brisvane
