// A reload of the list that hangs inside the engine is given up once another one has waited 20 s
// on the app's clock: the waiting reload runs, and the hung one's late answer is dropped. The
// engine is the real one over a store whose folder read can be held (tests/support/EngineFakes.h);
// the app's clock is virtual, so nothing waits for real time.

#include "Bridge/EngineBridge.h"
#include "Bridge/EngineDriver.h"
#include "Engine/DefaultAppModelAdapter.h"
#include "Engine/EngineStoreAdapter.h"
#include "app/support/EngineStoreFixture.h"
#include "support/EngineFakes.h"

#include <gtest/gtest.h>

#include <atomic>

namespace brisvane {
namespace {
using namespace zarodido;
using namespace zarodido::testsupport;
using brisvane::testsupport::spinUntil;
using brisvane::testsupport::EngineStoreFixture;

TEST(ReloadGiveUp, AReloadStuckInTheEngineIsGivenUpAfterTwentySecondsAndItsLateAnswerDropped) {
  EngineFixture engine;
  engine.storedAccount("u1");
  engine.startWithoutPush();
  EngineStoreFixture fixture(brisvane::testsupport::bridgeOver(engine, engine.folder));
  auto store = fixture.make();
  ASSERT_TRUE(spinUntil([&] {
    fixture.clock.advance(0.2);
    return !store->state().isDemo && store->driver().reloadsCompleted() > 0 && !store->driver().reloading();
  }));

  // The next reload stops inside its first folder read until the test lets it go.
  Signal entered, release;
  std::atomic<bool> armed{true};
  engine.store->setHook([&](const std::string& operation) {
    if (operation != "folders" || !armed.exchange(false)) return;
    entered.open();
    release.wait();
  });
  const uint64_t before = store->driver().reloadsCompleted();
  store->scheduleReload();
  fixture.clock.advance(0.2);
  ASSERT_TRUE(spinUntil([&] { return entered.isOpen(); }));
  ASSERT_TRUE(store->driver().reloading());
  // A second reload (a folder change, say) queues behind it.
  store->driver().exclusiveReload(false);
  fixture.clock.advance(19.9);
  QCoreApplication::processEvents();
  EXPECT_EQ(store->driver().reloadsCompleted(), before) << "nothing is given up before 20 s";
  fixture.clock.advance(0.1);
  ASSERT_TRUE(spinUntil([&] { return store->driver().reloadsCompleted() == before + 1; }))
      << "the waiting reload ran after the stuck one was given up";

  // The stuck reload now answers: its rows must not replace the list any more.
  store->setEmails({Email(77, "Marker", "", "", "", "", false, false, "inbox", "kept", {}, {}, {}, {}, std::nullopt, 0, false)});
  release.open();
  for (int i = 0; i < 50; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  ASSERT_EQ(store->state().emails.size(), 1u);
  EXPECT_EQ(store->state().emails[0].subject, "kept");
  EXPECT_EQ(store->driver().reloadsCompleted(), before + 1) << "the late answer does not count as a reload";
  store.reset();
}

} // namespace
} // namespace brisvane
