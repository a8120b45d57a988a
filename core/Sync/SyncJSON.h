#pragma once

// SyncJSON: the JSON value in which synced data is held. It admits integers only: a number with a
// fraction (or an integer outside the signed 64-bit range) is no SyncJSON value, at any depth.
// Equality is structural (objects compare as maps, arrays element by element); the Boolean true and
// the integer 1 are different values.

#include "Support/JSON/JSON.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace zarodido {

class SyncJSON {
public:
  using Array = std::vector<SyncJSON>;
  /// Members by key; the key order of the text a value was read from is not kept.
  using Object = std::map<std::string, SyncJSON>;
  struct Null {
    friend bool operator==(const Null&, const Null&) = default;
  };

  /// The six cases, in this order.
  enum class Case { boolean, integer, string, array, object, null };

  /// null.
  SyncJSON() = default;

  static SyncJSON boolean(bool value) { return SyncJSON(Payload(value)); }
  static SyncJSON integer(int64_t value) { return SyncJSON(Payload(value)); }
  static SyncJSON string(std::string value) { return SyncJSON(Payload(std::move(value))); }
  static SyncJSON array(Array value) { return SyncJSON(Payload(std::move(value))); }
  static SyncJSON object(Object value) { return SyncJSON(Payload(std::move(value))); }
  static SyncJSON null() { return SyncJSON(); }

  Case kind() const { return static_cast<Case>(payload_.index()); }
  /// The payload of a bool, int or string value; absent for every other case.
  std::optional<bool> boolValue() const;
  std::optional<int64_t> intValue() const;
  std::optional<std::string> stringValue() const;
  /// The elements of an array, or the members of an object; nullptr for other cases.
  const Array* arrayValue() const { return std::get_if<Array>(&payload_); }
  const Object* objectValue() const { return std::get_if<Object>(&payload_); }

  /// The JSON form (integers as JSON integers).
  json::Value toJSON() const;
  /// Reads one JSON value: null, then a Boolean (only true and false), then an integer in the
  /// signed 64-bit range (a whole number written with a fraction or exponent counts, as the JSON
  /// reader gives it), then a string, then an array or object whose every element or member reads.
  /// Anything else, at any depth, throws json::DecodeError "unsupported JSON value (only integers
  /// are allowed)" for the whole value.
  static SyncJSON fromJSON(const json::Value& value);

  friend bool operator==(const SyncJSON&, const SyncJSON&) = default;

  /// A hash consistent with equality.
  std::size_t hash() const;

private:
  using Payload = std::variant<bool, int64_t, std::string, Array, Object, Null>;
  explicit SyncJSON(Payload payload) : payload_(std::move(payload)) {}
  Payload payload_ = Null{};
};

/// The value's compact JSON text, for test output and logs.
std::ostream& operator<<(std::ostream& out, const SyncJSON& value);

/// A map of setting key (or any text) to value, as the settings host exchanges them.
using SyncJSONMap = std::map<std::string, SyncJSON>;

} // namespace zarodido

template <> struct std::hash<zarodido::SyncJSON> {
  std::size_t operator()(const zarodido::SyncJSON& value) const noexcept { return value.hash(); }
};
