// A computer that joins from its first-run page, and an account edited after pairing, between two
// computers over the real test relay, Dovecot and the SMTP test server, each on its own virtual
// main clock. The joiner, with no accounts of its own, is approved by the first computer, confirms
// its empty upload once by itself and is still alive and paired half a minute later, never asked
// to copy accounts it does not have. An edit of the incoming server's port and security, the
// outgoing host and the name, on either computer, is what the other's account uses after one
// round, without being offered again as an account to add.

#include "Onboarding/OnboardingDeviceStep.h"
#include "Onboarding/OnboardingView.h"
#include "app/DeviceSyncPeer/PairedComputers.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

namespace brisvane::devicesync_peer {
namespace {

/// The visible widget of `root` with the accessibility identifier.
template <class T = QWidget> T* shown(QWidget& root, const QString& id) {
  QApplication::processEvents();
  for (T* widget : root.findChildren<T*>(id))
    if (widget->isVisibleTo(&root)) return widget;
  return nullptr;
}

TEST_F(DeviceSyncPeerTest, AComputerJoiningFromItsFirstRunPageIsAliveAndPairedHalfAMinuteLater) {
  EngineServers servers(1);
  Computer first(servers);
  Computer second(servers);
  first.harness.engine->addAccount(servers.request("u1"));
  ASSERT_NO_FATAL_FAILURE(start(first));
  ASSERT_NO_FATAL_FAILURE(start(second));

  // The second computer shows its first-run page; the user goes to "Set up from your phone or
  // another computer" and types the code the first one shows.
  OnboardingFlow::Inputs inputs;
  inputs.deviceSync = &second.model->onboardingPort();
  auto page = std::make_unique<OnboardingView>(std::move(inputs), second.clock);
  QPointer<OnboardingView> alive(page.get());
  page->resize(900, 760);
  page->show();
  auto* fromDevice = shown<QAbstractButton>(*page, "onboarding.fromDevice");
  ASSERT_NE(fromDevice, nullptr);
  fromDevice->click();
  first.model->startPairing();
  ASSERT_TRUE(spinUntil([&] { return first.state().pairing.kind == DeviceSyncPairing::Kind::showing; }));
  auto* field = shown<QLineEdit>(*page, "onboarding.device.code");
  ASSERT_NE(field, nullptr);
  QTest::keyClicks(field, QString::fromStdString(first.state().pairing.code));
  auto* join = shown<QAbstractButton>(*page, "onboarding.device.join");
  ASSERT_NE(join, nullptr);
  ASSERT_TRUE(join->isEnabled());
  join->click();
  ASSERT_TRUE(spinUntil([&] { return second.state().joining.kind == DeviceSyncJoining::Kind::waiting; }))
      << second.state().message.value_or("");

  // The first computer sees the answer and approves it; the second's welcome poll finds it.
  ASSERT_TRUE(spinUntil([&] {
    first.clock.advance(1);
    return first.state().pairing.kind == DeviceSyncPairing::Kind::confirm;
  }));
  first.model->approvePairing();
  ASSERT_TRUE(first.idle());
  ASSERT_TRUE(spinUntil([&] {
    second.clock.advance(1);
    return second.state().isPaired() && second.state().joining.kind == DeviceSyncJoining::Kind::idle;
  }));

  // Nothing to upload: the step confirms by itself, once, and the question closes.
  ASSERT_TRUE(spinUntil([&] {
    return second.state().status && !second.state().status->awaitingUploadConfirmation && second.state().running == 0;
  }));
  EXPECT_EQ(second.model->coordinator()->stateSnapshot().uploadConfirmed, std::optional<bool>(true));
  EXPECT_EQ(second.state().message, "This computer has no accounts to copy.");

  // Half a minute on: its loop ran its rounds, and the page is there, paired.
  for (int second_ = 0; second_ < 30; ++second_) {
    second.clock.advance(1);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
  ASSERT_TRUE(second.settled());
  ASSERT_TRUE(alive);
  EXPECT_TRUE(second.state().isPaired());
  EXPECT_FALSE(second.state().status->awaitingUploadConfirmation);
  EXPECT_NE(shown(*page, "onboarding.device.paired"), nullptr) << "the step shows its paired phase";
  EXPECT_EQ(first.state().status->devices.size(), 2u);
}

TEST_F(DeviceSyncPeerTest, AnAccountEditedAfterPairingIsWhatThePairedComputerUses) {
  // Edited where the account was added first, and on the computer that joined and added it there.
  for (const bool onJoiner : {false, true}) {
    SCOPED_TRACE(onJoiner ? "edited on the joined computer" : "edited on the first computer");
    EngineServers servers(1);
    Computer first(servers);
    Computer second(servers);
    first.harness.engine->addAccount(servers.request("u1"));
    ASSERT_NO_FATAL_FAILURE(pair(first, second));
    ASSERT_NO_FATAL_FAILURE(addOffered(second));
    ASSERT_EQ(second.harness.store->accounts().size(), 1u);
    Computer& editing = onJoiner ? second : first;
    Computer& paired = onJoiner ? first : second;
    const AccountID kept = paired.harness.store->accounts().at(0).id;

    // The user saves the incoming server's other port with STARTTLS, the outgoing server by
    // another name, and a new name.
    auto editingApp = editing.openApp();
    ASSERT_TRUE(Computer::showsAccounts(*editingApp));
    ASSERT_EQ(editingApp->state().accounts.size(), 1u);
    const AccountDef account = editingApp->state().accounts[0];
    std::optional<AccountEdits> edits = editingApp->driver().engineServerEdits(account.key);
    ASSERT_TRUE(edits);
    const ServerEndpoint imap{"127.0.0.1", servers.dovecot().startTLSPort(), TransportSecurity::startTLS};
    const ServerEndpoint smtp{"localhost", servers.smtp().port(), TransportSecurity::startTLS};
    edits->imapPort = std::to_string(imap.port);
    edits->imapSec = "STARTTLS";
    edits->smtpHost = smtp.host;
    edits->name = "Ana Edited";
    editingApp->updateAccount(account.key, *edits);
    ASSERT_TRUE(spinUntil([&] { return editing.harness.store->accounts().at(0).imap == imap; }));

    // One round each way ("Sync now" on both).
    editing.model->syncNow();
    ASSERT_TRUE(editing.idle());
    paired.model->syncNow();
    ASSERT_TRUE(paired.idle());
    ASSERT_EQ(paired.harness.store->accounts().size(), 1u);
    const AccountConfig used = paired.harness.store->accounts()[0];
    EXPECT_EQ(used.id, kept) << "the account it had, not another one";
    EXPECT_EQ(used.imap, imap);
    EXPECT_EQ(used.smtp, smtp);
    EXPECT_EQ(used.displayName, "Ana Edited");
    EXPECT_TRUE(paired.state().status->accountApprovals.empty()) << "not offered again under \"Add here\"";
    // The running account connects there: the engine's own record, and a sync over the new port.
    auto runtime = paired.harness.engine->core().runtime(kept);
    EXPECT_EQ(paired.harness.engine->core().accounts().summary(runtime).config.imap, imap);
    EXPECT_NO_THROW(paired.harness.engine->core().sync().syncAndWait(kept, SyncScope::allFolders()));
    editingApp.reset();
  }
}

} // namespace
} // namespace brisvane::devicesync_peer
