#pragma once

#include "Workflows/WorkflowAction.h"
#include "Workflows/WorkflowCondition.h"
#include "Workflows/WorkflowMatch.h"
#include "Workflows/WorkflowRisk.h"
#include "Workflows/WorkflowTrigger.h"

#include <optional>
#include <string>
#include <vector>

namespace zarodido {

/// The definition of one workflow: one trigger, conditions joined by the match mode, and actions,
/// limited to the given account keys (empty means every account). Equality covers every field in
/// order; texts compare as Unicode text (canonically equivalent forms are equal), and any
/// difference in order (accounts, conditions, actions, values) counts.
struct WorkflowSpec {
  std::string name;
  /// The agent's note to the user on why it proposes the workflow.
  std::optional<std::string> note;
  WorkflowTrigger trigger;
  std::vector<std::string> accounts;
  WorkflowMatch match = WorkflowMatch::all;
  std::vector<WorkflowCondition> conditions;
  std::vector<WorkflowAction> actions;

  /// `medium` when some action is a draft_reply, digest or extract, or some condition is
  /// classified; `low` otherwise (also with no actions).
  WorkflowRisk risk() const;

  friend bool operator==(const WorkflowSpec& a, const WorkflowSpec& b);
};

} // namespace zarodido
