// The account sheet of the settings window over a real engine and Dovecot: a new password is
// tried against the servers before anything is saved. A wrong one is refused by the server and
// leaves every stored value as it was; the right one is kept in the engine's vault, the edits are
// saved and the account syncs again. A saved server edit is the engine's from then on: the next
// send goes to the new outgoing server, also after the app and the engine start again over the
// same data folder.

#include "MainWindow/AccountMarkers.h"
#include "Settings/AccountDetailSheet.h"
#include "Settings/SettingsView.h"
#include "Shell/EngineCall.h"
#include "app/peer/BridgeOverHarness.h"
#include "app/peer/ComposerSend.h"
#include "app/support/AppTestSupport.h"
#include "app/support/ScopedHook.h"
#include "support/EngineHarness.h"
#include "support/EngineOutboxPeer.h"

#include <QLineEdit>
#include <QTest>

#include <unistd.h>

#include <gtest/gtest.h>

namespace brisvane {
namespace {
using namespace zarodido;
using namespace zarodido::testsupport;
using brisvane::testsupport::bridgeOver;
using brisvane::testsupport::sendFromComposer;
using brisvane::testsupport::spinUntil;
using brisvane::testsupport::StoreFixture;

void type(QWidget& sheet, const QString& id, const QString& text) {
  auto* edit = sheet.findChild<QLineEdit*>(id);
  ASSERT_NE(edit, nullptr) << id.toStdString();
  edit->selectAll();
  QTest::keyClicks(edit, text);
}

TEST(SettingsAccountPeerTest, ThePasswordIsCheckedByTheServerBeforeTheSheetSavesAnything) {
  EngineServers servers(1);
  servers.deliver("u1", plainMessage("Hello again", "hello-1@example.test"));
  EngineHarness harness(servers);
  harness.engine->start();
  const AccountID account = harness.engine->addAccount(servers.request("u1")).config.id;
  // The stored password went stale (changed on the server meanwhile).
  harness.credentialStore->setCredentials(Credentials::password("stale"), account);

  LaunchOptions options;
  options.dataDir = "/unused";
  options.isolated = true;
  StoreFixture fixture(options);
  auto bridge = bridgeOver(harness);
  fixture.environment.makeBridge = [bridge](const LaunchOptions&) { return bridge; };
  auto store = fixture.make();
  ASSERT_TRUE(spinUntil([&] { return !store->state().isDemo && store->state().accounts.size() == 1; }));
  AccountMarkers markers(fixture.defaults);
  brisvane::testsupport::ScopedHook markersHook(AccountMarkers::shared(), &markers);
  SettingsView window(*store, *fixture.settings, nullptr, nullptr);
  const AccountDef def = store->state().accounts[0];
  window.editAccount(def);
  AccountDetailSheet* sheet = window.sheet();
  ASSERT_NE(sheet, nullptr);

  ASSERT_NO_FATAL_FAILURE(type(*sheet, "settings.field.account.nameShownOnMessages", "Renamed"));
  ASSERT_NO_FATAL_FAILURE(type(*sheet, "settings.account.password", "wrong-pw"));
  sheet->save();
  ASSERT_TRUE(sheet->checkingPassword());
  ASSERT_TRUE(spinUntil([&] { return !sheet->checkingPassword(); }));
  EXPECT_TRUE(sheet->passwordRefused());
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_EQ(harness.credentialStore->credentials(account), Credentials::password("stale"));
  EXPECT_FALSE(AccountEditStore(fixture.defaults).load(def.key)) << "nothing of the draft was stored";
  EXPECT_EQ(store->state().accounts[0].name, def.name);
  EXPECT_EQ(store->toast(), "The server did not accept that password");

  ASSERT_NO_FATAL_FAILURE(type(*sheet, "settings.account.password", "u1-pw"));
  sheet->save();
  ASSERT_TRUE(spinUntil([&] { return !sheet->isVisible(); }));
  EXPECT_EQ(harness.credentialStore->credentials(account), Credentials::password("u1-pw"));
  auto saved = AccountEditStore(fixture.defaults).load(def.key);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->name, "Renamed");
  EXPECT_EQ(store->state().accounts[0].name, "Renamed");
  EXPECT_EQ(store->toast(), "Password updated");
  EXPECT_FALSE(fixture.vault->secret(SecretKey("ZuzeDiz.account." + def.key))) << "the engine keeps it, not the sheet";
  // The engine signs in with it again: the account syncs its inbox.
  harness.engine->core().sync().syncAndWait(account, SyncScope::allFolders());
  store.reset();
  harness.engine->stop();
}

/// The messages `smtp` took whose text holds `marker`.
std::size_t deliveries(const SMTPServerHarness& smtp, const std::string& marker);

TEST(SettingsAccountPeerTest, ANewPasswordSavedWithTheCorrectedLoginAndServerIsTriedThereAndSendsWhatWaits) {
  EngineServers servers(1);
  OutboxPeer peer(servers, "u1");
  peer.start();
  // The account went wrong: a wrong login name and outgoing port were saved, and its stored
  // password is stale; a message waits for the server.
  const AccountConfig right = *peer.harness.store->account(peer.account);
  AccountUpdate wrong = AccountUpdate::of(right);
  wrong.username = "nobody";
  wrong.smtp.port = freeLoopbackPort();
  peer.harness.engine->updateAccount(peer.account, wrong);
  peer.harness.credentialStore->setCredentials(Credentials::password("stale"), peer.account);
  const std::string marker = "Waits for the fixed account " + std::to_string(::getpid());
  DraftRecord waiting = peer.harness.engine->compose(zarodido::ComposeKind::new_(), peer.account);
  waiting.message.to.push_back(MailAddress("client@example.test"));
  waiting.message.subject = marker;
  waiting.message.textBody = marker;
  peer.harness.store->saveDraft(waiting);
  peer.harness.engine->send(waiting.id, 0);
  peer.harness.engine->core().outbox().drainOutbox(peer.account, std::nullopt);
  ASSERT_EQ(deliveries(servers.smtp(), marker), 0u);

  LaunchOptions options;
  options.dataDir = "/unused";
  options.isolated = true;
  StoreFixture fixture(options);
  auto bridge = bridgeOver(peer.harness);
  fixture.environment.makeBridge = [bridge](const LaunchOptions&) { return bridge; };
  auto store = fixture.make();
  ASSERT_TRUE(testsupport::engineReady(*store));
  AccountMarkers markers(fixture.defaults);
  brisvane::testsupport::ScopedHook markersHook(AccountMarkers::shared(), &markers);
  SettingsView window(*store, *fixture.settings, nullptr, nullptr);
  window.editAccount(store->state().accounts.at(0));
  AccountDetailSheet* sheet = window.sheet();
  ASSERT_NE(sheet, nullptr);

  // The right login name, outgoing port and password, saved at once.
  ASSERT_NO_FATAL_FAILURE(type(*sheet, "settings.field.account.usuallyYourEmailAddress", "u1"));
  const auto ports = sheet->findChildren<QLineEdit*>("settings.field.account.port");
  ASSERT_EQ(ports.size(), 2u); // incoming, then outgoing
  ports[1]->selectAll();
  QTest::keyClicks(ports[1], QString::number(right.smtp.port));
  // A wrong password there is refused, and nothing of the draft reaches the engine.
  ASSERT_NO_FATAL_FAILURE(type(*sheet, "settings.account.password", "not-the-pw"));
  sheet->save();
  ASSERT_TRUE(spinUntil([&] { return !sheet->checkingPassword(); }));
  EXPECT_TRUE(sheet->passwordRefused());
  EXPECT_EQ(peer.harness.store->account(peer.account)->username, "nobody");
  EXPECT_EQ(peer.harness.credentialStore->credentials(peer.account), Credentials::password("stale"));
  ASSERT_NO_FATAL_FAILURE(type(*sheet, "settings.account.password", "u1-pw"));
  sheet->save();
  ASSERT_TRUE(spinUntil([&] { return !sheet->checkingPassword(); }));
  EXPECT_FALSE(sheet->passwordRefused()) << "tried with the login name and server being saved";
  ASSERT_TRUE(spinUntil([&] { return !sheet->isVisible(); }));
  EXPECT_EQ(peer.harness.credentialStore->credentials(peer.account), Credentials::password("u1-pw"));
  const AccountConfig used = *peer.harness.store->account(peer.account);
  EXPECT_EQ(used.username, "u1");
  EXPECT_EQ(used.smtp, right.smtp);
  EXPECT_EQ(store->toast(), "Password updated");
  // What waited goes, without the clock moving.
  peer.harness.engine->core().outbox().drainOutbox(peer.account, std::nullopt);
  EXPECT_EQ(deliveries(servers.smtp(), marker), 1u);
  store.reset();
}

/// The messages `smtp` took whose text holds `marker`.
std::size_t deliveries(const SMTPServerHarness& smtp, const std::string& marker) {
  std::size_t found = 0;
  for (const auto& message : smtp.receivedMessages()) found += message.find(marker) != std::string::npos;
  return found;
}

TEST(SettingsAccountPeerTest, ASavedServerEditIsWhatTheNextSendUsesAlsoAfterARestart) {
  EngineServers servers(1);
  SMTPServerHarness moved(servers.smtpConfig()); // the outgoing server the user moves the account to
  OutboxPeer peer(servers, "u1");
  peer.start();
  LaunchOptions options;
  options.dataDir = "/unused";
  options.isolated = true;
  StoreFixture fixture(options);
  fixture.settings->setUndoSendSeconds(0);
  AccountMarkers markers(fixture.defaults);
  brisvane::testsupport::ScopedHook markersHook(AccountMarkers::shared(), &markers);
  std::weak_ptr<EngineBridge> launched;
  auto launch = [&] {
    auto bridge = bridgeOver(peer.harness);
    launched = bridge;
    fixture.environment.makeBridge = [bridge](const LaunchOptions&) { return bridge; };
    return fixture.make();
  };
  auto send = [&](AppStore& store, const std::string& text) {
    ComposeRequest request;
    request.fromAccount = store.state().accounts.at(0).key;
    QWidget host;
    return sendFromComposer(store, request, text, host, std::string("client@example.test"), nullptr, [&] {
      peer.settle();
      fixture.clock.advance(0.5);
    });
  };
  auto shownSMTPPort = [&](AppStore& store) {
    SettingsView window(store, *fixture.settings, nullptr, nullptr);
    window.editAccount(store.state().accounts.at(0));
    const auto ports = window.sheet()->findChildren<QLineEdit*>("settings.field.account.port");
    return ports.size() == 2 ? ports[1]->text().toStdString() : std::string("(no port fields)");
  };
  const std::string marker = std::to_string(::getpid());

  auto store = launch();
  ASSERT_TRUE(testsupport::engineReady(*store));
  ASSERT_EQ(store->state().accounts.size(), 1u);
  EXPECT_EQ(shownSMTPPort(*store), std::to_string(servers.smtpEndpoint().port)) << "the engine's server is shown";
  {
    SettingsView window(*store, *fixture.settings, nullptr, nullptr);
    window.editAccount(store->state().accounts[0]);
    AccountDetailSheet* sheet = window.sheet();
    ASSERT_NE(sheet, nullptr);
    const auto ports = sheet->findChildren<QLineEdit*>("settings.field.account.port");
    ASSERT_EQ(ports.size(), 2u); // incoming, then outgoing
    ports[1]->selectAll();
    QTest::keyClicks(ports[1], QString::number(moved.port()));
    sheet->save();
    ASSERT_TRUE(spinUntil([&] { return !sheet->isVisible(); }));
  }
  // The engine uses the new server from now on: the send goes there and nowhere else.
  ASSERT_TRUE(spinUntil([&] { return peer.harness.store->account(peer.account)->smtp.port == moved.port(); }));
  ASSERT_TRUE(send(*store, "After the edit " + marker)) << store->toast();
  EXPECT_EQ(deliveries(moved, "After the edit " + marker), 1u);
  EXPECT_EQ(deliveries(servers.smtp(), "After the edit " + marker), 0u) << "not the old server";

  // Quit and launch again over the same data folder: the same server, and the sheet shows it.
  store.reset();
  fixture.environment.makeBridge = {};
  // The app is gone once nothing holds its bridge (and with it the engine and the store).
  ASSERT_TRUE(spinUntil([&] { return launched.expired() && enginePool().activeThreadCount() == 0; }));
  std::weak_ptr<SQLiteMailStore> oldStore = peer.harness.store;
  peer.harness.restart();
  ASSERT_TRUE(oldStore.expired()) << "the first run's store was closed";
  peer.harness.engine->start();
  store = launch();
  ASSERT_TRUE(testsupport::engineReady(*store));
  EXPECT_EQ(shownSMTPPort(*store), std::to_string(moved.port()));
  ASSERT_TRUE(send(*store, "After the restart " + marker)) << store->toast();
  EXPECT_EQ(deliveries(moved, "After the restart " + marker), 1u);
  EXPECT_EQ(deliveries(servers.smtp(), "After the restart " + marker), 0u);
  store.reset();
}

} // namespace
} // namespace brisvane
