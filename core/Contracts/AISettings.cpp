/*
 * Converts the AI settings and their provider kind to and from the JSON object in which they are
 * stored. Encoding and decoding name the same ten keys, so a key changed on one side must change
 * on the other. Decoding fills a fresh value field by field and hands it over only once the last
 * field has been read.
 */
#include "Contracts/AISettings.h"

#include "Support/JSON/Coding.h"

namespace zarodido {

std::string_view toString(AIProviderKind kind) {
  switch (kind) {
  case AIProviderKind::anthropic:
    return "anthropic";
  case AIProviderKind::openAICompatible:
    return "openAICompatible";
  case AIProviderKind::local:
    return "local";
  }
  // Only a value outside the enumeration gets here; it is given the text of the default kind.
  return "anthropic";
}

template <> std::optional<AIProviderKind> fromString<AIProviderKind>(std::string_view text) {
  // The comparison is exact and case-sensitive, so "Local" finds no case and gives no value.
  for (auto kind :
       {AIProviderKind::anthropic, AIProviderKind::openAICompatible, AIProviderKind::local}) {
    if (toString(kind) == text)
      return kind;
  }
  return std::nullopt;
}

void to_json(json::Value& value, AIProviderKind kind) {
  value = std::string(toString(kind));
}

void from_json(const json::Value& value, AIProviderKind& kind) {
  kind = json::decodeRawValue<AIProviderKind>(value, "AIProviderKind", &fromString<AIProviderKind>);
}

void to_json(json::Value& value, const AISettings& settings) {
  value = json::Value::object();
  value["isEnabled"] = settings.isEnabled;
  value["providerKind"] = settings.providerKind;
  json::putOptional(value, "baseURL", settings.baseURL);
  value["model"] = settings.model;
  json::putOptional(value, "apiKeyReference", settings.apiKeyReference);
  json::putOptional(value, "extraHeadersReference", settings.extraHeadersReference);
  value["standingInstructions"] = settings.standingInstructions;
  value["maxOutputTokens"] = settings.maxOutputTokens;
  value["temperature"] = settings.temperature;
  value["maxContextCharacters"] = settings.maxContextCharacters;
}

void from_json(const json::Value& value, AISettings& settings) {
  // The defaults of this fresh value do not stand in for missing required keys, since those throw.
  // On a throw the caller's settings keep their old contents.
  AISettings result;
  result.isEnabled = json::decodeField<bool>(value, "isEnabled");
  result.providerKind = json::decodeField<AIProviderKind>(value, "providerKind");
  result.baseURL = json::decodeOptionalField<std::string>(value, "baseURL");
  // An absent base URL is valid and leaves the choice to the provider kind, so only a present but
  // empty text is refused. Any other text passes here as it stands.
  if (result.baseURL && result.baseURL->empty()) {
    throw json::DecodeError("Invalid URL string for key \"baseURL\"");
  }
  result.model = json::decodeField<std::string>(value, "model");
  result.apiKeyReference = json::decodeOptionalField<SecretKey>(value, "apiKeyReference");
  result.extraHeadersReference =
      json::decodeOptionalField<SecretKey>(value, "extraHeadersReference");
  result.standingInstructions = json::decodeField<std::string>(value, "standingInstructions");
  result.maxOutputTokens = json::decodeField<int64_t>(value, "maxOutputTokens");
  result.temperature = json::decodeField<double>(value, "temperature");
  result.maxContextCharacters = json::decodeField<int64_t>(value, "maxContextCharacters");
  settings = std::move(result);
}

} // namespace zarodido
