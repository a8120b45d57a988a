#pragma once

// The client of the Anthropic Messages API: one streamed POST per request, read as server-sent
// events. Made only by the provider factory, which has checked the endpoint, the model and the key.

#include "AI/AISession.h"
#include "AI/AIStreamStep.h"
#include "AI/AIStreamTransport.h"
#include "AI/SSEEvent.h"
#include "Contracts/AIProvider.h"

#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace zarodido {

/// An immutable value: usable from several threads at once. Its key is never printed, logged or
/// put in a URL: it travels only in the "x-api-key" header.
class AnthropicProvider final : public AIProvider {
public:
  static constexpr std::string_view apiVersion = "2023-06-01";
  /// The longest wait for data of one request, in seconds.
  static constexpr double timeoutInterval = 60;

  /// endpoint: the full Messages URL (the base URL plus "/v1/messages"); model: already trimmed;
  /// apiKey: never empty, no control character.
  AnthropicProvider(std::shared_ptr<const AISession> session, std::string endpoint,
                    std::string model, std::string apiKey, AIClock now);

  /// anthropic.
  AIProviderKind kind() const override;
  /// streaming, systemPrompt and requiresAPIKey.
  AICapability capabilities() const override;
  /// Builds the request with urlRequest and runs it through the streaming transport on a task of
  /// its own (AIStreams::make); failures, the request's own included, end the stream.
  AITextStream stream(const AIRequest& request) const override;
  void checkConnection() const override;

  /// The HTTP request for request: POST to the endpoint with the headers "x-api-key",
  /// "anthropic-version", "content-type" and "accept" only, a compact JSON body with sorted keys,
  /// and a time-out interval of 60 s. System texts (request.system when not empty, then every
  /// system message) are joined into "system"; consecutive messages of one role are merged with a
  /// blank line. The purpose is not sent. Throws MailError protocolViolation invalidInput
  /// "request not encodable" when the body cannot be written.
  AIURLRequest urlRequest(const AIRequest& request) const;

  /// What one event of the answer means: "content_block_delta" a piece, "message_stop" the end,
  /// "error" a thrown AIStreamTransport::mapStreamError, anything else skip. The event's type is
  /// the "type" member of its JSON data, or else its SSE event name.
  static AIStreamStep interpret(const SSEEvent& event);

  const std::string& endpoint() const { return endpoint_; }
  const std::string& model() const { return model_; }

  /// "AnthropicProvider(endpoint: <endpoint>, model: <model>)"; never the key.
  std::string description() const;

private:
  std::shared_ptr<const AISession> session_;
  std::string endpoint_;
  std::string model_;
  std::string apiKey_;
  AIClock now_;
};

std::ostream& operator<<(std::ostream& out, const AnthropicProvider& provider);
void PrintTo(const AnthropicProvider& provider, std::ostream* out);

} // namespace zarodido
