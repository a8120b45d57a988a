#pragma once

// The General pane's card "Menu bar and notifications": switches for the tray item
// ("settings.menubar.enabled", on when absent), for new-mail notifications
// ("settings.general.notifications", on), for a preview in them ("settings.notifications.preview",
// off), and one "Mute <account>" switch per account that is not removed (the muted keys in
// "settings.notifications.muted", written sorted through DesktopSettings::setMuted). Each flip is
// stored at once; the tray controller and the notifier follow the stored keys, and the card's
// switches follow the keys too (a change made elsewhere shows here). The notifications hint says
// what the desktop allows: a notification service answering on the session bus ("Allowed. ...")
// or none. Turning notifications on asks the notifier to look again; there is no permission
// prompt on this desktop. Main thread only.

#include <QLabel>
#include <QPointer>

#include "Body/SettingsCard.h"

#include <functional>
#include <map>
#include <string>

class QAbstractButton;

namespace brisvane {

class AppStore;
class NewMailNotifier;
enum class NotificationAuth;

class DesktopIntegrationsCard final : public SettingsCard {
  Q_OBJECT
public:
  /// `notifier` may be null (no notifier in this build: the hint stays at its first text).
  /// `trayAvailable` says whether the desktop runs a tray (the app asks the tray controller).
  DesktopIntegrationsCard(AppStore& store, NewMailNotifier* notifier, std::function<bool()> trayAvailable,
                          QWidget* parent = nullptr);

  /// The notifications row's hint for a notifier state.
  static QString hint(NotificationAuth auth);
  /// The tray row's hint: the Part's text, and a note when the desktop has no tray.
  static QString menuBarHint(bool trayAvailable);

  /// What flipping the notifications switch does: stores it, and when on looks at the service again.
  void setNotifications(bool on);
  void setMuted(const std::string& accountKey, bool muted);

protected:
  void showEvent(QShowEvent* event) override;

private:
  void follow(const QString& key);
  void refreshAuth();

  AppStore& store_;
  NewMailNotifier* notifier_;
  QAbstractButton* menuBar_ = nullptr;
  QAbstractButton* notify_ = nullptr;
  QAbstractButton* preview_ = nullptr;
  QLabel* notifyHint_ = nullptr;
  std::map<std::string, QAbstractButton*> mutes_;
};

} // namespace brisvane
