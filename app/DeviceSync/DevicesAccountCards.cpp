// The account cards: accounts another device added that wait for consent here, synced accounts
// that wait for their password on this computer, and edits of one account that crossed.

#include "DeviceSync/DevicesSettingsView.h"

#include "DeviceSync/DevicesWidgets.h"
#include "Kit/AX.h"
#include "Kit/FormControls.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace brisvane {

namespace DS = zarodido::DS;
using zarodido::DSFontWeight;
using zarodido::SyncStatus;
using W = DevicesWidgets;

namespace {

/// A row of the three cards: the two lines on the left, the controls (added by the caller) on
/// the right. `second` is returned so that its height can be limited.
QWidget* accountRow(const std::string& first, const std::string& secondText, QHBoxLayout** controls, QLabel** second,
                    QWidget* parent) {
  QHBoxLayout* row = nullptr;
  auto* line = W::row(&row, 18, 10, 10, parent);
  QVBoxLayout* lines = nullptr;
  auto* text = W::column(&lines, 0, 0, 1, line);
  lines->addWidget(W::text(first, 13, DSFontWeight::medium, DS::text, text));
  auto* below = W::text(secondText, 11.5, DSFontWeight::regular, DS::text3, text, true);
  lines->addWidget(below);
  // The stretch gives the text all spare width, which keeps the controls at the right edge
  // whatever the length of the lines.
  row->addWidget(text, 1);
  *controls = row;
  // Callers that need no height limit pass nullptr for `second`; `controls` is written
  // unconditionally and must not be null.
  if (second) *second = below;
  return line;
}

} // namespace

// Builds one row per approval in the snapshot, in its order. The click handlers copy what they
// need, since `status` is a reference that they must not rely on after this call.
QWidget* DevicesSettingsView::approvalsCard(const SyncStatus& status) {
  QVBoxLayout* column = nullptr;
  auto* body = W::column(&column, 0, 0, 0);
  for (const auto& approval : status.accountApprovals) {
    const std::string first = approval.fromDeviceName.value_or("Another device") + " added " + approval.email;
    const std::string second = std::string(approval.declined ? "You chose Not now. " : "") +
                               "Adding it sets up the account on this computer and syncs it from now on. " +
                               actions_.serversLine(approval) + ".";
    QHBoxLayout* controls = nullptr;
    auto* row = accountRow(first, second, &controls, nullptr, body);
    // A declined approval loses only this button. It keeps its row and "Add here", so the user can
    // still change the answer later.
    if (!approval.declined) {
      auto* later = W::plain("Not now", DS::text2, W::q("settings.devices.approval.notNow." + approval.email),
                             W::q("Not now for " + approval.email), row);
      connect(later, &QPushButton::clicked, this, [this, id = approval.id] { actions_.declineAccount(id); });
      controls->addWidget(later);
    }
    auto* add = W::plain("Add here", DS::teal, W::q("settings.devices.approval.add." + approval.email),
                         W::q("Add " + approval.email + " here"), row);
    // The action takes a list, so a single row sends a list of one, with the whole approval as it
    // was shown.
    connect(add, &QPushButton::clicked, this, [this, approval] { actions_.approveAccounts({approval}); });
    controls->addWidget(add);
    // No approval or decline can start while any operation of the model still runs.
    row->setEnabled(!state_.busy());
    column->addWidget(row);
  }
  return body;
}

// Each row pairs an address with the reason it is waiting. What the user types is kept in
// pendingPasswords_ under the address, outside the widgets, so that a rebuild of the card does not
// lose it.
QWidget* DevicesSettingsView::pendingCard(const SyncStatus& status) {
  QVBoxLayout* column = nullptr;
  auto* body = W::column(&column, 0, 0, 0);
  // std::map orders the addresses by their bytes: code point order, upper case before lower.
  for (const auto& [address, reason] : status.pendingAccounts) {
    QHBoxLayout* controls = nullptr;
    QLabel* why = nullptr;
    auto* row = accountRow(address, reason, &controls, &why, body);
    // The reason is wrapped text of any length; two line spacings of its own font cap it, so with
    // a spacing of 15 pixels the label gets at most 30.
    why->setMaximumHeight(QFontMetrics(why->font()).lineSpacing() * 2);
    auto* field = new QLineEdit;
    field->setEchoMode(QLineEdit::Password);
    field->setPlaceholderText("Password");
    const auto typed = pendingPasswords_.find(address);
    // Puts back a password typed before the card was last built. An address with no entry starts
    // with an empty field.
    if (typed != pendingPasswords_.end()) field->setText(W::q(typed->second));
    ax(field, W::q("devices.pending." + AX::slug(address)), W::q("Password for " + address));
    // textEdited fires for the user's edits only, not for setText or clear. Filling the field
    // above therefore writes nothing to the map, and clearing it after Add does not bring the
    // erased entry back. The address is copied into the handler because the loop's binding ends
    // with the iteration.
    connect(field, &QLineEdit::textEdited, this,
            [this, address = address](const QString& text) { pendingPasswords_[address] = text.toStdString(); });
    auto* frame = new FieldFrame(field, 14, 42, false, row);
    frame->setFixedWidth(180);
    controls->addWidget(frame);
    auto* add = W::plain("Add", DS::teal, {}, "Add", row);
    add->setObjectName({});
    connect(add, &QPushButton::clicked, this, [this, address = address, field] {
      // The password is copied out before the action runs, so it does not depend on the map entry,
      // which is erased right after. If nothing was typed there is no entry, and the action
      // receives an empty string.
      const auto typed = pendingPasswords_.find(address);
      const std::string password = typed == pendingPasswords_.end() ? std::string() : typed->second;
      actions_.completePending(address, password);
      pendingPasswords_.erase(address);
      field->clear();
    });
    controls->addWidget(add);
    column->addWidget(row);
  }
  return body;
}

// Each conflict offers the same choice, and both buttons end in resolveConflict with the
// conflict's id. The flag picks the side: false keeps this computer's edit, true takes the other
// device's.
QWidget* DevicesSettingsView::conflictsCard(const SyncStatus& status) {
  QVBoxLayout* column = nullptr;
  auto* body = W::column(&column, 0, 0, 0);
  for (const auto& conflict : status.conflicts) {
    QHBoxLayout* controls = nullptr;
    auto* row = accountRow(conflict.email, "Another device changed this account at the same time.", &controls, nullptr,
                           body);
    auto* keep = W::plain("Keep this computer's", DS::text2, {}, "Keep this computer's", row);
    keep->setObjectName({});
    connect(keep, &QPushButton::clicked, this, [this, id = conflict.id] { actions_.resolveConflict(id, false); });
    auto* other = W::plain("Use the other", DS::teal, {}, "Use the other", row);
    other->setObjectName({});
    connect(other, &QPushButton::clicked, this, [this, id = conflict.id] { actions_.resolveConflict(id, true); });
    controls->addWidget(keep);
    controls->addWidget(other);
    // The buttons carry the same words in each row, so the container's identifier and label are
    // what tie them to one conflict.
    axContainer(row, W::q("devices.conflict." + conflict.id), W::q("Conflict for " + conflict.email));
    column->addWidget(row);
  }
  return body;
}

} // namespace brisvane
