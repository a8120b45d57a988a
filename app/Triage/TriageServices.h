#pragma once

// The triage features' process-wide objects, made by the app's services: the desktop
// notification service, the snooze book and its operations, and the new-mail notifier (the
// engine event hub's observer). Built before the app state (installHooks fills the state's snooze
// and event hooks), started after it. Main thread only.

#include "Shell/AppHooks.h"

#include <memory>

namespace brisvane {

class AppStore;
class Defaults;
class DesktopNotifications;
class MainClock;
class NewMailNotifier;
class SnoozeStore;
class Snoozing;

class TriageServices {
public:
  TriageServices(Defaults& defaults, MainClock& clock);
  ~TriageServices();
  void installHooks(AppHooks& hooks);
  /// Starts the notifier and attaches the snooze operations to the app state.
  void start(AppStore& store);

private:
  std::unique_ptr<DesktopNotifications> notifications_;
  std::unique_ptr<SnoozeStore> snoozes_;
  std::unique_ptr<Snoozing> snoozing_;
  std::shared_ptr<NewMailNotifier> notifier_;
};

} // namespace brisvane
