#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace zarodido {

/// The failures of the workflow registry, each with the finished sentence shown to the agent
/// client or the user. Equal when the same case with equal contents.
class WorkflowError : public std::exception {
public:
  enum class Case { invalid, notFound, notOwner, limitReached, needsApproval, specChanged };

  /// "The workflow is not valid: " followed by the problems joined with one space.
  static WorkflowError invalid(std::vector<std::string> problems);
  /// "No workflow with id <id>."
  static WorkflowError notFound(std::string id);
  /// "Workflow <id> was created by another app and cannot be changed from here."
  static WorkflowError notOwner(std::string id);
  /// "This app already has <cap> workflows, the maximum."
  static WorkflowError limitReached(int64_t cap);
  /// "Workflow <id> has changes the user has not approved."
  static WorkflowError needsApproval(std::string id);
  /// "Workflow <id> changed after it was shown. Review the new version before approving."
  static WorkflowError specChanged(std::string id);

  Case errorCase() const { return case_; }
  /// The problem texts of `invalid`, in validation order; empty for the other cases.
  const std::vector<std::string>& problems() const { return problems_; }
  /// The workflow id of notFound, notOwner, needsApproval and specChanged.
  const std::string& workflowID() const { return id_; }
  int64_t cap() const { return cap_; }

  const std::string& message() const { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

  friend bool operator==(const WorkflowError& a, const WorkflowError& b) {
    return a.case_ == b.case_ && a.problems_ == b.problems_ && a.id_ == b.id_ && a.cap_ == b.cap_;
  }

private:
  WorkflowError(Case errorCase, std::string message)
      : case_(errorCase), message_(std::move(message)) {}

  Case case_;
  std::vector<std::string> problems_;
  std::string id_;
  int64_t cap_ = 0;
  std::string message_;
};

} // namespace zarodido
