#pragma once

#include "Support/JSON/JSON.h"

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zarodido {

/// A 128-bit universally unique identifier. Its text form is the canonical 36-character one:
/// 8-4-4-4-12 hexadecimal digits joined by "-", upper case
/// ("E621E1F8-C36C-495A-93FC-0C247A3E6E5F").
struct UUID {
  std::array<uint8_t, 16> bytes{};

  /// A fresh random version-4 UUID from the kernel's secure random source (getrandom(2)). Throws
  /// std::system_error when the source fails; there is no weaker fallback.
  static UUID random();

  /// Reads the 36-character form in either letter case. Anything else (braces, missing or extra
  /// hyphens, other lengths, non-hexadecimal digits) gives nothing.
  static std::optional<UUID> parse(std::string_view text);

  /// The canonical text form, upper case.
  std::string uuidString() const;

  friend bool operator==(const UUID&, const UUID&) = default;
  friend std::strong_ordering operator<=>(const UUID&, const UUID&) = default;
};

/// Codes as its canonical text; decoding accepts either letter case and throws json::DecodeError
/// for anything that is not a UUID string.
void to_json(json::Value& value, const UUID& uuid);
void from_json(const json::Value& value, UUID& uuid);

}  // namespace zarodido
