/*
 * Keeps the workflow list and moves each entry between pending, active and paused. Changes by an
 * agent client go through owned, which looks the id up with existing and then compares harnessID;
 * approve and setPaused use existing alone. Definitions are validated as given but stored in
 * normalized form, so later comparisons see one spelling. Both approval and status gate a run:
 * runnable tests them again together with the permissions and limits in force at that moment.
 */
#include "Workflows/WorkflowRegistry.h"

#include "Support/Text/UUID.h"
#include "Support/Text/Unicode.h"
#include "Workflows/WorkflowPolicy.h"
#include "Workflows/WorkflowTool.h"

#include <algorithm>

namespace zarodido {

std::vector<Workflow> WorkflowRegistry::list(const WorkflowAuthor& caller) const {
  std::vector<Workflow> out;
  for (const Workflow& workflow : workflows) {
    if (workflow.author.harnessID == caller.harnessID)
      out.push_back(workflow);
  }
  return out;
}

void WorkflowRegistry::validate(const WorkflowSpec& spec, const std::set<std::string>& grantedTools,
                                const std::optional<std::set<std::string>>& knownAccounts) const {
  std::vector<std::string> problems =
      WorkflowPolicy::problems(spec, grantedTools, knownAccounts, limits);
  if (!problems.empty())
    throw WorkflowError::invalid(std::move(problems));
}

Workflow WorkflowRegistry::create(const WorkflowSpec& spec, const WorkflowAuthor& caller,
                                  const std::set<std::string>& grantedTools,
                                  const std::optional<std::set<std::string>>& knownAccounts,
                                  Date now) {
  validate(spec, grantedTools, knownAccounts);
  // Counts workflows of any status, so pending and paused ones use up the allowance too. With a
  // limit of 20, the twentieth create succeeds and the twenty-first throws.
  const auto owned = std::count_if(workflows.begin(), workflows.end(), [&](const Workflow& w) {
    return w.author.harnessID == caller.harnessID;
  });
  if (owned >= limits.maxWorkflowsPerHarness)
    throw WorkflowError::limitReached(limits.maxWorkflowsPerHarness);
  // An id keeps only part of a UUID, so it is drawn again until no stored workflow has it; lookups
  // return the first match and rely on this.
  std::string id = newID();
  while (this->workflow(id) != nullptr)
    id = newID();
  Workflow workflow{
      std::move(id), normalized(spec), caller, WorkflowStatus::pendingApproval, std::nullopt, now,
      now,           std::nullopt};
  // Appending may reallocate the vector, which invalidates pointers handed out by workflow() and
  // references from existing or owned.
  workflows.push_back(workflow);
  return workflow;
}

Workflow WorkflowRegistry::update(const std::string& id, const WorkflowSpec& spec,
                                  const WorkflowAuthor& caller,
                                  const std::set<std::string>& grantedTools,
                                  const std::optional<std::set<std::string>>& knownAccounts,
                                  Date now) {
  Workflow& workflow = owned(id, caller);
  // The reference from owned is already held here, but nothing is written through it until
  // validation has passed, so a throw leaves the entry untouched.
  validate(spec, grantedTools, knownAccounts);
  // Normalizing before the comparison means that extra spaces around the name or reordered
  // weekdays do not count as a change and do not cost the user a new approval.
  WorkflowSpec next = normalized(spec);
  if (next == workflow.spec)
    return workflow;
  workflow.spec = std::move(next);
  workflow.author = caller;
  workflow.updatedAt = now;
  // A paused workflow stays paused after an edit. approvedSpec is left alone here, so the
  // definition the user last approved remains on record beside the new one.
  if (workflow.status != WorkflowStatus::paused)
    workflow.status = WorkflowStatus::pendingApproval;
  return workflow;
}

void WorkflowRegistry::pause(const std::string& id, const WorkflowAuthor& caller, Date now) {
  Workflow& workflow = owned(id, caller);
  if (workflow.status == WorkflowStatus::active)
    workflow.status = WorkflowStatus::paused;
  workflow.updatedAt = now;
}

void WorkflowRegistry::delete_(const std::string& id, const WorkflowAuthor& caller) {
  const Workflow& workflow = owned(id, caller);
  // The reference points into the vector, so subtracting data() gives its index. This erases
  // exactly that element, and the reference must not be used afterwards.
  workflows.erase(workflows.begin() + (&workflow - workflows.data()));
}

const Workflow* WorkflowRegistry::workflow(const std::string& id) const {
  for (const Workflow& each : workflows) {
    if (each.id == id)
      return &each;
  }
  return nullptr;
}

void WorkflowRegistry::approve(const std::string& id, Date now) {
  Workflow& workflow = existing(id);
  workflow.approvedSpec = workflow.spec;
  workflow.approvedAt = now;
  // Approving a paused workflow records the approval without starting it; a later setPaused(id,
  // false) makes it active.
  if (workflow.status != WorkflowStatus::paused)
    workflow.status = WorkflowStatus::active;
}

void WorkflowRegistry::approve(const std::string& id, const WorkflowSpec& shown, Date now) {
  const Workflow& workflow = existing(id);
  // Guards against an edit that arrives between showing the definition and the user's
  // confirmation: the approval must cover the text that was seen.
  if (!(workflow.spec == shown))
    throw WorkflowError::specChanged(id);
  approve(id, now);
}

void WorkflowRegistry::setPaused(const std::string& id, bool paused) {
  Workflow& workflow = existing(id);
  if (paused) {
    if (workflow.status == WorkflowStatus::active)
      workflow.status = WorkflowStatus::paused;
    return;
  }
  // Resuming sets active directly, so this check keeps a definition edited during the pause from
  // running unapproved.
  if (!workflow.isApprovedAsIs())
    throw WorkflowError::needsApproval(id);
  workflow.status = WorkflowStatus::active;
}

void WorkflowRegistry::remove(const std::string& id) {
  std::erase_if(workflows, [&](const Workflow& workflow) { return workflow.id == id; });
}

std::vector<Workflow> WorkflowRegistry::runnable(const std::set<std::string>& allowedHarnesses,
                                                 const std::set<std::string>& grantedTools) const {
  std::vector<Workflow> out;
  for (const Workflow& workflow : workflows) {
    if (workflow.status != WorkflowStatus::active || !workflow.isApprovedAsIs() ||
        !allowedHarnesses.contains(workflow.author.harnessID))
      continue;
    // Validity is tested again because permissions or limits may have changed since approval.
    // Account keys are not compared here, as nullopt is passed for them.
    if (!WorkflowPolicy::problems(workflow.spec, grantedTools, std::nullopt, limits).empty())
      continue;
    out.push_back(workflow);
  }
  return out;
}

std::optional<std::string>
WorkflowRegistry::blockedReason(const Workflow& workflow,
                                const std::set<std::string>& allowedHarnesses,
                                const std::set<std::string>& grantedTools) {
  // The tests run from the definition to the author to the permissions, and the first that fails
  // supplies the sentence. A workflow from a disallowed client that also lacks a permission is
  // therefore reported as not allowed.
  if (workflow.status != WorkflowStatus::active)
    return std::nullopt;
  if (!workflow.isApprovedAsIs())
    return "Changed since you approved it";
  if (allowedHarnesses.contains(workflow.author.harnessID)) {
    // The manage permission is required whatever the actions are, so even an empty action list is
    // blocked without it.
    bool missing = !grantedTools.contains(std::string(WorkflowTool::manage));
    for (const WorkflowAction& action : workflow.spec.actions)
      missing = missing || !grantedTools.contains(std::string(action.requiredTool()));
    if (missing)
      return "Needs a permission that is turned off";
    return std::nullopt;
  }
  return workflow.author.harnessName + " is not allowed right now";
}

WorkflowSpec WorkflowRegistry::normalized(WorkflowSpec spec) {
  spec.name = text::trimmingWhiteSpaceAndLineBreaks(spec.name);
  if (spec.note) {
    spec.note = text::trimmingWhiteSpaceAndLineBreaks(*spec.note);
    if (spec.note->empty())
      spec.note.reset();
  }
  if (spec.trigger.kind == WorkflowTrigger::Kind::schedule) {
    std::vector<int64_t>& days = spec.trigger.schedule.weekdays;
    // std::unique drops only neighbouring repeats, so the sort has to come first: 6, 2, 6 becomes
    // 2, 6, 6 and then 2, 6.
    std::sort(days.begin(), days.end());
    days.erase(std::unique(days.begin(), days.end()), days.end());
  }
  return spec;
}

std::string WorkflowRegistry::newID() {
  std::string hex;
  for (char c : UUID::random().uuidString()) {
    // Skips hyphens and lowers A–F until twelve digits are held: 1B4E28BA-2FA1-… gives
    // wf_1b4e28ba2fa1.
    if (c != '-' && hex.size() < 12)
      hex += static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
  }
  return "wf_" + hex;
}

Workflow& WorkflowRegistry::existing(const std::string& id) {
  for (Workflow& workflow : workflows) {
    if (workflow.id == id)
      return workflow;
  }
  throw WorkflowError::notFound(id);
}

Workflow& WorkflowRegistry::owned(const std::string& id, const WorkflowAuthor& caller) {
  // The lookup comes first, so an unknown id reports notFound and notOwner is left for workflows
  // that exist.
  Workflow& workflow = existing(id);
  if (workflow.author.harnessID != caller.harnessID)
    throw WorkflowError::notOwner(id);
  return workflow;
}

} // namespace zarodido
