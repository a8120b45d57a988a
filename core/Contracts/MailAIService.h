#pragma once

#include "Contracts/AIMessageInput.h"
#include "Contracts/AIProvider.h"
#include "Contracts/AISettings.h"
#include "Contracts/MailError.h"
#include "Contracts/RewriteStyle.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zarodido {

/// The mail-specific AI features. Every operation first reads the current settings: while
/// isEnabled is false it fails with MailError unsupportedCapability("ai"); otherwise it asks the
/// provider factory for a provider (failing with the factory's error) and uses the settings'
/// standing instructions, output cap, temperature and context budget. The text operations return
/// at once; their failures, including the two above, arrive through the stream before any text.
/// Usable from several threads at once; each operation runs independently.
class MailAIService {
public:
  virtual ~MailAIService() = default;

  /// True when the current settings are enabled and the factory can make a provider from them;
  /// false otherwise. Blocks while it reads the settings and asks the factory; never throws.
  virtual bool isAvailable() const noexcept = 0;

  /// A draft following the user's instruction. With context.replyingTo the text is the reply body
  /// only; without it the first line is "Subject: " and a short subject, then an empty line, then
  /// the body (callers split the subject off).
  virtual AITextStream draft(const std::string& instruction, const DraftContext& context) const = 0;

  /// A short summary of the conversation for the reader.
  virtual AITextStream summarize(const AIThreadInput& thread) const = 0;

  /// Between one and count short reply texts, count held to 1...5. Blocks; wakes on cancellation
  /// of the current task. Throws MailError protocolViolation when the answer yields no usable
  /// suggestion, and the provider's failures.
  virtual std::vector<std::string> suggestReplies(const AIMessageInput& message,
                                                  const std::optional<AIThreadInput>& thread,
                                                  int64_t count) const = 0;

  /// The rewritten text only, in the text's language and meaning. A text longer than the
  /// settings' maxContextCharacters (in user-perceived characters) fails the stream, before any
  /// request is made, with protocolViolation "text too long to rewrite (N characters; the limit
  /// is L)".
  virtual AITextStream rewrite(const std::string& text, const RewriteStyle& style) const = 0;
};

/// Returns the current AI settings; called at the start of every service operation, from any
/// thread, so that changed settings and keys take effect at once.
using AISettingsSource = std::function<AISettings()>;

class MailAIServiceFactory {
public:
  virtual ~MailAIServiceFactory() = default;

  /// A service over providerFactory that calls settings at every operation and every read of
  /// isAvailable and asks the factory for a new provider each time. Never throws.
  virtual std::shared_ptr<MailAIService>
  makeService(std::shared_ptr<AIProviderFactory> providerFactory,
              AISettingsSource settings) const = 0;
};

} // namespace zarodido
