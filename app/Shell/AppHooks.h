#pragma once

// What the app state asks of the parts of the app that later areas build (snoozing, bulk actions,
// the AI features, account markers, tickets, printing, the compose window, desktop notifications).
// Each hook is optional; an absent hook makes the operation that needs it do nothing (or, for
// `confirmDelete`, answer "Cancel"). Set once by the app's services; main thread only.

#include "Contracts/Email.h"
#include "Contracts/EngineEvent.h"
#include "Contracts/Identifiers.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace brisvane {

struct ComposeRequest;

struct AppHooks {
  /// Snoozes the picked messages, else `id`, else the selection until the date (own toast, undo).
  std::function<void(double untilUnix, std::optional<int64_t> id)> snooze;
  /// Takes the message's entry out of the snooze book; whether one was removed.
  std::function<bool(const zarodido::MessageID&)> unsnooze;
  /// The snooze book's pending wake dates (Unix seconds) by message id text.
  std::function<std::map<std::string, double>()> snoozedUntil;
  /// Moves every picked message to the box, with its own toasts.
  std::function<void(const std::string& box)> bulkMove;
  std::function<void()> bulkStar;
  std::function<void()> bulkToggleRead;
  /// Starts and cancels the AI summary of a message.
  std::function<void(const zarodido::Email&, bool force)> summarize;
  std::function<void(int64_t emailID)> cancelSummary;
  /// Forgets an account's marker and picture.
  std::function<void(const std::string& accountKey)> forgetAccountMarker;
  /// The delete-for-good confirmation: true when the user chose "Delete".
  std::function<bool(const std::string& message, const std::string& informative)> confirmDelete;
  /// Whether a message is listed in Tickets, and the user's add/remove toggle.
  std::function<bool(int64_t emailID)> ticketsIsListed;
  std::function<void(int64_t emailID)> ticketsToggle;
  std::function<void(const zarodido::Email&)> print;
  std::function<void(const zarodido::Email&)> exportPDF;
  /// Sees every engine event before the app state does (the new-mail notifier listens here).
  std::function<void(const zarodido::EngineEvent&)> publishEvent;
  /// Brings the woken snoozed messages back into view.
  std::function<void(const std::vector<std::string>& ids)> wakeSnoozed;
  /// Sets the application badge (the unread count of the inbox), empty: no badge.
  std::function<void(const std::string& badge)> setBadge;
  /// Shows the outbox, where failed sends wait (an error toast's "Open outbox").
  std::function<void()> openOutbox;
  /// A compose window's message left (its send settled as sent, after any undo window): the id
  /// of the window's request, as text.
  std::function<void(const std::string& request)> composedSent;
};

} // namespace brisvane
