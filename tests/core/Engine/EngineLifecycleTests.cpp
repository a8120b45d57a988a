// The engine's start and stop, its summaries, statuses and the coalesced account list, over an
// in-memory store and the scripted servers.

#include "support/EngineErrors.h"
#include "support/EngineFakes.h"
#include "support/EngineHarness.h"

#include <gtest/gtest.h>

#include <future>
#include <latch>

namespace zarodido::engine_lifecycle_test {

using testsupport::EngineFixture;
using testsupport::Signal;
using testsupport::nextMatching;
using testsupport::thrownBy;

std::vector<AccountStatus> statusesOf(const std::vector<AccountSummary>& list) {
  std::vector<AccountStatus> statuses;
  for (const AccountSummary& summary : list) statuses.push_back(summary.status);
  return statuses;
}

TEST(EngineLifecycle, ASecondStartDoesNothingAndANewSubscriberGetsTheList) {
  EngineFixture fixture;
  // A disabled account: a start gives it no push and no outbox pass, which would publish the list
  // again on their own threads at any moment; every publication counted here is a start's.
  AccountConfig disabled = fixture.storedAccount("ann");
  disabled.isEnabled = false;
  fixture.store->saveAccount(disabled);
  std::atomic<int> loads{0};
  fixture.store->setHook([&](const std::string& operation) { loads += operation == "accounts"; });
  fixture.startWithoutPush();
  fixture.engine->start();
  EXPECT_EQ(loads.load(), 1);
  EXPECT_EQ(fixture.engine->core().accounts().accountListsPublished(), 1u);
  auto list = fixture.engine->accounts()->tryNext();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 1u);
}

TEST(EngineLifecycle, NoAccountsPublishAnEmptyList) {
  EngineFixture fixture;
  fixture.engine->start();
  EXPECT_EQ(fixture.engine->accounts()->tryNext(), std::vector<AccountSummary>{});
}

TEST(EngineLifecycle, StartingOfflineMarksEnabledAccountsOnly) {
  EngineFixture fixture;
  fixture.storedAccount("ann");
  AccountConfig disabled = fixture.storedAccount("bob");
  disabled.isEnabled = false;
  fixture.store->saveAccount(disabled);
  fixture.reachability->set(false);
  auto events = fixture.engine->events();
  fixture.engine->start();
  EXPECT_EQ(statusesOf(*fixture.engine->accounts()->tryNext()),
            (std::vector<AccountStatus>{AccountStatus::offline(), AccountStatus::idle()}));
  EXPECT_FALSE(events->tryNext()); // no accountChanged for the marking at start
  EXPECT_EQ(fixture.imap->sessionsMade.load(), 0); // no push while offline
}

TEST(EngineLifecycle, AFailedRecoveryFailsStartAndTheNextStartRuns) {
  EngineFixture fixture;
  fixture.storedAccount("ann");
  std::atomic<bool> fail{true};
  fixture.store->setHook([&](const std::string& operation) {
    if (operation == "recoverInFlight" && fail) throw std::runtime_error("disk trouble");
  });
  const MailError error = thrownBy([&] { fixture.engine->start(); });
  EXPECT_EQ(error.errorCase(), MailError::Case::network); // converted by MailError::wrapping
  EXPECT_FALSE(fixture.engine->core().isStarted());
  EXPECT_TRUE(fixture.engine->core().accountOrder().empty());
  fail = false;
  fixture.engine->start();
  EXPECT_TRUE(fixture.engine->core().isStarted());
  EXPECT_EQ(fixture.engine->core().accountOrder().size(), 1u);
}

TEST(EngineLifecycle, AStopDuringLoadingWinsOverThatStart) {
  EngineFixture fixture;
  fixture.storedAccount("ann");
  Signal loading, proceed;
  fixture.store->setHook([&](const std::string& operation) {
    if (operation != "accounts" || loading.isOpen()) return;
    loading.open();
    Uninterruptible hold;
    proceed.wait();
  });
  auto starting = std::async(std::launch::async, [&] { fixture.engine->start(); });
  loading.wait();
  fixture.engine->stop();
  proceed.open();
  starting.get();
  EXPECT_FALSE(fixture.engine->core().isStarted());
  EXPECT_EQ(fixture.engine->core().accounts().accountListsPublished(), 0u);
  EXPECT_EQ(fixture.imap->sessionsMade.load(), 0); // no push started
  // A later start runs normally and keeps the runtime it loaded.
  fixture.engine->start();
  EXPECT_TRUE(fixture.engine->core().isStarted());
  EXPECT_EQ(fixture.engine->core().accountOrder().size(), 1u);
}

TEST(EngineLifecycle, StopThenStartKeepsOrderAndStatuses) {
  EngineFixture fixture;
  const AccountID ann = fixture.storedAccount("ann").id;
  const AccountID bob = fixture.storedAccount("bob").id;
  fixture.engine->start();
  fixture.engine->core().accounts().setStatus(fixture.engine->core().runtime(bob),
                                              AccountStatus::needsReauth());
  fixture.engine->stop();
  EXPECT_TRUE(fixture.engine->core().isStopped());
  fixture.engine->start();
  EXPECT_EQ(fixture.engine->core().accountOrder(), (std::vector<AccountID>{ann, bob}));
  EXPECT_EQ(testsupport::statusOf(*fixture.engine, bob), AccountStatus::needsReauth());
}

TEST(EngineSummaries, UnreadCountsTheInboxPlusWhatTheServerHasNotSentYet) {
  EngineFixture fixture;
  const AccountID id = fixture.storedAccount("ann").id;
  fixture.startWithoutPush();
  auto runtime = fixture.engine->core().runtime(id);
  FolderID inbox;
  for (const FolderRecord& folder : fixture.store->folders(id)) {
    if (folder.role == FolderRole::inbox) inbox = folder.id;
  }
  fixture.engine->core().isolated(
      [&](const ActorMutex::Held& held) { runtime->unsyncedUnread(held)[inbox] = 3; });
  EXPECT_EQ(fixture.engine->core().accounts().summary(runtime).unreadCount, 3);
  for (const FolderSummary& folder : fixture.engine->folders(id)) {
    if (folder.id == inbox) {
      EXPECT_EQ(folder.unreadCount, 3);
    }
  }
  // A store that cannot list folders shows no unread mail.
  fixture.store->setHook([](const std::string& operation) {
    if (operation == "folders") throw MailError::storage(StorageFailureKind::ioError, "x");
  });
  EXPECT_EQ(fixture.engine->core().accounts().summary(runtime).unreadCount, 0);
}

TEST(EngineSummaries, StatusChangesAndTheStickySignIn) {
  EngineFixture fixture;
  const AccountID id = fixture.storedAccount("ann").id;
  fixture.startWithoutPush();
  auto runtime = fixture.engine->core().runtime(id);
  auto events = fixture.engine->events();
  auto changes = [&] {
    int count = 0;
    while (auto event = events->tryNext())
      count += event->kind() == EngineEvent::Case::accountChanged;
    return count;
  };
  const MailError refused = MailError::network(NetworkFailureKind::timeout, "a");
  fixture.engine->core().accounts().setStatus(runtime, AccountStatus::error(refused));
  fixture.engine->core().accounts().setStatus(runtime, AccountStatus::error(refused));
  EXPECT_EQ(changes(), 1);
  fixture.engine->core().accounts().setStatus(
      runtime, AccountStatus::error(MailError::network(NetworkFailureKind::timeout, "b")));
  EXPECT_EQ(changes(), 1);
  fixture.engine->core().accounts().setStatus(runtime, AccountStatus::needsReauth());
  for (const AccountStatus& status : {AccountStatus::idle(), AccountStatus::syncing(),
                                      AccountStatus::offline(), AccountStatus::error(refused)})
    fixture.engine->core().accounts().setStatus(runtime, status);
  EXPECT_EQ(testsupport::statusOf(*fixture.engine, id), AccountStatus::needsReauth());
  EXPECT_EQ(changes(), 1);
  fixture.engine->core().accounts().setStatus(runtime, AccountStatus::idle(), true);
  EXPECT_EQ(testsupport::statusOf(*fixture.engine, id), AccountStatus::idle());
  EXPECT_EQ(changes(), 1);
}

TEST(EngineSummaries, ChangesDuringAPublicationFoldIntoOneMoreList) {
  EngineFixture fixture;
  const AccountID ann = fixture.storedAccount("ann").id;
  const AccountID bob = fixture.storedAccount("bob").id;
  fixture.startWithoutPush();
  auto bobRuntime = fixture.engine->core().runtime(bob);
  const uint64_t lists = testsupport::listsPublishedAround(fixture, [&] {
    for (int i = 0; i < 1000; ++i)
      fixture.engine->core().accounts().setStatus(bobRuntime, i % 2 == 0 ? AccountStatus::syncing()
                                                                         : AccountStatus::idle());
  });
  EXPECT_EQ(lists, 2u);
  auto list = fixture.engine->accounts()->tryNext();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->at(0).config.id, ann);
  EXPECT_EQ(list->at(1).status, AccountStatus::idle()); // the last change is in the last list
}

} // namespace zarodido::engine_lifecycle_test
