#pragma once

// The desktop's notification service, as the app's notifiers need it: post a notification at
// once (replacing a shown one with the same identifier) and hear which action the user chose on
// it. The real service speaks org.freedesktop.Notifications on the session D-Bus; tests use their
// own. Main thread only.

#include <QObject>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brisvane {

struct DesktopNotification {
  /// A shown notification with the same identifier is replaced.
  std::string identifier;
  std::string title;
  std::string subtitle;
  std::string body;
  /// The notification's group (for the desktop, a hint only).
  std::string threadIdentifier;
  /// The buttons, as (action identifier, title), in order. A click on the notification itself is
  /// the action "default", which every notification offers.
  std::vector<std::pair<std::string, std::string>> actions;
  /// Handed back with the chosen action.
  std::map<std::string, std::string> userInfo;
  friend bool operator==(const DesktopNotification&, const DesktopNotification&) = default;
};

class DesktopNotifications {
public:
  static constexpr const char* defaultAction = "default";
  using Response = std::function<void(const std::string& action, const std::map<std::string, std::string>& userInfo)>;

  virtual ~DesktopNotifications() = default;
  /// Whether a notification service answers at all (none: nothing is posted).
  virtual bool available() = 0;
  /// Posts at once; a refusal of the service is dropped silently.
  virtual void post(const DesktopNotification& notification) = 0;
  /// Told every action the user chooses on one of our notifications (on the main thread).
  void setResponder(Response responder) { responder_ = std::move(responder); }

protected:
  void respond(const std::string& action, const std::map<std::string, std::string>& userInfo) {
    if (responder_) responder_(action, userInfo);
  }

private:
  Response responder_;
};

/// org.freedesktop.Notifications on a D-Bus connection (the session bus in the app), never blocking
/// the main thread but for available(): Notify with
/// the actions as key/title pairs ("default" first), replaces_id for a repeated identifier, and
/// the ActionInvoked signal mapped back to our identifiers and user info. The title is the
/// summary; subtitle and body are the body's lines, as plain text (markup escaped), every line
/// and the title without bidirectional controls and cut to lineCharacters with an ellipsis.
class DBusDesktopNotifications final : public QObject, public DesktopNotifications {
  Q_OBJECT
public:
  /// `connectionName` names a connection made with QDBusConnection (the session bus when empty).
  explicit DBusDesktopNotifications(const QString& connectionName = {}, QObject* parent = nullptr);
  bool available() override;
  void post(const DesktopNotification& notification) override;
  /// The service's id of our notification with that identifier, once the service has answered.
  std::optional<uint> serverID(const std::string& identifier) const {
    auto found = serverIDs_.find(identifier);
    return found == serverIDs_.end() ? std::nullopt : std::optional<uint>(found->second);
  }
  /// The most user-perceived characters of one line of a notification.
  static constexpr std::size_t lineCharacters = 200;
  /// How many notifications we keep in mind for their actions (the oldest are forgotten).
  static constexpr std::size_t remembered = 200;

private Q_SLOTS:
  void actionInvoked(uint id, const QString& action);
  void notificationClosed(uint id, uint reason);

private:
  void flush();
  void send(const DesktopNotification& notification);
  void remember(uint id, const std::string& identifier, const std::map<std::string, std::string>& info);

  QString connectionName_;
  std::optional<bool> markup_;
  bool asking_ = false;
  std::vector<DesktopNotification> waiting_;
  std::map<std::string, uint> serverIDs_;
  struct Shown {
    std::string identifier;
    std::map<std::string, std::string> userInfo;
  };
  std::map<uint, Shown> shown_;
  std::vector<uint> order_;
};

} // namespace brisvane
