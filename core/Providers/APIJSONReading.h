#pragma once

// Tolerant readers of provider replies, for the backends' source files only (this pulls in the
// whole JSON library). Values of an unexpected kind read as absent; nothing here throws.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido::apijson {

using Value = nlohmann::json;

/// The member under key when value is an object that has it (null counts as missing).
inline const Value* member(const Value& value, std::string_view key) {
  if (!value.is_object())
    return nullptr;
  auto found = value.find(key);
  if (found == value.end() || found->is_null())
    return nullptr;
  return &*found;
}

/// Whether value is an object with the key, whatever its value (null included).
inline bool hasKey(const Value& value, std::string_view key) {
  return value.is_object() && value.contains(key);
}

/// The member as text, when it is a string.
inline std::optional<std::string> string(const Value& value, std::string_view key) {
  const Value* found = member(value, key);
  if (!found || !found->is_string())
    return std::nullopt;
  return found->get<std::string>();
}

/// The objects of the member when it is an array (other elements skipped); empty otherwise.
inline std::vector<const Value*> objects(const Value& value, std::string_view key) {
  std::vector<const Value*> result;
  const Value* found = member(value, key);
  if (!found || !found->is_array())
    return result;
  for (const Value& element : *found)
    if (element.is_object())
      result.push_back(&element);
  return result;
}

/// The strings of the member when it is an array (other elements skipped).
inline std::vector<std::string> strings(const Value& value, std::string_view key) {
  std::vector<std::string> result;
  const Value* found = member(value, key);
  if (!found || !found->is_array())
    return result;
  for (const Value& element : *found)
    if (element.is_string())
      result.push_back(element.get<std::string>());
  return result;
}

/// The member when it is a boolean.
inline std::optional<bool> boolean(const Value& value, std::string_view key) {
  const Value* found = member(value, key);
  if (!found || !found->is_boolean())
    return std::nullopt;
  return found->get<bool>();
}

/// The member when it is an integral JSON number within int64.
inline std::optional<int64_t> integer(const Value& value, std::string_view key) {
  const Value* found = member(value, key);
  if (!found)
    return std::nullopt;
  if (found->is_number_unsigned()) {
    const auto number = found->get<uint64_t>();
    if (number > static_cast<uint64_t>(INT64_MAX))
      return std::nullopt;
    return static_cast<int64_t>(number);
  }
  if (found->is_number_integer())
    return found->get<int64_t>();
  return std::nullopt;
}

} // namespace zarodido::apijson
