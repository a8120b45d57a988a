#pragma once

// JSON helpers the two provider clients share: writing request bodies and reading the members of
// event data.

#include "Support/JSON/JSON.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace zarodido::ai_json {

/// The body as compact JSON with sorted keys. Throws MailError protocolViolation invalidInput
/// "request not encodable" when it cannot be written.
std::string encodeRequestBody(const json::Value& body);

/// temperature clamped to 0...max; not-a-number gives 0.
double clampedTemperature(double temperature, double max);

/// The JSON value of text, or nothing when it does not parse.
std::optional<json::Value> parsed(std::string_view text);

/// The text at a path of object members, or nothing when a step is missing, not an object, or the
/// value is not text.
std::optional<std::string> textAt(const json::Value& value,
                                  std::initializer_list<const char*> path);

} // namespace zarodido::ai_json
