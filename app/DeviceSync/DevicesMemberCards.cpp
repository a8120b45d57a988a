// The cards about the group's members: the paired devices (remove one, stop syncing here, the
// keys' version, recent removals), this computer's own removal, refused key changes, devices the
// relay no longer lets in, and accounts another device deleted while this computer was away.

#include "DeviceSync/DevicesSettingsView.h"

#include "DeviceSync/DevicesSentences.h"
#include "DeviceSync/DevicesWidgets.h"
#include "Kit/AX.h"
#include "Kit/Icons.h"
#include "Kit/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace brisvane {

namespace DS = zarodido::DS;
using zarodido::DSFontWeight;
using zarodido::SyncStatus;
using W = DevicesWidgets;

// Stacks the device rows, the recent removals if there are any, and a footer with the keys'
// version and the way out of the group. The dividers are placed by hand, so a new section has to
// bring its own.
QWidget* DevicesSettingsView::devicesCard(const SyncStatus& status) {
  QVBoxLayout* column = nullptr;
  auto* body = W::column(&column, 0, 0, 0);
  for (std::size_t i = 0; i < status.devices.size(); ++i) {
    const auto& device = status.devices[i];
    // Decides two things below: the "(this computer)" suffix and whether the row gets a Remove
    // button.
    const bool me = device.deviceId == status.deviceId;
    QHBoxLayout* row = nullptr;
    auto* line = W::row(&row, 18, 10, 12, body);
    auto* icon = new QLabel(line);
    // Only "ios" gets the phone; any other platform value, an unknown or empty one included, falls
    // back to the laptop. The pixel ratio is passed so that the icon is drawn at the screen's real
    // resolution.
    icon->setPixmap(Icons::pixmap(device.platform == "ios" ? "iphone" : "laptopcomputer",
                                  Theme::shared().color(DS::text2), 16, devicePixelRatioF()));
    icon->setFixedWidth(22);
    // A pixmap cannot be read back as a name, so the object name records which icon was chosen. It
    // repeats the condition above and has to change along with it.
    icon->setObjectName(W::q("devices.icon." + std::string(device.platform == "ios" ? "iphone" : "laptopcomputer")));
    row->addWidget(icon);
    QVBoxLayout* names = nullptr;
    auto* text = W::column(&names, 0, 0, 1, line);
    names->addWidget(W::text(device.name + (me ? " (this computer)" : ""), 13.5, DSFontWeight::medium, DS::text, text));
    names->addWidget(W::mono(device.deviceId, 11, DSFontWeight::regular, DS::text3, text));
    axContainer(text, W::q("devices.row." + device.deviceId), W::q(device.name));
    row->addWidget(text, 1);
    // This computer cannot be removed from its own row; it leaves through the footer's button
    // instead.
    if (!me) {
      // Stays live while busy: it only asks for confirmation.
      auto* remove = W::plain("Remove", DS::error, W::q("devices.revoke." + device.deviceId),
                              W::q("Remove " + device.name), line);
      // The device is copied into the handler, because the snapshot it comes from may be gone by
      // the time of the click.
      connect(remove, &QPushButton::clicked, this, [this, device] { askRevoke(device); });
      row->addWidget(remove);
    }
    column->addWidget(line);
    // Dividers go between rows only: three devices get two, after indexes 0 and 1. Comparing i + 1
    // with the size avoids size() - 1, which would wrap around for an empty list.
    if (i + 1 < status.devices.size()) column->addWidget(W::divider(body));
  }
  if (!status.recentRemovals.empty()) {
    column->addWidget(W::divider(body));
    column->addWidget(removalsList(status));
  }
  column->addWidget(W::divider(body));
  QHBoxLayout* footer = nullptr;
  auto* footerRow = W::row(&footer, 18, 10, -1, body);
  footer->addWidget(W::text("Sync keys version " + std::to_string(status.epoch), 11.5, DSFontWeight::regular,
                            DS::text3, footerRow),
                    1);
  auto* leave = W::plain("Stop syncing this computer\u2026", DS::error, "devices.leave", "Stop syncing this computer",
                         footerRow);
  // Goes through askLeave rather than straight to the leave action, unlike the button of
  // removedCard.
  connect(leave, &QPushButton::clicked, this, &DevicesSettingsView::askLeave);
  footer->addWidget(leave);
  column->addWidget(footerRow);
  return body;
}

// Lists removals in the snapshot's order without sorting them, and stops after five.
QWidget* DevicesSettingsView::removalsList(const SyncStatus& status) {
  QVBoxLayout* column = nullptr;
  auto* body = W::column(&column, 18, 10, 4);
  column->addWidget(W::text("Recently removed", 12, DSFontWeight::medium, DS::text2, body));
  // With eight removals the first five are shown, with two both are. The template argument is
  // spelled out because the size and the literal 5 have different types, which std::min would not
  // deduce.
  const std::size_t shown = std::min<std::size_t>(status.recentRemovals.size(), 5);
  for (std::size_t i = 0; i < shown; ++i) {
    // This computer's id goes along so that the sentence can be worded with regard to it.
    column->addWidget(W::text(DevicesSentences::removalLine(status.recentRemovals[i], status.deviceId), 11.5,
                              DSFontWeight::regular, DS::text3, body, true));
  }
  axContainer(body, "devices.removals", "Recently removed devices");
  return body;
}

// Shows what to do after this computer's own removal from the group.
QWidget* DevicesSettingsView::removedCard(const SyncStatus& status) {
  QVBoxLayout* column = nullptr;
  auto* body = W::column(&column, 18, 18, 10);
  const std::string advice = DevicesSentences::removedAdvice(status.removal);
  auto* text = W::text(advice, 12.5, DSFontWeight::regular, DS::text2, body, true);
  // The label shows the advice alone, while its accessible text puts the sentence about the
  // removal in front of it.
  ax(text, "devices.removed", W::q(DevicesSentences::removedLine(status.removal) + ". " + advice));
  column->addWidget(text);
  auto* forget = W::plain("Forget this sync group", DS::teal, "devices.removed.forget", "Forget this sync group", body);
  forget->setEnabled(!state_.busy());
  // Leaves at once, with no question first. The busy check above keeps it from starting while
  // another operation runs.
  connect(forget, &QPushButton::clicked, this, [this] { actions_.leave(); });
  column->addWidget(forget, 0, Qt::AlignLeft);
  return body;
}

// One line for each refused keyring, then a single piece of advice worded from the whole status.
QWidget* DevicesSettingsView::refusedCard(const SyncStatus& status) {
  QVBoxLayout* column = nullptr;
  auto* body = W::column(&column, 18, 18, 8);
  for (const auto& keyring : status.refusedKeyrings) {
    column->addWidget(W::text(DevicesSentences::refusedLine(keyring), 12.5, DSFontWeight::regular, DS::text2, body, true));
  }
  column->addWidget(W::text(DevicesSentences::refusedAdvice(status), 11.5, DSFontWeight::regular, DS::text3, body, true));
  axContainer(body, "devices.refused", "Key change refused");
  return body;
}

// Offers the same removal as the device list, through askRevoke, but for the devices the relay no
// longer lists.
QWidget* DevicesSettingsView::unlistedCard(const SyncStatus& status) {
  QVBoxLayout* column = nullptr;
  auto* body = W::column(&column, 18, 18, 8);
  // Names are gathered while the rows are built, because the advice below the rows speaks about
  // all of them together.
  std::vector<std::string> names;
  for (const auto& device : status.unlistedDevices) {
    names.push_back(device.name);
    QHBoxLayout* row = nullptr;
    auto* line = W::row(&row, 0, 0, -1, body);
    row->addWidget(W::text(device.name, 13, DSFontWeight::medium, DS::text, line), 1);
    auto* remove = W::plain("Remove", DS::error, W::q("devices.unlisted.remove." + device.deviceId),
                            W::q("Remove " + device.name), line);
    // Read once, when the card is built; the button's state changes only when the card is built
    // again.
    remove->setEnabled(!state_.busy());
    connect(remove, &QPushButton::clicked, this, [this, device] { askRevoke(device); });
    row->addWidget(remove);
    column->addWidget(line);
  }
  column->addWidget(W::text(DevicesSentences::unlistedAdvice(names), 11.5, DSFontWeight::regular, DS::text3, body, true));
  axContainer(body, "devices.unlisted", "Not on the sync relay");
  return body;
}

// Purely informative: the accounts are named and explained, and nothing here acts on them.
QWidget* DevicesSettingsView::unsyncedCard(const SyncStatus& status) {
  QVBoxLayout* column = nullptr;
  auto* body = W::column(&column, 18, 18, 6);
  for (const auto& account : status.unsyncedAccounts) {
    column->addWidget(W::text(account, 13, DSFontWeight::medium, DS::text, body));
  }
  column->addWidget(W::text("Another device deleted these accounts while this computer was away, so they no longer "
                            "sync. They stay on this computer; delete them in Accounts if you don't need them.",
                            11.5, DSFontWeight::regular, DS::text3, body, true));
  axContainer(body, "devices.unsynced", "Accounts no longer synced");
  return body;
}

} // namespace brisvane
