#pragma once

// One header field and the ordered fields of one header block.

#include "Support/JSON/JSON.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido {

/// One header field, or any not-yet-decoded name/value pair (the parameters of a Content-Type or
/// Content-Disposition value, an extra header of an outgoing message). Equality is exact: "Subject"
/// and "subject" are different fields as values, although MessageHeaders' lookups match both.
struct HeaderField {
  /// The name exactly as written, letter case included.
  std::string name;
  /// In a parsed header block: unfolded into one line, surrounding white space removed, nothing
  /// decoded (encoded words stay encoded).
  std::string value;

  friend bool operator==(const HeaderField&, const HeaderField&) = default;
};

/// Every field of one header block in block order; a repeated name gives separate entries.
struct MessageHeaders {
  std::vector<HeaderField> fields;

  /// The value of the first field whose whole name equals name ignoring case (Unicode case
  /// folding; no trimming, no prefix match); none when no field matches.
  std::optional<std::string> first(std::string_view name) const;
  /// The values of every field whose name equals name ignoring case, in block order; empty when
  /// none matches.
  std::vector<std::string> all(std::string_view name) const;

  friend bool operator==(const MessageHeaders&, const MessageHeaders&) = default;
};

// JSON: {"name": text, "value": text} (stored inside drafts and outbox items), and
// {"fields": [...]}. Every key is required when decoding.
void to_json(json::Value& value, const HeaderField& field);
void from_json(const json::Value& value, HeaderField& field);
void to_json(json::Value& value, const MessageHeaders& headers);
void from_json(const json::Value& value, MessageHeaders& headers);

}  // namespace zarodido

template <>
struct std::hash<zarodido::HeaderField> {
  std::size_t operator()(const zarodido::HeaderField& field) const noexcept;
};
template <>
struct std::hash<zarodido::MessageHeaders> {
  std::size_t operator()(const zarodido::MessageHeaders& headers) const noexcept;
};
