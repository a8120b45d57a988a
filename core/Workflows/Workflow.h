#pragma once

#include "Support/Time/Date.h"
#include "Workflows/WorkflowAuthor.h"
#include "Workflows/WorkflowRisk.h"
#include "Workflows/WorkflowSpec.h"
#include "Workflows/WorkflowStatus.h"

#include <optional>
#include <string>

namespace zarodido {

/// One stored workflow: its current definition, who proposed or last changed it, its approval
/// status, the definition the user last approved and three instants. Identified by `id`;
/// equality compares all eight fields.
struct Workflow {
  std::string id;
  WorkflowSpec spec;
  WorkflowAuthor author;
  WorkflowStatus status = WorkflowStatus::pendingApproval;
  /// A copy of `spec` taken when the user last approved it; absent until the first approval.
  std::optional<WorkflowSpec> approvedSpec;
  Date createdAt;
  Date updatedAt;
  std::optional<Date> approvedAt;

  WorkflowRisk risk() const { return spec.risk(); }
  /// True when the approved definition is present and equal to the current one: only then may
  /// the workflow run or be resumed.
  bool isApprovedAsIs() const { return approvedSpec && *approvedSpec == spec; }

  friend bool operator==(const Workflow&, const Workflow&) = default;
};

} // namespace zarodido
