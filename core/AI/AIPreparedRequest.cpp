/*
 * Turns the current settings into a provider and a prompt builder, and packs a finished prompt
 * into a request with a single user message.
 */
#include "AI/AIPreparedRequest.h"

#include <algorithm>

namespace zarodido {

AIPreparedRequest AIPreparedRequest::prepare(const AIProviderFactory& providerFactory,
                                             const AISettingsSource& settings,
                                             const AITokenSource& randomToken) {
  AISettings current = settings();
  // Checked first, so that with AI off no provider is made and no token is drawn.
  if (!current.isEnabled)
    throw MailError::unsupportedCapability("ai");
  std::shared_ptr<AIProvider> provider = providerFactory.makeProvider(current);
  AIPromptBuilder builder(randomToken(), std::max<int64_t>(current.maxContextCharacters, 500));
  return AIPreparedRequest{std::move(current), std::move(provider), std::move(builder)};
}

AIRequest AIPreparedRequest::request(const AIPromptBuilder::Prompt& prompt, AIPurpose purpose,
                                     int64_t maxOutputTokens, double temperature) {
  AIRequest made;
  made.system = prompt.system;
  made.messages = {AIMessage{AIRole::user, prompt.user}};
  made.maxOutputTokens = maxOutputTokens;
  made.temperature = temperature;
  made.purpose = purpose;
  return made;
}

int64_t AIPreparedRequest::outputTokensWithHeadroom(int64_t setting) {
  // A setting of 1000 becomes 4096, 6000 stays as it is, and 9000 becomes 8192.
  return std::clamp<int64_t>(setting, 4096, 8192);
}

} // namespace zarodido
