#pragma once

// Small text helpers shared by the IMAP codec files: case mapping with an ASCII fast path, strict
// decimal parsing with overflow checks, and the codec's error constructor. Internal to the codec.

#include "Contracts/MailError.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zarodido::imapwire {

/// protocolViolation of kind malformedResponse with the given detail.
inline MailError malformed(std::string detail) {
  return MailError::protocolViolation(ProtocolIssueKind::malformedResponse, std::move(detail));
}

inline std::string_view asText(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

/// Whether name equals upperName (upper-case ASCII) ignoring ASCII case; allocates nothing.
inline bool isNamed(std::string_view name, std::string_view upperName) {
  if (name.size() != upperName.size())
    return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
    if (c != upperName[i])
      return false;
  }
  return true;
}

/// Whether name starts with upperName, ignoring ASCII case as isNamed does.
inline bool startsWithNamed(std::string_view name, std::string_view upperName) {
  return name.size() >= upperName.size() && isNamed(name.substr(0, upperName.size()), upperName);
}

/// Bytes as UTF-8 with ill-formed sequences replaced by U+FFFD.
std::string utf8Replacing(std::span<const uint8_t> bytes);

/// Full Unicode upper and lower case (locale-independent), with a fast path for ASCII text.
std::string upperCased(std::string_view text);
std::string lowerCased(std::string_view text);

/// Decimal digits with one optional leading "+" that fit 64 bits unsigned; absent otherwise
/// (empty, a bare "+", any other byte, overflow).
std::optional<uint64_t> parseUnsignedDecimal(std::string_view text);

/// Decimal digits with one optional leading "+" or "-" that fit 64 bits signed; absent otherwise.
std::optional<int64_t> parseSignedDecimal(std::string_view text);

} // namespace zarodido::imapwire
