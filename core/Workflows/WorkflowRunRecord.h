#pragma once

#include "Support/Text/UUID.h"
#include "Support/Time/Date.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido {

/// One line of the workflow activity log. Identified by `id`; equality covers every field.
struct WorkflowRunRecord {
  /// How a run ended. Stored as "applied", "skipped", "rate_limited" or "failed".
  enum class Outcome { applied, skipped, rateLimited, failed };

  /// A fresh random UUID for each record.
  UUID id;
  std::string workflowID;
  /// The workflow's name at the time of the run.
  std::string workflowName;
  /// The run's current time.
  Date date;
  std::optional<std::string> messageID;
  std::optional<std::string> subject;
  Outcome outcome = Outcome::applied;
  /// One sentence for the user on what was done or why not.
  std::string detail;

  friend bool operator==(const WorkflowRunRecord&, const WorkflowRunRecord&) = default;
};

std::string_view toString(WorkflowRunRecord::Outcome outcome);
/// Exactly one of the four stored texts; nothing for any other text.
std::optional<WorkflowRunRecord::Outcome> workflowOutcomeFromString(std::string_view text);

} // namespace zarodido
