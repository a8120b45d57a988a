/*
 * Converts between the general JSON tree and the integer-only value, and hashes and prints that
 * value. Reading starts in fromJSON, which hands the tree to the recursive read; one unacceptable
 * number at any depth throws a private marker that unwinds the whole recursion and becomes a
 * single DecodeError, so no partly read value gets out. Writing recurses the other way in toJSON,
 * which the stream operator reuses for its text.
 */
#include "Sync/SyncJSON.h"

#include "Support/JSON/Coding.h"

#include <cmath>
#include <limits>

namespace zarodido {

namespace {

constexpr const char* unsupported = "unsupported JSON value (only integers are allowed)";

struct Unsupported {};

// Gives the number as an int64_t, or nothing when it has no exact value there: 1e3 gives 1000,
// while 1.5 gives nothing because trunc changes it to 1.
std::optional<int64_t> integerOf(const json::Value& value) {
  if (value.is_number_integer()) {
    if (value.is_number_unsigned()) {
      const uint64_t raw = value.get<uint64_t>();
      // Compared while still unsigned, because 9223372036854775808 would turn negative in the cast
      // below.
      if (raw > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return std::nullopt;
      return static_cast<int64_t>(raw);
    }
    return value.get<int64_t>();
  }
  if (value.is_number_float()) {
    // The lower bound is inclusive and the upper one exclusive: -2^63 is a valid int64_t, while
    // 2^63 is one past the largest. Converting a double outside the range is undefined behaviour,
    // so the test must precede the cast.
    const double raw = value.get<double>();
    // A whole number the reader gave as a double (1.0, 1e3): taken when it fits exactly.
    if (!std::isfinite(raw) || std::trunc(raw) != raw || raw < -9223372036854775808.0 ||
        raw >= 9223372036854775808.0)
      return std::nullopt;
    return static_cast<int64_t>(raw);
  }
  return std::nullopt;
}

SyncJSON read(const json::Value& value) {
  if (value.is_null())
    return SyncJSON::null();
  if (value.is_boolean())
    return SyncJSON::boolean(value.get<bool>());
  if (value.is_number()) {
    if (auto integer = integerOf(value))
      return SyncJSON::integer(*integer);
    throw Unsupported{};
  }
  if (value.is_string())
    return SyncJSON::string(value.get<std::string>());
  if (value.is_array()) {
    SyncJSON::Array elements;
    elements.reserve(value.size());
    for (const auto& element : value)
      elements.push_back(read(element));
    return SyncJSON::array(std::move(elements));
  }
  if (value.is_object()) {
    SyncJSON::Object members;
    for (const auto& [key, member] : value.items())
      members.emplace(key, read(member));
    return SyncJSON::object(std::move(members));
  }
  throw Unsupported{};
}

// Mixes one value into seed in place. The order of calls matters, so [1,2] and [2,1] normally hash
// differently.
void combine(std::size_t& seed, std::size_t value) {
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

} // namespace

std::optional<bool> SyncJSON::boolValue() const {
  if (const bool* value = std::get_if<bool>(&payload_))
    return *value;
  return std::nullopt;
}

std::optional<int64_t> SyncJSON::intValue() const {
  if (const int64_t* value = std::get_if<int64_t>(&payload_))
    return *value;
  return std::nullopt;
}

std::optional<std::string> SyncJSON::stringValue() const {
  if (const std::string* value = std::get_if<std::string>(&payload_))
    return *value;
  return std::nullopt;
}

json::Value SyncJSON::toJSON() const {
  switch (kind()) {
  case Case::boolean:
    return json::Value(std::get<bool>(payload_));
  case Case::integer:
    return json::Value(std::get<int64_t>(payload_));
  case Case::string:
    return json::Value(std::get<std::string>(payload_));
  case Case::array: {
    json::Value out = json::Value::array();
    for (const auto& element : std::get<Array>(payload_))
      out.push_back(element.toJSON());
    return out;
  }
  case Case::object: {
    json::Value out = json::Value::object();
    for (const auto& [key, member] : std::get<Object>(payload_))
      out[key] = member.toJSON();
    return out;
  }
  case Case::null:
    break;
  }
  return json::Value(nullptr);
}

SyncJSON SyncJSON::fromJSON(const json::Value& value) {
  try {
    return read(value);
  } catch (const Unsupported&) {
    throw json::DecodeError(unsupported);
  }
}

std::size_t SyncJSON::hash() const {
  // Starting from the case index gives true and the integer 1 different seeds.
  std::size_t seed = payload_.index();
  switch (kind()) {
  case Case::boolean:
    combine(seed, std::hash<bool>{}(std::get<bool>(payload_)));
    break;
  case Case::integer:
    combine(seed, std::hash<int64_t>{}(std::get<int64_t>(payload_)));
    break;
  case Case::string:
    combine(seed, std::hash<std::string>{}(std::get<std::string>(payload_)));
    break;
  case Case::array:
    for (const auto& element : std::get<Array>(payload_))
      combine(seed, element.hash());
    break;
  case Case::object:
    // The map iterates in key order, so equal objects feed the same sequence whatever order their
    // members were inserted in.
    for (const auto& [key, member] : std::get<Object>(payload_)) {
      combine(seed, std::hash<std::string>{}(key));
      combine(seed, member.hash());
    }
    break;
  case Case::null:
    break;
  }
  return seed;
}

std::ostream& operator<<(std::ostream& out, const SyncJSON& value) {
  return out << json::write(value.toJSON(), {.pretty = false, .escapeSlashes = false});
}

} // namespace zarodido
