// The app over a real engine and a Dovecot that goes down: the user stars a message and asks for
// new mail; once the engine's bounded retries are spent the account shows "Can’t reach the mail
// server" with the sync toast, and both go when the server is back and the star has reached it.
//
// The engine's waits run on its virtual clock, which the test moves on to each wait the engine
// starts; the app's clock moves by little steps, as the list turns need.

#include "Bridge/EngineBridge.h"
#include "app/peer/BridgeOverHarness.h"
#include "app/support/AppTestSupport.h"
#include "support/EngineHarness.h"

#include <gtest/gtest.h>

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

TEST(UnreachableServerPeerTest, StarAndRefreshWhileTheServerIsDownShowItAndTheReturnClearsIt) {
  EngineServers servers(1);
  servers.deliver("u1", plainMessage("Keep this", "keep@unreachable.test"));
  EngineHarness harness(servers, outlastingTuning(), ConnectionTimeouts{10, 20, 1500, 20, 40}, true, true);
  harness.engine->start();
  const AccountID account = harness.engine->addAccount(servers.request("u1")).config.id;
  EngineStoreFixture fixture(bridgeOver(harness));
  auto store = fixture.make();
  ASSERT_TRUE(fixture.settleUntil(*store, [&] { return store->visible().size() == 1; }));
  harness.engine->core().sync().syncAndWait(account, SyncScope::allFolders());
  const std::string key = store->visible().front().acct;

  // Both clocks move: the engine's to its next wait, the app's by a list turn's step.
  auto runUntil = [&](const std::function<bool()>& done) {
    return spinUntil([&] {
      if (auto next = harness.clock->nextDeadline(); next && *next > harness.clock->now())
        harness.clock->set(*next);
      fixture.clock.advance(0.13);
      return done();
    });
  };

  servers.dovecot().takeDown();
  store->open(store->visible().front());
  store->toggleStar();
  store->refreshNow();
  bool toasted = false;
  ASSERT_TRUE(runUntil([&] {
    toasted = toasted || store->toast() == "Sync problem, will retry";
    const auto trouble = store->state().syncTrouble.find(key);
    return toasted && trouble != store->state().syncTrouble.end() &&
           trouble->second == SyncTrouble::unreachable && showsUnreachable(*store);
  })) << "toast \"" << store->toast() << "\", " << store->state().syncTrouble.size() << " in trouble";

  servers.dovecot().restart();
  ASSERT_TRUE(runUntil([&] {
    return store->state().syncTrouble.empty() && !showsUnreachable(*store) &&
           harness.engine->outbox(std::nullopt).empty();
  })) << store->state().syncTrouble.size() << " in trouble, "
      << harness.engine->outbox(std::nullopt).size() << " in the outbox";
  const std::string flags =
      servers.dovecot().doveadm({"-f", "flow", "fetch", "-u", "u1", "flags", "mailbox", "INBOX", "all"});
  EXPECT_NE(flags.find("\\Flagged"), std::string::npos) << flags;
  store.reset();
  harness.engine->stop();
}

} // namespace
} // namespace brisvane
