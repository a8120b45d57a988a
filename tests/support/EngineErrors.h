#pragma once

// Assertion helpers of the engine's tests.

#include "Contracts/MailError.h"

#include <gtest/gtest.h>

#include <functional>

namespace zarodido::testsupport {

/// The MailError a call throws; fails the test (and answers a placeholder error) when it throws
/// none.
inline MailError thrownBy(const std::function<void()>& body) {
  try {
    body();
  } catch (const MailError& error) {
    return error;
  }
  ADD_FAILURE() << "no MailError thrown";
  return MailError::network(NetworkFailureKind::other, "nothing thrown");
}

} // namespace zarodido::testsupport
