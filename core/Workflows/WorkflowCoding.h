#pragma once

// The JSON forms of the workflow records: the vocabulary and definitions that agents send and
// that the app stores, workflows and the registry, run records, and the engine's run state.
// Objects carry snake_case keys inside triggers, conditions and actions ("after_hours") and the
// field names elsewhere ("approvedSpec", "harnessID"); optional values are left out when absent;
// instants are ISO 8601 internet date-times in UTC with whole seconds ("2026-03-01T08:05:00Z").
// Readers ignore keys they do not use and either return a whole record or throw
// WorkflowDecodeError (missing key, null value, wrong type or corrupted data, with the coding path
// from the document root). Pure; any thread.

#include "Support/JSON/JSON.h"
#include "Support/Time/Date.h"
#include "Workflows/Workflow.h"
#include "Workflows/WorkflowDecodeError.h"
#include "Workflows/WorkflowRegistry.h"
#include "Workflows/WorkflowRunRecord.h"
#include "Workflows/WorkflowRunState.h"
#include "Workflows/WorkflowSpec.h"

#include <string_view>

namespace zarodido {

struct WorkflowCoding {
  WorkflowCoding() = delete;

  /// The bare integer 0 (low) or 1 (medium).
  static json::Value encode(WorkflowRisk risk);
  static json::Value encode(const WorkflowSchedule& schedule);
  static json::Value encode(const WorkflowTrigger& trigger);
  static json::Value encode(const WorkflowCondition& condition);
  static json::Value encode(const WorkflowAction& action);
  static json::Value encode(const WorkflowSpec& spec);
  static json::Value encode(const WorkflowAuthor& author);
  static json::Value encode(const Workflow& workflow);
  /// {"workflows": [...]}; the limits are never written.
  static json::Value encode(const WorkflowRegistry& registry);
  static json::Value encode(const WorkflowRunRecord& record);
  static json::Value encode(const WorkflowEvaluation& evaluation);
  /// The four required maps always, the three optional ones only when present.
  static json::Value encode(const WorkflowRunState& state);
  /// ISO 8601 in UTC with whole seconds (the fraction is dropped).
  static json::Value encodeDate(Date date);

  // Each reader takes the value and the coding path that leads to it (for error messages).
  /// 0 or 1; any other integer is corrupted data.
  static WorkflowRisk decodeRisk(const json::Value& value, const WorkflowCodingPath& at = {});
  static WorkflowSchedule decodeSchedule(const json::Value& value,
                                         const WorkflowCodingPath& at = {});
  static WorkflowTrigger decodeTrigger(const json::Value& value, const WorkflowCodingPath& at = {});
  static WorkflowCondition decodeCondition(const json::Value& value,
                                           const WorkflowCodingPath& at = {});
  static WorkflowAction decodeAction(const json::Value& value, const WorkflowCodingPath& at = {});
  static WorkflowSpec decodeSpec(const json::Value& value, const WorkflowCodingPath& at = {});
  static WorkflowAuthor decodeAuthor(const json::Value& value, const WorkflowCodingPath& at = {});
  static Workflow decodeWorkflow(const json::Value& value, const WorkflowCodingPath& at = {});
  /// The registry with the default limits, whatever limits wrote it.
  static WorkflowRegistry decodeRegistry(const json::Value& value,
                                         const WorkflowCodingPath& at = {});
  static WorkflowRunRecord decodeRunRecord(const json::Value& value,
                                           const WorkflowCodingPath& at = {});
  static WorkflowEvaluation decodeEvaluation(const json::Value& value,
                                             const WorkflowCodingPath& at = {});
  static WorkflowRunState decodeRunState(const json::Value& value,
                                         const WorkflowCodingPath& at = {});
  static Date decodeDate(const json::Value& value, const WorkflowCodingPath& at = {});

  /// JSON text as a value; text that is not JSON throws corruptedData at the root ("The given
  /// data was not valid JSON.").
  static json::Value parse(std::string_view text);
};

} // namespace zarodido
