/*
 * Turns each mail operation into a prompt and a provider request. Drafting, summarizing and
 * rewriting hand a small prompt-building lambda to streamed, whose producer prepares the settings,
 * provider and builder and then forwards the provider's pieces one by one. suggestReplies takes
 * the same steps in the calling thread and waits for the whole answer, because it has to be parsed
 * as one text. contextReport sends nothing and only measures. The members are set once at
 * construction and not changed by the methods here, so calls do not depend on each other's order.
 */
#include "AI/DefaultMailAIService.h"

#include "AI/AIAnswerCollector.h"
#include "AI/AIStreams.h"
#include "Platform/Crypto/SecureRandom.h"
#include "Support/Text/Hex.h"
#include "Support/Text/UUID.h"
#include "Support/Text/Unicode.h"

#include <algorithm>

namespace zarodido {

// Prints counts and the truncation flag only, never mail text.
std::ostream& operator<<(std::ostream& out, const AIContextReport& report) {
  return out << "AIContextReport(total: " << report.totalMessages
             << ", omitted: " << report.omittedMessages << ", shortened: " << report.shortenedBodies
             << ", alreadyTruncated: " << report.alreadyTruncated << ")";
}

DefaultMailAIService::DefaultMailAIService(std::shared_ptr<AIProviderFactory> providerFactory,
                                           AISettingsSource settings, AITokenSource randomToken)
    : providerFactory_(std::move(providerFactory)), settingsProvider_(std::move(settings)),
      randomToken_(std::move(randomToken)) {}

std::string DefaultMailAIService::secureRandomToken() {
  std::string token;
  try {
    for (const uint8_t byte : crypto::randomBytes(16)) {
      // High half first, so the byte 0x3F becomes "3f" and 16 bytes become 32 digits.
      token.push_back(text::hexDigit(byte >> 4));
      token.push_back(text::hexDigit(byte & 0x0F));
    }
    return token;
  } catch (const std::exception&) {
    // An exception from inside the loop may leave some digits behind; without this the token would
    // come out too long.
    token.clear();
    // A UUID text has 36 characters, four of them hyphens, so 32 digits remain. Lower-casing ('C'
    // - 'A' + 'a' is 'c') gives both paths the same form. An exception thrown here is not caught
    // again and reaches the caller.
    for (const char c : UUID::random().uuidString())
      if (c != '-')
        token.push_back(static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c));
    return token;
  }
}

bool DefaultMailAIService::isAvailable() const noexcept {
  try {
    const AISettings settings = settingsProvider_();
    // Tested before the factory is used, so no provider is built while the AI is switched off.
    if (!settings.isEnabled)
      return false;
    // The provider is discarded: what counts is whether the factory can make it without throwing,
    // and no request goes through it here.
    providerFactory_->makeProvider(settings);
    return true;
  } catch (...) {
    // The method is noexcept, so an exception that escaped would end the program; a failing
    // settings source or factory reads as "not available".
    return false;
  }
}

AITextStream DefaultMailAIService::streamed(AIPurpose purpose, bool reasoningHeadroom,
                                            Build build) const {
  // The producer holds copies of the factory pointer, the settings source and the token source
  // instead of this, because it can still be running after the service is gone. The settings are
  // read inside it, so a failure there arises in the producer and not in the call to draft,
  // summarize or rewrite.
  return AIStreams::make([providerFactory = providerFactory_, settings = settingsProvider_,
                          randomToken = randomToken_, purpose, reasoningHeadroom,
                          build = std::move(build)](const AIStreams::Emit& emit) {
    const AIPreparedRequest prepared =
        AIPreparedRequest::prepare(*providerFactory, settings, randomToken);
    // The prompt is built before the provider is asked for anything, so an exception from build,
    // such as the length limit in rewrite, stops the operation with no request sent.
    const AIPromptBuilder::Prompt prompt = build(prepared.settings, prepared.builder);
    const int64_t tokens =
        reasoningHeadroom
            ? AIPreparedRequest::outputTokensWithHeadroom(prepared.settings.maxOutputTokens)
            : prepared.settings.maxOutputTokens;
    const AITextStream answer = prepared.provider->stream(
        AIPreparedRequest::request(prompt, purpose, tokens, prepared.settings.temperature));
    // An empty result from next ends the answer. If next throws instead, the pieces emitted before
    // it have already been handed on.
    while (auto piece = answer->next())
      emit(std::move(*piece));
  });
}

AITextStream DefaultMailAIService::draft(const std::string& instruction,
                                         const DraftContext& context) const {
  // The lambda copies its arguments, as it runs after this call has returned and references could
  // dangle. Drafting is the one streamed operation that asks for no headroom, so its output limit
  // is the setting as it stands.
  return streamed(
      AIPurpose::draft, false,
      [instruction, context](const AISettings& settings, const AIPromptBuilder& builder) {
        return builder.draft(instruction, context, settings.standingInstructions);
      });
}

AITextStream DefaultMailAIService::summarize(const AIThreadInput& thread) const {
  return streamed(AIPurpose::summarize, true,
                  [thread](const AISettings& settings, const AIPromptBuilder& builder) {
                    return builder.summarize(thread, settings.standingInstructions);
                  });
}

AITextStream DefaultMailAIService::rewrite(const std::string& text,
                                           const RewriteStyle& style) const {
  return streamed(AIPurpose::rewrite, true,
                  [text, style](const AISettings& settings, const AIPromptBuilder& builder) {
                    // The limit is compared with the number of characters, not bytes. With a limit
                    // of 500, a text of 500 characters passes and one of 501 throws; nothing is
                    // cut, since a shortened text would come back as a rewrite without its end.
                    const std::size_t length = text::characterCount(text);
                    if (static_cast<int64_t>(length) > settings.maxContextCharacters)
                      throw MailError::protocolViolation(
                          ProtocolIssueKind::invalidInput,
                          "text too long to rewrite (" + std::to_string(length) +
                              " characters; the limit is " +
                              std::to_string(settings.maxContextCharacters) + ")");
                    return builder.rewrite(text, style, settings.standingInstructions);
                  });
}

std::vector<std::string>
DefaultMailAIService::suggestReplies(const AIMessageInput& message,
                                     const std::optional<AIThreadInput>& thread,
                                     int64_t count) const {
  // A count of 0 or -3 becomes 1 and 9 becomes 5. The same number goes into the task text and
  // limits the parsed result, so a model that offers more is cut back to it.
  const int64_t wanted = std::clamp<int64_t>(count, 1, 5);
  const AIPreparedRequest prepared =
      AIPreparedRequest::prepare(*providerFactory_, settingsProvider_, randomToken_);
  const std::string n = std::to_string(wanted);
  const std::string task = "Propose " + n +
                           " different short replies (at most 12 words each) the user could "
                           "send to the message. Reply with ONLY a JSON array of " +
                           n +
                           " strings, for example [\"Sounds good, thanks!\", \"Can we move it to "
                           "Friday?\"]. No other text.";
  // The message and the conversation are each given half of the context budget: 12000 makes 6000
  // apiece. The message's share stays at half even when there is no thread.
  const int64_t half = prepared.builder.maxContextCharacters() / 2;
  std::string user =
      "The message to answer:\n" + prepared.builder.blockReporting(message, half).text;
  if (thread)
    user += "\n\nConversation so far (oldest first):\n" +
            prepared.builder.blocksReporting(thread->messages, half).text;
  const AIPromptBuilder::Prompt prompt{
      prepared.builder.systemPrompt(task, prepared.settings.standingInstructions), std::move(user)};
  const AIRequest request = AIPreparedRequest::request(
      prompt, AIPurpose::suggestReplies,
      AIPreparedRequest::outputTokensWithHeadroom(prepared.settings.maxOutputTokens),
      prepared.settings.temperature);
  const std::string answer = AIAnswerCollector::collect(prepared.provider->stream(request));
  std::vector<std::string> suggestions = parseSuggestions(answer, wanted);
  // Fewer suggestions than wanted are returned as they are. Only an empty result is an error, so a
  // caller that gets a list has at least one entry.
  if (suggestions.empty())
    throw MailError::protocolViolation(ProtocolIssueKind::malformedResponse,
                                       "no usable suggestions");
  return suggestions;
}

AIContextReport DefaultMailAIService::contextReport(const AIThreadInput& thread) const noexcept {
  AISettings settings;
  try {
    settings = settingsProvider_();
  } catch (...) {
    // The report never fails: unreadable settings count as the defaults.
  }
  // No request is made from this builder, so its token can be a fixed word. A context setting of
  // 200 gives the builder 500, while the measuring below is still passed 200.
  const AIPromptBuilder builder("report", std::max<int64_t>(settings.maxContextCharacters, 500));
  const AIPromptBuilder::Blocks blocks =
      builder.blocksReporting(thread.messages, settings.maxContextCharacters);
  // The total covers the messages present in the input; any cut made before that shows only as the
  // flag taken from wasTruncated.
  return AIContextReport{static_cast<int64_t>(thread.messages.size()), blocks.omitted,
                         blocks.shortened, thread.wasTruncated};
}

std::shared_ptr<MailAIService>
DefaultMailAIServiceFactory::makeService(std::shared_ptr<AIProviderFactory> providerFactory,
                                         AISettingsSource settings) const {
  // The token source is a pointer to a static function, so the service needs no other object kept
  // alive for it.
  return std::make_shared<DefaultMailAIService>(std::move(providerFactory), std::move(settings),
                                                &DefaultMailAIService::secureRandomToken);
}

} // namespace zarodido
