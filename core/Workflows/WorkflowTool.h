#pragma once

#include <string_view>

namespace zarodido {

/// The agent permission names that workflows need: the same identifiers agent access uses for its
/// tools. manage_workflows is needed to use the workflow tools at all and for a workflow to stay
/// valid; the others are what the actions need (WorkflowAction::requiredTool), and read_message
/// also what an AI-judged condition needs.
struct WorkflowTool {
  WorkflowTool() = delete;
  static constexpr std::string_view manage = "manage_workflows";
  static constexpr std::string_view readMessage = "read_message";
  static constexpr std::string_view applyLabel = "apply_label";
  static constexpr std::string_view markRead = "mark_read";
  static constexpr std::string_view createDraft = "create_draft";
};

} // namespace zarodido
