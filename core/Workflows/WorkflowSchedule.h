#pragma once

#include <cstdint>
#include <vector>

namespace zarodido {

/// The local times a schedule workflow runs at. The record keeps whatever integers it was given
/// (validation enforces hour 0–23, minute 0–59 and weekdays 1 = Sunday to 7 = Saturday); an empty
/// weekday list means every day.
struct WorkflowSchedule {
  int64_t hour = 0;
  int64_t minute = 0;
  std::vector<int64_t> weekdays;

  friend bool operator==(const WorkflowSchedule&, const WorkflowSchedule&) = default;
};

} // namespace zarodido
