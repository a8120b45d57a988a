// Capturing the MailError a piece of code throws, for tests that check its kind and details.
#pragma once

#include "Contracts/MailError.h"

#include <gtest/gtest.h>

#include <functional>

namespace zarodido::testsupport {

/// The details of kind K (for example MailError::Storage) of the MailError that body threw. Fails
/// the test, and gives K's default, when body threw nothing or a MailError of another kind.
template <class K> K thrownMailErrorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const MailError& error) {
    if (const auto* details = error.as<K>())
      return *details;
    ADD_FAILURE() << "a MailError of another kind: " << error;
    return {};
  }
  ADD_FAILURE() << "no error thrown";
  return {};
}

} // namespace zarodido::testsupport
