#pragma once

// The summary of agent access that the app hands to device sync under the record key "agents":
// whether access is on, the enabled permissions, the accounts hidden from agents, the registered
// agent clients and what they did in the last 30 days. A plain value built at one moment from the
// policy and the activity log; it carries neither client hints nor bound client names, nor the
// summaries of activity entries.

#include "MCPKit/MCPAuditEntry.h"
#include "MCPKit/MCPState.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mcpkit {

struct MCPAgentsRecord {
  static constexpr std::string_view key = "agents";
  static constexpr int activityDays = 30;
  static constexpr std::size_t maxActivity = 200;

  struct Agent {
    std::string id;
    std::string name;
    bool allowed = true;
    Date createdAt;
    std::optional<Date> lastSeen;
    friend bool operator==(const Agent&, const Agent&) = default;
  };

  struct Activity {
    /// The entry's id in its 36-character upper-case form.
    std::string id;
    Date time;
    /// The entry's harness (the agent client's display name, or "unknown").
    std::string agent;
    std::string tool;
    std::string account;
    /// The raw value of the entry's result ("ok", "rate_limited", ...).
    std::string result;
    friend bool operator==(const Activity&, const Activity&) = default;
  };

  int v = 1;
  Date updatedAt;
  bool enabled = false;
  /// Sorted ascending (code-point order).
  std::vector<std::string> permissions;
  /// Sorted ascending (code-point order).
  std::vector<std::string> excludedAccounts;
  /// In the policy's order, allowed and blocked alike.
  std::vector<Agent> agents;
  /// The log's entries of the last 30 days (an entry exactly 30 days old included), newest first,
  /// entries with equal times in log order, at most 200.
  std::vector<Activity> activity;

  MCPAgentsRecord() = default;
  /// Builds the record from the policy and the log (oldest first) at `now`. Never fails.
  MCPAgentsRecord(const MCPState& state, const std::vector<MCPAuditEntry>& log, Date now);

  /// One compact JSON object, keys sorted, "/" not escaped, times as UTC ISO 8601 with whole
  /// seconds, an agent's "lastSeen" left out when absent, every other key always written.
  std::string encoded() const;
  /// encoded() of a copy whose updatedAt is the Unix epoch: equal for records that differ only in
  /// their build time.
  std::string contentFingerprint() const;
  /// Reads the JSON form. Throws json::DecodeError when it is not an object, a required key is
  /// missing (every key but an agent's "lastSeen") or a value has the wrong type or form; keys
  /// not in the form are ignored.
  static MCPAgentsRecord decode(std::string_view bytes);

  friend bool operator==(const MCPAgentsRecord&, const MCPAgentsRecord&) = default;
};

} // namespace mcpkit
