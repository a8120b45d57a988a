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
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarodido::json {

// ---- Reading -----------------------------------------------------------------------------------

/// The value under key in object. Throws DecodeError when value is not an object, or the key is
/// missing (message `keyNotFound: "key"`) or null (`valueNotFound: "key" is null`).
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
/// Standard Base64 text (with padding, no white space); anything else throws DecodeError.
std::vector<uint8_t> decodeBytes(const Value& value);

/// Decodes any type with a from_json (found by argument-dependent lookup), turning nlohmann's own
/// exceptions into DecodeError. The kinds above use the strict decoders; std::optional<T> decodes
/// null as absent; std::vector<uint8_t> is bytes (Base64 text, as every record codes bytes); other
/// std::vector<T> and std::map<std::string, T> decode their elements strictly; Value is returned
/// as it is.
template <class T>
T decode(const Value& value);

/// decode<T> of field(object, key). An error inside the value names the path to it, as in
/// `"config"."port": dataCorrupted: ...` or `"parts"[2]: keyNotFound: "id"`.
template <class T>
T decodeField(const Value& object, std::string_view key);
/// Absent when the key is missing or null; otherwise as decodeField.
template <class T>
std::optional<T> decodeOptionalField(const Value& object, std::string_view key);
/// Every element with decode<T>; throws DecodeError when value is not an array or an element
/// fails (the message names the element's index).
template <class T>
std::vector<T> decodeArray(const Value& value);

/// An enumeration with payloads: returns the one case key and its payload object, which points
/// into value (keep value alive while using it). Throws DecodeError "Invalid number of keys found,
/// expected one." unless value is an object with exactly one key, and DecodeError when value or
/// the payload is not an object.
std::pair<std::string, const Value*> decodeCase(const Value& value);

/// An enumeration with payloads whose case names are caseNames, for stored forms that must ignore
/// members added beside the case: returns the index in caseNames of the one case present and its
/// payload object, which points into value. Members with other names are ignored. Throws
/// DecodeError "Invalid number of keys found, expected one." when none or several of the case
/// names are present, and DecodeError when value or the payload is not an object.
std::pair<std::size_t, const Value*> decodeCase(const Value& value,
                                                std::span<const std::string_view> caseNames);

// ---- Writing -----------------------------------------------------------------------------------

Value encodeDate(Date date);
/// Standard Base64 text with padding. Use it for every byte field: assigning a
/// std::vector<uint8_t> to a Value directly would write an array of numbers.
Value encodeBytes(const std::vector<uint8_t>& bytes);
/// {caseName: payload}; payload defaults to an empty object.
Value encodeCase(std::string_view caseName, Value payload);
Value encodeCase(std::string_view caseName);

/// Writes value under key when present; leaves the key out when absent.
template <class T>
void putOptional(Value& object, std::string_view key, const std::optional<T>& value) {
  if (value) object[std::string(key)] = *value;
}
/// Bytes as Base64 text (nlohmann alone would write an array of numbers).
inline void putOptional(Value& object, std::string_view key,
                        const std::optional<std::vector<uint8_t>>& value) {
  if (value) object[std::string(key)] = encodeBytes(*value);
}

// ---- Templates ---------------------------------------------------------------------------------

namespace detail {
[[noreturn]] void rethrowAsDecodeError(const std::exception& error);
/// Rethrows error with the member key or the element index put in front of its path.
[[noreturn]] void rethrowInMember(std::string_view key, const DecodeError& error);
[[noreturn]] void rethrowInElement(size_t index, const DecodeError& error);

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsStringMap : std::false_type {};
template <class T, class C, class A>
struct IsStringMap<std::map<std::string, T, C, A>> : std::true_type {};

std::string kindName(const Value& value);
}  // namespace detail

template <class T>
T decode(const Value& value) {
  if constexpr (std::is_same_v<T, Value>) {
    return value;
  } else if constexpr (detail::IsOptional<T>::value) {
    if (value.is_null()) return std::nullopt;
    return decode<typename T::value_type>(value);
  } else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
    return decodeBytes(value);
  } else if constexpr (detail::IsVector<T>::value) {
    return decodeArray<typename T::value_type>(value);
  } else if constexpr (detail::IsStringMap<T>::value) {
    if (!value.is_object()) {
      throw DecodeError("typeMismatch: expected an object, found " + detail::kindName(value));
    }
    T out;
    for (const auto& [key, member] : value.items()) {
      try {
        out.emplace(key, decode<typename T::mapped_type>(member));
      } catch (const DecodeError& error) {
        detail::rethrowInMember(key, error);
      }
    }
    return out;
  } else if constexpr (std::is_same_v<T, std::string>) {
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
T decodeField(const Value& object, std::string_view key) {
  const Value& member = field(object, key);
  try {
    return decode<T>(member);
  } catch (const DecodeError& error) {
    detail::rethrowInMember(key, error);
  }
}

template <class T>
std::optional<T> decodeOptionalField(const Value& object, std::string_view key) {
  const Value* member = optionalField(object, key);
  if (!member) return std::nullopt;
  try {
    return decode<T>(*member);
  } catch (const DecodeError& error) {
    detail::rethrowInMember(key, error);
  }
}

/// A case of an enumeration with text raw values, read through parse (text to case, no value for
/// a text outside the list). A value that is not a string throws DecodeError as decodeString
/// does; an unknown text throws DecodeError "Cannot initialize <typeName> from invalid String
/// value <text>".
template <class E>
E decodeRawValue(const Value& value, std::string_view typeName,
                 std::optional<E> (*parse)(std::string_view)) {
  std::string text = decodeString(value);
  if (std::optional<E> decoded = parse(text)) return *decoded;
  throw DecodeError("Cannot initialize " + std::string(typeName) + " from invalid String value " +
                    text);
}

template <class T>
std::vector<T> decodeArray(const Value& value) {
  if (!value.is_array()) {
    throw DecodeError("typeMismatch: expected an array, found " + detail::kindName(value));
  }
  std::vector<T> out;
  out.reserve(value.size());
  size_t index = 0;
  for (const auto& element : value) {
    try {
      out.push_back(decode<T>(element));
    } catch (const DecodeError& error) {
      detail::rethrowInElement(index, error);
    }
    ++index;
  }
  return out;
}

}  // namespace zarodido::json

namespace zarodido {
// Date codes as a number of seconds since 2001-01-01 wherever a record holds one.
inline void to_json(json::Value& value, const Date& date) { value = json::encodeDate(date); }
inline void from_json(const json::Value& value, Date& date) { date = json::decodeDate(value); }
}  // namespace zarodido
