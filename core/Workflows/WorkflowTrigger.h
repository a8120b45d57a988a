#pragma once

#include "Workflows/WorkflowSchedule.h"

#include <cstdint>
#include <string_view>

namespace zarodido {

/// When a workflow runs: for each newly arrived message, at the scheduled local times, or for
/// threads in which the user wrote last and nobody replied after `afterHours` hours. Only the
/// payload of the trigger's kind is meaningful; equality ignores the others.
struct WorkflowTrigger {
  enum class Kind { newMessage, schedule, noReply };

  Kind kind = Kind::newMessage;
  /// The schedule of a `schedule` trigger.
  WorkflowSchedule schedule;
  /// The hours of a `noReply` trigger (1 to 720 by validation).
  int64_t afterHours = 0;

  static WorkflowTrigger onNewMessage();
  static WorkflowTrigger onSchedule(WorkflowSchedule schedule);
  static WorkflowTrigger onNoReply(int64_t afterHours);

  /// The JSON "type": "new_message", "schedule" or "no_reply".
  std::string_view typeName() const;

  friend bool operator==(const WorkflowTrigger& a, const WorkflowTrigger& b);
};

} // namespace zarodido
