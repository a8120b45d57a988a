#pragma once

#include <optional>
#include <string_view>

namespace zarodido {

/// Whether every condition must hold (`all`, the default) or one is enough (`any`). Coded as the
/// text "all" or "any".
enum class WorkflowMatch { all, any };

std::string_view toString(WorkflowMatch match);
/// Exactly "all" or "any" (letter case counts); nothing for any other text.
std::optional<WorkflowMatch> workflowMatchFromString(std::string_view text);

} // namespace zarodido
