#pragma once

// How every AI feature reports trouble: a kind, the complete sentence shown to the user, how long
// the provider asked to wait (rate limiting only) and whether repeating the request unchanged may
// succeed. Error details are put in as received and shown as plain text.

#include <exception>
#include <optional>
#include <string>

namespace brisvane {

struct AIFailure {
  enum class Kind { notConfigured, auth, rateLimited, server, timeout, offline, malformed, rejected, network, quota, model, tooLong, other };

  Kind kind = Kind::other;
  std::string message;
  std::optional<double> retryAfter;
  bool retryable = false;

  /// Any error to the user's sentence. Never fails.
  static AIFailure from(const std::exception_ptr& error);
  /// A stream that stayed silent past the job's limit.
  static AIFailure timedOut();
  /// A finished answer that did not pass the job's check.
  static AIFailure unusable();

  friend bool operator==(const AIFailure&, const AIFailure&) = default;
};

} // namespace brisvane
