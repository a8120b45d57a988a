#pragma once

#include "Contracts/WorkflowMessage.h"
#include "Support/Time/Date.h"

#include <optional>
#include <string>
#include <vector>

namespace zarodido {

/// The result of a dry run of a definition: the messages it would act on (newest first), when a
/// schedule would next run, and notes that explain the list.
struct WorkflowPreview {
  std::vector<WorkflowMessage> matched;
  std::optional<Date> nextRun;
  std::vector<std::string> notes;
};

} // namespace zarodido
