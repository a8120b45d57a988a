#pragma once

#include <optional>
#include <string_view>

namespace zarodido {

/// Where a workflow stands in the user's approval. Coded as "pending_approval", "active" or
/// "paused".
enum class WorkflowStatus { pendingApproval, active, paused };

std::string_view toString(WorkflowStatus status);
/// The status whose text is exactly text; nothing for any other text.
std::optional<WorkflowStatus> workflowStatusFromString(std::string_view text);

} // namespace zarodido
