#pragma once

// The last step of every store operation: whatever went wrong leaves the store as a MailError.

#include "Contracts/MailError.h"

#include <exception>

namespace zarodido::StorageErrors {

/// A MailError unchanged; a task's cancellation (CancellationError) as MailError::cancelled();
/// anything else as storage/other whose detail is a fixed readable name of the error's type
/// ("DecodeError", "SystemError", "BadAlloc", ..., "Exception"; "UnknownError" for a thrown value
/// that is not a std::exception, or a null pointer). Never fails.
MailError normalize(const std::exception& error);
MailError normalize(std::exception_ptr error);

}  // namespace zarodido::StorageErrors
