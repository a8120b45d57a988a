#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zarodido {

/// One workflow tool as agents see it: its name, the description shown to the agent's model, its
/// input schema (a JSON Schema document as text) and whether it changes the stored workflows.
struct WorkflowToolDescriptor {
  std::string name;
  std::string description;
  std::string inputSchema;
  bool writes = false;

  friend bool operator==(const WorkflowToolDescriptor&, const WorkflowToolDescriptor&) = default;
};

/// The six workflow tools through which agents propose and manage workflows (never run them: a
/// workflow waits for the user's approval). The agent-access catalog lists `all()` after the mail
/// tools, each guarded by the manage_workflows permission, and routes calls with these names to
/// the workflow path.
struct WorkflowTools {
  WorkflowTools() = delete;

  static constexpr std::string_view create = "create_workflow";
  static constexpr std::string_view list = "list_workflows";
  static constexpr std::string_view update = "update_workflow";
  static constexpr std::string_view pause = "pause_workflow";
  static constexpr std::string_view delete_ = "delete_workflow";
  static constexpr std::string_view preview = "preview_workflow";

  /// The six descriptors in the order create, list, update, pause, delete, preview. Built once;
  /// safe from any thread. create and preview share one schema text, pause and delete another;
  /// the update schema holds the same "spec" text beside a required "id".
  static const std::vector<WorkflowToolDescriptor>& all();
};

} // namespace zarodido
