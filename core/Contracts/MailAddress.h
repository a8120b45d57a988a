#pragma once

// One mailbox: an optional display name and an address (addr-spec), with the system's one address
// check (isPlainAddrSpec) and the display forms the reader shows.

#include "Support/JSON/JSON.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido {

struct MailAddress {
  std::optional<std::string> name;
  /// Without angle brackets.
  std::string email;

  MailAddress() = default;
  /// Trims white space and line breaks from both ends of name and email; a name that is empty
  /// after trimming becomes absent. Letter case is kept. Assigning the fields directly trims
  /// nothing.
  MailAddress(std::optional<std::string> name, std::string_view email);
  explicit MailAddress(std::string_view email) : MailAddress(std::nullopt, email) {}

  /// The address in lower case (Unicode, locale-independent).
  std::string normalizedEmail() const;
  /// The part after the last "@", in lower case; "" when there is no "@".
  std::string domain() const;
  /// The name when present (even an empty one), otherwise the address.
  std::string displayName() const;
  /// "name <email>" when the name is present (not quoted, not encoded), otherwise the address.
  std::string description() const;
  /// True for a plain dot-atom address: exactly one "@"; a local part of 1 to 64 bytes of atom
  /// characters and dots, not starting or ending with ".", without ".."; a domain of 3 to 253
  /// bytes with at least two dot-separated labels of 1 to 63 ASCII letters, digits and "-", not
  /// starting or ending with "-". Quoted local parts, comments, literals and non-ASCII are not
  /// plain. The address is checked as stored, untrimmed.
  bool isPlainAddrSpec() const;
  /// "name <email>" when the name is present, not empty, and not equal to the address ignoring
  /// case; otherwise the address.
  std::string listLabel() const;
  /// The non-empty listLabels joined with ", "; "" for an empty list.
  static std::string listLine(const std::vector<MailAddress>& addresses);

  friend bool operator==(const MailAddress&, const MailAddress&) = default;
};

std::ostream& operator<<(std::ostream& out, const MailAddress& address);

/// JSON: {"name": text (left out when absent), "email": text}; decoding takes both as stored
/// (no trimming); a missing "email" throws json::DecodeError.
void to_json(json::Value& value, const MailAddress& address);
void from_json(const json::Value& value, MailAddress& address);

} // namespace zarodido

template <> struct std::hash<zarodido::MailAddress> {
  std::size_t operator()(const zarodido::MailAddress& address) const noexcept;
};
