#pragma once

// Small helpers shared by the provider API tests.

#include "Contracts/MailError.h"
#include "Contracts/MessageFlags.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zarodido::testsupport {

inline MessageFlags flags(int64_t bits, std::set<std::string> keywords = {}) {
  return MessageFlags(MessageFlags::System(bits), std::move(keywords));
}

inline std::vector<uint8_t> bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

inline std::string text(const std::vector<uint8_t>& data) {
  return std::string(data.begin(), data.end());
}

/// The MailError body threw, or none.
template <class Body> std::optional<MailError> failureOf(Body body) {
  try {
    body();
  } catch (const MailError& error) {
    return error;
  }
  return std::nullopt;
}

} // namespace zarodido::testsupport
