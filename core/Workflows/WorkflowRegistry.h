#pragma once

#include "Support/Time/Date.h"
#include "Workflows/Workflow.h"
#include "Workflows/WorkflowError.h"
#include "Workflows/WorkflowLimits.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zarodido {

/// All workflows of all agent clients, in the order they were created, and their approval rules.
/// Agent clients create, update, pause and delete their own workflows (matched by harnessID);
/// approving, resuming and removing are the user's. A workflow becomes active only by approval of
/// its current definition, any change by its agent client sends it back to approval, and only a
/// workflow approved as is may run.
///
/// A plain value without locks: its holder runs the operations one at a time, and a caller that
/// changes it works on a copy. Every operation that fails throws WorkflowError before its first
/// change, so a failed call leaves the registry as it was. `limits` is never stored.
struct WorkflowRegistry {
  std::vector<Workflow> workflows;
  WorkflowLimits limits;

  WorkflowRegistry() = default;
  explicit WorkflowRegistry(std::vector<Workflow> workflows) : workflows(std::move(workflows)) {}

  // ---- The agent clients' operations (the workflow tools) ------------------------------------

  /// The workflows whose author has the caller's harnessID, in registry order, of any status.
  std::vector<Workflow> list(const WorkflowAuthor& caller) const;
  /// Validates (WorkflowError invalid with every problem), then checks the caller's count against
  /// maxWorkflowsPerHarness (limitReached), then appends a pending workflow with a fresh id
  /// ("wf_" and twelve lower-case hexadecimal digits) and the normalised definition.
  Workflow create(const WorkflowSpec& spec, const WorkflowAuthor& caller,
                  const std::set<std::string>& grantedTools,
                  const std::optional<std::set<std::string>>& knownAccounts, Date now);
  /// Finds the caller's workflow (notFound, notOwner), validates (invalid), and stores the
  /// normalised definition when it differs: the caller becomes the author, updatedAt is now, and
  /// the status is pendingApproval unless paused. An equal definition changes nothing. Returns the
  /// workflow as stored afterwards.
  Workflow update(const std::string& id, const WorkflowSpec& spec, const WorkflowAuthor& caller,
                  const std::set<std::string>& grantedTools,
                  const std::optional<std::set<std::string>>& knownAccounts, Date now);
  /// Finds the caller's workflow (notFound, notOwner); an active one becomes paused; updatedAt
  /// becomes now in every case.
  void pause(const std::string& id, const WorkflowAuthor& caller, Date now);
  /// Finds the caller's workflow (notFound, notOwner) and removes it.
  void delete_(const std::string& id, const WorkflowAuthor& caller);

  // ---- The user's operations (the app) --------------------------------------------------------

  /// The first workflow with the id, or null. The pointer lives until the next change.
  const Workflow* workflow(const std::string& id) const;
  /// Approves the current definition (notFound): approvedSpec becomes a copy of it, approvedAt
  /// now, and the status active unless paused. updatedAt is kept.
  void approve(const std::string& id, Date now);
  /// As approve, but only when the current definition equals `shown`, the one the user was
  /// looking at (specChanged otherwise, nothing changed).
  void approve(const std::string& id, const WorkflowSpec& shown, Date now);
  /// Pausing makes an active workflow paused (others unchanged, no error); resuming needs the
  /// workflow approved as is (needsApproval) and makes it active. updatedAt is kept.
  void setPaused(const std::string& id, bool paused);
  /// Removes every workflow with the id; an unknown id changes nothing.
  void remove(const std::string& id);
  /// The workflows, in order, that are active, approved as is, written by an allowed agent client
  /// (an empty set allows no one) and valid with today's permissions and limits.
  std::vector<Workflow> runnable(const std::set<std::string>& allowedHarnesses,
                                 const std::set<std::string>& grantedTools) const;
  /// Why an active workflow does not run: "Changed since you approved it", "Needs a permission
  /// that is turned off", or the author's name + " is not allowed right now"; nothing for a
  /// workflow that is not active, or that runs, or whose definition only fails validation.
  static std::optional<std::string> blockedReason(const Workflow& workflow,
                                                  const std::set<std::string>& allowedHarnesses,
                                                  const std::set<std::string>& grantedTools);

  /// The stored form of a definition: name trimmed of white space and line breaks; note trimmed
  /// the same way and dropped when empty; a schedule's weekdays without repeats, ascending.
  static WorkflowSpec normalized(WorkflowSpec spec);
  /// "wf_" followed by the first twelve hexadecimal digits of a random UUID, lower case.
  static std::string newID();

  /// Equal when they hold equal workflows in the same order and equal limits.
  friend bool operator==(const WorkflowRegistry&, const WorkflowRegistry&) = default;

private:
  Workflow& owned(const std::string& id, const WorkflowAuthor& caller);
  Workflow& existing(const std::string& id);
  void validate(const WorkflowSpec& spec, const std::set<std::string>& grantedTools,
                const std::optional<std::set<std::string>>& knownAccounts) const;
};

} // namespace zarodido
