// Demo mode runs the real driver over the in-memory demo engine: the driver's first load gives
// back exactly the demo mailbox the app starts with, opening a message goes through the detail
// loader and keeps the demo's conversation, and a message action changes the engine's record.

#include "Bridge/EngineBridge.h"
#include "Contracts/Demo/Seed.h"
#include "Bridge/EngineDriver.h"
#include "Bridge/InMemoryMailEngine.h"
#include "Bridge/ListLoader.h"
#include "app/support/AppTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace brisvane {
namespace {
using namespace zarodido;
using testsupport::spinUntil;
using testsupport::StoreFixture;

std::vector<Email> byID(std::vector<Email> emails) {
  std::sort(emails.begin(), emails.end(), [](const Email& a, const Email& b) { return a.id < b.id; });
  return emails;
}

TEST(DemoMailbox, TheDriverServesTheDemoMailboxThroughItsEngine) {
  StoreFixture fixture;
  auto store = fixture.make();
  ASSERT_NE(store->bridge(), nullptr);
  EXPECT_TRUE(store->bridge()->isDemo());
  EXPECT_TRUE(store->state().isDemo);
  const auto initial = store->state().emails;
  const auto inbox = store->visible();
  ASSERT_TRUE(spinUntil([&] {
    fixture.clock.advance(0.2);
    return store->driver().reloadsCompleted() > 0 && !store->driver().reloading();
  }));
  EXPECT_TRUE(store->state().loadedFromEngine);
  EXPECT_EQ(byID(store->state().emails), byID(initial)) << "the engine's rows are the demo mailbox, field for field";
  EXPECT_EQ(store->visible(), inbox);
  EXPECT_EQ(store->state().accounts, Seed::accounts());
  EXPECT_TRUE(store->state().isDemo) << "the demo engine's accounts keep the demo";

  // Opening a message loads its conversation through the detail loader; the demo's stays.
  const Email first = store->visible().front();
  store->open(first);
  ASSERT_TRUE(spinUntil([&] { return store->state().loadingDetails.empty(); }));
  ASSERT_TRUE(store->selected());
  EXPECT_EQ(store->selected()->thread, first.thread);

  // A move goes to the engine, and the row follows the engine's record.
  auto engine = std::dynamic_pointer_cast<InMemoryMailEngine>(store->bridge()->engine());
  ASSERT_TRUE(engine);
  store->move("archive", "Archived", first.id);
  ASSERT_TRUE(spinUntil([&] {
    fixture.clock.advance(0.2);
    const auto folder = engine->message(MessageID(first.id), BodyFetchPolicy::cachedOnly).folderID;
    for (const auto& f : engine->folders(std::nullopt))
      if (f.id == folder) return f.role == FolderRole::archive && !store->driver().reloading();
    return false;
  }));
  for (int i = 0; i < 10; ++i) fixture.clock.advance(0.2), QCoreApplication::processEvents();
  auto moved = std::find_if(store->state().emails.begin(), store->state().emails.end(),
                            [&](const Email& e) { return e.id == first.id; });
  ASSERT_NE(moved, store->state().emails.end());
  EXPECT_EQ(moved->folder, "archive");
  EXPECT_EQ(moved->thread, first.thread) << "the conversation moved along";
}

} // namespace
} // namespace brisvane
