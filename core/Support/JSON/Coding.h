#pragma once

// The coding conventions of every stored or exchanged record, in one place. Include this only from
// .cpp files: it pulls in the whole of nlohmann/json.
//
//   - A record is an object keyed by its field names. A required key that is missing, null or of
//     the wrong kind fails the whole decode; unknown keys are ignored.
//   - An absent optional is left out when written; when read, missing or null means absent.
//   - Enumerations with text raw values code as the raw value; those without raw values as the
//     case name; enumerations with payloads as a one-key object {case: {label: value, ...}}
//     ("_0", "_1" for unlabelled payloads, {} for a case without payload).
//   - Dates are numbers of seconds since 2001-01-01 UTC with fraction; bytes are standard Base64.
//   - Decoding is strict: 7.5 or -1 never decodes as an unsigned 32-bit number.

#include <nlohmann/json.hpp>

#include "Support/JSON/JSON.h"
#include "Support/Time/Date.h"

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarodido::json {

// ---- Reading -----------------------------------------------------------------------------------

/// The value under key in object. Throws DecodeError when value is not an object, or the key is
/// missing or null.
const Value& field(const Value& object, std::string_view key);

/// The value under key, or nullptr when it is missing or null. Throws DecodeError when object is
/// not an object.
const Value* optionalField(const Value& object, std::string_view key);

std::string decodeString(const Value& value);
bool decodeBool(const Value& value);
/// Any JSON number (integers widen to double).
double decodeDouble(const Value& value);
/// Integer in [min, max] of T: a JSON integer, or a float with an integral value inside the range.
/// Anything else (7.5, -1 for an unsigned type, a string) throws DecodeError.
int64_t decodeSignedInRange(const Value& value, int64_t min, int64_t max);
uint64_t decodeUnsignedInRange(const Value& value, uint64_t max);
template <std::integral T>
T decodeInteger(const Value& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return decodeBool(value);
  } else if constexpr (std::is_signed_v<T>) {
    return static_cast<T>(decodeSignedInRange(value, std::numeric_limits<T>::min(),
                                              std::numeric_limits<T>::max()));
  } else {
    return static_cast<T>(decodeUnsignedInRange(value, std::numeric_limits<T>::max()));
  }
}
/// A number of seconds since 2001-01-01 UTC.
Date decodeDate(const Value& value);
/// Standard Base64 text; anything else throws DecodeError.
std::vector<uint8_t> decodeBytes(const Value& value);

/// Decodes any type with a from_json (found by argument-dependent lookup), turning nlohmann's own
/// exceptions into DecodeError.
template <class T>
T decode(const Value& value);

template <class T>
T decodeField(const Value& object, std::string_view key) {
  return decode<T>(field(object, key));
}
template <class T>
std::optional<T> decodeOptionalField(const Value& object, std::string_view key) {
  const Value* v = optionalField(object, key);
  if (!v) return std::nullopt;
  return decode<T>(*v);
}
template <class T>
std::vector<T> decodeArray(const Value& value);

/// An enumeration with payloads: returns the one case key and its payload object. Throws
/// DecodeError "Invalid number of keys found, expected one." unless exactly one key is present.
std::pair<std::string, const Value*> decodeCase(const Value& value);

// ---- Writing -----------------------------------------------------------------------------------

Value encodeDate(Date date);
Value encodeBytes(const std::vector<uint8_t>& bytes);
/// {caseName: payload}; payload defaults to an empty object.
Value encodeCase(std::string_view caseName, Value payload);
Value encodeCase(std::string_view caseName);

template <class T>
void putOptional(Value& object, std::string_view key, const std::optional<T>& value) {
  if (value) object[std::string(key)] = *value;
}

// ---- Templates ---------------------------------------------------------------------------------

namespace detail {
[[noreturn]] void rethrowAsDecodeError(const std::exception& error);
}

template <class T>
T decode(const Value& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    return decodeString(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    return decodeBool(value);
  } else if constexpr (std::is_integral_v<T>) {
    return decodeInteger<T>(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(decodeDouble(value));
  } else if constexpr (std::is_same_v<T, Date>) {
    return decodeDate(value);
  } else {
    try {
      T result{};
      from_json(value, result);
      return result;
    } catch (const DecodeError&) {
      throw;
    } catch (const nlohmann::json::exception& error) {
      detail::rethrowAsDecodeError(error);
    }
  }
}

template <class T>
std::vector<T> decodeArray(const Value& value) {
  if (!value.is_array()) throw DecodeError("expected an array");
  std::vector<T> out;
  out.reserve(value.size());
  for (const auto& element : value) out.push_back(decode<T>(element));
  return out;
}

}  // namespace zarodido::json

namespace zarodido {
// Date codes as a number of seconds since 2001-01-01 wherever a record holds one.
inline void to_json(json::Value& value, const Date& date) { value = json::encodeDate(date); }
inline void from_json(const json::Value& value, Date& date) { date = json::decodeDate(value); }
}  // namespace zarodido
