/*
 * Translates a provider-neutral request into one streamed HTTP POST and its server-sent events
 * back into stream steps. stream hands both halves to the shared transport: urlRequest as a
 * deferred call and interpret as a function without state. System texts travel apart from the
 * conversation, so urlRequest sorts messages into two lists before it writes the JSON.
 * checkConnection uses the same path as a real request.
 */
#include "AI/AnthropicProvider.h"

#include "AI/AIConnectionCheck.h"
#include "AI/AIProviderJSON.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <vector>

namespace zarodido {

AnthropicProvider::AnthropicProvider(std::shared_ptr<const AISession> session, std::string endpoint,
                                     std::string model, std::string apiKey, AIClock now)
    : session_(std::move(session)), endpoint_(std::move(endpoint)), model_(std::move(model)),
      apiKey_(std::move(apiKey)), now_(std::move(now)) {}

AIProviderKind AnthropicProvider::kind() const {
  return AIProviderKind::anthropic;
}

AICapability AnthropicProvider::capabilities() const {
  return AICapability::streaming | AICapability::systemPrompt | AICapability::requiresAPIKey;
}

AIURLRequest AnthropicProvider::urlRequest(const AIRequest& request) const {
  std::vector<std::string> system;
  if (request.system && !request.system->empty())
    system.push_back(*request.system);
  struct Turn {
    AIRole role;
    std::string content;
  };
  // Neighbouring messages of one role become one turn: user A, user B, assistant C gives "A",
  // blank line, "B" as the user turn, then C. A system message between two user messages does not
  // separate them, because it goes to the other list and leaves the last turn unchanged.
  std::vector<Turn> conversation;
  for (const AIMessage& message : request.messages) {
    if (message.role == AIRole::system) {
      system.push_back(message.content);
    } else if (!conversation.empty() && conversation.back().role == message.role) {
      conversation.back().content += "\n\n" + message.content;
    } else {
      conversation.push_back({message.role, message.content});
    }
  }

  json::Value messages = json::Value::array();
  for (const Turn& turn : conversation)
    messages.push_back(
        {{"role", turn.role == AIRole::user ? "user" : "assistant"}, {"content", turn.content}});
  json::Value body = json::Value::object();
  body["model"] = model_;
  // A limit of zero or less is raised to 1, so the field is always positive.
  body["max_tokens"] = std::max<int64_t>(request.maxOutputTokens, 1);
  body["temperature"] = ai_json::clampedTemperature(request.temperature, 1);
  body["messages"] = std::move(messages);
  body["stream"] = true;
  // The member is left out when there is no system text, rather than sent as an empty string.
  if (!system.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < system.size(); ++i)
      joined += (i > 0 ? "\n\n" : "") + system[i];
    body["system"] = joined;
  }
  if (!request.stopSequences.empty())
    body["stop_sequences"] = request.stopSequences;

  AIURLRequest made;
  made.http.method = "POST";
  made.http.url = endpoint_;
  made.http.body = ai_json::encodeRequestBody(body);
  made.http.headers = {{"x-api-key", apiKey_},
                       {"anthropic-version", std::string(apiVersion)},
                       {"content-type", "application/json"},
                       {"accept", "text/event-stream"}};
  made.timeoutInterval = timeoutInterval;
  return made;
}

AIStreamStep AnthropicProvider::interpret(const SSEEvent& event) {
  const std::optional<ai_json::EventData> decoded = ai_json::parsedEvent(event.data);
  // Points into decoded, so it is valid only as long as that local is. It is null when the event
  // data did not parse, and the event name then decides the type.
  const json::Value* data = decoded ? &decoded->value : nullptr;
  const bool isObject = data && data->is_object();
  std::optional<std::string> type = isObject ? ai_json::textAt(*data, {"type"}) : std::nullopt;
  if (!type)
    type = event.event;
  if (!type)
    return AIStreamStep::skip();
  // A delta without text at this path is skipped, so other kinds of delta neither add text nor end
  // the stream.
  if (*type == "content_block_delta") {
    if (!isObject)
      return AIStreamStep::skip();
    if (auto text = ai_json::streamedTextAt(*decoded, "/delta/text"))
      return AIStreamStep::piece(std::move(text->text), text->leadingHalf, text->trailingHalf);
    return AIStreamStep::skip();
  }
  if (*type == "message_stop")
    return AIStreamStep::finished();
  if (*type == "error") {
    // An error event whose data is not an object still throws, with an empty object as its source.
    // It is a named local because source is a reference and needs something that outlives the
    // line.
    const json::Value empty = json::Value::object();
    const json::Value& source = isObject ? *data : empty;
    throw AIStreamTransport::mapStreamError(ai_json::textAt(source, {"error", "type"}),
                                            ai_json::textAt(source, {"error", "message"}));
  }
  return AIStreamStep::skip();
}

AITextStream AnthropicProvider::stream(const AIRequest& request) const {
  // The lambda holds copies of the provider and the request, so the stream does not depend on
  // either original staying alive.
  return AIStreamTransport::stream(
      [provider = *this, request] { return provider.urlRequest(request); }, session_, now_,
      &interpret);
}

void AnthropicProvider::checkConnection() const {
  drainForCheck(stream(connectionCheckRequest()));
}

// Also used by both printing functions below, so leaving the key out here keeps it out of streams
// and test output.
std::string AnthropicProvider::description() const {
  return "AnthropicProvider(endpoint: " + endpoint_ + ", model: " + model_ + ")";
}

std::ostream& operator<<(std::ostream& out, const AnthropicProvider& provider) {
  return out << provider.description();
}

void PrintTo(const AnthropicProvider& provider, std::ostream* out) {
  *out << provider.description();
}

} // namespace zarodido
