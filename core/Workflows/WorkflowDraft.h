#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zarodido {

/// A draft a workflow asks the app to save for the user to review; it is never sent. A reply
/// draft names the message it answers; a digest draft carries its title and message count, and
/// the app keeps it as a digest rather than as a mail draft.
struct WorkflowDraft {
  std::string workflowID;
  /// The key of the account to save the draft in.
  std::string account;
  std::optional<std::string> replyToMessageID;
  std::vector<std::string> to;
  std::string subject;
  std::string body;
  std::optional<std::string> digestTitle;
  std::optional<int64_t> digestCount;

  friend bool operator==(const WorkflowDraft&, const WorkflowDraft&) = default;
};

} // namespace zarodido
