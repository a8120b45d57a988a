#pragma once

// The section number of one MIME part.

#include "Contracts/SQLValue.h"
#include "Support/JSON/JSON.h"

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <utility>

namespace zarodido {

/// A part's section number in IMAP's dotted form, as the parser and the IMAP client assign it: "1"
/// for the only part of a single-part message, "" for the root of a multipart message, "1", "2"
/// for its children and "p.1", "p.2" for the children of part p. The form is never checked, and
/// values compare as texts ("1.2" and "1.02" are different parts).
class PartID {
public:
  /// The empty number (a multipart root); exists so that records holding one can be decoded into.
  PartID() = default;
  explicit PartID(std::string rawValue) : rawValue_(std::move(rawValue)) {}

  const std::string& rawValue() const { return rawValue_; }
  /// The raw text itself.
  const std::string& description() const { return rawValue_; }
  /// Binds as the raw text.
  SQLValue sqlValue() const { return SQLValue::text(rawValue_); }

  friend bool operator==(const PartID&, const PartID&) = default;
  friend std::ostream& operator<<(std::ostream& out, const PartID& id) {
    return out << id.rawValue_;
  }

private:
  std::string rawValue_;
};

static_assert(SQLBindable<PartID>);

/// JSON: a bare string holding the raw text; anything but a string fails to decode.
void to_json(json::Value& value, const PartID& id);
void from_json(const json::Value& value, PartID& id);

}  // namespace zarodido

template <>
struct std::hash<zarodido::PartID> {
  std::size_t operator()(const zarodido::PartID& id) const noexcept {
    return std::hash<std::string>{}(id.rawValue());
  }
};
