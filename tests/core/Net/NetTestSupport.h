#pragma once

// Small helpers shared by the transport tests.

#include "Contracts/MailError.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zarodido::nettest {

inline std::string text(const std::vector<uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}
inline std::vector<uint8_t> bytesOf(const std::string& text) {
  return {text.begin(), text.end()};
}

/// The MailError that body threw, or none when it returned.
inline std::optional<MailError> failureOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const MailError& error) {
    return error;
  }
  return std::nullopt;
}

} // namespace zarodido::nettest
