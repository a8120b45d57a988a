/*
 * Translates an AI request into a streaming chat-completions POST and translates the server's
 * events back into stream steps. stream passes both halves to AIStreamTransport: a lambda that
 * calls urlRequest, and the static interpret, which sees one event at a time and remembers nothing
 * between them. checkConnection goes through the same stream, so it uses the same endpoint, model
 * and headers as real requests.
 */
#include "AI/OpenAICompatibleProvider.h"

#include "AI/AIConnectionCheck.h"
#include "AI/AIProviderJSON.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace zarodido {

namespace {

// The result is a view into the given text, so it is valid only as long as that text; a text of
// blanks alone becomes empty.
std::string_view trimmedSpacesAndTabs(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

} // namespace

OpenAICompatibleProvider::OpenAICompatibleProvider(std::shared_ptr<const AISession> session,
                                                   std::string endpoint, std::string model,
                                                   std::optional<std::string> apiKey,
                                                   std::vector<Header> extraHeaders,
                                                   AIProviderKind providerKind, AIClock now)
    : session_(std::move(session)), endpoint_(std::move(endpoint)), model_(std::move(model)),
      apiKey_(std::move(apiKey)), extraHeaders_(std::move(extraHeaders)),
      providerKind_(providerKind), now_(std::move(now)) {}

AIProviderKind OpenAICompatibleProvider::kind() const {
  return providerKind_;
}

AICapability OpenAICompatibleProvider::capabilities() const {
  AICapability capabilities = AICapability::streaming;
  // Depends on whether a key is held, not on the kind, so a local provider with a key reports both
  // requiresAPIKey and onDevice.
  if (apiKey_)
    capabilities.insert(AICapability::requiresAPIKey);
  if (providerKind_ == AIProviderKind::local)
    capabilities.insert(AICapability::onDevice);
  return capabilities;
}

AIURLRequest OpenAICompatibleProvider::urlRequest(const AIRequest& request) const {
  json::Value messages = json::Value::array();
  // An absent or empty system text adds no message, so the list then starts with the conversation
  // itself.
  if (request.system && !request.system->empty())
    messages.push_back({{"role", "system"}, {"content", *request.system}});
  for (const AIMessage& message : request.messages)
    messages.push_back({{"role", toString(message.role)}, {"content", message.content}});
  json::Value body = json::Value::object();
  body["model"] = model_;
  body["messages"] = std::move(messages);
  // A limit of 0 or below is sent as 1.
  body["max_tokens"] = std::max<int64_t>(request.maxOutputTokens, 1);
  body["temperature"] = ai_json::clampedTemperature(request.temperature, 2);
  body["stream"] = true;
  if (!request.stopSequences.empty()) {
    // Of six stop sequences the first four are sent; with none the "stop" member is left out
    // entirely.
    const std::size_t kept = std::min<std::size_t>(request.stopSequences.size(), 4);
    body["stop"] =
        std::vector<std::string>(request.stopSequences.begin(),
                                 request.stopSequences.begin() + static_cast<std::ptrdiff_t>(kept));
  }

  AIURLRequest made;
  made.http.method = "POST";
  made.http.url = endpoint_;
  made.http.body = ai_json::encodeRequestBody(body);
  made.http.headers = {{"content-type", "application/json"}, {"accept", "text/event-stream"}};
  // The extra headers are appended after the two fixed ones and replace nothing, which keeps the
  // user's order.
  for (const Header& header : extraHeaders_)
    made.http.headers.push_back(header);
  if (apiKey_)
    made.http.headers.emplace_back("Authorization", "Bearer " + *apiKey_);
  made.timeoutInterval = timeoutInterval;
  return made;
}

AIStreamStep OpenAICompatibleProvider::interpret(const SSEEvent& event) {
  const std::string_view data = trimmedSpacesAndTabs(event.data);
  // This mark is not JSON, so it has to be recognized before parsing; otherwise it would be
  // skipped as unreadable data and the stream would not end on it.
  if (data == "[DONE]")
    return AIStreamStep::finished();
  const std::optional<ai_json::EventData> decoded = ai_json::parsedEvent(data);
  // Data that is not a JSON object is passed over and does not fail the stream.
  if (!decoded || !decoded->value.is_object())
    return AIStreamStep::skip();
  const json::Value* parsed = &decoded->value;
  // Looked at before the choices, so an event with both an error and content throws. An "error" of
  // null is neither object nor string and falls through to the choices.
  if (const auto error = parsed->find("error"); error != parsed->end()) {
    if (error->is_object()) {
      AIStreamTransport::StreamError said;
      said.type = ai_json::textAt(*error, {"type"});
      said.code = ai_json::textAt(*error, {"code"});
      said.message = ai_json::textAt(*error, {"message"});
      // Some servers name the HTTP status the error would have had: a number as the code or the
      // status, or a text that is the status's three digits or begins with them ("429 Too Many
      // Requests"). A status given by its name ("UNAVAILABLE") says what the error is.
      for (const char* key : {"status", "code"}) {
        // "status" is read first, and "code" supplies the number only if "status" gave none.
        const auto found = error->find(key);
        if (said.status || found == error->end())
          continue;
        // A code of 429 is taken as the status; a server's own number such as 1001 is outside the
        // range and ignored here.
        if (found->is_number_integer() && found->get<int64_t>() >= 100 && found->get<int64_t>() <= 599) {
          said.status = static_cast<int>(found->get<int64_t>());
        } else if (found->is_string()) {
          const std::string& text = found->get_ref<const std::string&>();
          const bool digits = text.size() >= 3 && std::all_of(text.begin(), text.begin() + 3, [](char c) {
            return c >= '0' && c <= '9';
          });
          // The fourth character must be a blank, so "429 Too Many Requests" gives 429 and "4290"
          // gives nothing. The digits were checked above, so stoi cannot fail. A name is used as
          // the type only from "status" and only when the error has no type of its own.
          if (digits && (text.size() == 3 || text[3] == ' '))
            said.status = std::stoi(text.substr(0, 3));
          else if (!digits && !said.type && std::string_view(key) == "status")
            said.type = text;
        }
      }
      throw AIStreamTransport::mapStreamError(said);
    }
    // A bare text has no type, so it is passed on as the message alone.
    if (error->is_string())
      throw AIStreamTransport::mapStreamError(std::nullopt, error->get<std::string>());
  }
  const auto choices = parsed->find("choices");
  // An event with an empty "choices" array is skipped here, which also keeps front from being
  // called on an empty array.
  if (choices == parsed->end() || !choices->is_array() || choices->empty() ||
      !choices->front().is_object())
    return AIStreamStep::skip();
  const json::Value& choice = choices->front();
  // Content comes before the finish reason, so an event that carries both yields its text and does
  // not end the stream. Empty text with a non-zero half is still a piece, since skipping it would
  // lose that half.
  if (auto content = ai_json::streamedTextAt(*decoded, "/choices/0/delta/content");
      content && (!content->text.empty() || content->leadingHalf != 0 || content->trailingHalf != 0))
    return AIStreamStep::piece(std::move(content->text), content->leadingHalf,
                               content->trailingHalf);
  if (auto reason = ai_json::textAt(choice, {"finish_reason"}); reason && !reason->empty())
    return AIStreamStep::finished();
  return AIStreamStep::skip();
}

AITextStream OpenAICompatibleProvider::stream(const AIRequest& request) const {
  return AIStreamTransport::stream(
      [provider = *this, request] { return provider.urlRequest(request); }, session_, now_,
      &interpret);
}

void OpenAICompatibleProvider::checkConnection() const {
  drainForCheck(stream(connectionCheckRequest()));
}

std::string OpenAICompatibleProvider::description() const {
  // Leaves out the key and the extra headers, which may hold secrets. Both printing functions
  // below rely on this text, so anything added here shows up in their output too.
  return "OpenAICompatibleProvider(kind: " + std::string(toString(providerKind_)) +
         ", endpoint: " + endpoint_ + ", model: " + model_ + ")";
}

std::ostream& operator<<(std::ostream& out, const OpenAICompatibleProvider& provider) {
  return out << provider.description();
}

void PrintTo(const OpenAICompatibleProvider& provider, std::ostream* out) {
  *out << provider.description();
}

} // namespace zarodido
