#pragma once

// The one user-facing classification of AI errors: what the app tells the user when an AI request
// failed. It reads the MailError cases and the fixed detail texts of the transport and the
// provider factory.

#include "Contracts/MailError.h"

#include <exception>
#include <optional>
#include <ostream>

namespace zarodido {

struct AIProviderFailure {
  enum class Case {
    /// The provider limits the request rate; retryAfter may say how long to wait.
    rateLimited,
    /// The AI settings cannot make a provider.
    notConfigured,
    /// The key is missing, refused, or lacks permission.
    invalidKey,
    /// Credit, billing or quota is used up.
    quotaExhausted,
    /// The provider does not have the named model.
    modelUnavailable,
    /// The conversation is longer than the model accepts.
    contextTooLong,
    /// The text given for a task is too long for it.
    inputTooLong,
    /// The provider had a server error or a request time-out.
    overloaded,
    /// The connection failed or the machine is offline.
    network,
    /// The answer was unreadable or too large.
    unusableReply,
    /// The provider refused the request for another reason.
    rejected,
    /// The run was cancelled.
    cancelled,
    /// Anything else.
    other,
  };

  Case failureCase = Case::other;
  /// Seconds to wait; only ever set for rateLimited.
  std::optional<double> retryAfter;

  static AIProviderFailure rateLimited(std::optional<double> retryAfter) {
    return {Case::rateLimited, retryAfter};
  }
  static AIProviderFailure of(Case failureCase) { return {failureCase, std::nullopt}; }

  /// The classification of any error: first MailError::wrapping, then by case, kind and detail
  /// (the detail prefixes compared exactly, in a fixed order). Never fails.
  static AIProviderFailure classifying(const std::exception& error);
  static AIProviderFailure classifying(std::exception_ptr error);
  static AIProviderFailure classifying(const MailError& error);

  /// Equal cases and, for rateLimited, equal delays (both absent or the same number).
  friend bool operator==(const AIProviderFailure&, const AIProviderFailure&) = default;
};

std::ostream& operator<<(std::ostream& out, const AIProviderFailure& failure);

} // namespace zarodido
