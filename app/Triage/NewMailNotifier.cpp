/*
 * Turns new-mail events into desktop notifications and carries the user's response back to the app
 * state. engineDidEmit collects the mute list, the switches and the account name, lets the planner
 * decide what to show, and posts each result in the form request builds. request puts the message
 * key and code into userInfo, and handle works from the info map it is given, so the notifier
 * keeps no record of what it posted. start has to run first: without a store, both events and
 * responses are dropped.
 */
#include "Triage/NewMailNotifier.h"

#include "Bridge/EngineBridge.h"
#include "Bridge/EngineCache.h"
#include "Reader/OTPClipboard.h"
#include "Shell/AppControllers.h"
#include "Shell/ComposeRequest.h"
#include "Shell/Defaults.h"
#include "Shell/SettingsStore.h"
#include "Triage/DesktopNotifications.h"
#include "Triage/Snoozing.h"

#include <set>

namespace brisvane {
using zarodido::AccountID;
using zarodido::NewMailEvent;
using zarodido::NotificationAction;

namespace {

std::string title(NotificationAction action) {
  switch (action) {
  case NotificationAction::markRead: return "Mark as Read";
  case NotificationAction::archive: return "Archive";
  case NotificationAction::copyCode: return "Copy Code";
  }
  return {};
}

// Empty pieces are skipped, so "a,,b," gives the two keys a and b. A missing comma is clamped to
// the end of the text, which lets the last key through and then ends the loop.
std::set<std::string> mutedKeys(const Defaults& defaults) {
  std::set<std::string> keys;
  const std::string stored = defaults.string("settings.notifications.muted").value_or("");
  std::size_t start = 0;
  while (start <= stored.size()) {
    const std::size_t comma = std::min(stored.find(',', start), stored.size());
    if (comma > start) keys.insert(stored.substr(start, comma - start));
    start = comma + 1;
  }
  return keys;
}

} // namespace

NewMailNotifier::NewMailNotifier(DesktopNotifications& center) : center_(center) {}

bool NewMailNotifier::available() { return center_.available(); }

void NewMailNotifier::refreshAuth() {
  auth_ = available() ? NotificationAuth::allowed : NotificationAuth::unavailable;
}

void NewMailNotifier::start(AppStore& store) {
  // Set before the started_ check, so a later call switches to another store without registering a
  // second time.
  store_ = &store;
  if (started_) return;
  started_ = true;
  // shared_from_this needs the notifier to be owned by a shared_ptr already; on a plain object it
  // throws. The responder holds a weak pointer instead, so it does not keep the notifier alive.
  EngineEventHub::shared().add(shared_from_this());
  std::weak_ptr<NewMailNotifier> weak = weak_from_this();
  center_.setResponder([weak](const std::string& action, const std::map<std::string, std::string>& info) {
    if (auto self = weak.lock()) self->handle(action, info);
  });
  refreshAuth();
}

DesktopNotification NewMailNotifier::request(const zarodido::PlannedNotification& plan, const std::string& accountKey) {
  DesktopNotification out;
  out.identifier = plan.identifier;
  out.title = plan.title;
  out.subtitle = plan.subtitle;
  out.body = plan.body;
  out.threadIdentifier = plan.threadIdentifier;
  for (NotificationAction action : plan.actions()) out.actions.emplace_back(std::string(toString(action)), title(action));
  // The code's button comes first, as its category orders it.
  if (plan.code && !plan.isSummary) std::rotate(out.actions.begin(), out.actions.end() - 1, out.actions.end());
  out.userInfo["account"] = accountKey;
  if (plan.messageKey) out.userInfo["message"] = *plan.messageKey;
  if (plan.code) out.userInfo["code"] = *plan.code;
  return out;
}

void NewMailNotifier::engineDidEmit(const zarodido::EngineEvent& event) {
  const NewMailEvent* mail = event.as<NewMailEvent>();
  if (!mail || !store_) return;
  AppStore& store = *store_;
  EngineBridge* bridge = store.bridge();
  auto keyOf = [bridge](const AccountID& id) { return bridge ? bridge->adapter().accountKey(id) : id.rawValue(); };
  const std::string accountKey = keyOf(mail->accountID);
  zarodido::NotificationPrefs prefs;
  // A stored entry may be an account key or an engine id. It is inserted as it stands, and the
  // engine id of the account whose key equals it is added too, so either form mutes the account.
  for (const std::string& muted : mutedKeys(store.defaults())) {
    prefs.mutedAccounts.insert(AccountID(muted));
    for (const auto& summary : store.engineCache().summaries) {
      if (keyOf(summary.config.id) != muted) continue;
      prefs.mutedAccounts.insert(summary.config.id);
      break;
    }
  }
  prefs.enabled = store.settings().notifications();
  prefs.showPreview = store.defaults().boolean("settings.notifications.preview").value_or(false);
  prefs.maxIndividual = 5;
  std::string accountName = accountKey;
  for (const auto& account : store.state().accounts) {
    if (account.key != accountKey) continue;
    accountName = account.name;
    break;
  }
  const auto plan = zarodido::NewMailNotificationPlanner::plan(*mail, accountName, prefs, true);
  if (plan.empty()) return;
  // A state of allowed is kept without asking again; any other state is read afresh for each
  // planned event, so a service that starts later is picked up.
  if (auth_ != NotificationAuth::allowed) refreshAuth();
  if (auth_ != NotificationAuth::allowed) return;
  // The service's replies arrive in the order of the calls: the summary reaches it last.
  for (const auto& planned : plan) center_.post(request(planned, accountKey));
}

std::optional<int64_t> NewMailNotifier::emailID(const std::string& key) const {
  if (!store_) return std::nullopt;
  const auto number = Snoozing::messageKeyNumber(key);
  // With a live engine the number is an engine message id and must be mapped; in the demo or
  // without a bridge it already serves as the app's email id.
  if (store_->bridge() && !store_->state().isDemo && number)
    return store_->bridge()->adapter().emailID(zarodido::MessageID(*number));
  return number;
}

void NewMailNotifier::handle(const std::string& action, const std::map<std::string, std::string>& info) {
  if (!store_) return;
  AppStore& store = *store_;
  std::optional<int64_t> id;
  if (auto message = info.find("message"); message != info.end()) id = emailID(message->second);
  if (action == toString(NotificationAction::markRead)) {
    if (id) store.quickMarkRead(*id);
  } else if (action == toString(NotificationAction::archive)) {
    if (id) store.quickArchive(*id);
  } else if (action == toString(NotificationAction::copyCode)) {
    // Copying needs no email id, so it works even when the message no longer maps.
    if (auto code = info.find("code"); code != info.end()) OTPClipboard::copy(code->second, store);
  } else {
    if (WindowOpeners::mainWindow()) WindowOpeners::mainWindow()();
    if (id) store.reveal(*id);
  }
}

} // namespace brisvane
