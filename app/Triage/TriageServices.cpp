/*
 * Builds the triage objects, connects them to the app's hooks and later hands them the store.
 * Hooks are installed before a store exists, so whatever needs one has to wait for start.
 */
#include "Triage/TriageServices.h"

#include "Shell/AppStore.h"
#include "Triage/DesktopNotifications.h"
#include "Triage/EngineEventHub.h"
#include "Triage/MessagePrint.h"
#include "Triage/NewMailNotifier.h"
#include "Triage/SnoozeStore.h"
#include "Triage/Snoozing.h"
#include "Triage/TicketsAndUnsubscribeServices.h"

namespace brisvane {

// Members are built in declaration order, which matters here: the snooze operations use the book
// and the notification service made before them.
TriageServices::TriageServices(Defaults& defaults, MainClock& clock)
    : notifications_(std::make_shared<DBusDesktopNotifications>()),
      snoozes_(std::make_unique<SnoozeStore>(defaults, clock)),
      snoozing_(std::make_unique<Snoozing>(*snoozes_, notifications_.get())),
      notifier_(std::make_shared<NewMailNotifier>(*notifications_)),
      ticketsAndUnsubscribe_(std::make_unique<TicketsAndUnsubscribeServices>(defaults)) {
  Snoozing::current() = snoozing_.get();
}

TriageServices::~TriageServices() {
  // Cleared only if it still points here, so an instance that has since taken the place is left
  // alone.
  if (Snoozing::current() == snoozing_.get()) Snoozing::current() = nullptr;
}

void TriageServices::installHooks(AppHooks& hooks) {
  snoozing_->installHooks(hooks);
  ticketsAndUnsubscribe_->installHooks(hooks);
  hooks.publishEvent = [](const zarodido::EngineEvent& event) { EngineEventHub::shared().publish(event); };
  hooks.print = [](const zarodido::Email& email) { MessagePrint::print(email); };
  hooks.exportPDF = [this](const zarodido::Email& email) {
    // Null before start and again once the store is destroyed; the export then does nothing.
    if (store_) MessagePrint::exportPDF(email, *store_);
  };
}

void TriageServices::start(AppStore& store) {
  store_ = &store;
  notifier_->start(store);
  snoozing_->attach(store);
  ticketsAndUnsubscribe_->start(store);
}

} // namespace brisvane
