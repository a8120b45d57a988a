#pragma once

// Small rules the engine's passes share: the account filter and the handling of the assistant's
// failures. Internal to the workflow area.

#include "Contracts/WorkflowMessage.h"
#include "Workflows/WorkflowContext.h"

#include <exception>
#include <string>
#include <vector>

namespace zarodido::workflow_engine {

/// True when the message's account is one the workflow may see: listed in accounts (or accounts
/// is empty) and not excluded from agent access.
bool admits(const std::vector<std::string>& accounts, const WorkflowMessage& message,
            const WorkflowContext& context);

/// Sorts messages by date, newest first; messages of equal dates keep their order.
void sortNewestFirst(std::vector<WorkflowMessage>& messages);

/// The description of a failure of the assistant, for run records and notes. When the failure is
/// (or follows) the cancellation of the current task it throws MailError cancelled instead, so a
/// cancelled pass stops rather than counting the cancellation as a failed attempt.
std::string failureDescription(std::exception_ptr error);

} // namespace zarodido::workflow_engine
