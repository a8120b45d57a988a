/*
 * Builds workflow triggers, compares them, and maps the workflow enumerations to fixed words.
 * Match and status words can also be read back, where an unknown word gives an empty optional and
 * not a default. The functions keep no state, so they can be called in any order.
 */
#include "Workflows/WorkflowTrigger.h"

#include "Workflows/WorkflowMatch.h"
#include "Workflows/WorkflowRisk.h"
#include "Workflows/WorkflowStatus.h"

namespace zarodido {

WorkflowTrigger WorkflowTrigger::onNewMessage() {
  return WorkflowTrigger{};
}

WorkflowTrigger WorkflowTrigger::onSchedule(WorkflowSchedule schedule) {
  WorkflowTrigger trigger;
  trigger.kind = Kind::schedule;
  trigger.schedule = std::move(schedule);
  return trigger;
}

// Stores the hours unchecked: 0 or 721 is kept as given, though validation allows 1 to 720.
WorkflowTrigger WorkflowTrigger::onNoReply(int64_t afterHours) {
  WorkflowTrigger trigger;
  trigger.kind = Kind::noReply;
  trigger.afterHours = afterHours;
  return trigger;
}

std::string_view WorkflowTrigger::typeName() const {
  switch (kind) {
  case Kind::newMessage:
    return "new_message";
  case Kind::schedule:
    return "schedule";
  case Kind::noReply:
    return "no_reply";
  }
  return "new_message";
}

bool operator==(const WorkflowTrigger& a, const WorkflowTrigger& b) {
  if (a.kind != b.kind)
    return false;
  switch (a.kind) {
  case WorkflowTrigger::Kind::newMessage:
    return true;
  case WorkflowTrigger::Kind::schedule:
    return a.schedule == b.schedule;
  case WorkflowTrigger::Kind::noReply:
    return a.afterHours == b.afterHours;
  }
  // Reached only when both kinds hold the same value outside the enumerators; such a trigger is
  // unequal even to itself.
  return false;
}

// ---- The small enumerations of the vocabulary ------------------------------------------------

std::string_view toString(WorkflowRisk risk) {
  // Whatever is not medium becomes "low", so a further level would need its own branch.
  return risk == WorkflowRisk::medium ? "medium" : "low";
}

std::string_view toString(WorkflowMatch match) {
  return match == WorkflowMatch::any ? "any" : "all";
}

std::optional<WorkflowMatch> workflowMatchFromString(std::string_view text) {
  // The comparison is exact, so "Any" or " any" gives nullopt.
  if (text == "all")
    return WorkflowMatch::all;
  if (text == "any")
    return WorkflowMatch::any;
  return std::nullopt;
}

std::string_view toString(WorkflowStatus status) {
  switch (status) {
  case WorkflowStatus::pendingApproval:
    return "pending_approval";
  case WorkflowStatus::active:
    return "active";
  case WorkflowStatus::paused:
    return "paused";
  }
  return "pending_approval";
}

std::optional<WorkflowStatus> workflowStatusFromString(std::string_view text) {
  for (WorkflowStatus status :
       {WorkflowStatus::pendingApproval, WorkflowStatus::active, WorkflowStatus::paused}) {
    // Searching through toString keeps both directions on one spelling. A new status must also
    // join the list above, or its word could be written but not read back.
    if (toString(status) == text)
      return status;
  }
  return std::nullopt;
}

} // namespace zarodido
