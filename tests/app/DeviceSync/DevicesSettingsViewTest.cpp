// The Devices screen over device-sync states the test sets: which cards show in which order,
// which controls take input while an operation runs, what each button asks of the model
// (recorded), the two confirmations, the join rules, the pending passwords, the options card and
// the banner.

#include "DeviceSync/DevicesSettingsView.h"
#include "app/DeviceSync/RecordingDevicesActions.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>

#include <gtest/gtest.h>

namespace brisvane {
namespace {

using testsupport::RecordingDevicesActions;
using zarodido::SyncStatus;
using Calls = std::vector<std::string>;

using testsupport::syncDevice;

// Shows the Devices screen with states built by hand and works its controls as a user would. The
// view calls a recorder in place of the model, and the tests compare the recorded calls as
// strings. The recorder does not feed anything back, so a test passes the next state to set()
// itself, as the model would after an operation. Controls are looked up by object name or text and
// must be visible to be found; after a new state they are looked up again, since the screen may
// have replaced them.
zarodido::SyncAccountApprovalView approval(const std::string& id, const std::string& email, bool declined) {
  zarodido::SyncAccountApprovalView view;
  view.id = id;
  view.email = email;
  view.fromDevice = "d1";
  view.fromDeviceName = "Laptop";
  view.declined = declined;
  // Derived from the id, so the recorded "s1:tok-s1" shows that the token of the same approval
  // went along.
  view.token = "tok-" + id;
  view.imapHost = "imap.example.org";
  // Standard ports, here and for SMTP, so the expected server line contains host names alone.
  view.imapPort = 993;
  view.smtpHost = "smtp.example.org";
  view.smtpPort = 465;
  return view;
}

SyncStatus pairedStatus() {
  SyncStatus status;
  status.isPaired = true;
  status.deviceId = "me";
  status.relay = "https://relay.example.net/";
  status.epoch = 3;
  // The first entry is this computer, which gets no "Remove" button. The "ios" one is there for
  // the phone icon.
  status.devices = {syncDevice("me", "Desk"), syncDevice("d1", "Laptop"), syncDevice("d2", "Phone", "ios")};
  return status;
}

/// A paired status with something in every card.
SyncStatus busyGroup() {
  SyncStatus status = pairedStatus();
  status.refusedKeyrings = {{"d1", "Laptop", 4, {"Phone"}, zarodido::Date(0), std::nullopt}};
  // d3 is not among the paired devices, so its "Remove" button can come from the relay card alone.
  status.unlistedDevices = {syncDevice("d3", "Tablet")};
  status.unsyncedAccounts = {"old@example.org"};
  status.accountApprovals = {approval("s1", "ann@example.org", false)};
  status.pendingAccounts = {{"bob@example.org", "needs password"}};
  zarodido::SyncConflict conflict;
  conflict.id = "c1";
  conflict.email = "cy@example.org";
  status.conflicts = {conflict};
  // The upload question needs this flag and at least one held account; the card test shows the
  // flag alone giving no card.
  status.awaitingUploadConfirmation = true;
  status.heldAccounts = {"me@example.org"};
  return status;
}

// Without a status this is the moment after opening, before the first snapshot has arrived.
DeviceSyncModelState available(std::optional<SyncStatus> status) {
  DeviceSyncModelState state;
  state.available = true;
  state.status = std::move(status);
  state.relayHost = "relay.example.net";
  return state;
}

class DevicesSettingsViewTest : public ::testing::Test {
protected:
  DevicesSettingsView& make(const DeviceSyncModelState& state) {
    view = std::make_unique<DevicesSettingsView>(actions);
    // The view's own show(state) hides QWidget's show() by name, which is why putting it on screen
    // below needs the qualified call.
    view->show(state);
    view->resize(720, 1400);
    view->QWidget::show();
    QApplication::processEvents();
    actions.calls.clear(); // the refresh of coming on screen
    return *view;
  }
  void set(const DeviceSyncModelState& state) {
    view->show(state);
    QApplication::processEvents();
  }
  template <class T = QWidget> T* find(const QString& id) {
    // Several widgets can carry one name, for example a hidden card beside the shown one, so the
    // first visible match is taken. A null result means "not shown", and tests use it in that
    // sense. isVisibleTo asks about visibility relative to the view, whatever the state of the
    // window itself.
    for (T* w : view->findChildren<T*>(id)) {
      if (w->isVisibleTo(view.get())) return w;
    }
    return nullptr;
  }
  void click(const QString& id) {
    auto* button = find<QAbstractButton>(id);
    ASSERT_NE(button, nullptr) << id.toStdString();
    // Qt's click() does nothing on a disabled button, so without this check the test would fail
    // later with just a missing call.
    ASSERT_TRUE(button->isEnabled()) << id.toStdString();
    button->click();
    QApplication::processEvents();
  }
  /// The visible button with this text.
  QAbstractButton* button(const QString& text) {
    for (auto* b : view->findChildren<QAbstractButton*>()) {
      if (b->isVisibleTo(view.get()) && b->text() == text) return b;
    }
    return nullptr;
  }
  // The label's whole text has to match; a part of a sentence is not found.
  bool shows(const QString& text) {
    for (auto* label : view->findChildren<QLabel*>()) {
      if (label->isVisibleTo(view.get()) && label->text() == text) return true;
    }
    return false;
  }
  // Declared before the view, which refers to it and so has to be destroyed first.
  RecordingDevicesActions actions;
  std::unique_ptr<DevicesSettingsView> view;
};

TEST_F(DevicesSettingsViewTest, CardsShownForEachState) {
  using Titles = std::vector<std::string>;
  DeviceSyncModelState unavailable;
  DeviceSyncModelState failedOpen;
  // The same unavailable state with a message. The message then replaces the usual explanation
  // inside the card, and no banner appears.
  failedOpen.message = "Device sync is unavailable on this computer.";
  DeviceSyncModelState loading = available(std::nullopt);
  loading.message = "Could not reach the sync relay.";
  loading.running = 1;
  SyncStatus revoked;
  revoked.isRevoked = true;
  // Six lists are filled although the computer is not paired. Just the pending passwords and the
  // conflicts still get a card; approvals, refused keys, unlisted devices and unsynced accounts
  // wait for a pairing.
  SyncStatus unpairedWork;
  unpairedWork.accountApprovals = {approval("s1", "ann@example.org", false)};
  unpairedWork.pendingAccounts = {{"bob@example.org", "needs password"}};
  unpairedWork.conflicts = busyGroup().conflicts;
  unpairedWork.refusedKeyrings = busyGroup().refusedKeyrings;
  unpairedWork.unlistedDevices = busyGroup().unlistedDevices;
  unpairedWork.unsyncedAccounts = {"old@example.org"};
  DeviceSyncModelState declined = available(busyGroup());
  // The upload card stays after a refusal but changes its title, so the accounts can still be sent
  // later.
  declined.uploadDeclined = true;
  // Joined with no account of its own: nothing is held back, so nothing is asked.
  SyncStatus nothingHeld = pairedStatus();
  nothingHeld.awaitingUploadConfirmation = true;
  DeviceSyncModelState nothingDeclined = available(nothingHeld);
  nothingDeclined.uploadDeclined = true;
  struct Case {
    const char* name;
    DeviceSyncModelState state;
    Titles titles;
    bool banner;
  } cases[] = {
      {"not started", unavailable, {"Devices"}, false},
      {"open failed", failedOpen, {"Devices"}, false},
      {"no snapshot yet", loading, {"Sync", "Pair a device", "Join by code", "Options"}, true},
      {"not paired", available(SyncStatus{}), {"Sync", "Pair a device", "Join by code", "Options"}, false},
      {"removed", available(revoked), {"Sync", "Pair a device", "Join by code", "Removed from sync", "Options"}, false},
      {"unpaired with account work",
       available(unpairedWork),
       {"Sync", "Pair a device", "Join by code", "Accounts waiting for a password", "Edits that crossed", "Options"},
       false},
      {"paired, everything",
       available(busyGroup()),
       {"Sync", "Copy this computer's accounts?", "Pair a device", "Key change refused", "Not on the sync relay",
        "Paired devices", "Accounts no longer synced", "Accounts from your other devices",
        "Accounts waiting for a password", "Edits that crossed", "Options"},
       false},
      {"joined with nothing to upload", available(nothingHeld), {"Sync", "Pair a device", "Paired devices", "Options"},
       false},
      {"nothing to upload, declined", nothingDeclined, {"Sync", "Pair a device", "Paired devices", "Options"}, false},
      {"upload declined",
       declined,
       {"Sync", "This computer's accounts", "Pair a device", "Key change refused", "Not on the sync relay",
        "Paired devices", "Accounts no longer synced", "Accounts from your other devices",
        "Accounts waiting for a password", "Edits that crossed", "Options"},
       false},
  };
  // One view goes through the cases in turn, so each case also shows that the cards of the state
  // before it are gone.
  make(unavailable);
  for (const auto& c : cases) {
    set(c.state);
    // Compares the titles in order, so a card in the wrong place fails as well as a missing one.
    EXPECT_EQ(view->cardTitles(), c.titles) << c.name;
    EXPECT_EQ(find("devices.message") != nullptr, c.banner) << c.name;
  }
  set(unavailable);
  EXPECT_TRUE(shows("Device sync needs a real mail account on this computer."));
  set(failedOpen);
  EXPECT_TRUE(shows("Device sync is unavailable on this computer."));
  EXPECT_FALSE(shows("Device sync needs a real mail account on this computer."));
  set(loading);
  EXPECT_TRUE(shows("Loading\u2026"));
  EXPECT_EQ(find("devices.syncNow"), nullptr);
  EXPECT_EQ(find("devices.dismissLost"), nullptr);
  EXPECT_NE(find("devices.busy"), nullptr) << "busy shows while an operation runs";
}

TEST_F(DevicesSettingsViewTest, WhatTakesInputWhileAnOperationRuns) {
  SyncStatus status = busyGroup();
  DeviceSyncModelState state = available(status);
  // The pairing card in its confirm step, to see "Approve" and "Numbers don't match".
  state.pairing = DeviceSyncPairing::confirm({"Phone", "ios", "123456"});
  SyncStatus revoked = status;
  revoked.isRevoked = true;
  make(state);
  struct Control {
    QString id;
    // Controls that start an operation at once are locked while another runs. Those that stay live
    // cancel, open a confirmation, take a password or flip the option.
    bool enabledWhileBusy;
  } controls[] = {
      {"devices.syncNow", false},
      {"devices.approve", false},
      {"devices.cancel", true},
      {"devices.revoke.d1", true},
      {"devices.leave", true},
      {"devices.unlisted.remove.d3", false},
      {"settings.devices.approval.notNow.ann@example.org", false},
      {"settings.devices.approval.add.ann@example.org", false},
      {"devices.pending.bobExampleOrg", true},
      {"devices.upload.confirm", false},
      {"devices.upload.decline", false},
      {"devices.includePasswords", true},
  };
  for (bool busy : {false, true}) {
    state.running = busy ? 1 : 0;
    set(state);
    for (const auto& c : controls) {
      auto* widget = find(c.id);
      ASSERT_NE(widget, nullptr) << c.id.toStdString();
      // Live when idle, and while busy just where the table says so. The check covers the control
      // itself and the parents that could disable it.
      EXPECT_EQ(widget->isEnabledTo(view.get()) && widget->isEnabled(), !busy || c.enabledWhileBusy)
          << c.id.toStdString() << " busy " << busy;
    }
    EXPECT_EQ(find("devices.busy") != nullptr, busy);
    // The two answers to a conflict stay live in both rounds, unlike the other account actions.
    EXPECT_TRUE(button("Keep this computer's")->isEnabled());
    EXPECT_TRUE(button("Use the other")->isEnabled());
  }
  // The idle pairing card's button, the joining button and the removed card's button.
  DeviceSyncModelState unpaired = available(revoked);
  // The pairing card is idle in this state, so its start button is shown in place of the confirm
  // step.
  unpaired.status->isPaired = false;
  for (bool busy : {false, true}) {
    unpaired.running = busy ? 1 : 0;
    set(unpaired);
    EXPECT_EQ(find("devices.pair")->isEnabled(), !busy);
    EXPECT_EQ(find("devices.removed.forget")->isEnabled(), !busy);
  }
}

TEST_F(DevicesSettingsViewTest, ButtonsCallTheModelsActions) {
  DeviceSyncModelState state = available(busyGroup());
  // Without a message there is no banner and so no button to dismiss it.
  state.message = "Device removed. Sync keys were rotated.";
  make(state);
  click("devices.message.dismiss");
  click("devices.syncNow");
  click("settings.devices.approval.notNow.ann@example.org");
  click("settings.devices.approval.add.ann@example.org");
  click("devices.upload.confirm");
  click("devices.upload.decline");
  // These two buttons are found by their text, so the snapshot must hold a single conflict.
  button("Keep this computer's")->click();
  button("Use the other")->click();
  click("devices.pair");
  // The cards stay in place between clicks because the recorder changes no state; this lets one
  // run press both answers to the upload question.
  EXPECT_EQ(actions.calls, (Calls{"setMessage none", "syncNow", "declineAccount s1", "approveAccounts s1:tok-s1",
                                  "confirmUpload", "declineUpload", "resolveConflict c1 keep", "resolveConflict c1 copy",
                                  "startPairing"}));
  actions.calls.clear();
  // Pairing: showing (the QR code and the code), confirm, failed.
  state.pairing = DeviceSyncPairing::showing("brisvane-pair:v1?c=ABCDE", "ABCDE-FGHIJ");
  set(state);
  ASSERT_NE(find("devices.qr"), nullptr);
  EXPECT_EQ(find<QLabel>("devices.code")->text(), "ABCDE-FGHIJ");
  // The same button name serves the showing and the confirm step, and cancels the pairing in both.
  click("devices.cancel");
  // A comparison number with a leading zero: it has to be shown as text, since as a number it
  // would lose a digit.
  state.pairing = DeviceSyncPairing::confirm({"Phone", "ios", "042917"});
  set(state);
  EXPECT_TRUE(shows("Phone wants to join."));
  EXPECT_EQ(find<QLabel>("devices.sas")->text(), "042917");
  click("devices.approve");
  click("devices.cancel");
  state.pairing = DeviceSyncPairing::failed("The pairing code expired or was already used. Start again.");
  set(state);
  EXPECT_TRUE(shows("The pairing code expired or was already used. Start again."));
  click("devices.pair");
  EXPECT_EQ(actions.calls, (Calls{"cancelPairing", "approvePairing", "cancelPairing", "startPairing"}));
  actions.calls.clear();
  // A lost pairing offers "Dismiss"; a removed computer "Forget this sync group".
  SyncStatus lost;
  lost.pairingLost = true;
  // Both flags are set so that both cards, and so both buttons, are there at once.
  lost.isRevoked = true;
  set(available(lost));
  click("devices.dismissLost");
  // Calls leave directly. The button for a computer that is still paired opens a confirmation
  // first, as the next test shows.
  click("devices.removed.forget");
  EXPECT_EQ(actions.calls, (Calls{"dismissLostPairing", "leave"}));
}

TEST_F(DevicesSettingsViewTest, RemovingADeviceAsksFirst) {
  make(available(busyGroup()));
  // This computer's row has no "Remove"; every other row has one.
  EXPECT_EQ(find("devices.revoke.me"), nullptr);
  EXPECT_NE(find("devices.revoke.d2"), nullptr);
  EXPECT_NE(find("devices.icon.iphone"), nullptr);
  click("devices.revoke.d1");
  ASSERT_NE(view->dialog(), nullptr);
  EXPECT_EQ(view->dialog()->text(), "Remove Laptop?");
  // An assertion, because the next line reads through the optional.
  ASSERT_TRUE(view->confirmRevoke());
  EXPECT_EQ(view->confirmRevoke()->deviceId, "d1");
  view->dialog()->findChild<QAbstractButton*>("devices.confirmRevoke.cancel")->click();
  QApplication::processEvents();
  EXPECT_FALSE(view->confirmRevoke());
  // Opening the dialog and cancelling it must both leave the recorder empty.
  EXPECT_TRUE(actions.calls.empty()) << "Cancel leaves the group unchanged";
  // Dismissing the dialog (Escape) clears the entry too.
  click("devices.revoke.d2");
  // The second way out has to clear the remembered device as well, or a later dialog could start
  // from the wrong one.
  view->dialog()->reject();
  QApplication::processEvents();
  EXPECT_FALSE(view->confirmRevoke());
  EXPECT_TRUE(actions.calls.empty());
  // "Remove device" removes exactly the device whose name was in the title, also from the relay card.
  click("devices.unlisted.remove.d3");
  EXPECT_EQ(view->dialog()->text(), "Remove Tablet?");
  view->dialog()->findChild<QAbstractButton*>("devices.confirmRevoke.remove")->click();
  QApplication::processEvents();
  // The id comes from the entry chosen last; d1 and d2 were asked about earlier and cancelled.
  EXPECT_EQ(actions.calls, (Calls{"revoke d3"}));
  EXPECT_FALSE(view->confirmRevoke());
  actions.calls.clear();
  // Stop syncing this computer: the same, with its own dialog.
  click("devices.leave");
  // Leaving keeps its own flag, separate from the device waiting to be removed.
  EXPECT_TRUE(view->confirmLeave());
  EXPECT_EQ(view->dialog()->text(), "Stop syncing this computer?");
  view->dialog()->findChild<QAbstractButton*>("devices.confirmLeave.cancel")->click();
  QApplication::processEvents();
  EXPECT_FALSE(view->confirmLeave());
  EXPECT_TRUE(actions.calls.empty());
  click("devices.leave");
  view->dialog()->findChild<QAbstractButton*>("devices.confirmLeave.stop")->click();
  QApplication::processEvents();
  EXPECT_EQ(actions.calls, (Calls{"leave"}));
}

TEST_F(DevicesSettingsViewTest, JoiningByCode) {
  DeviceSyncModelState state = available(SyncStatus{});
  make(state);
  auto* field = find<QLineEdit>("devices.join.field");
  ASSERT_NE(field, nullptr);
  field->setFocus();
  // Three groups of five and one of four make 19, one short of the 20 that are needed.
  QTest::keyClicks(field, "ABCDE-FGHIJ-KLMNO-PQRS");
  EXPECT_FALSE(find("devices.join.button")->isEnabled()) << "19 letters and digits";
  // Return has to follow the same rule as the button: nothing is sent, and the text stays so that
  // the user can complete it.
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_TRUE(actions.calls.empty());
  EXPECT_EQ(field->text(), "ABCDE-FGHIJ-KLMNO-PQRS");
  QTest::keyClicks(field, "T");
  EXPECT_TRUE(find("devices.join.button")->isEnabled());
  // A state change while typing (an operation starts) keeps the text and the focus.
  state.running = 1;
  set(state);
  // Fetched again, because the new state may have put another field in place of the old one.
  field = find<QLineEdit>("devices.join.field");
  EXPECT_EQ(field->text(), "ABCDE-FGHIJ-KLMNO-PQRST");
  EXPECT_FALSE(find("devices.join.button")->isEnabled()) << "never while busy";
  state.running = 0;
  set(state);
  field = find<QLineEdit>("devices.join.field");
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(actions.calls, (Calls{"join ABCDE-FGHIJ-KLMNO-PQRST"}));
  // A code that was sent is cleared both from the view's memory and from the field, so the next
  // state does not bring it back.
  EXPECT_TRUE(view->code().empty());
  EXPECT_TRUE(find<QLineEdit>("devices.join.field")->text().isEmpty());
  // Waiting: the comparison number and "Cancel"; failed: the field again with the sentence.
  actions.calls.clear();
  state.joining = DeviceSyncJoining::waiting("314159");
  set(state);
  EXPECT_EQ(find<QLabel>("devices.join.sas")->text(), "314159");
  EXPECT_EQ(find("devices.join.field"), nullptr);
  // The pairing card is idle and has no cancel button, so this name finds the one of the joining
  // card, which calls cancelJoining.
  click("devices.cancel");
  EXPECT_EQ(actions.calls, (Calls{"cancelJoining"}));
  state.joining = DeviceSyncJoining::failed("The code did not match. Start pairing again on the other device.");
  set(state);
  EXPECT_NE(find("devices.join.field"), nullptr);
  EXPECT_EQ(find<QLabel>("devices.join.failure")->text(),
            "The code did not match. Start pairing again on the other device.");
}

TEST_F(DevicesSettingsViewTest, PendingPasswordsAndApprovals) {
  SyncStatus status = pairedStatus();
  // Given out of order and with two addresses that differ in case alone. They must stay two rows,
  // sorted A, a, b, because "A" (65) comes before "a" (97).
  status.pendingAccounts = {{"b@x.org", "needs password"}, {"A@x.org", "The server did not accept that password."},
                            {"a@x.org", "needs password"}};
  status.accountApprovals = {approval("s1", "ann@example.org", true)};
  // Without a name for the sending device the title falls back to "Another device".
  status.accountApprovals[0].fromDeviceName.reset();
  make(available(status));
  // Code point order: upper case first.
  std::vector<QString> order;
  for (auto* field : view->findChildren<QLineEdit*>()) {
    // Hidden fields are left out, since they do not belong to what the user sees.
    if (field->objectName().startsWith("devices.pending.") && field->isVisibleTo(view.get())) {
      order.push_back(field->accessibleName());
    }
  }
  EXPECT_EQ(order, (std::vector<QString>{"Password for A@x.org", "Password for a@x.org", "Password for b@x.org"}));
  // A declined approval: only "Add here", and the sentence says so.
  EXPECT_EQ(find("settings.devices.approval.notNow.ann@example.org"), nullptr);
  EXPECT_TRUE(shows("Another device added ann@example.org"));
  EXPECT_TRUE(shows("You chose Not now. Adding it sets up the account on this computer and syncs it from now on. "
                    "Mail servers: imap.example.org, smtp.example.org."));
  // The typed password survives a new snapshot, is sent as typed, and the field empties.
  auto* field = find<QLineEdit>("devices.pending.bXOrg");
  // Blanks at both ends and inside: a password must be passed on exactly as typed, without
  // trimming.
  QTest::keyClicks(field, " pa ss ");
  set(available(status));
  EXPECT_EQ(find<QLineEdit>("devices.pending.bXOrg")->text(), " pa ss ");
  // The text is kept under the account's address, which is what lets it return to the right row
  // after a new snapshot.
  EXPECT_EQ(view->pendingPasswords().at("b@x.org"), " pa ss ");
  auto rows = view->findChildren<QAbstractButton*>();
  QAbstractButton* addForB = nullptr;
  for (auto* b : rows) {
    if (b->isVisibleTo(view.get()) && b->text() == "Add" &&
        b->parentWidget()->isAncestorOf(find<QLineEdit>("devices.pending.bXOrg"))) {
      addForB = b;
    }
  }
  ASSERT_NE(addForB, nullptr);
  addForB->click();
  // Two blanks after the address: one is the recorder's separator, the other is the first
  // character of the password.
  EXPECT_EQ(actions.calls, (Calls{"completePending b@x.org  pa ss "}));
  EXPECT_TRUE(find<QLineEdit>("devices.pending.bXOrg")->text().isEmpty());
  // Sending removes the stored copy as well as the visible text, so the password does not stay in
  // the view.
  EXPECT_EQ(view->pendingPasswords().count("b@x.org"), 0u);
}

TEST_F(DevicesSettingsViewTest, OptionsCard) {
  make(available(std::nullopt));
  auto* passwords = find<QAbstractButton>("devices.includePasswords");
  EXPECT_TRUE(passwords->isChecked()) << "on without a snapshot";
  EXPECT_TRUE(shows("Only sees encrypted data. Used when you start or join pairing."));
  auto* relay = find<QLineEdit>("devices.relay");
  EXPECT_TRUE(relay->isEnabled());
  EXPECT_EQ(relay->placeholderText(), "https://relay.test.invalid/");
  // The switch asks the model and keeps showing the snapshot's value until a new one arrives.
  passwords->click();
  EXPECT_EQ(actions.calls, (Calls{"setIncludePasswords off"}));
  // The recorder sends no new snapshot, so the switch has to return to the old value by itself. It
  // therefore shows what is in force and not what was asked for.
  EXPECT_TRUE(passwords->isChecked());
  actions.calls.clear();
  // Typing edits the relay text only; Return saves it.
  relay->setFocus();
  QTest::keyClicks(relay, "https://r.example");
  // Just the last call is compared, because typing reports the text as it grows.
  EXPECT_EQ(actions.calls.back(), "setRelayText https://r.example");
  // Typing must not save on its own, or half an address could be stored as the relay.
  EXPECT_EQ(std::count_if(actions.calls.begin(), actions.calls.end(), [](auto& c) { return c == "saveRelay"; }), 0);
  QTest::keyClick(relay, Qt::Key_Return);
  EXPECT_EQ(actions.calls.back(), "saveRelay");
  // Paired: "Paired through" the relay, and the field takes no input; a relay without pairing
  // shows the same sentence with the field live.
  SyncStatus status = pairedStatus();
  // Turned off to show that the switch follows the snapshot, after it showed on without one.
  status.includePasswords = false;
  set(available(status));
  EXPECT_FALSE(find<QAbstractButton>("devices.includePasswords")->isChecked());
  EXPECT_TRUE(shows("Paired through https://relay.example.net/"));
  EXPECT_FALSE(find<QLineEdit>("devices.relay")->isEnabledTo(view.get()));
  // The relay stays in the snapshot while the pairing is taken away. The sentence follows the
  // relay, and the lock on the field follows the pairing.
  status.isPaired = false;
  set(available(status));
  EXPECT_TRUE(shows("Paired through https://relay.example.net/"));
  EXPECT_TRUE(find<QLineEdit>("devices.relay")->isEnabledTo(view.get()));
}

} // namespace
} // namespace brisvane
