#pragma once

// Snoozing, unsnoozing and waking messages: the app state's three snooze operations over the
// snooze book (SnoozeStore). Snoozing is local: it writes a book entry and shows the message in
// the "snoozed" box; nothing goes to the engine until the message wakes, when it is moved back to
// the inbox (unless its folder already has the inbox role) and marked unread, on the server
// whether or not its row is loaded. The state is
// changed only through the controllers' actions; toasts through AppStore::flash. Main thread.

#include "Contracts/Identifiers.h"
#include "Shell/AppHooks.h"
#include "Support/Time/Calendar.h"
#include "Triage/SnoozeStore.h"

#include <QPointer>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace brisvane {

class AppStore;
class DesktopNotifications;

class Snoozing {
public:
  /// `calendar` gives the user's calendar for the toast texts (Calendar::current in the app).
  Snoozing(SnoozeStore& store, DesktopNotifications* notices,
           std::function<zarodido::Calendar()> calendar = zarodido::Calendar::current);

  /// Points the operations at the app state and, once the state's first reload from the engine
  /// has finished, connects the store's wake callback and starts its timer.
  void attach(AppStore& app);
  /// The snooze hooks of the app state: snooze, unsnooze, snoozedUntil.
  void installHooks(AppHooks& hooks);

  /// Snoozes `id`, else the picked messages (two or more), else the selection until `until`;
  /// nothing (and no toast) without a target. Toast "Snoozed until ..." with Undo.
  void snooze(zarodido::Date until, std::optional<int64_t> id);
  /// Ends the snooze of the message early; toast "Moved to Inbox" or "No longer snoozed".
  void unsnooze(int64_t id);
  /// Brings back the due entries (already out of the book): moves and marks them unread, one
  /// toast, and a desktop notice when notifications are on. Nothing without an engine.
  void wakeSnoozed(const SnoozeBook::Due& due);
  /// The desktop notice of a wake: titled "Brisvane", identifier "snooze." and a new UUID.
  void postNotice(const std::string& text);

  SnoozeStore& store() { return store_; }
  /// A message key (or a notification's message entry) as a signed decimal 64-bit number: one
  /// optional leading sign, digits, nothing else; nothing otherwise.
  static std::optional<int64_t> messageKeyNumber(std::string_view text);
  /// The app's one instance (set by the app's services; none in tests that build no app).
  static Snoozing*& current();

private:
  std::optional<int64_t> nextSelection(const std::vector<int64_t>& targets);

  SnoozeStore& store_;
  DesktopNotifications* notices_;
  std::function<zarodido::Calendar()> calendar_;
  QPointer<AppStore> app_;
};

} // namespace brisvane
