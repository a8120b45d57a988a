#pragma once

// The workflow tools, which belong to the workflow model: the tool service forwards their calls
// here (the app implements it over its workflow registry).

#include <string>

namespace mcpkit {

/// The agent client that calls a workflow tool.
struct WorkflowAuthor {
  std::string harnessID;
  std::string harnessName;

  friend bool operator==(const WorkflowAuthor&, const WorkflowAuthor&) = default;
};

struct WorkflowToolResult {
  bool isError = false;
  /// The result as JSON bytes (UTF-8 text).
  std::string json;

  const std::string& text() const { return json; }
};

class MCPWorkflowHandling {
public:
  virtual ~MCPWorkflowHandling() = default;

  /// Runs the workflow tool `tool` with the arguments as JSON bytes. Never fails: errors come back
  /// as a result with isError set and their own JSON text. May block; safe from any thread.
  virtual WorkflowToolResult handle(const std::string& tool, const std::string& arguments,
                                    const WorkflowAuthor& author) = 0;
};

} // namespace mcpkit
