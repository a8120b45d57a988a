#pragma once

#include "Support/Time/Calendar.h"
#include "Support/Time/Date.h"

#include <map>
#include <set>
#include <string>

namespace zarodido {

/// The clock and the user's identity for one engine call; the app builds a fresh one per call.
/// Every record date, hourly window, reservation and cached verdict of the call uses `now`.
struct WorkflowContext {
  Date now;
  /// The calendar (time zone and locale) in which schedules and weekdays are computed.
  Calendar calendar;
  /// The user's display name, for reply drafts and templates.
  std::string myName;
  /// The user's own address in each account, by account key; digests are addressed with it.
  std::map<std::string, std::string> accountAddresses;
  /// The account key used when a workflow names no account.
  std::string defaultAccount;
  /// The keys of the accounts the user excluded from agent access. Workflows come from agents, so
  /// the engine never reads, previews or acts on mail of these accounts.
  std::set<std::string> excludedAccounts;
};

} // namespace zarodido
