// The app over a real engine and a Dovecot that goes down: the user stars a message and asks for
// new mail; once the engine's bounded retries are spent the account shows "Can’t reach the mail
// server" with the sync toast, and both go when the server is back and the star has reached it.
// Without the refresh, the push connection's attempts show the same, and its return sends the
// star at once.
//
// The engine's waits run on its virtual clock, which the test moves on to each wait the engine
// starts; the app's clock moves by little steps, as the list turns need.

#include "Bridge/EngineBridge.h"
#include "app/peer/BridgeOverHarness.h"
#include "app/support/AppTestSupport.h"
#include "support/EngineHarness.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace brisvane {
namespace {
using namespace zarodido;
using namespace zarodido::testsupport;
using brisvane::testsupport::bridgeOver;
using brisvane::testsupport::EngineStoreFixture;
using brisvane::testsupport::spinUntil;

EngineTuning outlastingTuning() {
  EngineTuning tuning = noBackgroundBodies();
  // The engine's clock runs through the outage much faster than its work; the star must outlast
  // however many outbox back-offs pass meanwhile.
  tuning.maxOperationAttempts = 1'000'000;
  return tuning;
}

bool showsUnreachable(AppStore& store) {
  for (const Notice& notice : store.currentNotices().notices)
    if (notice.title == "Can\u2019t reach the mail server") return true;
  return false;
}

/// The app over one account with one message, synced and idling, on a server that can go down.
struct DownServerApp {
  explicit DownServerApp(EngineTuning tuning = outlastingTuning())
      : harness(servers, std::move(tuning), ConnectionTimeouts{10, 20, 1500, 20, 40}, true, true) {
    servers.deliver("u1", plainMessage("Keep this", "keep@unreachable.test"));
    harness.engine->start();
    account = harness.engine->addAccount(servers.request("u1")).config.id;
    fixture = std::make_unique<EngineStoreFixture>(bridgeOver(harness));
    store = fixture->make();
    ready = fixture->settleUntil(*store, [&] { return store->visible().size() == 1; });
    harness.engine->core().sync().syncAndWait(account, SyncScope::allFolders());
    ready = ready && harness.trace->waitFor("IDLE");
    // The IDLE cycle's catch-up sync ends before a test takes the server down: cut short, its
    // retries would move the engine's clock between the push connection's steps.
    ready = ready && accountSettles(*harness.engine, account);
    if (ready) key = store->visible().front().acct;
  }
  ~DownServerApp() {
    store.reset();
    harness.engine->stop();
  }

  /// Runs until done holds, moving both clocks while it does not: the engine's to its next wait
  /// (never past `limit`), the app's by a list turn's step. The poll's wait of pollInterval is
  /// always pending beside the push connection's: the engine's clock moves at most 120 s at a
  /// time, so that a loop still at work when it moves is not carried past its own next wait.
  bool runUntil(const std::function<bool()>& done, std::optional<Date> limit = std::nullopt) {
    return spinUntil([&] {
      if (done()) return true;
      if (auto next = harness.clock->nextDeadline();
          next && *next > harness.clock->now() && next->timeIntervalSince(harness.clock->now()) <= 120 &&
          (!limit || *next <= *limit)) {
        noteMove(*next);
        harness.clock->set(*next);
      }
      fixture->clock.advance(0.13);
      return false;
    });
  }
  bool unreachable() const {
    const auto trouble = store->state().syncTrouble.find(key);
    return trouble != store->state().syncTrouble.end() && trouble->second == SyncTrouble::unreachable &&
           showsUnreachable(*store);
  }
  /// The account is clear of trouble and nothing waits in the outbox.
  bool cleared() {
    return store->state().syncTrouble.empty() && !showsUnreachable(*store) &&
           harness.engine->outbox(std::nullopt).empty();
  }
  std::string state() {
    return "toast \"" + store->toast() + "\", " + std::to_string(store->state().syncTrouble.size()) +
           " in trouble, " + std::to_string(harness.engine->outbox(std::nullopt).size()) + " in the outbox; " +
           moves;
  }
  /// Where the engine's clock was moved to (seconds from the start of the test, with the number
  /// of waits on it then), so that a failure tells which waits passed.
  void noteMove(Date to) {
    if (moveCount++ >= 200) return;
    const auto at = [&](Date date) { return std::to_string(static_cast<int>(date.timeIntervalSince(startedAt))); };
    moves += at(harness.clock->now()) + "->" + at(to) + "s(" + std::to_string(harness.clock->waiterCount()) + ") ";
  }
  bool starredOnServer() {
    const std::string flags =
        servers.dovecot().doveadm({"-f", "flow", "fetch", "-u", "u1", "flags", "mailbox", "INBOX", "all"});
    return flags.find("\\Flagged") != std::string::npos;
  }

  EngineServers servers{1};
  EngineHarness harness;
  Date startedAt = harness.clock->now();
  std::string moves = "engine clock moves: ";
  int moveCount = 0;
  AccountID account;
  std::unique_ptr<EngineStoreFixture> fixture;
  std::unique_ptr<AppStore> store;
  std::string key;
  bool ready = false;
};

TEST(UnreachableServerPeerTest, StarAndRefreshWhileTheServerIsDownShowItAndTheReturnClearsIt) {
  DownServerApp app;
  ASSERT_TRUE(app.ready);
  app.servers.dovecot().takeDown();
  app.store->open(app.store->visible().front());
  app.store->toggleStar();
  app.store->refreshNow();
  bool toasted = false;
  ASSERT_TRUE(app.runUntil([&] {
    toasted = toasted || app.store->toast() == "Sync problem, will retry";
    return toasted && app.unreachable();
  })) << app.state();

  app.servers.dovecot().restart();
  ASSERT_TRUE(app.runUntil([&] { return app.cleared(); })) << app.state();
  EXPECT_TRUE(app.starredOnServer());
}

// Nobody refreshes or asks anything of the app while the server is down: the push connection's
// own attempts to come back are what the account's error comes from, shown as the notice and the
// sync toast once its first three waits (5, 15 and 60 s) have passed. A star made then, offline,
// waits for the server; the attempt that finds the server back clears the error and carries the
// star, within 5 s of the engine's clock after the return (the star's own retry is set far later,
// so only the return can carry it).
TEST(UnreachableServerPeerTest, WithNobodyAskingTheErrorShowsAndTheReturnClearsItAndSendsTheStar) {
  EngineTuning tuning = outlastingTuning();
  tuning.outboxRetryDelays = {600};
  DownServerApp app(tuning);
  ASSERT_TRUE(app.ready);
  auto accounts = app.harness.engine->accounts();
  const Date down = app.harness.clock->now();
  const std::size_t waiting = app.harness.clock->waiterCount();
  app.servers.dovecot().takeDown();
  // The clocks move once the push connection has seen the server go and waits to try again.
  ASSERT_TRUE(spinUntil([&] { return app.harness.clock->waiterCount() > waiting; }));
  auto engineShows = [&] {
    bool shows = false;
    while (auto list = accounts->tryNext())
      shows = shows || (list->size() == 1 && list->front().status.kind() == AccountStatus::Case::error);
    return shows;
  };
  ASSERT_TRUE(app.runUntil(engineShows)) << app.state();
  const Date shownAt = app.harness.clock->now();
  EXPECT_LE(shownAt.timeIntervalSince(down), 80.0) << app.state();
  // The app shows it as it is, without more of the engine's time.
  bool toasted = false;
  ASSERT_TRUE(app.runUntil(
      [&] {
        toasted = toasted || app.store->toast() == "Sync problem, will retry";
        return toasted && app.unreachable();
      },
      shownAt))
      << app.state();

  app.store->open(app.store->visible().front());
  app.store->toggleStar();
  // Opening the message marked it read too: the first of its changes fails on the closed port
  // (the next waits behind it, on the same message).
  ASSERT_TRUE(app.runUntil([&] {
    const auto items = app.harness.engine->outbox(std::nullopt);
    return std::any_of(items.begin(), items.end(), [](const OutboxItem& item) { return item.lastError.has_value(); });
  })) << "no change failed for want of the server";

  app.servers.dovecot().restart();
  const Date limit = app.harness.clock->now().addingTimeInterval(5);
  ASSERT_TRUE(app.runUntil([&] { return app.cleared(); }, limit))
      << "within 5 s of the engine's clock after the return: " << app.state();
  EXPECT_TRUE(app.starredOnServer());
}

} // namespace
} // namespace brisvane
