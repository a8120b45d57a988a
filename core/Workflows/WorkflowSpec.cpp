/*
 * Works out a definition's overall risk from its actions and conditions, and compares two
 * definitions field by field.
 */
#include "Workflows/WorkflowSpec.h"

#include "Workflows/WorkflowText.h"

#include <algorithm>

namespace zarodido {

WorkflowRisk WorkflowSpec::risk() const {
  // An empty action list keeps this value. std::max compares enumerators by value, so WorkflowRisk
  // must declare them from lowest to highest.
  WorkflowRisk highest = WorkflowRisk::low;
  for (const WorkflowAction& action : actions)
    highest = std::max(highest, action.risk());
  const bool judged = std::any_of(conditions.begin(), conditions.end(),
                                  [](const WorkflowCondition& c) { return c.usesAssistant(); });
  return judged ? WorkflowRisk::medium : highest;
}

bool operator==(const WorkflowSpec& a, const WorkflowSpec& b) {
  return workflow_text::same(a.name, b.name) && workflow_text::same(a.note, b.note) &&
         a.trigger == b.trigger && workflow_text::same(a.accounts, b.accounts) &&
         a.match == b.match && a.conditions == b.conditions && a.actions == b.actions;
}

} // namespace zarodido
