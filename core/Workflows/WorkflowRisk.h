#pragma once

#include <string_view>

namespace zarodido {

/// How much a workflow or one of its actions may do: `low` (labels, flags, notices) sorts before
/// `medium` (drafts, digests, extracted records, AI judgements). Coded as the bare integer 0 or 1.
enum class WorkflowRisk : int { low = 0, medium = 1 };

/// "low" or "medium", as the workflow tools show it.
std::string_view toString(WorkflowRisk risk);

} // namespace zarodido
