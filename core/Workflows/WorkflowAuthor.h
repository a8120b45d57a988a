#pragma once

#include <string>

namespace zarodido {

/// The agent client that proposed or last changed a workflow: the id under which the agent-access
/// policy knows it, and its display name. Only the id decides ownership.
struct WorkflowAuthor {
  std::string harnessID;
  std::string harnessName;

  friend bool operator==(const WorkflowAuthor&, const WorkflowAuthor&) = default;
};

} // namespace zarodido
