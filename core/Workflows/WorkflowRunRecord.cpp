/*
 * Converts run outcomes to their stored texts and back, with one table serving both directions.
 */
#include "Workflows/WorkflowRunRecord.h"

namespace zarodido {

std::string_view toString(WorkflowRunRecord::Outcome outcome) {
  switch (outcome) {
  case WorkflowRunRecord::Outcome::applied:
    return "applied";
  case WorkflowRunRecord::Outcome::skipped:
    return "skipped";
  case WorkflowRunRecord::Outcome::rateLimited:
    return "rate_limited";
  case WorkflowRunRecord::Outcome::failed:
    return "failed";
  }
  return "applied";
}

std::optional<WorkflowRunRecord::Outcome> workflowOutcomeFromString(std::string_view text) {
  using Outcome = WorkflowRunRecord::Outcome;
  // Compares against toString's own output, so the spellings cannot drift apart; an outcome
  // missing from this list would be written but not read back.
  for (Outcome outcome :
       {Outcome::applied, Outcome::skipped, Outcome::rateLimited, Outcome::failed}) {
    if (toString(outcome) == text)
      return outcome;
  }
  return std::nullopt;
}

} // namespace zarodido
