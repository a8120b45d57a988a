/*
 * Lays out the switches and keeps them in step with the stored settings in both directions. A flip
 * by the user runs that switch's handler, which writes the setting. A change announced by the
 * settings store goes to follow, which moves the matching switch without running its handler. The
 * notifications hint takes a separate path: it comes from the notifier, at construction, when the
 * card is shown and when notifications are turned on.
 */
#include "Settings/DesktopIntegrationsCard.h"

#include "Kit/UTF8.h"
#include "Kit/AX.h"
#include "Settings/DesktopSettings.h"
#include "Shell/AppStore.h"
#include "Shell/SettingsStore.h"
#include "Triage/NewMailNotifier.h"

#include <QAbstractButton>
#include <QSignalBlocker>

namespace brisvane {

namespace {
constexpr const char* menuBarKey = "settings.menubar.enabled";
constexpr const char* previewKey = "settings.notifications.preview";
constexpr const char* notificationsKey = "settings.general.notifications";
constexpr const char* mutedSettingKey = "settings.notifications.muted";


// Without the blocker, setChecked would emit toggled and the handler would write the value just
// read back into the settings. Signals return to their former state when the function ends.
void reflect(QAbstractButton* button, bool on) {
  const QSignalBlocker quiet(button);
  button->setChecked(on);
}
} // namespace

// The last two states leave the switch and share the final sentence. A card without a notifier
// passes `unknown`, so it gets that sentence too.
QString DesktopIntegrationsCard::hint(NotificationAuth auth) {
  switch (auth) {
  case NotificationAuth::allowed:
    return "Allowed. Actions: Mark as Read, Archive, Copy Code.";
  case NotificationAuth::denied:
    return "Blocked in System Settings > Notifications.";
  case NotificationAuth::unavailable:
    // This desktop has no app bundle to run from: what is missing is a notification service.
    return "Available when a notification service runs on this desktop.";
  case NotificationAuth::unknown:
  case NotificationAuth::notDetermined:
    break;
  }
  return "macOS asks for permission when this is turned on.";
}

QString DesktopIntegrationsCard::menuBarHint(bool trayAvailable) {
  const QString text = "Unread count, newest unread and quick actions.";
  return trayAvailable ? text : text + " This desktop shows no tray now: the item appears when one starts.";
}

DesktopIntegrationsCard::DesktopIntegrationsCard(AppStore& store, NewMailNotifier* notifier,
                                                 std::function<bool()> trayAvailable, QWidget* parent)
    : SettingsCard("Menu bar and notifications", parent), store_(store), notifier_(notifier) {
  axContainer(this, "settings.card.desktop", "Menu bar and notifications");
  // The handlers below keep this reference, so the object behind it must live as long as the card.
  Defaults& defaults = store_.defaults();
  // Adds one switch row with its divider. hintOut is for a row whose hint changes later; the
  // others leave it null.
  const auto toggle = [this](const QString& title, const QString& hint, const QString& word, bool on,
                             std::function<void(bool)> changed, QLabel** hintOut = nullptr) {
    auto* button = SettingsCard::makeSwitch(this);
    // Set before toggled is connected, so building the card stores nothing.
    button->setChecked(on);
    ax(button, "settings.toggle." + word, title);
    connect(button, &QAbstractButton::toggled, this, [changed = std::move(changed)](bool value) { changed(value); });
    QLabel* hintLabel = addRow(title, hint, button);
    if (hintOut) *hintOut = hintLabel;
    addDivider();
    return button;
  };
  // An empty function counts as a tray being available. The question is asked once, here, so this
  // hint keeps its text for the life of the card.
  menuBar_ = toggle("Show Mail in the menu bar", menuBarHint(!trayAvailable || trayAvailable()), "menuBar",
                    defaults.boolean(menuBarKey).value_or(true),
                    [&defaults](bool on) { defaults.set(menuBarKey, on); });
  notify_ = toggle("Notify me about new mail",
                   hint(notifier_ ? notifier_->auth() : NotificationAuth::unknown), "notifyNewMail",
                   store_.settings().notifications(), [this](bool on) { setNotifications(on); }, &notifyHint_);
  preview_ = toggle("Show message preview in notifications", "Off: only the sender and subject are shown.",
                    "notificationPreview", defaults.boolean(previewKey).value_or(false),
                    [&defaults](bool on) { defaults.set(previewKey, on); });
  const auto muted = DesktopSettings::mutedAccountKeys(defaults);
  const auto removed = store_.settings().removedKeys();
  // Rows are made from the accounts known at this moment; follow updates existing switches but
  // adds none.
  for (const auto& account : store_.state().accounts) {
    if (removed.contains(account.key)) continue;
    const std::string key = account.key;
    mutes_[key] = toggle(q("Mute " + account.name), q(account.email), q("mute." + key), muted.contains(key),
                         [this, key](bool on) { setMuted(key, on); });
  }
  // Connected last, because follow uses the switches created above.
  connect(&store_.settings(), &SettingsStore::changed, this, [this](const QString& key) { follow(key); });
}

void DesktopIntegrationsCard::setNotifications(bool on) {
  store_.settings().setNotifications(on);
  if (on) refreshAuth();
}

void DesktopIntegrationsCard::setMuted(const std::string& accountKey, bool muted) {
  DesktopSettings::setMuted(store_.defaults(), accountKey, muted);
}

// Asks first and reads second, so the hint shows the state the notifier reports right after
// looking again.
void DesktopIntegrationsCard::refreshAuth() {
  if (!notifier_) return;
  notifier_->refreshAuth();
  notifyHint_->setText(hint(notifier_->auth()));
}

// The fallbacks for absent keys must equal those in the constructor, or a switch would change its
// default once its key is removed. Other keys are ignored.
void DesktopIntegrationsCard::follow(const QString& key) {
  Defaults& defaults = store_.defaults();
  if (key == menuBarKey) reflect(menuBar_, defaults.boolean(menuBarKey).value_or(true));
  if (key == notificationsKey) reflect(notify_, store_.settings().notifications());
  if (key == previewKey) reflect(preview_, defaults.boolean(previewKey).value_or(false));
  if (key == mutedSettingKey) {
    const auto muted = DesktopSettings::mutedAccountKeys(defaults);
    // One key holds the muted accounts together, so each switch is checked: when "a,b" becomes
    // "b", the switch of a goes off and that of b stays on.
    for (const auto& [account, button] : mutes_) reflect(button, muted.contains(account));
  }
}

void DesktopIntegrationsCard::showEvent(QShowEvent* event) {
  SettingsCard::showEvent(event);
  // Each time the card comes on screen (each opening of the General pane) the hint is read again.
  refreshAuth();
}

} // namespace brisvane
