#pragma once

// The workflow engine's AI services: whether a message belongs to a category, a reply drafted by
// an instruction, a summary of messages under a title, and named fields taken from a message. It
// works over the same provider factory and prompt builder as the mail AI service, but waits for
// the whole answer, keeps the temperature low, and checks every answer before the engine may use
// it. The app builds its workflow engine with this assistant (the standard provider factory and
// DefaultMailAIService::secureRandomToken); only its demo mode puts a canned one in its place.

#include "AI/AIPreparedRequest.h"
#include "Contracts/AIMessageInput.h"
#include "Contracts/MailAIService.h"
#include "Contracts/WorkflowAssistant.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zarodido {

/// A plain value that keeps no state between calls; safe from several threads at once. Each call
/// runs on the caller's thread, reads the settings once, draws its own token and sends at most one
/// request, reading at most a little over 65,536 characters of answer.
class AIWorkflowAssistant final : public WorkflowAssistant {
public:
  /// The highest temperature its requests use, whatever the setting.
  static constexpr double maxTemperature = 0.3;

  AIWorkflowAssistant(std::shared_ptr<AIProviderFactory> providerFactory, AISettingsSource settings,
                      AITokenSource randomToken);

  /// The assistant the app gives its workflow engine: the provider factory given, the settings
  /// source given, and the secure token source.
  static std::shared_ptr<WorkflowAssistant>
  standard(std::shared_ptr<AIProviderFactory> providerFactory, AISettingsSource settings);

  /// An answer of YES or NO, read from its first word (case, punctuation and emphasis ignored);
  /// anything else throws protocolViolation malformedResponse "classification was not YES or NO".
  bool classify(const WorkflowMessage& message, const std::string& category,
                const std::string& description) const override;
  /// The cleaned reply body; an unusable answer throws protocolViolation malformedResponse
  /// "empty or unusable draft".
  std::string draftReply(const WorkflowMessage& message, const std::string& instruction,
                         const std::string& myName) const override;
  /// The cleaned summary; an unusable answer throws "empty or unusable summary".
  std::string summarize(const std::vector<WorkflowMessage>& messages,
                        const std::string& title) const override;
  /// One entry per field name: a string value cleaned and cut to 300 characters, a number as its
  /// decimal text (true and false as 1 and 0), anything else empty. No names: an empty map at once,
  /// without reading the settings. An answer without a JSON object throws "extraction was not a
  /// JSON object".
  std::map<std::string, std::string> extract(const std::vector<std::string>& fields,
                                             const WorkflowMessage& message) const override;

  /// The message as AI input: "me" or "name <address>" as sender, the body through the content
  /// sanitizer's standard options with bodyLimit characters (0 when negative).
  static AIMessageInput input(const WorkflowMessage& message, int64_t bodyLimit);

private:
  using Build = std::function<AIPromptBuilder::Prompt(const AISettings&, const AIPromptBuilder&)>;
  std::string run(AIPurpose purpose, const Build& build) const;

  std::shared_ptr<AIProviderFactory> providerFactory_;
  AISettingsSource settingsProvider_;
  AITokenSource randomToken_;
};

} // namespace zarodido
