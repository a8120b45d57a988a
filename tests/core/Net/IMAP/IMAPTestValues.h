#pragma once

// Expected IMAP values for tests. Values are views; these keep what they point into for the whole
// test program, so an expectation can be built anywhere, parameter tables included.

#include "Net/IMAP/IMAPTokenizer.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido::testsupport {

inline IMAPValueStore& imapTestStore() {
  static IMAPValueStore store; // tests run on one thread
  return store;
}

inline IMAPValue imapTestAtom(std::string text) {
  return IMAPValue::atom(imapTestStore().keepText(std::move(text)));
}

inline IMAPValue imapTestString(std::string_view bytes) {
  return IMAPValue::string(imapTestStore().keepText(std::string(bytes)));
}

inline IMAPValue imapTestList(const std::vector<IMAPValue>& elements) {
  return IMAPValue::list(imapTestStore().keepElements(elements));
}

/// Bytes as a vector, for comparing a view; absent stays absent.
inline std::optional<std::vector<uint8_t>> imapTestBytes(
    const std::optional<std::span<const uint8_t>>& bytes) {
  if (!bytes)
    return std::nullopt;
  return std::vector<uint8_t>(bytes->begin(), bytes->end());
}

} // namespace zarodido::testsupport
