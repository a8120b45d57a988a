#pragma once

// The first steps every AI operation shares: read the settings, refuse while AI is off, build the
// provider and a prompt builder with a fresh fence token.

#include "AI/AIPromptBuilder.h"
#include "Contracts/AIProvider.h"
#include "Contracts/MailAIService.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zarodido {

/// Returns a fresh fence token for each request.
using AITokenSource = std::function<std::string()>;

struct AIPreparedRequest {
  AISettings settings;
  std::shared_ptr<AIProvider> provider;
  AIPromptBuilder builder;

  /// Calls settings once; throws MailError unsupportedCapability "ai" when isEnabled is false;
  /// asks providerFactory for a provider (its error passes unchanged); makes a builder with one
  /// token from randomToken and the settings' maxContextCharacters raised to 500.
  static AIPreparedRequest prepare(const AIProviderFactory& providerFactory,
                                   const AISettingsSource& settings,
                                   const AITokenSource& randomToken);

  /// The request of one user message with prompt's system prompt, no stop sequences.
  static AIRequest request(const AIPromptBuilder::Prompt& prompt, AIPurpose purpose,
                           int64_t maxOutputTokens, double temperature);

  /// The output allowance of requests that need room to think: the setting held to 4096...8192.
  static int64_t outputTokensWithHeadroom(int64_t setting);
};

} // namespace zarodido
