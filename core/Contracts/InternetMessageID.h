#pragma once

// The value of a Message-ID (also of each entry of In-Reply-To and References) without its angle
// brackets, in the letter case in which it arrived.

#include "Support/JSON/JSON.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace zarodido {

class InternetMessageID {
public:
  /// An empty value; exists so that records holding one can be decoded into.
  InternetMessageID() = default;
  /// Takes value as it is, without checks (the stored form; see normalizing for header text).
  explicit InternetMessageID(std::string value) : value_(std::move(value)) {}

  /// From raw header text: trims white space and line breaks, drops one leading "<" and one
  /// trailing ">" (independently), trims again, and returns no value unless the result passes
  /// isValidValue. Letter case is kept; an "@" is not required.
  static std::optional<InternetMessageID> normalizing(std::string_view text);
  /// True when text is not empty, well-formed UTF-8, and every ASCII byte is in 33...126 and is
  /// neither "<" nor ">"; other characters (RFC 6532) may be anything but C1 controls and
  /// white space or line breaks.
  static bool isValidValue(std::string_view text);

  const std::string& value() const { return value_; }
  /// The matching key: everything before the last "@" as written, "@", the rest in lower case;
  /// without an "@" the value unchanged.
  std::string normalizedKey() const;
  /// "<value>".
  std::string headerForm() const { return "<" + value_ + ">"; }
  /// The value without brackets.
  const std::string& description() const { return value_; }

  friend bool operator==(const InternetMessageID&, const InternetMessageID&) = default;

private:
  std::string value_;
};

std::ostream& operator<<(std::ostream& out, const InternetMessageID& id);

/// JSON: {"value": text}; decoding takes the text as stored, without normalising or validating.
void to_json(json::Value& value, const InternetMessageID& id);
void from_json(const json::Value& value, InternetMessageID& id);

} // namespace zarodido

template <> struct std::hash<zarodido::InternetMessageID> {
  std::size_t operator()(const zarodido::InternetMessageID& id) const noexcept {
    return std::hash<std::string>{}(id.value());
  }
};
