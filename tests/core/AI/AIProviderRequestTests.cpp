#include "AI/AnthropicProvider.h"
#include "AI/OpenAICompatibleProvider.h"
#include "AI/AIStreamTransport.h"

#include "Contracts/MailError.h"
#include "support/MailErrorCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace zarodido::ai_provider_request_tests {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

const std::string secretKey = "sk-ant-secret-0123456789";

AnthropicProvider anthropic() {
  return AnthropicProvider(std::make_shared<const AISession>(),
                           "https://api.example.test/v1/messages", "model-a", secretKey,
                           [] { return Date(0); });
}

OpenAICompatibleProvider openAI(std::optional<std::string> key = std::nullopt, Headers extra = {},
                                AIProviderKind kind = AIProviderKind::openAICompatible) {
  return OpenAICompatibleProvider(std::make_shared<const AISession>(),
                                  "https://llm.example.test/v1/chat/completions", "model-o",
                                  std::move(key), std::move(extra), kind, [] { return Date(0); });
}

AIRequest request(std::vector<AIMessage> messages, std::optional<std::string> system = std::nullopt,
                  int64_t tokens = 1024, double temperature = 0.5,
                  std::vector<std::string> stops = {}) {
  AIRequest made;
  made.system = std::move(system);
  made.messages = std::move(messages);
  made.maxOutputTokens = tokens;
  made.temperature = temperature;
  made.stopSequences = std::move(stops);
  made.purpose = AIPurpose::summarize;
  return made;
}

const std::vector<std::string> sevenStops = {"s1", "s2", "s3", "s4", "s5", "s6", "s7"};

TEST(AnthropicRequest, MergesRunsOfOneRoleAndGathersSystemTexts) {
  const AIURLRequest made = anthropic().urlRequest(request(
      {{AIRole::user, "a"}, {AIRole::user, "b"}, {AIRole::system, "s"}, {AIRole::assistant, "c"}},
      "sys"));
  EXPECT_EQ(made.http.method, "POST");
  EXPECT_EQ(made.http.url, "https://api.example.test/v1/messages");
  EXPECT_EQ(made.timeoutInterval, 60);
  EXPECT_EQ(made.http.body,
            "{\"max_tokens\":1024,\"messages\":[{\"content\":\"a\\n\\nb\",\"role\":\"user\"},"
            "{\"content\":\"c\",\"role\":\"assistant\"}],\"model\":\"model-a\",\"stream\":true,"
            "\"system\":\"sys\\n\\ns\",\"temperature\":0.5}");
  EXPECT_EQ(made.http.headers, (Headers{{"x-api-key", secretKey},
                                        {"anthropic-version", "2023-06-01"},
                                        {"content-type", "application/json"},
                                        {"accept", "text/event-stream"}}));
}

TEST(AnthropicRequest, SystemMessagesInsideARunDoNotBreakIt) {
  const AIURLRequest made = anthropic().urlRequest(
      request({{AIRole::user, "a"}, {AIRole::system, "s"}, {AIRole::user, "b"}}, ""));
  EXPECT_EQ(made.http.body,
            "{\"max_tokens\":1024,\"messages\":[{\"content\":\"a\\n\\nb\",\"role\":\"user\"}],"
            "\"model\":\"model-a\",\"stream\":true,\"system\":\"s\",\"temperature\":0.5}");
}

TEST(AnthropicRequest, OnlySystemMessagesSendAnEmptyConversation) {
  const AIURLRequest made = anthropic().urlRequest(request({{AIRole::system, "only"}}));
  EXPECT_EQ(made.http.body, "{\"max_tokens\":1024,\"messages\":[],\"model\":\"model-a\","
                            "\"stream\":true,\"system\":\"only\",\"temperature\":0.5}");
}

TEST(ProviderRequests, LimitsAndStopSequencesOfBothFamilies) {
  struct Case {
    int64_t tokens;
    double temperature;
    std::vector<std::string> stops;
    std::string anthropicBody;
    std::string openAIBody;
  };
  const std::string user = "{\"content\":\"hi\",\"role\":\"user\"}";
  const std::vector<Case> cases = {
      {0,
       1.5,
       {},
       "{\"max_tokens\":1,\"messages\":[" + user +
           "],\"model\":\"model-a\",\"stream\":true,\"temperature\":1}",
       "{\"max_tokens\":1,\"messages\":[" + user +
           "],\"model\":\"model-o\",\"stream\":true,\"temperature\":1.5}"},
      {-5, 3, sevenStops,
       "{\"max_tokens\":1,\"messages\":[" + user +
           "],\"model\":\"model-a\",\"stop_sequences\":[\"s1\",\"s2\",\"s3\",\"s4\",\"s5\",\"s6\","
           "\"s7\"],\"stream\":true,\"temperature\":1}",
       "{\"max_tokens\":1,\"messages\":[" + user +
           "],\"model\":\"model-o\",\"stop\":[\"s1\",\"s2\",\"s3\",\"s4\"],\"stream\":true,"
           "\"temperature\":2}"},
      {200,
       std::numeric_limits<double>::quiet_NaN(),
       {"end"},
       "{\"max_tokens\":200,\"messages\":[" + user +
           "],\"model\":\"model-a\",\"stop_sequences\":[\"end\"],\"stream\":true,"
           "\"temperature\":0}",
       "{\"max_tokens\":200,\"messages\":[" + user +
           "],\"model\":\"model-o\",\"stop\":[\"end\"],\"stream\":true,\"temperature\":0}"},
      {10,
       -1,
       {},
       "{\"max_tokens\":10,\"messages\":[" + user +
           "],\"model\":\"model-a\",\"stream\":true,\"temperature\":0}",
       "{\"max_tokens\":10,\"messages\":[" + user +
           "],\"model\":\"model-o\",\"stream\":true,\"temperature\":0}"},
  };
  for (const Case& c : cases) {
    const AIRequest r =
        request({{AIRole::user, "hi"}}, std::nullopt, c.tokens, c.temperature, c.stops);
    EXPECT_EQ(anthropic().urlRequest(r).http.body, c.anthropicBody) << c.tokens;
    EXPECT_EQ(openAI().urlRequest(r).http.body, c.openAIBody) << c.tokens;
  }
}

TEST(OpenAIRequest, SystemFirstThenEveryMessageUnmerged) {
  const AIURLRequest made = openAI().urlRequest(request(
      {{AIRole::user, "a"}, {AIRole::user, "b"}, {AIRole::system, "s"}, {AIRole::assistant, "c"}},
      "sys"));
  EXPECT_EQ(made.timeoutInterval, 120);
  EXPECT_EQ(made.http.body,
            "{\"max_tokens\":1024,\"messages\":[{\"content\":\"sys\",\"role\":\"system\"},"
            "{\"content\":\"a\",\"role\":\"user\"},{\"content\":\"b\",\"role\":\"user\"},"
            "{\"content\":\"s\",\"role\":\"system\"},{\"content\":\"c\",\"role\":\"assistant\"}],"
            "\"model\":\"model-o\",\"stream\":true,\"temperature\":0.5}");
}

TEST(OpenAIRequest, HeadersInOrderAndTheBearerOnlyWithAKey) {
  const AIRequest r = request({{AIRole::user, "hi"}});
  EXPECT_EQ(openAI().urlRequest(r).http.headers,
            (Headers{{"content-type", "application/json"}, {"accept", "text/event-stream"}}));
  EXPECT_EQ(openAI("key-1", {{"X-Team", "blue"}, {"X-Org", "7"}}).urlRequest(r).http.headers,
            (Headers{{"content-type", "application/json"},
                     {"accept", "text/event-stream"},
                     {"X-Team", "blue"},
                     {"X-Org", "7"},
                     {"Authorization", "Bearer key-1"}}));
}

TEST(ProviderCapabilities, KindAndCapabilitiesOfEachShape) {
  EXPECT_EQ(anthropic().kind(), AIProviderKind::anthropic);
  EXPECT_EQ(anthropic().capabilities(), AICapability(7));
  EXPECT_EQ(openAI().capabilities(), AICapability(1));
  EXPECT_EQ(openAI("k").capabilities(), AICapability(5));
  const auto local = openAI(std::nullopt, {}, AIProviderKind::local);
  EXPECT_EQ(local.kind(), AIProviderKind::local);
  EXPECT_EQ(local.capabilities(), AICapability(9));
  EXPECT_FALSE(openAI("k").capabilities().contains(AICapability::systemPrompt));
}

TEST(ProviderPrinting, NeverShowsTheKeyOrTheHeaders) {
  EXPECT_EQ(anthropic().description(),
            "AnthropicProvider(endpoint: https://api.example.test/v1/messages, model: model-a)");
  const auto custom = openAI("key-of-the-user", {{"X-Secret", "header-value"}});
  EXPECT_EQ(custom.description(), "OpenAICompatibleProvider(kind: openAICompatible, endpoint: "
                                  "https://llm.example.test/v1/chat/completions, model: model-o)");
  std::ostringstream printed;
  printed << anthropic() << custom << ::testing::PrintToString(anthropic())
          << ::testing::PrintToString(custom);
  EXPECT_EQ(printed.str().find(secretKey), std::string::npos);
  EXPECT_EQ(printed.str().find("key-of-the-user"), std::string::npos);
  EXPECT_EQ(printed.str().find("header-value"), std::string::npos);
}

struct InterpretCase {
  const char* name;
  SSEEvent event;
  AIStreamStep step;
};

void PrintTo(const InterpretCase& c, std::ostream* out) {
  *out << c.name;
}

class AnthropicInterpret : public ::testing::TestWithParam<InterpretCase> {};

TEST_P(AnthropicInterpret, Step) {
  EXPECT_EQ(AnthropicProvider::interpret(GetParam().event), GetParam().step);
}

INSTANTIATE_TEST_SUITE_P(
    Events, AnthropicInterpret,
    ::testing::Values(
        InterpretCase{"delta",
                      {"content_block_delta",
                       "{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":"
                       "\"text_delta\",\"text\":\"Hi\"}}",
                       {}},
                      AIStreamStep::piece("Hi")},
        InterpretCase{
            "emptyDeltaIsAPiece",
            {std::nullopt, "{\"type\":\"content_block_delta\",\"delta\":{\"text\":\"\"}}", {}},
            AIStreamStep::piece("")},
        InterpretCase{
            "deltaWithoutText",
            {std::nullopt,
             "{\"type\":\"content_block_delta\",\"delta\":{\"type\":\"input_json_delta\"}}",
             {}},
            AIStreamStep::skip()},
        InterpretCase{"typeInDataWinsOverName",
                      {"message_stop", "{\"type\":\"ping\"}", {}},
                      AIStreamStep::skip()},
        InterpretCase{
            "stopByEventNameWithoutJSON", {"message_stop", "", {}}, AIStreamStep::finished()},
        InterpretCase{"stopByType",
                      {std::nullopt, "{\"type\":\"message_stop\"}", {}},
                      AIStreamStep::finished()},
        InterpretCase{
            "deltaNamedButNotJSON", {"content_block_delta", "text", {}}, AIStreamStep::skip()},
        InterpretCase{"nonTextTypeFallsBackToName",
                      {"message_stop", "{\"type\":7}", {}},
                      AIStreamStep::finished()},
        InterpretCase{"neitherTypeNorName", {std::nullopt, "[1,2]", {}}, AIStreamStep::skip()},
        InterpretCase{"usageIsSkipped",
                      {"message_delta",
                       "{\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"}}",
                       {}},
                      AIStreamStep::skip()}));

class OpenAIInterpret : public ::testing::TestWithParam<InterpretCase> {};

TEST_P(OpenAIInterpret, Step) {
  EXPECT_EQ(OpenAICompatibleProvider::interpret(GetParam().event), GetParam().step);
}

INSTANTIATE_TEST_SUITE_P(
    Events, OpenAIInterpret,
    ::testing::Values(
        InterpretCase{"content",
                      {std::nullopt, "{\"choices\":[{\"delta\":{\"content\":\"Hi\"}}]}", {}},
                      AIStreamStep::piece("Hi")},
        InterpretCase{"emptyContentWithStop",
                      {std::nullopt,
                       "{\"choices\":[{\"delta\":{\"content\":\"\"},\"finish_reason\":\"stop\"}]}",
                       {}},
                      AIStreamStep::finished()},
        InterpretCase{"nullFinishReason",
                      {std::nullopt, "{\"choices\":[{\"delta\":{},\"finish_reason\":null}]}", {}},
                      AIStreamStep::skip()},
        InterpretCase{"doneWithBlanks", {std::nullopt, " \t[DONE] ", {}}, AIStreamStep::finished()},
        InterpretCase{
            "eventNameIgnored", {"message_stop", "{\"choices\":[]}", {}}, AIStreamStep::skip()},
        InterpretCase{"notJSON", {std::nullopt, "keep-alive", {}}, AIStreamStep::skip()},
        InterpretCase{"choicesOfAnotherShape",
                      {std::nullopt, "{\"choices\":[\"x\"]}", {}},
                      AIStreamStep::skip()},
        InterpretCase{"firstChoiceOnly",
                      {std::nullopt,
                       "{\"choices\":[{\"delta\":{}},{\"delta\":{\"content\":\"second\"}}]}",
                       {}},
                      AIStreamStep::skip()}));

TEST(OpenAIInterpretErrors, ErrorMembersThrowTheMappedError) {
  struct Case {
    std::string data;
    MailError error;
  };
  const std::vector<Case> cases = {
      {"{\"error\":{\"type\":\"rate_limit_exceeded\",\"message\":\"slow\"}}",
       MailError::rateLimited(std::nullopt)},
      // The type and the code are read together: OpenAI's rate limit has the type "requests".
      {"{\"error\":{\"message\":\"Rate limit reached\",\"type\":\"requests\",\"code\":\"rate_limit_exceeded\"}}",
       MailError::rateLimited(std::nullopt)},
      {"{\"error\":{\"message\":\"The server had an error\",\"type\":\"server_error\"}}",
       MailError::network(NetworkFailureKind::other, AIStreamTransport::streamServerErrorDetail)},
      // A status named inside the event, as a number or as three digits.
      {"{\"error\":{\"code\":502,\"message\":\"Provider returned error\"}}",
       MailError::network(NetworkFailureKind::other, "HTTP 502")},
      {"{\"error\":{\"status\":429,\"message\":\"slow\"}}", MailError::rateLimited(std::nullopt)},
      {"{\"error\":{\"code\":\"503\",\"message\":\"busy\"}}",
       MailError::network(NetworkFailureKind::other, "HTTP 503")},
      {"{\"error\":{\"code\":\"insufficient_quota\",\"message\":\"pay\"}}",
       MailError::protocolViolation(ProtocolIssueKind::commandRejected, "quota exceeded")},
      {"{\"error\":{\"type\":5,\"code\":\"permission_denied\"}}",
       MailError::auth(true, "stream error")},
      {"{\"error\":\"This model's maximum context length is 4097 tokens\"}",
       MailError::protocolViolation(ProtocolIssueKind::commandRejected, "context too long")},
      {"{\"error\":{}}",
       MailError::protocolViolation(ProtocolIssueKind::commandRejected, "provider error")},
      // Shapes of servers that say less: a server error told by its message alone (as a text or
      // without a type), a status given as its name or as a status line.
      {"{\"error\":\"Internal Server Error\"}",
       MailError::network(NetworkFailureKind::other, AIStreamTransport::streamServerErrorDetail)},
      {"{\"error\":{\"message\":\"Internal server error\",\"type\":null}}",
       MailError::network(NetworkFailureKind::other, AIStreamTransport::streamServerErrorDetail)},
      {"{\"error\":{\"message\":\"upstream request timed out\"}}",
       MailError::network(NetworkFailureKind::other, AIStreamTransport::streamServerErrorDetail)},
      {"{\"error\":{\"message\":\"Bad Gateway\"}}",
       MailError::network(NetworkFailureKind::other, AIStreamTransport::streamServerErrorDetail)},
      {"{\"error\":{\"status\":\"UNAVAILABLE\",\"message\":\"Please try again later.\"}}",
       MailError::network(NetworkFailureKind::other, AIStreamTransport::streamServerErrorDetail)},
      {"{\"error\":{\"status\":\"RESOURCE_EXHAUSTED\",\"message\":\"Try again later.\"}}",
       MailError::rateLimited(std::nullopt)},
      {"{\"error\":{\"status\":\"429 Too Many Requests\"}}", MailError::rateLimited(std::nullopt)},
  };
  for (const Case& c : cases) {
    try {
      OpenAICompatibleProvider::interpret(SSEEvent{std::nullopt, c.data, std::nullopt});
      ADD_FAILURE() << "no error for " << c.data;
    } catch (const MailError& error) {
      EXPECT_EQ(error, c.error) << c.data;
    }
  }
}

TEST(AnthropicInterpretErrors, AnErrorEventThrowsTheMappedError) {
  struct Case {
    SSEEvent event;
    MailError error;
  };
  const std::vector<Case> cases = {
      {{"error",
        "{\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\",\"message\":\"Overloaded\"}}",
        {}},
       MailError::network(NetworkFailureKind::other, AIStreamTransport::streamServerErrorDetail)},
      {{"error",
        "{\"type\":\"error\",\"error\":{\"type\":\"api_error\",\"message\":\"Internal server error\"}}",
        {}},
       MailError::network(NetworkFailureKind::other, AIStreamTransport::streamServerErrorDetail)},
      {{"error",
        "{\"type\":\"error\",\"error\":{\"type\":\"rate_limit_error\",\"message\":\"Slow down\"}}",
        {}},
       MailError::rateLimited(std::nullopt)},
      {{"error",
        "{\"type\":\"error\",\"error\":{\"type\":\"invalid_request_error\",\"message\":"
        "\"prompt is too long\"}}",
        {}},
       MailError::protocolViolation(ProtocolIssueKind::commandRejected, "context too long")},
      {{"error", "not json", {}},
       MailError::protocolViolation(ProtocolIssueKind::commandRejected, "provider error")},
      // An error without its type: its message tells a server error.
      {{"error", "{\"type\":\"error\",\"error\":{\"message\":\"Internal server error\"}}", {}},
       MailError::network(NetworkFailureKind::other, AIStreamTransport::streamServerErrorDetail)},
  };
  for (const Case& c : cases) {
    try {
      AnthropicProvider::interpret(c.event);
      ADD_FAILURE() << "no error for " << c.event;
    } catch (const MailError& error) {
      EXPECT_EQ(error, c.error) << c.event;
    }
  }
}

} // namespace
} // namespace zarodido::ai_provider_request_tests
