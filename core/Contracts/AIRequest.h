#pragma once

#include "Contracts/MailError.h"
#include "Support/JSON/JSON.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido {

/// Who speaks a message of a conversation with a model.
enum class AIRole { system, user, assistant };

/// The raw value: the case name.
std::string_view toString(AIRole role);
template <> std::optional<AIRole> fromString<AIRole>(std::string_view text);
/// Coded as the raw string; any other string fails with json::DecodeError.
void to_json(json::Value& value, AIRole role);
void from_json(const json::Value& value, AIRole& role);

/// One message of a conversation with a model.
struct AIMessage {
  AIRole role = AIRole::user;
  std::string content;

  friend bool operator==(const AIMessage&, const AIMessage&) = default;
};

/// {"role": raw value, "content": text}; nothing stores or sends this form.
void to_json(json::Value& value, const AIMessage& message);
void from_json(const json::Value& value, AIMessage& message);

/// Which operation a request serves: the mail AI service sets the first four, the providers'
/// connection check the last.
enum class AIPurpose { draft, summarize, suggestReplies, rewrite, connectionCheck };

/// The raw value: the case name.
std::string_view toString(AIPurpose purpose);
template <> std::optional<AIPurpose> fromString<AIPurpose>(std::string_view text);
/// Coded as the raw string; any other string fails with json::DecodeError.
void to_json(json::Value& value, AIPurpose purpose);
void from_json(const json::Value& value, AIPurpose& purpose);

/// One request to a provider. It has no coded form: each provider writes its own wire body.
struct AIRequest {
  /// The system prompt.
  std::optional<std::string> system;
  /// The conversation, oldest first.
  std::vector<AIMessage> messages;
  /// Cap on the answer's tokens.
  int64_t maxOutputTokens = 0;
  double temperature = 0;
  /// Texts at which the provider stops generating; empty in every request the system makes.
  std::vector<std::string> stopSequences;
  AIPurpose purpose = AIPurpose::draft;

  friend bool operator==(const AIRequest&, const AIRequest&) = default;
};

} // namespace zarodido
