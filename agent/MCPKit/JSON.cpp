#include "MCPKit/JSON.h"

#include <nlohmann/json.hpp>

#include <exception>

namespace mcpkit {

std::string JSON::data(const json::Value& value) {
  if (!value.is_object() && !value.is_array())
    return "{}";
  zarodido::json::WriteOptions options;
  options.escapeSlashes = false;
  try {
    return zarodido::json::write(value, options);
  } catch (const std::exception&) {
    return "{}";
  }
}

std::string JSON::string(const json::Value& value) {
  return data(value);
}

std::optional<json::Value> JSON::parse(std::string_view bytes) {
  try {
    return zarodido::json::parse(bytes);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<json::Value> JSON::object(std::string_view bytes) {
  std::optional<json::Value> value = parse(bytes);
  if (!value || !value->is_object())
    return std::nullopt;
  return value;
}

} // namespace mcpkit
