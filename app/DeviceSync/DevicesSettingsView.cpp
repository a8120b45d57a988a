/*
 * Draws the Devices tab as a column of cards that is thrown away and made again from the stored
 * state. show() stores a new state and calls rebuild(), which picks the cards by condition and
 * restores the keyboard focus. Buttons don't change the cards directly: they call an action, and
 * the result appears when a new state is shown. The two confirmations are non-blocking dialogs
 * that share one pointer, and each one's finished handler clears its pending mark before it acts.
 */
#include "DeviceSync/DevicesSettingsView.h"

#include "DeviceSync/DevicesSentences.h"
#include "DeviceSync/DevicesWidgets.h"
#include "Kit/AX.h"
#include "Kit/Theme.h"
#include "Onboarding/OnboardingWidgets.h"
#include "Settings/PanelCard.h"
#include "Settings/SettingsBlocks.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace brisvane {

namespace DS = zarodido::DS;
using zarodido::DSFontWeight;
using zarodido::SyncStatus;

DevicesSettingsView::DevicesSettingsView(DevicesActions& actions, QWidget* parent)
    : QWidget(parent), actions_(actions) {
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(16);
  axContainer(this, "devices.root", "Devices");
  // Colours of plain buttons are fixed when they are made: a new appearance rebuilds the cards.
  connect(&Theme::shared(), &Theme::changed, this, &DevicesSettingsView::rebuild);
  // Fills the column from the default state, so the view has content before the first show() and
  // built_ is set from here on.
  rebuild();
}

DevicesSettingsView::~DevicesSettingsView() {
  // The dialog is a child, so the QWidget destructor would delete it too, but only after this
  // class's members are gone. Deleting it here keeps confirmRevoke_ and the other members its
  // handler uses alive until it has gone.
  if (dialog_) delete dialog_.data();
}

void DevicesSettingsView::show(const DeviceSyncModelState& state) {
  // Copies the old relay text into the new state, so the comparison covers everything else. If
  // only the relay text goes from "a" to "ab", the two compare equal and the field being typed in
  // is not replaced; if the message changes as well, the cards are rebuilt.
  DeviceSyncModelState withoutRelay = state;
  withoutRelay.relayText = state_.relayText;
  const bool same = built_ && withoutRelay == state_;
  // Stored before rebuild(), which reads state_, and also when nothing is rebuilt, so that the
  // next comparison starts from the latest state.
  state_ = state;
  if (!same) rebuild();
}

// Spontaneous show events come from the window system, for instance when a minimised window is
// restored, and ask for no refresh.
void DevicesSettingsView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The status may have changed while the screen was away (a round of another device, a removal).
  if (!event->spontaneous()) actions_.refreshStatus();
}

bool DevicesSettingsView::canJoin() const { return DevicesSentences::canJoin(code_, state_.busy()); }

std::vector<std::string> DevicesSettingsView::cardTitles() const {
  std::vector<std::string> titles;
  for (int i = 0; i < column_->count(); ++i) {
    QWidget* item = column_->itemAt(i)->widget();
    if (!item) continue;
    for (auto* label : item->findChildren<QLabel*>()) {
      // card() sets this property on its heading, which tells headings apart from the other labels
      // inside a card. The message banner is not made by card(), so it adds no title.
      if (label->property("devicesCardTitle").toBool()) titles.push_back(label->text().toStdString());
    }
  }
  return titles;
}

void DevicesSettingsView::rebuild() {
  built_ = true;
  // The focused field is made again: give the focus back to its successor, cursor at the end.
  QString focused;
  // Focus is remembered by object name, because the widget itself is about to be replaced. A
  // focused widget outside this view is ignored, so a rebuild never takes the focus away from
  // another part of the window.
  if (auto* widget = QApplication::focusWidget(); widget && isAncestorOf(widget)) focused = widget->objectName();
  // Painting stays off until the new column is complete, so the half-built states are not drawn.
  // Each path through the function must reach the call that turns it on again.
  setUpdatesEnabled(false);
  SettingsBlocks::clear(column_);
  // Without device sync this card stands alone. The banner is left out too, as the card shows the
  // message itself.
  if (!state_.available) {
    column_->addWidget(unavailableCard());
  } else {
    const auto& status = state_.status;
    if (state_.message) column_->addWidget(banner());
    column_->addWidget(card("Sync", statusCard()));
    // A computer that holds no account back has nothing to ask about (it joined with none).
    if (status && status->awaitingUploadConfirmation && !status->heldAccounts.empty())
      column_->addWidget(uploadCard(*status));
    column_->addWidget(card("Pair a device", pairCard()));
    // Joining is also offered while no snapshot has arrived, because a missing status is treated
    // as not paired.
    if (!status || !status->isPaired) column_->addWidget(card("Join by code", joinCard()));
    if (status) {
      const bool paired = status->isPaired;
      if (status->isRevoked) column_->addWidget(card("Removed from sync", removedCard(*status)));
      if (paired && !status->refusedKeyrings.empty()) column_->addWidget(card("Key change refused", refusedCard(*status)));
      if (paired && !status->unlistedDevices.empty()) {
        column_->addWidget(card("Not on the sync relay", unlistedCard(*status)));
      }
      if (paired) column_->addWidget(card("Paired devices", devicesCard(*status)));
      if (paired && !status->unsyncedAccounts.empty()) {
        column_->addWidget(card("Accounts no longer synced", unsyncedCard(*status)));
      }
      if (paired && !status->accountApprovals.empty()) {
        column_->addWidget(card("Accounts from your other devices", approvalsCard(*status)));
      }
      // Unlike the cards above that require pairing, this one and the conflicts depend only on
      // their lists, so they can remain after the computer is no longer paired.
      if (!status->pendingAccounts.empty()) column_->addWidget(card("Accounts waiting for a password", pendingCard(*status)));
      if (!status->conflicts.empty()) column_->addWidget(card("Edits that crossed", conflictsCard(*status)));
    }
    column_->addWidget(card("Options", optionsCard()));
  }
  // Shown now rather than when the layout gets to it, so that the focus can move to them.
  for (int i = 0; i < column_->count(); ++i) {
    if (QWidget* item = column_->itemAt(i)->widget()) item->setVisible(true);
  }
  setUpdatesEnabled(true);
  if (!focused.isEmpty()) {
    // Only line edits get their focus back; a button that had it does not.
    for (auto* again : findChildren<QLineEdit*>(focused)) {
      // The old widgets are hidden and on their way out; the new one is the visible one.
      if (!again->isVisibleTo(this)) continue;
      again->setFocus(Qt::OtherFocusReason);
      // Moves the cursor to the end without selecting, so that further typing adds to the text and
      // does not replace it.
      again->end(false);
      break;
    }
  }
}

QWidget* DevicesSettingsView::card(const std::string& title, QWidget* content) {
  auto* frame = new PanelCard(this);
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  QHBoxLayout* headingRow = nullptr;
  auto* headingBox = DevicesWidgets::row(&headingRow, 18, 0, -1, frame);
  headingRow->setContentsMargins(18, 14, 18, 6);
  auto* heading = DevicesWidgets::text(title, 13, DSFontWeight::semibold, DS::text3, headingBox);
  heading->setProperty("devicesCardTitle", true);
  headingRow->addWidget(heading);
  column->addWidget(headingBox);
  // The content is made without a parent, and from here the frame owns it. Clearing the column
  // therefore takes the card and its content together.
  content->setParent(frame);
  column->addWidget(content);
  return frame;
}

QWidget* DevicesSettingsView::unavailableCard() {
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(18, 18, 18, 18);
  const std::string text = state_.message.value_or("Device sync needs a real mail account on this computer.");
  column->addWidget(tokenLabel(QString::fromStdString(text), 13, DSFontWeight::regular, DS::text3, body, true));
  return card("Devices", body);
}

QWidget* DevicesSettingsView::banner() {
  auto* frame = new PanelCard(this);
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(0, 0, 0, 0);
  QHBoxLayout* row = nullptr;
  auto* body = DevicesWidgets::row(&row, 14, 10, -1, frame);
  column->addWidget(body);
  // Requires a message: rebuild() calls this only when one is set, and dereferencing an empty
  // optional is undefined.
  const QString message = QString::fromStdString(*state_.message);
  row->addWidget(tokenLabel(message, 12.5, DSFontWeight::regular, DS::text2, body, true), 1);
  auto* dismiss = SettingsBlocks::textButton("Dismiss", DS::teal, "devices.message.dismiss", "Dismiss", body, 12);
  // Only asks for the message to be cleared. The banner stays until a state without a message is
  // shown.
  connect(dismiss, &QPushButton::clicked, this, [this] { actions_.setMessage(std::nullopt); });
  row->addWidget(dismiss);
  ax(frame, "devices.message", message);
  return frame;
}

QWidget* DevicesSettingsView::statusCard() {
  QHBoxLayout* row = nullptr;
  auto* body = DevicesWidgets::row(&row, 18, 12, 12);
  QVBoxLayout* lines = nullptr;
  auto* text = DevicesWidgets::column(&lines, 0, 0, 2, body);
  const std::string line = DevicesSentences::statusLine(state_.status);
  const std::string detail = DevicesSentences::statusDetail(state_.status);
  auto* first = DevicesWidgets::text(line, 13.5, DSFontWeight::medium, DS::text, text, true);
  first->setObjectName("devices.status.line");
  auto* second = DevicesWidgets::text(detail, 12, DSFontWeight::regular, DS::text3, text, true);
  second->setObjectName("devices.status.detail");
  // The detail is empty only while there is no snapshot; hiding the label keeps it from taking up
  // a blank line.
  second->setVisible(!detail.empty());
  lines->addWidget(first);
  lines->addWidget(second);
  axContainer(text, "devices.status", QString::fromStdString(line + ". " + detail));
  row->addWidget(text, 1);
  if (state_.busy()) {
    auto* spinner = new SmallSpinner(14, body);
    spinner->setObjectName("devices.busy");
    row->addWidget(spinner);
  }
  const auto& status = state_.status;
  // This condition and the one for "Sync now" exclude each other, so the row holds at most one of
  // the two buttons.
  if (status && status->pairingLost && !status->isPaired) {
    auto* dismiss = SettingsBlocks::textButton("Dismiss", DS::teal, "devices.dismissLost", "Dismiss", body);
    // Set once when the button is made. It follows the busy state because a change of that state
    // rebuilds the cards.
    dismiss->setEnabled(!state_.busy());
    connect(dismiss, &QPushButton::clicked, this, [this] { actions_.dismissLostPairing(); });
    row->addWidget(dismiss);
  }
  if (status && status->isPaired) {
    auto* sync = SettingsBlocks::textButton("Sync now", DS::teal, "devices.syncNow", "Sync now", body);
    sync->setEnabled(!state_.busy());
    connect(sync, &QPushButton::clicked, this, [this] { actions_.syncNow(); });
    row->addWidget(sync);
  }
  return body;
}

// ---- the two confirmations ----------------------------------------------------------------------

void DevicesSettingsView::askRevoke(const zarodido::SyncDeviceEntry& device) {
  // Must come before the new mark is set: rejecting an open dialog runs its finished handler at
  // once, and that handler would clear confirmRevoke_ again.
  closeDialog();
  // Keeps a copy, since the entry passed in may belong to a state that is replaced while the
  // dialog is open.
  confirmRevoke_ = device;
  auto* box = new QMessageBox(QMessageBox::Warning, QString::fromStdString("Remove " + device.name + "?"),
                              QString::fromStdString("Remove " + device.name + "?"), QMessageBox::NoButton, this);
  box->setObjectName("devices.confirmRevoke");
  // The device name is part of the text, and plain format stops Qt from reading characters such as
  // "<b>" in it as markup.
  box->setTextFormat(Qt::PlainText);
  box->setInformativeText("It stops receiving changes, and the sync keys are replaced. Accounts already on it stay "
                          "there until removed on that device. If the device was lost or stolen, change your mail "
                          "passwords too. Each device can remove one other device a day.");
  auto* remove = box->addButton("Remove device", QMessageBox::DestructiveRole);
  remove->setObjectName("devices.confirmRevoke.remove");
  auto* cancel = box->addButton("Cancel", QMessageBox::RejectRole);
  cancel->setObjectName("devices.confirmRevoke.cancel");
  // Cancel is the default, so pressing Enter straight away removes nothing.
  box->setDefaultButton(cancel);
  connect(box, &QMessageBox::finished, this, [this, box, remove] {
    // Whatever closed it, the entry is cleared; only "Remove device" removes, and exactly the
    // device the dialog named.
    const auto device = confirmRevoke_;
    confirmRevoke_.reset();
    if (box->clickedButton() == remove && device) actions_.revoke(device->deviceId);
    box->deleteLater();
  });
  dialog_ = box;
  // open() returns at once and does not wait for an answer, so new states can still arrive and
  // rebuild the cards behind the dialog.
  box->open();
}

// Follows the same order as askRevoke: close any open dialog, set the mark, then open the new box.
void DevicesSettingsView::askLeave() {
  closeDialog();
  confirmLeave_ = true;
  auto* box = new QMessageBox(QMessageBox::Warning, "Stop syncing this computer?", "Stop syncing this computer?",
                              QMessageBox::NoButton, this);
  box->setObjectName("devices.confirmLeave");
  box->setInformativeText("Accounts and settings on this computer stay as they are.");
  auto* stop = box->addButton("Stop syncing", QMessageBox::DestructiveRole);
  stop->setObjectName("devices.confirmLeave.stop");
  auto* cancel = box->addButton("Cancel", QMessageBox::RejectRole);
  cancel->setObjectName("devices.confirmLeave.cancel");
  box->setDefaultButton(cancel);
  connect(box, &QMessageBox::finished, this, [this, box, stop] {
    confirmLeave_ = false;
    // Cancel, Escape and closeDialog() also end in this handler, but only the "Stop syncing"
    // button makes the computer leave.
    if (box->clickedButton() == stop) actions_.leave();
    box->deleteLater();
  });
  dialog_ = box;
  box->open();
}

void DevicesSettingsView::closeDialog() {
  // Rejecting, unlike deleting, emits finished, so the handler clears the pending mark and
  // schedules the box for deletion. The pointer becomes null by itself once the box is deleted.
  if (dialog_) dialog_->reject();
}

} // namespace brisvane
