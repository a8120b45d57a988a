/*
 * Helpers that decide which accounts a workflow may see, order messages for display and turn a
 * caught exception into text, while letting a cancellation carry on as an exception.
 */
#include "Workflows/WorkflowEngineSupport.h"

#include "Contracts/MailError.h"
#include "Support/Concurrency/Cancellation.h"

#include <algorithm>

namespace zarodido::workflow_engine {

bool admits(const std::vector<std::string>& accounts, const WorkflowMessage& message,
            const WorkflowContext& context) {
  // The exclusion comes first, so it wins even over an account the workflow lists by name.
  if (context.excludedAccounts.contains(message.account))
    return false;
  return accounts.empty() ||
         std::find(accounts.begin(), accounts.end(), message.account) != accounts.end();
}

void sortNewestFirst(std::vector<WorkflowMessage>& messages) {
  std::stable_sort(
      messages.begin(), messages.end(),
      [](const WorkflowMessage& a, const WorkflowMessage& b) { return a.date > b.date; });
}

std::string failureDescription(std::exception_ptr error) {
  try {
    // Rethrowing is the way to find the type behind an exception_ptr, which must not be null.
    std::rethrow_exception(error);
  } catch (const CancellationError&) {
    throw MailError::cancelled();
  } catch (const MailError& failure) {
    // Once the task is cancelled, other errors may just be its after-effects, so they count as
    // cancellation too.
    if (failure.errorCase() == MailError::Case::cancelled || isCancelled())
      throw MailError::cancelled();
    return failure.errorDescription();
  } catch (const std::exception& failure) {
    if (isCancelled())
      throw MailError::cancelled();
    return failure.what();
  } catch (...) {
    if (isCancelled())
      throw MailError::cancelled();
    return "Unknown error";
  }
}

} // namespace zarodido::workflow_engine
