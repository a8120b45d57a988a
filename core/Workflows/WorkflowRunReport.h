#pragma once

#include "Workflows/WorkflowEffect.h"
#include "Workflows/WorkflowRunRecord.h"

#include <vector>

namespace zarodido {

/// What one engine call planned: the effects in the order planned and the activity records in the
/// order made. The app applies the effects and keeps the records.
struct WorkflowRunReport {
  std::vector<WorkflowPlannedEffect> effects;
  std::vector<WorkflowRunRecord> records;

  /// Appends other's effects and records after this report's own.
  void append(WorkflowRunReport other);
};

} // namespace zarodido
