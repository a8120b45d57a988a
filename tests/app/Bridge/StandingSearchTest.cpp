// A search that stands while mail arrives: its hit stays listed when hundreds of arrivals push it
// out of its box's first page (in one sync, which reloads the box, and one message at a time,
// which patches it in), a new message that matches only in its body joins the results, and so do
// a first sync's messages once their search rows land.
// Engine: the in-memory engine, whose search reads bodies as the store's does.

#include "app/Bridge/DriverTestKit.h"

#include <gtest/gtest.h>

namespace brisvane {
namespace {
using namespace zarodido;
using testsupport::DriverKit;

InMemoryMailEngine::Message bodyOnlyMatch(int64_t id, const std::string& subject, double minutesAgo) {
  InMemoryMailEngine::Message m = DriverKit::message(id, subject, FolderRole::inbox, minutesAgo);
  m.detail.body = MessageBodyView{"Please confirm the kumquat order.", std::nullopt, false};
  m.snippet = "Please confirm";
  return m;
}

std::vector<std::string> shownSubjects(AppStore& store) {
  std::vector<std::string> subjects;
  for (const auto& e : store.visible()) subjects.push_back(e.subject);
  return subjects;
}

/// Types the query and waits for both passes of its search.
bool search(DriverKit& kit, const std::string& text) {
  kit.store->setQuery(text);
  return testsupport::spinUntil([&] {
    kit.fixture.clock.advance(0.1);
    return !kit.store->state().searching && !kit.store->state().searchHits.empty();
  });
}

TEST(StandingSearch, AHitStaysListedWhileHundredsOfMessagesArrive) {
  struct Case {
    const char* name;
    int batches; // the 500 arrivals come in this many syncs
  };
  for (const Case& c : {Case{"in one sync", 1}, Case{"a few at a time", 50}}) {
    SCOPED_TRACE(c.name);
    auto contents = DriverKit::mailbox(3);
    contents.messages.push_back(bodyOnlyMatch(10, "Order", 30));
    DriverKit kit(std::move(contents));
    AppStore& store = kit.start();
    ASSERT_TRUE(search(kit, "kumquat"));
    ASSERT_EQ(shownSubjects(store), std::vector<std::string>{"Order"});

    int64_t next = 1000;
    for (int batch = 0; batch < c.batches; ++batch) {
      std::vector<InMemoryMailEngine::Message> arrivals;
      for (int i = 0; i < 500 / c.batches; ++i, ++next)
        arrivals.push_back(DriverKit::message(next, "Arrival " + std::to_string(next), FolderRole::inbox,
                                              -static_cast<double>(next)));
      kit.engine->deliver(std::move(arrivals));
      ASSERT_TRUE(kit.settle());
    }
    EXPECT_EQ(shownSubjects(store), std::vector<std::string>{"Order"}) << "the hit is still in the inbox";

    // A message that matches only in its body arrives: the standing search finds it too.
    kit.engine->deliver({bodyOnlyMatch(next, "Second order", -static_cast<double>(next))});
    ASSERT_TRUE(kit.settle());
    ASSERT_TRUE(testsupport::spinUntil([&] {
      kit.fixture.clock.advance(0.1);
      return !store.state().searching && shownSubjects(store).size() == 2;
    })) << "shown: " << shownSubjects(store).size();
    EXPECT_EQ(shownSubjects(store), (std::vector<std::string>{"Second order", "Order"}));
  }
}

// A first sync lists a folder's messages (foldersChanged, and no newMail: they are not new) before
// the search finds them; once the engine says their search rows landed (searchRowsStored), the
// standing search asks again and shows them.
TEST(StandingSearch, TheFirstSyncsMessagesJoinItWhenTheirSearchRowsLand) {
  auto contents = DriverKit::mailbox(3);
  contents.messages.push_back(bodyOnlyMatch(10, "Order", 30));
  DriverKit kit(std::move(contents));
  AppStore& store = kit.start();
  ASSERT_TRUE(search(kit, "kumquat"));
  ASSERT_EQ(shownSubjects(store), std::vector<std::string>{"Order"});

  // Listed read, as a first sync lists old mail: only foldersChanged.
  InMemoryMailEngine::Message listed = bodyOnlyMatch(20, "Older order", 60);
  listed.detail.flags.system.insert(MessageFlags::System::seen);
  kit.engine->deliver({std::move(listed)});
  ASSERT_TRUE(kit.settle());
  kit.engine->emitEvent(EngineEvent::searchRowsStored(AccountID(DriverKit::account),
                                                      {DriverKit::folder(FolderRole::inbox)}));
  EXPECT_TRUE(testsupport::spinUntil([&] {
    kit.fixture.clock.advance(0.1);
    return !store.state().searching && shownSubjects(store).size() == 2;
  })) << "shown: " << shownSubjects(store).size();
  EXPECT_EQ(shownSubjects(store), (std::vector<std::string>{"Order", "Older order"}));
}

} // namespace
} // namespace brisvane
