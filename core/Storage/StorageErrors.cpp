/*
 * Reduces whatever exception storage work raises to a MailError, and lets long batches stop early.
 * Both normalize overloads meet in the one taking std::exception, which picks the result by
 * dynamic type. The batch check throws the same cancelled error that normalize gives for a
 * CancellationError.
 */
#include "Storage/StorageErrors.h"

#include "Support/Concurrency/Cancellation.h"
#include "Support/JSON/JSON.h"

#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

namespace zarodido::StorageErrors {

namespace {

// Never a mangled typeid name: the detail may reach the user's eyes.
std::string storageErrorTypeName(const std::exception& error) {
  if (dynamic_cast<const json::DecodeError*>(&error)) return "DecodeError";
  // Derived types must be tested before their bases: system_error is also a runtime_error, and
  // out_of_range a logic_error, so testing a base earlier would hide the specific name.
  if (dynamic_cast<const std::system_error*>(&error)) return "SystemError";
  if (dynamic_cast<const std::bad_alloc*>(&error)) return "BadAlloc";
  if (dynamic_cast<const std::invalid_argument*>(&error)) return "InvalidArgument";
  if (dynamic_cast<const std::out_of_range*>(&error)) return "OutOfRange";
  if (dynamic_cast<const std::length_error*>(&error)) return "LengthError";
  if (dynamic_cast<const std::logic_error*>(&error)) return "LogicError";
  if (dynamic_cast<const std::range_error*>(&error)) return "RangeError";
  if (dynamic_cast<const std::overflow_error*>(&error)) return "OverflowError";
  if (dynamic_cast<const std::runtime_error*>(&error)) return "RuntimeError";
  return "Exception";
}

}  // namespace

MailError normalize(const std::exception& error) {
  if (auto* mail = dynamic_cast<const MailError*>(&error)) return *mail;
  if (dynamic_cast<const CancellationError*>(&error)) return MailError::cancelled();
  return MailError::storage(StorageFailureKind::other, storageErrorTypeName(error));
}

MailError normalize(std::exception_ptr error) {
  // Rethrowing a null exception_ptr is undefined, so it is answered first.
  if (!error) return MailError::storage(StorageFailureKind::other, "UnknownError");
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& caught) {
    return normalize(caught);
  } catch (...) {
    // Reached by thrown values not derived from std::exception, such as an int.
    return MailError::storage(StorageFailureKind::other, "UnknownError");
  }
}

void checkBatchCancellation(std::size_t position) {
  // Position 0 passes the modulo test, so a cancelled task stops before its first item; between
  // multiples isCancelled isn't called.
  if (position % batchCancellationInterval == 0 && isCancelled())
    throw MailError::cancelled();
}

}  // namespace zarodido::StorageErrors
