#include "AI/AIProviderJSON.h"

#include "Contracts/MailError.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace zarodido::ai_json {

std::string encodeRequestBody(const json::Value& body) {
  try {
    return json::write(body);
  } catch (const std::exception&) {
    throw MailError::protocolViolation(ProtocolIssueKind::invalidInput, "request not encodable");
  }
}

double clampedTemperature(double temperature, double max) {
  if (std::isnan(temperature))
    return 0;
  return std::clamp(temperature, 0.0, max);
}

std::optional<json::Value> parsed(std::string_view text) {
  try {
    return json::parse(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> textAt(const json::Value& value,
                                  std::initializer_list<const char*> path) {
  const json::Value* current = &value;
  for (const char* key : path) {
    if (!current->is_object())
      return std::nullopt;
    const auto found = current->find(key);
    if (found == current->end())
      return std::nullopt;
    current = &*found;
  }
  if (!current->is_string())
    return std::nullopt;
  return current->get<std::string>();
}

} // namespace zarodido::ai_json
