#pragma once

// The client of OpenAI-style chat completions, for every endpoint other than the Anthropic API: a
// cloud service with that interface, a server the user configured, or a model server on the user's
// own machine. Made only by the provider factory.

#include "AI/AISession.h"
#include "AI/AIStreamStep.h"
#include "AI/AIStreamTransport.h"
#include "AI/SSEEvent.h"
#include "Contracts/AIProvider.h"

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace zarodido {

/// An immutable value: usable from several threads at once. Its key and extra headers are never
/// printed, logged or put in a URL.
class OpenAICompatibleProvider final : public AIProvider {
public:
  using Header = std::pair<std::string, std::string>;

  /// The longest wait for data of one request, in seconds.
  static constexpr double timeoutInterval = 120;

  /// endpoint: the base URL plus "/chat/completions"; model: already trimmed; apiKey: absent when
  /// the endpoint needs none; extraHeaders: in the user's order, empty for the local kind;
  /// providerKind: openAICompatible or local.
  OpenAICompatibleProvider(std::shared_ptr<const AISession> session, std::string endpoint,
                           std::string model, std::optional<std::string> apiKey,
                           std::vector<Header> extraHeaders, AIProviderKind providerKind,
                           AIClock now);

  AIProviderKind kind() const override;
  /// streaming; requiresAPIKey when it holds a key; onDevice for the local kind. Never
  /// systemPrompt.
  AICapability capabilities() const override;
  AITextStream stream(const AIRequest& request) const override;
  void checkConnection() const override;

  /// POST to the endpoint with "content-type", "accept", the extra headers in order and, only with
  /// a key, "Authorization: Bearer <key>"; a compact JSON body with sorted keys ("stop" holds the
  /// first four stop sequences); messages are never merged; a time-out interval of 120 s. Throws
  /// MailError protocolViolation invalidInput "request not encodable".
  AIURLRequest urlRequest(const AIRequest& request) const;

  /// "[DONE]" (blanks around it allowed) ends the stream; an "error" member throws
  /// AIStreamTransport::mapStreamError; the first choice's non-empty delta content is a piece,
  /// else its non-empty finish reason ends the stream; anything else is skipped. The event name is
  /// not read.
  static AIStreamStep interpret(const SSEEvent& event);

  const std::string& endpoint() const { return endpoint_; }
  const std::string& model() const { return model_; }

  /// "OpenAICompatibleProvider(kind: <case name>, endpoint: <endpoint>, model: <model>)".
  std::string description() const;

private:
  std::shared_ptr<const AISession> session_;
  std::string endpoint_;
  std::string model_;
  std::optional<std::string> apiKey_;
  std::vector<Header> extraHeaders_;
  AIProviderKind providerKind_;
  AIClock now_;
};

std::ostream& operator<<(std::ostream& out, const OpenAICompatibleProvider& provider);
void PrintTo(const OpenAICompatibleProvider& provider, std::ostream* out);

} // namespace zarodido
