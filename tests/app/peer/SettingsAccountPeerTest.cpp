// The account sheet of the settings window over a real engine and Dovecot: a new password is
// tried against the servers before anything is saved. A wrong one is refused by the server and
// leaves every stored value as it was; the right one is kept in the engine's vault, the edits are
// saved and the account syncs again.

#include "MainWindow/AccountMarkers.h"
#include "Settings/AccountDetailSheet.h"
#include "Settings/SettingsView.h"
#include "app/peer/BridgeOverHarness.h"
#include "app/support/AppTestSupport.h"
#include "app/support/ScopedHook.h"
#include "support/EngineHarness.h"

#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace brisvane {
namespace {
using namespace zarodido;
using namespace zarodido::testsupport;
using brisvane::testsupport::bridgeOver;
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

  type(*sheet, "settings.field.account.nameShownOnMessages", "Renamed");
  type(*sheet, "settings.account.password", "wrong-pw");
  sheet->save();
  ASSERT_TRUE(sheet->checkingPassword());
  ASSERT_TRUE(spinUntil([&] { return !sheet->checkingPassword(); }));
  EXPECT_TRUE(sheet->passwordRefused());
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_EQ(harness.credentialStore->credentials(account), Credentials::password("stale"));
  EXPECT_FALSE(AccountEditStore(fixture.defaults).load(def.key)) << "nothing of the draft was stored";
  EXPECT_EQ(store->state().accounts[0].name, def.name);
  EXPECT_EQ(store->toast(), "The server did not accept that password");

  type(*sheet, "settings.account.password", "u1-pw");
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

} // namespace
} // namespace brisvane
