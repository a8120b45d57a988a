#pragma once

// Picking several messages of the list and acting on all of them at once: ⌘-click toggles one
// message, ⇧-click picks the range from the selected message, Command-A picks every visible one;
// the picked visible messages are moved to Archive, Trash, Inbox or Snoozed, starred or unstarred,
// marked read or unread. Every action changes the app's list at once, hands the work to the engine
// when one runs, and reports with a toast (a move offers Undo). These are operations of AppStore,
// kept in their own file; AppStore's single-message operations call them (through its hooks) while
// two or more messages are picked. Main thread only.
//
// A move that the engine refuses for one message's account stops there: the messages moved before
// it stay moved, in the list and on the server, leave the picked set and are named in the toast
// ("Archived 2 of 3 messages. The others are not available for this account"), which offers Undo
// for them; the refused messages stay picked.

#include "Contracts/Email.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace brisvane {

class AppStore;
struct AppHooks;

struct BulkSelection {
  static void pick(AppStore& store, const zarodido::Email& email, bool extend);
  static void pickAllVisible(AppStore& store);
  static void bulkMove(AppStore& store, const std::string& box);
  static void bulkStar(AppStore& store);
  static void bulkMarkRead(AppStore& store, bool read);
  static void bulkToggleRead(AppStore& store);

  /// The toast of a bulk move of `count` messages to `box`.
  static std::string moveText(const std::string& box, std::size_t count);
  /// The toast of a move that stopped at a refusal after `done` of `count` messages.
  static std::string partialMoveText(const std::string& box, std::size_t done, std::size_t count);
  /// The id selected after moving the picked rows of `rows` (none: nothing left).
  static std::optional<int64_t> nextAfterMove(const std::vector<zarodido::Email>& rows, const std::set<int64_t>& picked);
  /// Installs the bulk hooks of AppHooks over AppStore::current().
  static void installHooks(AppHooks& hooks);
};

} // namespace brisvane
