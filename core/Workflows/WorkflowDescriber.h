#pragma once

#include "Support/Time/Calendar.h"
#include "Workflows/WorkflowDescription.h"
#include "Workflows/WorkflowSpec.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido {

/// Turns a definition into plain English. Every text that came from the agent is cleaned and
/// shortened first (shown): hidden and text-direction characters removed, double quotes made
/// apostrophes, white space runs made single spaces, long text cut with "…". Pure apart from
/// calling accountName (once per account key, in order, on the caller's thread); never fails.
struct WorkflowDescriber {
  WorkflowDescriber() = delete;

  /// accountName maps an account key to the name to show; calendar supplies weekday names.
  static WorkflowDescription
  describe(const WorkflowSpec& spec,
           const std::function<std::string(const std::string&)>& accountName,
           const Calendar& calendar);

  /// English prose joining: "A", "A or B", "A, B, or C" (with the joiner given).
  static std::string list(const std::vector<std::string>& items, std::string_view joiner);
  /// Agent text made safe to show, cut to limit characters with "…" appended when longer.
  static std::string shown(std::string_view text, std::size_t limit);
  /// Up to six values, each quoted and shown at 60 characters, then "N more", joined with "or".
  static std::string quoted(const std::vector<std::string>& values);
  /// "Every day", "Weekdays", "Weekends" or "Every Monday and Thursday".
  static std::string days(const std::vector<int64_t>& weekdays, const Calendar& calendar);
  /// A 12-hour clock time: "12:05 AM", "1:30 PM".
  static std::string time(int64_t hour, int64_t minute);
  /// "1 hour", "36 hours", "1 day", "3 days".
  static std::string duration(int64_t hours);
  static std::string condition(const WorkflowCondition& condition);
  static std::string action(const WorkflowAction& action);
};

} // namespace zarodido
