#pragma once

#include "Support/Time/Calendar.h"
#include "Support/Time/Date.h"
#include "Workflows/WorkflowAuthor.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zarodido {

/// One of the user's accounts as the workflow tools know it: its key (what definitions store), its
/// display name and its address (what the agent tools show).
struct WorkflowAccount {
  std::string key;
  std::string name;
  std::string address;
};

/// Who calls a workflow tool, built by the app for every call: the agent client, the permission
/// names the user turned on, the account keys the app knows (absent: not checked), the time, and
/// the account names for summaries. The fields after `accountName` carry the user's agent-access
/// limits: agents name accounts by the addresses their tools list, and accounts excluded from
/// agent access are neither accepted in a definition nor looked at by a preview.
struct WorkflowCaller {
  WorkflowAuthor author;
  std::set<std::string> grantedTools;
  std::optional<std::set<std::string>> knownAccounts;
  Date now;
  /// Account key to display text; safe to call from any thread.
  std::function<std::string(const std::string&)> accountName;
  /// Address to account key, for the accounts agents may see (addresses compare without regard
  /// to letter case).
  std::map<std::string, std::string> accountKeysByAddress;
  /// Keys of the accounts the user excluded from agent access.
  std::set<std::string> excludedAccounts;
  /// The calendar of the summaries (weekday names).
  Calendar calendar = Calendar::current();

  /// The caller the app builds from its account list and the agent-access policy: known accounts
  /// are the keys of the accounts not excluded, excludedAddresses (compared without regard to
  /// letter case) name the excluded ones, and accountName gives an account's name, or the key
  /// itself when it has none.
  static WorkflowCaller forAccounts(WorkflowAuthor author, std::set<std::string> grantedTools,
                                    const std::vector<WorkflowAccount>& accounts,
                                    const std::set<std::string>& excludedAddresses, Date now,
                                    Calendar calendar = Calendar::current());
};

/// The reply of one workflow tool call: an error flag and one UTF-8 JSON document.
struct WorkflowToolResult {
  bool isError = false;
  std::string json;

  /// json as text, invalid UTF-8 replaced by U+FFFD: exactly what the agent receives.
  std::string text() const;

  friend bool operator==(const WorkflowToolResult&, const WorkflowToolResult&) = default;
};

} // namespace zarodido
