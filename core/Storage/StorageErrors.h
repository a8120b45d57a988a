#pragma once

// The last step of every store operation: whatever went wrong leaves the store as a MailError.

#include "Contracts/MailError.h"

#include <cstddef>
#include <exception>

namespace zarodido::StorageErrors {

/// A MailError unchanged; a task's cancellation (CancellationError) as MailError::cancelled();
/// anything else as storage/other whose detail is a fixed readable name of the error's type
/// ("DecodeError", "SystemError", "BadAlloc", ..., "Exception"; "UnknownError" for a thrown value
/// that is not a std::exception, or a null pointer). Never fails.
MailError normalize(const std::exception& error);
MailError normalize(std::exception_ptr error);

/// How many items a batch handles between two cancellation checks.
inline constexpr std::size_t batchCancellationInterval = 256;

/// In a batch loop: at every batchCancellationInterval-th position (the first included), throws
/// MailError::cancelled() when the current task was cancelled.
void checkBatchCancellation(std::size_t position);

}  // namespace zarodido::StorageErrors
