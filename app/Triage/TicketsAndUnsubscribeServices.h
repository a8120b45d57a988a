#pragma once

// The app's tickets model and unsubscribe controller: made by the triage services, published as
// TicketsModel::current() and UnsubscribeController::current() for the screens that show them,
// and joined to the app state: the main menu's tickets hooks, the record of unsubscribed senders
// in the mail data folder (memory only on the demo mailbox), the earlier record moved into the
// accounts whenever the account list changes, the message list's unsubscribe control, and the
// compose window for a mail unsubscribe. Main thread only.

#include "Shell/AppHooks.h"

#include <QObject>

#include <memory>

namespace brisvane {

class AppStore;
class Defaults;
class TicketsModel;
class UnsubscribeController;

class TicketsAndUnsubscribeServices {
public:
  explicit TicketsAndUnsubscribeServices(Defaults& defaults);
  ~TicketsAndUnsubscribeServices();
  /// The main menu's "Add to Tickets" / "Remove from Tickets".
  void installHooks(AppHooks& hooks);
  /// Makes the unsubscribe controller over the state's data folder and joins both to the state.
  void start(AppStore& store);

private:
  Defaults& defaults_;
  std::unique_ptr<TicketsModel> tickets_;
  std::unique_ptr<UnsubscribeController> unsubscribe_;
  std::unique_ptr<QObject> context_;
};

} // namespace brisvane
