#pragma once

// The triage features' process-wide objects, made by the app's services: the desktop
// notification service, the snooze book and its operations, the new-mail notifier (the engine
// event hub's observer), and the main menu's print and PDF export. Built before the app state
// (installHooks fills the state's hooks), started after it. Main thread only.

#include "Shell/AppHooks.h"

#include <QPointer>

#include <memory>

namespace brisvane {

class AppStore;
class Defaults;
class DesktopNotifications;
class MainClock;
class NewMailNotifier;
class SnoozeStore;
class Snoozing;
class TicketsAndUnsubscribeServices;

class TriageServices {
public:
  TriageServices(Defaults& defaults, MainClock& clock);
  ~TriageServices();
  void installHooks(AppHooks& hooks);
  /// Starts the notifier and attaches the snooze operations to the app state.
  void start(AppStore& store);
  /// The desktop notification service the other areas post through (agent confirmations).
  const std::shared_ptr<DesktopNotifications>& notifications() const { return notifications_; }
  /// The new-mail notifier (the settings card shows its state).
  NewMailNotifier* notifier() const { return notifier_.get(); }

private:
  std::shared_ptr<DesktopNotifications> notifications_;
  std::unique_ptr<SnoozeStore> snoozes_;
  std::unique_ptr<Snoozing> snoozing_;
  std::shared_ptr<NewMailNotifier> notifier_;
  QPointer<AppStore> store_;
  std::unique_ptr<TicketsAndUnsubscribeServices> ticketsAndUnsubscribe_;
};

} // namespace brisvane
