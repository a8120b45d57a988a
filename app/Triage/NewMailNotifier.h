#pragma once

// New-mail desktop notifications: plans each new-mail event of the engine (through
// NewMailNotificationPlanner: per-message notifications, then a summary) and posts them through
// the desktop's notification service with the actions Mark as Read, Archive and Copy Code; a
// click on a notification brings the main window forward and reveals the message. Settings:
// "settings.general.notifications" (on when absent), "settings.notifications.preview" (off when
// absent) and "settings.notifications.muted" (account keys or engine account ids, ","-joined).
// On Linux there is no permission to ask for: the state is `allowed` while a notification
// service answers on the session bus and `unavailable` otherwise. Main thread only.

#include "Contracts/EngineEvent.h"
#include "Desktop/NewMailNotificationPlanner.h"
#include "Triage/EngineEventHub.h"

#include <QPointer>

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace brisvane {

class AppStore;
class DesktopNotifications;

enum class NotificationAuth { unknown, notDetermined, allowed, denied, unavailable };

class NewMailNotifier final : public EngineEventObserver, public std::enable_shared_from_this<NewMailNotifier> {
public:
  static constexpr const char* categoryNew = "mail.new";
  static constexpr const char* categoryCode = "mail.new.code";

  explicit NewMailNotifier(DesktopNotifications& center);

  /// Points the notifier at the app state (every call); the first call also registers with the
  /// hub, takes the service's responses and reads the service's state.
  void start(AppStore& store);
  NotificationAuth auth() const { return auth_; }
  /// Reads again whether the service answers.
  void refreshAuth();
  bool available();

  void engineDidEmit(const zarodido::EngineEvent& event) override;
  /// What a chosen action does: "mail.action.markRead", "mail.action.archive",
  /// "mail.action.copyCode", or anything else as a click (main window forward, reveal).
  void handle(const std::string& action, const std::map<std::string, std::string>& info);
  /// The app email id of a notification's "message" entry; nothing when it does not map.
  std::optional<int64_t> emailID(const std::string& key) const;
  /// The notification posted for one plan entry, with its account key in the user info.
  static struct DesktopNotification request(const zarodido::PlannedNotification& plan, const std::string& accountKey);

private:
  DesktopNotifications& center_;
  QPointer<AppStore> store_;
  bool started_ = false;
  NotificationAuth auth_ = NotificationAuth::unknown;
};

} // namespace brisvane
