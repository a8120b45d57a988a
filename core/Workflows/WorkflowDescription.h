#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zarodido {

/// A workflow in plain English, as the user sees it before approving and the workflow tools show
/// it to agents. Only WorkflowDescriber builds one.
struct WorkflowDescription {
  /// The trigger sentence, with the accounts it applies to.
  std::string when;
  /// One phrase per condition, in definition order.
  std::vector<std::string> conditions;
  /// True for match all, false for any.
  bool matchAll = true;
  /// One phrase per action, in definition order.
  std::vector<std::string> actions;
  /// True when the workflow sends message text to the user's AI provider.
  bool usesAI = false;
  /// The AI sentence, present exactly when usesAI is true.
  std::optional<std::string> aiNote;

  friend bool operator==(const WorkflowDescription&, const WorkflowDescription&) = default;
};

} // namespace zarodido
