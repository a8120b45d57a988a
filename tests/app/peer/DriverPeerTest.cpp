// The engine driver against a real engine over Dovecot (tests/support/EngineHarness.h): the first
// accounts list ends the demo mailbox, rows come from the account, mail delivered with
// `doveadm save` appears after the coalesced reload, and a store that cannot be opened shows the
// storage problem instead of crashing.

#include "Bridge/AccountCheck.h"
#include "Bridge/EngineBridge.h"
#include "Bridge/EngineDriver.h"
#include "Engine/DefaultAppModelAdapter.h"
#include "Engine/EngineStoreAdapter.h"
#include "Settings/SettingsView.h"
#include "Triage/MenuBarTriageView.h"
#include "app/peer/BridgeOverHarness.h"
#include "app/support/AppTestSupport.h"
#include "support/EngineHarness.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <fstream>

namespace brisvane {
namespace {
using namespace zarodido;
using namespace zarodido::testsupport;
using brisvane::testsupport::bridgeOver;
using brisvane::testsupport::spinUntil;
using brisvane::testsupport::StoreFixture;

/// Adds the account as onboarding's connector does; the answer lands in `out`.
QCoro::Task<> addInto(std::optional<std::optional<AddAccountFailure>>* out, std::shared_ptr<MailEngine> engine,
                      EngineBridge::ConnectedAccount account) {
  *out = co_await addAccountChecked(std::move(engine), std::move(account), "30 days");
}

class DriverPeerTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { servers_ = new EngineServers(4); }
  static void TearDownTestSuite() {
    delete servers_;
    servers_ = nullptr;
  }


  static StoreFixture engineFixture() {
    LaunchOptions options;
    options.dataDir = "/unused";
    options.isolated = true;
    return StoreFixture(options);
  }

  /// Moves the app's virtual clock until the pending reload has run.
  static bool settle(StoreFixture& fixture, AppStore& store, uint64_t reloadsBefore) {
    return spinUntil([&] {
      fixture.clock.advance(0.2);
      return store.driver().reloadsCompleted() > reloadsBefore && !store.driver().reloading();
    });
  }

  static EngineServers* servers_;
};

EngineServers* DriverPeerTest::servers_ = nullptr;

TEST_F(DriverPeerTest, TheFirstAccountListClearsTheDemoAndRowsComeFromTheAccount) {
  servers_->deliver("u1", plainMessage("Quarterly plan", "plan-1@example.test"));
  servers_->deliver("u1", plainMessage("Lunch on Friday", "lunch-1@example.test"));
  EngineHarness harness(*servers_);
  harness.engine->start();
  const AccountID account = harness.engine->addAccount(servers_->request("u1")).config.id;
  auto fixture = engineFixture();
  auto bridge = bridgeOver(harness);
  fixture.environment.makeBridge = [bridge](const LaunchOptions&) { return bridge; };
  auto store = fixture.make();
  ASSERT_TRUE(spinUntil([&] { return !store->state().isDemo; }));
  EXPECT_TRUE(store->state().launchedWithAccounts);
  ASSERT_EQ(store->state().accounts.size(), 1u);
  EXPECT_EQ(store->state().accounts[0].email, "u1@example.test");
  // The account's first sync runs; its rows reach the list after the reload.
  ASSERT_TRUE(spinUntil([&] {
    fixture.clock.advance(0.2);
    return store->visible().size() >= 2;
  }));
  std::set<std::string> subjects;
  for (const auto& e : store->visible()) subjects.insert(e.subject);
  EXPECT_TRUE(subjects.count("Quarterly plan"));
  EXPECT_TRUE(subjects.count("Lunch on Friday"));
  EXPECT_TRUE(std::none_of(store->state().emails.begin(), store->state().emails.end(),
                           [](const Email& e) { return e.acct == "personal"; }))
      << "no demo row is left";

  // New mail delivered while the app runs appears after one coalesced list turn (the new-mail
  // event's rows patched in, or its box read again when the event came with a folder change
  // first). The account's
  // first run (its body prefetch included) ends first: a refresh during it joins that run, which
  // has already passed the inbox.
  harness.engine->core().sync().syncAndWait(account, SyncScope::allFolders());
  servers_->deliver("u1", plainMessage("Fresh news", "fresh-1@example.test"));
  auto turns = [&] { return store->driver().reloadsCompleted() + store->driver().lists().patchesCompleted(); };
  const uint64_t before = turns();
  store->refreshNow();
  ASSERT_TRUE(spinUntil([&] {
    fixture.clock.advance(0.2);
    for (const auto& e : store->visible())
      if (e.subject == "Fresh news") return true;
    return false;
  }));
  EXPECT_GT(turns(), before);
  store.reset();
  harness.engine->stop();
}

// A real install before its first account: the engine has no account, and the first account the
// user tries is refused (nothing listens on its server's port). No screen shows the demo mailbox —
// not while the engine's first list is on its way, not after that (empty) list, not after the
// failed add: no accounts in Settings, no mail in the tray or on its badge.
TEST_F(DriverPeerTest, ARealInstallNeverShowsTheDemoMailbox) {
  EngineHarness harness(*servers_);
  harness.engine->start();
  auto fixture = engineFixture();
  auto bridge = bridgeOver(harness);
  fixture.environment.makeBridge = [bridge](const LaunchOptions&) { return bridge; };
  auto store = fixture.make();
  auto nothingShown = [&](const char* when) {
    SCOPED_TRACE(when);
    EXPECT_TRUE(store->state().emails.empty());
    EXPECT_TRUE(store->state().accounts.empty());
    EXPECT_EQ(store->state().selId, std::nullopt);
    EXPECT_EQ(store->menuBarSummary().unreadCount, 0);
    MenuBarTriageView tray(*store, {[] { return false; }, [](bool) { return std::nullopt; }});
    EXPECT_EQ(tray.findChild<QWidget*>("menubar.badge"), nullptr);
    EXPECT_TRUE(tray.findChildren<QWidget*>(QRegularExpression("^menubar\\.item\\.")).empty());
    SettingsView settings(*store, *fixture.settings, nullptr, nullptr);
    settings.setTab(SettingsTab::accounts);
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    EXPECT_NE(settings.findChild<QWidget*>("settings.accounts.empty"), nullptr);
    EXPECT_TRUE(settings.findChildren<QWidget*>(QRegularExpression("^settings\\.account\\.row\\.")).empty());
  };
  nothingShown("before the engine's first account list");
  ASSERT_TRUE(spinUntil([&] { return store->state().engineAccountsSeen; }));
  EXPECT_FALSE(store->state().isDemo) << "the first list ends the demo, accounts or none";
  EXPECT_FALSE(store->state().launchedWithAccounts) << "the window shows the welcome step";
  nothingShown("after the engine's empty first list");

  EngineBridge::ConnectedAccount refused;
  refused.email = "u3@example.test";
  refused.key = "other";
  refused.password = "u3-pw";
  AccountEdits servers;
  servers.email = refused.email;
  servers.imapHost = servers.smtpHost = "127.0.0.1";
  servers.imapPort = servers.smtpPort = std::to_string(freeLoopbackPort());
  servers.imapSec = servers.smtpSec = "SSL/TLS";
  servers.user = "u3";
  refused.servers = servers;
  std::optional<std::optional<AddAccountFailure>> added;
  addInto(&added, harness.engine, refused);
  ASSERT_TRUE(spinUntil([&] { return added.has_value(); }));
  ASSERT_TRUE(added->has_value()) << "the add against a closed port failed";
  for (int i = 0; i < 5; ++i) fixture.clock.advance(0.2), QCoreApplication::processEvents();
  nothingShown("after a failed first add");
  EXPECT_FALSE(store->state().isDemo);
  store.reset();
  harness.engine->stop();
}

TEST_F(DriverPeerTest, BurstsOfChangesBecomeOneReload) {
  // No body work of the engine's own after the sync: its events would add reloads of their own.
  EngineHarness harness(*servers_, noBackgroundBodies());
  harness.engine->start();
  (void)harness.engine->addAccount(servers_->request("u2"));
  auto fixture = engineFixture();
  auto bridge = bridgeOver(harness);
  fixture.environment.makeBridge = [bridge](const LaunchOptions&) { return bridge; };
  auto store = fixture.make();
  ASSERT_TRUE(spinUntil([&] { return !store->state().isDemo; }));
  ASSERT_TRUE(settle(fixture, *store, 0));
  ASSERT_TRUE(spinUntil([&] { return store->state().syncingKeys.empty(); }));
  ASSERT_TRUE(settle(fixture, *store, store->driver().reloadsCompleted() - 1));
  store->setEmails({Email(1, "x", "", "", "", "", false, false, "inbox", "", {}, {}, {}, {}, std::nullopt, 0, false)});
  const uint64_t before = store->driver().reloadsCompleted();
  for (int i = 0; i < 3; ++i) {
    store->scheduleReload();
    fixture.clock.advance(0.05);
  }
  EXPECT_EQ(store->driver().reloadsCompleted(), before) << "nothing runs before 0.12 s of quiet";
  ASSERT_TRUE(settle(fixture, *store, before));
  QCoreApplication::processEvents();
  // Three requests ran one reload. The app's own follow-ups of the account's first sync may still
  // add one more (they run at once once the list is empty again), never one per request.
  EXPECT_GE(store->driver().reloadsCompleted(), before + 1);
  EXPECT_LT(store->driver().reloadsCompleted(), before + 3);
  store.reset();
  harness.engine->stop();
}

TEST_F(DriverPeerTest, AStoreThatCannotBeOpenedShowsTheStorageProblem) {
  auto fixture = engineFixture();
  const auto blocked = std::filesystem::temp_directory_path() / ("brisvane-blocked-" + std::to_string(::getpid()));
  { std::ofstream(blocked.string()) << "a file where the data folder should be"; }
  fixture.environment.options.dataDir = blocked;
  fixture.environment.makeBridge = [](const LaunchOptions& options) { return EngineBridge::build(options, "send"); };
  auto store = fixture.make();
  ASSERT_TRUE(store->state().storageProblem.has_value());
  EXPECT_EQ(store->state().storageProblem->rfind("Brisvane could not open its mail storage.", 0), 0u);
  EXPECT_EQ(store->toast(), "Could not open the mail storage. Check that the data folder is writable.");
  EXPECT_EQ(store->bridge(), nullptr);
  EXPECT_TRUE(store->state().isDemo);
  fixture.clock.advance(29.9);
  EXPECT_FALSE(store->toast().empty());
  fixture.clock.advance(0.2);
  EXPECT_TRUE(store->toast().empty()) << "the storage toast stays 30 s";
  std::filesystem::remove(blocked);
}

} // namespace
} // namespace brisvane
