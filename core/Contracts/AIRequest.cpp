/*
 * Converts the roles, messages and purposes of a model request to and from JSON. Each enumeration
 * has one switch that gives a case its text, and the reverse lookup runs that switch over a list
 * of the cases, so both directions share one spelling. The JSON functions build on that pair, and
 * a message's coding builds in turn on the role's.
 */
#include "Contracts/AIRequest.h"

#include "Support/JSON/Coding.h"

namespace zarodido {

std::string_view toString(AIRole role) {
  switch (role) {
  case AIRole::system:
    return "system";
  case AIRole::user:
    return "user";
  case AIRole::assistant:
    return "assistant";
  }
  // Reached only by a value outside the enumeration, such as a cast integer, which then encodes as
  // "user".
  return "user";
}

template <> std::optional<AIRole> fromString<AIRole>(std::string_view text) {
  // A new role must be added to this list as well as to the switch, or it would encode to text
  // that finds no case here.
  for (auto role : {AIRole::system, AIRole::user, AIRole::assistant}) {
    if (toString(role) == text)
      return role;
  }
  return std::nullopt;
}

void to_json(json::Value& value, AIRole role) {
  value = std::string(toString(role));
}

void from_json(const json::Value& value, AIRole& role) {
  role = json::decodeRawValue<AIRole>(value, "AIRole", &fromString<AIRole>);
}

void to_json(json::Value& value, const AIMessage& message) {
  value = json::Value::object();
  value["role"] = message.role;
  value["content"] = message.content;
}

void from_json(const json::Value& value, AIMessage& message) {
  // Decoding into a local keeps the caller's message unchanged when either field throws.
  AIMessage result;
  result.role = json::decodeField<AIRole>(value, "role");
  result.content = json::decodeField<std::string>(value, "content");
  message = std::move(result);
}

std::string_view toString(AIPurpose purpose) {
  switch (purpose) {
  case AIPurpose::draft:
    return "draft";
  case AIPurpose::summarize:
    return "summarize";
  case AIPurpose::suggestReplies:
    return "suggestReplies";
  case AIPurpose::rewrite:
    return "rewrite";
  case AIPurpose::connectionCheck:
    return "connectionCheck";
  }
  return "draft";
}

template <> std::optional<AIPurpose> fromString<AIPurpose>(std::string_view text) {
  // Tries each listed case in turn: "rewrite" fails against the first three and matches the
  // fourth. A purpose left out of the list could be written but not read back.
  for (auto purpose : {AIPurpose::draft, AIPurpose::summarize, AIPurpose::suggestReplies,
                       AIPurpose::rewrite, AIPurpose::connectionCheck}) {
    if (toString(purpose) == text)
      return purpose;
  }
  return std::nullopt;
}

void to_json(json::Value& value, AIPurpose purpose) {
  value = std::string(toString(purpose));
}

void from_json(const json::Value& value, AIPurpose& purpose) {
  purpose = json::decodeRawValue<AIPurpose>(value, "AIPurpose", &fromString<AIPurpose>);
}

} // namespace zarodido
