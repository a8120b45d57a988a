#pragma once

#include "Contracts/Identifiers.h"
#include "Contracts/MailError.h"
#include "Support/JSON/JSON.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zarodido {

/// Which kind of language-model provider to talk to.
enum class AIProviderKind { anthropic, openAICompatible, local };

/// The raw value: the case name.
std::string_view toString(AIProviderKind kind);
/// The case whose raw value is text exactly, or nothing.
template <> std::optional<AIProviderKind> fromString<AIProviderKind>(std::string_view text);
/// Coded as the raw string; any other string fails with json::DecodeError.
void to_json(json::Value& value, AIProviderKind kind);
void from_json(const json::Value& value, AIProviderKind& kind);

/// The AI configuration the mail library works with. A value built with no arguments holds the
/// defaults, which the engine also uses when nothing (or nothing readable) is stored. The settings
/// never hold a key: they name secrets kept in the credential store.
struct AISettings {
  /// The mail AI service refuses to work while this is false; the provider factory ignores it.
  bool isEnabled = false;
  AIProviderKind providerKind = AIProviderKind::anthropic;
  /// Absolute URL text of the server. Absent means the kind's default endpoint; an
  /// OpenAI-compatible provider needs one.
  std::optional<std::string> baseURL;
  /// Model identifier sent with each request; the factory trims it and refuses an empty one.
  std::string model;
  /// Name of the secret holding the API key.
  std::optional<SecretKey> apiKeyReference;
  /// Name of the secret holding extra HTTP header lines for an OpenAI-compatible server.
  std::optional<SecretKey> extraHeadersReference;
  /// The user's standing preferences, added to every system prompt of the mail AI service.
  std::string standingInstructions;
  /// Cap on the tokens of one answer; the service derives each request's cap from it.
  int64_t maxOutputTokens = 1024;
  double temperature = 0.3;
  /// Characters of mail text a prompt may include (the service uses at least 500), and the
  /// longest text the service rewrites.
  int64_t maxContextCharacters = 24000;

  /// True exactly when the provider kind is local, whatever the base URL.
  bool keepsContentOnDevice() const { return providerKind == AIProviderKind::local; }

  friend bool operator==(const AISettings&, const AISettings&) = default;
};

/// The stored form (under the setting "ai.settings.v1"): an object keyed by the field names;
/// "baseURL", "apiKeyReference" and "extraHeadersReference" left out when absent and optional when
/// read; every other key required. Decoding throws json::DecodeError on a missing or mistyped
/// required key, an unknown provider kind or an empty base URL (no URL); unknown keys are
/// ignored.
void to_json(json::Value& value, const AISettings& settings);
void from_json(const json::Value& value, AISettings& settings);

} // namespace zarodido
