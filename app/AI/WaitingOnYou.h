#pragma once

// "Waiting on you": up to three recent inbox messages from people (not machines) that the user
// has not answered, shown as cards under the prompt pane's question. With a live engine (a bridge
// and not the demo mailbox) a message counts only with its list row: at most 14 days old, not
// flagged answered, no sent reply in its thread at or after it, one per thread; and it is shown
// only once its detail is in the engine cache (check() loads the first 8 candidates' details,
// quietly, one after another, and records them in AppState.waitingChecked through the prompt
// controller). Without a live engine the list order stands in for dates and one message per
// subject counts. Everything here reads the state afresh; main thread only.

#include "Contracts/Email.h"
#include "Support/Time/Date.h"

#include <QCoroTask>
#include <QPointer>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace brisvane {

class AppStore;

struct WaitingOnYou {
  /// How far back a message may lie (14 days), in seconds.
  static constexpr double window = 1'209'600;
  /// How many candidates check() loads and the shown list considers.
  static constexpr std::size_t checkedCount = 8;
  static constexpr std::size_t shownCount = 3;

  /// Whether an address belongs to a machine: its local part (the first non-empty piece between
  /// "@"s), reduced to letters and digits, is, starts or ends with one of the automated words
  /// ("noreply", "newsletter", "updates", ...). An empty reduction is never automated.
  static bool isAutomatedSender(const std::string& address);
  /// The candidates, newest first (a stable order: equal dates keep the order of `emails`).
  static std::vector<zarodido::Email> candidates(const AppStore& store, zarodido::Date now = zarodido::Date::now());
  /// What the pane shows: at most 3; with a live engine only candidates among the first 8 whose
  /// id check() has recorded.
  static std::vector<zarodido::Email> shown(const AppStore& store, zarodido::Date now = zarodido::Date::now());
  /// Loads the details of the first 8 candidates that are not recorded yet, one at a time and
  /// quietly (a failure shows nothing and is tried again next time), and records each id whose
  /// detail the engine cache then holds. Does nothing without a live engine. Stops early when the
  /// store goes or `wanted` says the caller no longer waits for it.
  static QCoro::Task<> check(QPointer<AppStore> store, std::function<bool()> wanted = nullptr);
};

} // namespace brisvane
