/*
 * Builds each registry error through a named factory that composes the sentence first and then
 * stores the raw value beside it, so callers can read the id, cap or problem list without parsing
 * text.
 */
#include "Workflows/WorkflowError.h"

namespace zarodido {

WorkflowError WorkflowError::invalid(std::vector<std::string> problems) {
  // The problems are read into the sentence before the list is moved into the error; the other
  // order would leave nothing to join. An empty list gives just the opening words.
  std::string message = "The workflow is not valid:";
  for (const std::string& problem : problems)
    message += " " + problem;
  WorkflowError error(Case::invalid, std::move(message));
  error.problems_ = std::move(problems);
  return error;
}

WorkflowError WorkflowError::notFound(std::string id) {
  WorkflowError error(Case::notFound, "No workflow with id " + id + ".");
  // The id is moved last, after the sentence has taken its own copy.
  error.id_ = std::move(id);
  return error;
}

WorkflowError WorkflowError::notOwner(std::string id) {
  WorkflowError error(Case::notOwner, "Workflow " + id +
                                          " was created by another app and cannot be changed "
                                          "from here.");
  error.id_ = std::move(id);
  return error;
}

WorkflowError WorkflowError::limitReached(int64_t cap) {
  WorkflowError error(Case::limitReached,
                      "This app already has " + std::to_string(cap) + " workflows, the maximum.");
  error.cap_ = cap;
  return error;
}

WorkflowError WorkflowError::needsApproval(std::string id) {
  WorkflowError error(Case::needsApproval,
                      "Workflow " + id + " has changes the user has not approved.");
  error.id_ = std::move(id);
  return error;
}

WorkflowError WorkflowError::specChanged(std::string id) {
  WorkflowError error(Case::specChanged,
                      "Workflow " + id +
                          " changed after it was shown. Review the new version before approving.");
  error.id_ = std::move(id);
  return error;
}

} // namespace zarodido
