/*
 * Sends notifications over D-Bus and maps the server's signals back to the app's identifiers and
 * user info. A post waits in waiting_ until the server's capabilities are known, then goes out
 * through send, whose asynchronous reply hands the server's id to remember. That id is the key for
 * both signals. Ids not found in shown_ are ignored, since a server may also signal about other
 * programs' notifications.
 */
#include "Triage/DesktopNotifications.h"

#include "Kit/UTF8.h"
#include "Kit/MailText.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>

#include <algorithm>

namespace brisvane {

namespace {
const QString service = "org.freedesktop.Notifications";
const QString path = "/org/freedesktop/Notifications";


QDBusConnection connectionNamed(const QString& name) {
  return name.isEmpty() ? QDBusConnection::sessionBus() : QDBusConnection(name);
}
} // namespace

DBusDesktopNotifications::DBusDesktopNotifications(const QString& connectionName, QObject* parent)
    : QObject(parent), connectionName_(connectionName) {
  QDBusConnection bus = connectionNamed(connectionName_);
  // These slots are matched by name and signature at run time, so renaming one or changing its
  // parameters breaks the connection without a compile error.
  bus.connect(service, path, service, "ActionInvoked", this, SLOT(actionInvoked(uint, QString)));
  bus.connect(service, path, service, "NotificationClosed", this, SLOT(notificationClosed(uint, uint)));
}

bool DBusDesktopNotifications::available() {
  QDBusConnection bus = connectionNamed(connectionName_);
  if (!bus.isConnected() || bus.interface() == nullptr) return false;
  if (bus.interface()->isServiceRegistered(service)) return true;
  // A service that is not running still counts as available when D-Bus can start it on demand.
  const QDBusReply<QStringList> activatable = bus.interface()->call("ListActivatableNames");
  return activatable.isValid() && activatable.value().contains(service);
}

void DBusDesktopNotifications::post(const DesktopNotification& notification) {
  // Whether the server reads markup in the body is asked once, without blocking; posts wait for
  // the answer in order.
  waiting_.push_back(notification);
  if (markup_) {
    flush();
    return;
  }
  // One question is enough: posts made while it is open stay in waiting_, and its answer flushes
  // them together.
  if (asking_) return;
  asking_ = true;
  QDBusConnection bus = connectionNamed(connectionName_);
  auto* watcher = new QDBusPendingCallWatcher(
      bus.asyncCall(QDBusMessage::createMethodCall(service, path, service, "GetCapabilities")), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
    // Deleted later because the watcher is still emitting the signal being handled.
    watcher->deleteLater();
    asking_ = false;
    const QDBusPendingReply<QStringList> reply = *watcher;
    // Without an answer the body is escaped: mail text is never markup.
    markup_ = reply.isError() || reply.value().contains("body-markup");
    flush();
  });
}

void DBusDesktopNotifications::flush() {
  // The queue is emptied before the first send, so each notification is taken once and the loop
  // walks a list that no new post can change.
  for (const DesktopNotification& notification : std::exchange(waiting_, {})) send(notification);
}

void DBusDesktopNotifications::send(const DesktopNotification& notification) {
  QDBusConnection bus = connectionNamed(connectionName_);
  if (!bus.isConnected()) return;
  const bool markup = markup_.value_or(true);
  QStringList lines;
  for (const std::string* text : {&notification.subtitle, &notification.body}) {
    if (text->empty()) continue;
    // Mail text: each line in its own reading order and cut to what a notification can show.
    for (const QString& line : q(*text).split('\n')) {
      // Cut before escaping, so the limit counts the characters shown and cannot split an escape
      // sequence: "<" counts as one character although its escaped form has four.
      const QString shown = q(shortMailLine(line.toStdString(), lineCharacters));
      lines << (markup ? shown.toHtmlEscaped() : shown);
    }
  }
  // Notify takes actions as a flat list of alternating keys and titles. The first pair has an
  // empty title and stands for a click on the notification itself; adding an action "open" titled
  // "Open" gives four strings.
  QStringList actions{QString(defaultAction), ""};
  for (const auto& [key, title] : notification.actions) actions << q(key) << q(title);
  QVariantMap hints;
  hints["category"] = "email.arrived";
  hints["sound-name"] = "message-new-email";
  hints["desktop-entry"] = "brisvane";
  if (!notification.threadIdentifier.empty()) hints["x-brisvane-thread"] = q(notification.threadIdentifier);
  // Zero asks the server for a new notification; a known id asks it to replace that one.
  uint replaces = 0;
  if (auto found = serverIDs_.find(notification.identifier); found != serverIDs_.end()) replaces = found->second;
  // The arguments must match Notify's signature in order and type, hence the uint id and the int
  // timeout. A timeout of -1 leaves the display time to the server.
  QDBusMessage call = QDBusMessage::createMethodCall(service, path, service, "Notify");
  call << QString("Brisvane") << replaces << QString("mail-unread") << q(shortMailLine(notification.title, lineCharacters))
       << lines.join("\n") << actions << hints << int(-1);
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, watcher, identifier = notification.identifier, info = notification.userInfo] {
            watcher->deleteLater();
            const QDBusPendingReply<uint> reply = *watcher;
            // A refused notification is not remembered, as it has no id that a signal could refer
            // to.
            if (reply.isError()) return;
            remember(reply.value(), identifier, info);
          });
}

void DBusDesktopNotifications::remember(uint id, const std::string& identifier,
                                        const std::map<std::string, std::string>& info) {
  serverIDs_[identifier] = id;
  shown_[id] = Shown{identifier, info};
  // A replacement normally comes back with the same id. Removing it first keeps the id in order_
  // once and makes it the newest again.
  order_.erase(std::remove(order_.begin(), order_.end(), id), order_.end());
  order_.push_back(id);
  // With a limit of 200, the 201st id pushes out the one at the front, and a later action on that
  // notification is ignored.
  while (order_.size() > remembered) {
    const uint oldest = order_.front();
    order_.erase(order_.begin());
    if (auto gone = shown_.find(oldest); gone != shown_.end()) {
      serverIDs_.erase(gone->second.identifier);
      shown_.erase(gone);
    }
  }
}

void DBusDesktopNotifications::actionInvoked(uint id, const QString& action) {
  auto found = shown_.find(id);
  if (found == shown_.end()) return;
  // Copied so the data outlives the entry, should the responder's work lead to its removal from
  // shown_.
  const auto info = found->second.userInfo;
  respond(action.toStdString(), info);
}

// Once the id is forgotten, a later post with the same identifier starts a new notification
// instead of naming a closed one.
void DBusDesktopNotifications::notificationClosed(uint id, uint) {
  auto found = shown_.find(id);
  if (found == shown_.end()) return;
  serverIDs_.erase(found->second.identifier);
  shown_.erase(found);
  order_.erase(std::remove(order_.begin(), order_.end(), id), order_.end());
}

} // namespace brisvane
