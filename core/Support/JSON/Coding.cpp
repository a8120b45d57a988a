/*
 * Turns JSON values into C++ values and back, and reports each mismatch as a DecodeError whose
 * text carries the path to it. The scalar decoders check the stored kind before reading, so
 * nlohmann's own conversions never get to turn a boolean or a fraction into an integer. An error
 * starts without a path at the innermost value; as it passes outward through the header's
 * templates, rethrowInMember and rethrowInElement each put one segment in front. The encoders
 * produce the forms that the matching decoders accept.
 */
#include "Support/JSON/Coding.h"

#include "Support/Text/Base64.h"

#include <charconv>
#include <cmath>
#include <string>

namespace zarodido::json {

namespace {

std::string codingQuoted(std::string_view key) {
  std::string out = "\"";
  out += key;
  out += '"';
  return out;
}

// The number as it was read, for messages ("7.5", "-1", "4294967296").
std::string codingNumberText(const Value& value) {
  if (value.is_number_integer() || value.is_number_unsigned()) return value.dump();
  const double d = value.get<double>();
  char buffer[64];
  // to_chars writes the shortest digits that read back as the same double, so 7.5 appears as
  // "7.5". That form fits easily in 64 characters.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, d);
  return std::string(buffer, result.ptr);
}

[[noreturn]] void codingTypeMismatch(std::string_view expected, const Value& value) {
  throw DecodeError("typeMismatch: expected " + std::string(expected) + ", found " +
                    detail::kindName(value));
}

[[noreturn]] void codingOutOfRange(const Value& value, const std::string& range) {
  throw DecodeError("dataCorrupted: the number " + codingNumberText(value) +
                    " is not an integer in " + range);
}

// What joins a path segment to the message of an inner error: that message starts with its own
// path when it begins with a member ("\"key\"...") or an element ("[3]...").
std::string_view codingPathJoiner(std::string_view inner) {
  // The first character of the inner message decides. For the member "config", an inner text
  // starting with "port" in quotes is joined by a dot, one starting with [2] is joined directly,
  // and a plain message such as dataCorrupted follows a colon.
  if (inner.starts_with('"')) return ".";
  if (inner.starts_with('[')) return "";
  return ": ";
}

}  // namespace

namespace detail {

std::string kindName(const Value& value) {
  switch (value.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return "a boolean";
    // Both integer kinds get one name, since signed or unsigned storage is a detail of the parser
    // and not of the JSON text.
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned: return "an integer";
    case Value::value_t::number_float: return "a number";
    case Value::value_t::string: return "a string";
    case Value::value_t::array: return "an array";
    case Value::value_t::object: return "an object";
    case Value::value_t::binary: return "binary data";
    case Value::value_t::discarded: return "a discarded value";
  }
  return "an unknown value";
}

void rethrowAsDecodeError(const std::exception& error) {
  std::string_view message = error.what();
  // nlohmann's "[json.exception.type_error.302] type must be string, but is number".
  if (message.starts_with("[json.exception.")) {
    // Removes the library's prefix up to and including "] ". What remains of a missing-key error,
    // for example "key 'id' not found", is then recognised below and becomes "keyNotFound: key
    // 'id' not found".
    const size_t end = message.find("] ");
    if (end != std::string_view::npos) message.remove_prefix(end + 2);
  }
  const bool missingKey = message.starts_with("key '") && message.ends_with("' not found");
  throw DecodeError((missingKey ? "keyNotFound: " : "typeMismatch: ") + std::string(message));
}

void rethrowInMember(std::string_view key, const DecodeError& error) {
  const std::string_view inner = error.what();
  throw DecodeError(codingQuoted(key) + std::string(codingPathJoiner(inner)) + std::string(inner));
}

// Segments accumulate from the inside out. A missing "id" in the third element gives [2]:
// keyNotFound: "id", and rethrowInMember for "parts" then makes it "parts"[2]: keyNotFound: "id".
void rethrowInElement(size_t index, const DecodeError& error) {
  const std::string_view inner = error.what();
  throw DecodeError("[" + std::to_string(index) + "]" + std::string(codingPathJoiner(inner)) +
                    std::string(inner));
}

}  // namespace detail

const Value& field(const Value& object, std::string_view key) {
  if (!object.is_object()) codingTypeMismatch("an object", object);
  const auto it = object.find(key);
  if (it == object.end()) throw DecodeError("keyNotFound: " + codingQuoted(key));
  if (it->is_null()) throw DecodeError("valueNotFound: " + codingQuoted(key) + " is null");
  // The reference points into object, so it must not outlive object or a change that removes the
  // member.
  return *it;
}

const Value* optionalField(const Value& object, std::string_view key) {
  if (!object.is_object()) codingTypeMismatch("an object", object);
  const auto it = object.find(key);
  // Missing and null are treated alike here, whereas field() reports them as two different errors.
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

std::string decodeString(const Value& value) {
  if (!value.is_string()) codingTypeMismatch("a string", value);
  return value.get_ref<const std::string&>();
}

bool decodeBool(const Value& value) {
  if (!value.is_boolean()) codingTypeMismatch("a boolean", value);
  return value.get<bool>();
}

double decodeDouble(const Value& value) {
  // is_number is false for booleans.
  if (!value.is_number()) codingTypeMismatch("a number", value);
  return value.get<double>();
}

int64_t decodeSignedInRange(const Value& value, int64_t min, int64_t max) {
  const auto range = [&] { return std::to_string(min) + "..." + std::to_string(max); };
  // This test must come before is_number_integer, which is also true for unsigned storage. Read as
  // int64_t, 18446744073709551615 would become -1 and could pass the range check.
  if (value.is_number_unsigned()) {
    const uint64_t n = value.get<uint64_t>();
    // A negative max is handled first because the cast would turn it into a huge unsigned limit.
    if (max < 0 || n > static_cast<uint64_t>(max)) codingOutOfRange(value, range());
    return static_cast<int64_t>(n);
  }
  if (value.is_number_integer()) {
    const int64_t n = value.get<int64_t>();
    if (n < min || n > max) codingOutOfRange(value, range());
    return n;
  }
  if (value.is_number_float()) {
    // The test below refuses 7.5 because trunc gives 7, and NaN because it differs from itself;
    // infinities fail the bounds. The upper bound is exclusive since 2^63 itself does not fit in
    // int64_t. Checking before the cast is essential, as converting an out-of-range double is
    // undefined behaviour.
    const double d = value.get<double>();
    // Doubles in [-2^63, 2^63) with an integral value convert to int64 exactly.
    if (std::trunc(d) != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0) {
      codingOutOfRange(value, range());
    }
    const auto n = static_cast<int64_t>(d);
    // The value fits 64 bits by now but may still miss the caller's range: 3e9 gets this far and
    // fails for a 32-bit signed type, whose max is 2147483647.
    if (n < min || n > max) codingOutOfRange(value, range());
    return n;
  }
  codingTypeMismatch("an integer", value);
}

uint64_t decodeUnsignedInRange(const Value& value, uint64_t max) {
  const auto range = [&] { return "0..." + std::to_string(max); };
  if (value.is_number_unsigned()) {
    const uint64_t n = value.get<uint64_t>();
    if (n > max) codingOutOfRange(value, range());
    return n;
  }
  if (value.is_number_integer()) {
    const int64_t n = value.get<int64_t>();
    // The sign is tested before the cast, which would otherwise turn -1 into 18446744073709551615
    // and let it pass when max is the full 64-bit range.
    if (n < 0 || static_cast<uint64_t>(n) > max) codingOutOfRange(value, range());
    return static_cast<uint64_t>(n);
  }
  if (value.is_number_float()) {
    // Negative zero passes the test below, since it is not less than 0, and converts to 0.
    const double d = value.get<double>();
    // Doubles in [0, 2^64) with an integral value convert to uint64 exactly.
    if (std::trunc(d) != d || d < 0 || d >= 18446744073709551616.0) {
      codingOutOfRange(value, range());
    }
    const auto n = static_cast<uint64_t>(d);
    if (n > max) codingOutOfRange(value, range());
    return n;
  }
  codingTypeMismatch("an integer", value);
}

Date decodeDate(const Value& value) { return Date(decodeDouble(value)); }

std::vector<uint8_t> decodeBytes(const Value& value) {
  if (!value.is_string()) codingTypeMismatch("Base64 text", value);
  // decode returns an empty optional for bad text, which is different from valid text that yields
  // zero bytes.
  auto bytes = base64::decode(value.get_ref<const std::string&>());
  if (!bytes) throw DecodeError("dataCorrupted: the text is not valid Base64");
  return std::move(*bytes);
}

std::pair<std::string, const Value*> decodeCase(const Value& value) {
  if (!value.is_object()) codingTypeMismatch("an object", value);
  if (value.size() != 1) throw DecodeError("Invalid number of keys found, expected one.");
  const auto it = value.begin();
  if (!it->is_object()) {
    throw DecodeError(codingQuoted(it.key()) + ": typeMismatch: expected an object, found " +
                      detail::kindName(*it));
  }
  // The key is copied, but the payload pointer refers into value.
  return {it.key(), &*it};
}

std::pair<std::size_t, const Value*> decodeCase(const Value& value,
                                                std::span<const std::string_view> caseNames) {
  if (!value.is_object()) codingTypeMismatch("an object", value);
  std::optional<std::pair<std::size_t, const Value*>> found;
  int count = 0;
  for (std::size_t i = 0; i < caseNames.size(); ++i) {
    const auto it = value.find(std::string(caseNames[i]));
    if (it == value.end()) continue;
    ++count;
    found = {i, &*it};
  }
  // found is overwritten by each match, so it is used only once count proves there was exactly
  // one. With the names "a" and "b", an object holding "b" and "note" gives index 1, while one
  // holding both "a" and "b" gives count 2 and throws.
  if (count != 1) throw DecodeError("Invalid number of keys found, expected one.");
  if (!found->second->is_object()) {
    throw DecodeError(codingQuoted(caseNames[found->first]) +
                      ": typeMismatch: expected an object, found " +
                      detail::kindName(*found->second));
  }
  return *found;
}

Value encodeDate(Date date) { return Value(date.timeIntervalSinceReferenceDate); }

Value encodeBytes(const std::vector<uint8_t>& bytes) { return Value(base64::encode(bytes)); }

// The payload is stored without a check of its kind, but both decodeCase overloads accept only an
// object there.
Value encodeCase(std::string_view caseName, Value payload) {
  Value out = Value::object();
  out[std::string(caseName)] = std::move(payload);
  return out;
}

// A case without payload still gets an empty object, so "done" becomes {"done": {}}, which
// decodeCase can read back; null would be refused.
Value encodeCase(std::string_view caseName) { return encodeCase(caseName, Value::object()); }

}  // namespace zarodido::json
