#pragma once

// The app's AI on mail: drafts and replies, thread summaries and rewrites streamed as they are
// written, a few short reply suggestions, and a report of how much of a thread a summary will
// leave out. Every operation reads the current settings, gets a provider from the factory, lets
// the prompt builder write the prompt with a fresh fence token, and sends one request.

#include "AI/AIContextReport.h"
#include "AI/AIPreparedRequest.h"
#include "Contracts/MailAIService.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido {

/// A plain value that keeps no state between calls; usable from several threads at once (the
/// provider factory and the settings source must be too). The streamed operations return at once
/// and run on a task of their own that ends when the consumer stops reading; the text the provider
/// delivers is passed on unchanged (cleaning it is the caller's, AIOutput).
class DefaultMailAIService final : public MailAIService {
public:
  DefaultMailAIService(std::shared_ptr<AIProviderFactory> providerFactory,
                       AISettingsSource settings, AITokenSource randomToken);

  /// 32 lower-case hexadecimal digits from 16 bytes of the secure random source; when that fails,
  /// a new random UUID's digits, lower-cased. Throws only when both fail.
  static std::string secureRandomToken();

  bool isAvailable() const noexcept override;
  AITextStream draft(const std::string& instruction, const DraftContext& context) const override;
  AITextStream summarize(const AIThreadInput& thread) const override;
  std::vector<std::string> suggestReplies(const AIMessageInput& message,
                                          const std::optional<AIThreadInput>& thread,
                                          int64_t count) const override;
  AITextStream rewrite(const std::string& text, const RewriteStyle& style) const override;

  /// Counts what a summary of thread leaves out under the current settings (the enabled flag not
  /// consulted). Measured with a placeholder token, so it can count slightly fewer omissions than
  /// the summary later makes. Never fails.
  AIContextReport contextReport(const AIThreadInput& thread) const noexcept;

  /// The suggestions in a model reply: a JSON array of strings found in it (or the first array of
  /// strings in a JSON object, by key order), else its lines without list markers and quotes; each
  /// cleaned, usable, cut to 12 words, no two alike ignoring case; at most count.
  static std::vector<std::string> parseSuggestions(std::string_view reply, int64_t count);

private:
  using Build = std::function<AIPromptBuilder::Prompt(const AISettings&, const AIPromptBuilder&)>;
  AITextStream streamed(AIPurpose purpose, bool reasoningHeadroom, Build build) const;

  std::shared_ptr<AIProviderFactory> providerFactory_;
  AISettingsSource settingsProvider_;
  AITokenSource randomToken_;
};

/// Makes the app's mail AI service: a DefaultMailAIService with secureRandomToken.
class DefaultMailAIServiceFactory final : public MailAIServiceFactory {
public:
  std::shared_ptr<MailAIService> makeService(std::shared_ptr<AIProviderFactory> providerFactory,
                                             AISettingsSource settings) const override;
};

} // namespace zarodido
