// The provider clients, the streaming transport and the services above them against a scripted
// streaming server on loopback: HTTPS with a test authority for the hosted shapes, plain HTTP for
// a local model server.

#include "AI/AIProviderFailure.h"
#include "AI/AIStreamTransport.h"
#include "AI/AIWorkflowAssistant.h"
#include "AI/AnthropicProvider.h"
#include "AI/DefaultAIProviderFactory.h"
#include "AI/DefaultMailAIService.h"
#include "Auth/KeychainCredentialStore.h"
#include "Platform/Secrets/InMemorySecretStore.h"
#include "Support/Concurrency/TaskHandle.h"
#include "Support/Time/ISO8601.h"
#include "core/AI/AIStreamDrain.h"
#include "core/AI/peer/AIStreamShapes.h"
#include "support/AIServerHarness.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace zarodido::ai_provider_peer_tests {
namespace {

using testsupport::AIServer;
using testsupport::AIServerRoute;
using testsupport::AIServerStep;
using testsupport::chunked;
using testsupport::completionsStream;
using testsupport::drain;
using testsupport::messagesStream;
using Outcome = testsupport::StreamOutcome;

const std::string apiKey = "sk-ant-api03-TheUsersSecretKey0123456789";
const SecretKey keyReference("ai.apikey.6F1C2A9E-0D44-4B7B-9C1A-1D2E3F405162");

class RecordingSink final : public LogSink {
public:
  void write(LogLevel, std::string_view line) override {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

AIServerRoute errorRoute(int status, std::string body,
                         std::vector<std::pair<std::string, std::string>> headers = {}) {
  return AIServerRoute::body(status, std::move(body), std::move(headers));
}

AIServerRoute stepsRoute(std::vector<AIServerStep> steps) {
  AIServerRoute route;
  route.headers = {{"Content-Type", "text/event-stream"}};
  route.steps = std::move(steps);
  return route;
}

class AIProvidersPeerTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    const std::string overloaded =
        "event: error\ndata: {\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\","
        "\"message\":\"Overloaded\"}}\n\n";
    hosted_ = new AIServer({
        {"/ok/v1/messages",
         AIServerRoute::events(chunked(messagesStream({"Hel", "", "lo, ", "w\u00F6rld"}), 7))},
        {"/endthenmore/v1/messages",
         AIServerRoute::events(
             {messagesStream({"done"}), "data: " + std::string(300'000, 'x') + "\n\n"})},
        {"/ok/chat/completions",
         AIServerRoute::events(chunked(completionsStream({"Hi", " there"}), 5))},
        {"/s401/v1/messages",
         errorRoute(401, "{\"type\":\"error\",\"error\":{\"type\":\"authentication_error\","
                         "\"message\":\"invalid x-api-key\"}}")},
        {"/s403/v1/messages", errorRoute(403, "{\"error\":{\"type\":\"permission_error\"}}")},
        {"/s404/v1/messages",
         errorRoute(404, "{\"error\":{\"type\":\"not_found_error\",\"message\":\"model: none\"}}")},
        {"/s408/v1/messages", errorRoute(408, "")},
        {"/s429/v1/messages", errorRoute(429, "{}", {{"Retry-After", "120"}})},
        {"/s429date/v1/messages",
         errorRoute(429, "{}", {{"Retry-After", "Wed, 21 Oct 2015 07:28:30 GMT"}})},
        {"/s500/v1/messages", errorRoute(500, "{\"error\":\"internal\"}")},
        {"/s529/v1/messages",
         errorRoute(529, "{\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\"}}")},
        {"/s302/v1/messages", errorRoute(302, "", {{"Location", "/ok/v1/messages"}})},
        {"/oversize/v1/messages",
         stepsRoute({AIServerStep::send(": " + std::string(1022, 'x') + "\n", 2100)})},
        {"/early/v1/messages", AIServerRoute::events({messagesStream({"partial"}, false)})},
        {"/empty/v1/messages", errorRoute(200, "", {{"Content-Type", "text/event-stream"}})},
        {"/longline/v1/messages",
         stepsRoute({AIServerStep::send("data: " + std::string(300'000, 'x'))})},
        {"/errorevent/v1/messages",
         AIServerRoute::events({messagesStream({"a"}, false), overloaded})},
        {"/cut/v1/messages",
         stepsRoute({AIServerStep::send(messagesStream({"so far"}, false)), AIServerStep::cut()})},
        {"/plainjson/v1/messages",
         errorRoute(200, "{\"id\":\"msg_1\",\"content\":[{\"type\":\"text\",\"text\":\"pong\"}]}",
                    {{"Content-Type", "application/json"}})},
        {"/held/v1/messages",
         stepsRoute({AIServerStep::send(messagesStream({"first"}, false)), AIServerStep::hold()})},
        {"/heldtask/v1/messages",
         stepsRoute({AIServerStep::send(messagesStream({"first"}, false)), AIServerStep::hold()})},
        {"/compat/chat/completions", AIServerRoute::events({completionsStream({"YES"})})},
        {"/compaterror/chat/completions",
         AIServerRoute::events({"data: {\"error\":{\"message\":\"You exceeded your current quota\","
                                "\"type\":\"insufficient_quota\"}}\n\n"})},
    });
    local_ =
        new AIServer({{"/v1/chat/completions",
                       AIServerRoute::events(chunked(completionsStream({"on", "-device"}), 3))}},
                     /*plainHTTP=*/true);
  }
  static void TearDownTestSuite() {
    delete hosted_;
    delete local_;
    hosted_ = local_ = nullptr;
  }

  void SetUp() override {
    vault_ = std::make_shared<KeychainCredentialStore>(std::make_shared<InMemorySecretStore>(),
                                                       "ZuzeDiz.engine");
    vault_->setSecret(apiKey, keyReference);
    http::ClientOptions options = AISession::defaultOptions();
    options.extraTrustAnchorsPEM = {hosted_->authorityPEM()};
    session_ = std::make_shared<const AISession>(options, sink_);
    factory_ = std::make_shared<DefaultAIProviderFactory>(
        vault_, session_, [] { return *parseISO8601("2015-10-21T07:28:00Z"); });
  }

  AISettings anthropicAt(const std::string& prefix) const {
    AISettings settings;
    settings.isEnabled = true;
    settings.providerKind = AIProviderKind::anthropic;
    settings.baseURL = hosted_->url(prefix);
    settings.model = "model-m";
    settings.apiKeyReference = keyReference;
    return settings;
  }

  AISettings compatibleAt(const std::string& prefix) const {
    AISettings settings;
    settings.isEnabled = true;
    settings.providerKind = AIProviderKind::openAICompatible;
    settings.baseURL = hosted_->url(prefix);
    settings.model = "model-c";
    return settings;
  }

  Outcome streamFrom(const AISettings& settings) const {
    AIRequest request;
    request.system = "Be brief.";
    request.messages = {AIMessage{AIRole::user, "Say hello"}};
    request.maxOutputTokens = 64;
    return drain(factory_->makeProvider(settings)->stream(request));
  }

  static AIServer* hosted_;
  static AIServer* local_;
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  std::shared_ptr<KeychainCredentialStore> vault_;
  std::shared_ptr<const AISession> session_;
  std::shared_ptr<DefaultAIProviderFactory> factory_;
};

AIServer* AIProvidersPeerTest::hosted_ = nullptr;
AIServer* AIProvidersPeerTest::local_ = nullptr;

TEST_F(AIProvidersPeerTest, MessagesShapeStreamsItsTextOverHTTPS) {
  AIRequest sent;
  sent.system = "Be brief.";
  sent.messages = {AIMessage{AIRole::user, "Say hello"}};
  const AITextStream stream = factory_->makeProvider(anthropicAt("/ok"))->stream(sent);
  std::string text;
  bool emptyPiece = false;
  while (auto piece = stream->next()) {
    text += *piece;
    emptyPiece = emptyPiece || piece->empty();
  }
  // The pieces come in order (joined when they wait for the reader); the empty delta is not handed
  // on.
  EXPECT_EQ(text, "Hello, w\u00F6rld");
  EXPECT_FALSE(emptyPiece);

  const testsupport::AIServerRequest request = hosted_->requests().back();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/ok/v1/messages");
  EXPECT_EQ(request.header("x-api-key"), apiKey);
  EXPECT_EQ(request.header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(request.header("accept"), "text/event-stream");
  EXPECT_FALSE(request.header("authorization"));
  const auto body = nlohmann::json::parse(request.body);
  EXPECT_EQ(body["model"], "model-m");
  EXPECT_EQ(body["system"], "Be brief.");
  EXPECT_EQ(body["stream"], true);
}

TEST_F(AIProvidersPeerTest, CompletionsShapeStreamsWithItsKeyAndHeaders) {
  AISettings settings = compatibleAt("/ok");
  vault_->setSecret("compat-key", SecretKey("ai.compat"));
  vault_->setSecret("X-Team: blue", SecretKey("ai.compat.headers"));
  settings.apiKeyReference = SecretKey("ai.compat");
  settings.extraHeadersReference = SecretKey("ai.compat.headers");
  const Outcome outcome = streamFrom(settings);
  EXPECT_FALSE(outcome.error);
  EXPECT_EQ(outcome.text, "Hi there");
  const testsupport::AIServerRequest request = hosted_->requests().back();
  EXPECT_EQ(request.target, "/ok/chat/completions");
  EXPECT_EQ(request.header("authorization"), "Bearer compat-key");
  EXPECT_EQ(request.header("x-team"), "blue");
  EXPECT_EQ(nlohmann::json::parse(request.body)["messages"][0]["role"], "system");
}

TEST_F(AIProvidersPeerTest, ALocalServerOverPlainHTTPOnLoopback) {
  AISettings settings;
  settings.isEnabled = true;
  settings.providerKind = AIProviderKind::local;
  settings.baseURL = local_->url("/v1");
  settings.model = "llama";
  settings.apiKeyReference = keyReference; // never read, never sent for a local server
  const Outcome outcome = streamFrom(settings);
  EXPECT_FALSE(outcome.error);
  EXPECT_EQ(outcome.text, "on-device");
  const auto request = local_->requests().back();
  EXPECT_FALSE(request.header("authorization"));
  EXPECT_EQ(request.body.find(apiKey), std::string::npos);
}

TEST_F(AIProvidersPeerTest, EveryStatusAndFaultOfTheTransport) {
  using Case_ = AIProviderFailure::Case;
  struct Case {
    const char* prefix;
    MailError error;
    AIProviderFailure failure;
    std::string text;
  };
  const auto rejected = [](const std::string& detail) {
    return MailError::protocolViolation(ProtocolIssueKind::commandRejected, detail);
  };
  const std::vector<Case> cases = {
      {"/s401", MailError::auth(true, "HTTP 401"), AIProviderFailure::of(Case_::invalidKey), ""},
      {"/s403", MailError::auth(true, "HTTP 403"), AIProviderFailure::of(Case_::invalidKey), ""},
      {"/s404", rejected("model not found (HTTP 404)"),
       AIProviderFailure::of(Case_::modelUnavailable), ""},
      {"/s408", MailError::network(NetworkFailureKind::other, "HTTP 408"),
       AIProviderFailure::of(Case_::overloaded), ""},
      {"/s429", MailError::rateLimited(120.0), AIProviderFailure::rateLimited(120.0), ""},
      {"/s429date", MailError::rateLimited(30.0), AIProviderFailure::rateLimited(30.0), ""},
      {"/s500", MailError::network(NetworkFailureKind::other, "HTTP 500"),
       AIProviderFailure::of(Case_::overloaded), ""},
      {"/s529", MailError::network(NetworkFailureKind::other, "HTTP 529"),
       AIProviderFailure::of(Case_::overloaded), ""},
      {"/s302", rejected("HTTP 302"), AIProviderFailure::of(Case_::rejected), ""},
      {"/oversize",
       MailError::protocolViolation(ProtocolIssueKind::responseTooLarge, "response exceeds cap"),
       AIProviderFailure::of(Case_::unusableReply), ""},
      {"/early", MailError::network(NetworkFailureKind::connectionLost, "stream ended early"),
       AIProviderFailure::of(Case_::network), "partial"},
      {"/empty",
       MailError::protocolViolation(ProtocolIssueKind::malformedResponse, "empty response"),
       AIProviderFailure::of(Case_::unusableReply), ""},
      {"/longline",
       MailError::protocolViolation(ProtocolIssueKind::responseTooLarge, "SSE line too long"),
       AIProviderFailure::of(Case_::unusableReply), ""},
      {"/errorevent", MailError::network(NetworkFailureKind::other, AIStreamTransport::streamServerErrorDetail),
       AIProviderFailure::of(Case_::overloaded), "a"},
  };
  for (const Case& c : cases) {
    const int before = hosted_->requestCount();
    const Outcome outcome = streamFrom(anthropicAt(c.prefix));
    ASSERT_TRUE(outcome.error) << c.prefix;
    EXPECT_EQ(*outcome.error, c.error) << c.prefix;
    EXPECT_EQ(AIProviderFailure::classifying(*outcome.error), c.failure) << c.prefix;
    EXPECT_EQ(outcome.text, c.text) << c.prefix;
    // Exactly one request: a redirect is never followed, a failure never retried.
    EXPECT_EQ(hosted_->requestCount(), before + 1) << c.prefix;
  }
}

TEST_F(AIProvidersPeerTest, NothingAfterTheEndSignalIsRead) {
  // A line over the parser's limit follows the end signal: reading it would fail the run.
  const Outcome outcome = streamFrom(anthropicAt("/endthenmore"));
  EXPECT_FALSE(outcome.error);
  EXPECT_EQ(outcome.text, "done");
}

TEST_F(AIProvidersPeerTest, AConnectionCutMidStreamKeepsTheTextAndFails) {
  const Outcome outcome = streamFrom(anthropicAt("/cut"));
  EXPECT_EQ(outcome.text, "so far");
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(AIProviderFailure::classifying(*outcome.error),
            AIProviderFailure::of(AIProviderFailure::Case::network))
      << *outcome.error;
}

TEST_F(AIProvidersPeerTest, ACompletionsErrorEventBecomesQuota) {
  const Outcome outcome = streamFrom(compatibleAt("/compaterror"));
  EXPECT_EQ(outcome.error,
            MailError::protocolViolation(ProtocolIssueKind::commandRejected, "quota exceeded"));
}

TEST_F(AIProvidersPeerTest, ConnectionCheckNeedsTheEndSignal) {
  EXPECT_NO_THROW(factory_->makeProvider(anthropicAt("/ok"))->checkConnection());
  const auto check = [&](const std::string& prefix) -> std::optional<MailError> {
    try {
      factory_->makeProvider(anthropicAt(prefix))->checkConnection();
    } catch (const MailError& error) {
      return error;
    }
    return std::nullopt;
  };
  EXPECT_EQ(check("/plainjson"),
            MailError::network(NetworkFailureKind::connectionLost, "stream ended early"));
  EXPECT_EQ(check("/s401"), MailError::auth(true, "HTTP 401"));
  const auto body = nlohmann::json::parse(hosted_->requests().back().body);
  EXPECT_EQ(body["max_tokens"], 1);
  EXPECT_EQ(body["messages"], nlohmann::json::parse("[{\"content\":\"ping\",\"role\":\"user\"}]"));
}

TEST_F(AIProvidersPeerTest, KeysComeFromTheVaultAndGoOnlyIntoTheirHeader) {
  streamFrom(anthropicAt("/ok"));
  streamFrom(anthropicAt("/s401"));
  streamFrom(anthropicAt("/longline"));
  for (const testsupport::AIServerRequest& request : hosted_->requests()) {
    EXPECT_EQ(request.target.find(apiKey), std::string::npos) << request.target;
    EXPECT_EQ(request.body.find(apiKey), std::string::npos);
  }
  const std::vector<std::string> lines = sink_->lines();
  EXPECT_FALSE(lines.empty());
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find(apiKey), std::string::npos) << line;
    EXPECT_EQ(line.find("TheUsersSecretKey"), std::string::npos) << line;
  }
  const std::string printed = ::testing::PrintToString(
      *std::dynamic_pointer_cast<AnthropicProvider>(factory_->makeProvider(anthropicAt("/ok"))));
  EXPECT_EQ(printed.find(apiKey), std::string::npos);

  // A key removed from the vault is missing at once: nothing is cached.
  vault_->deleteSecret(keyReference);
  try {
    factory_->makeProvider(anthropicAt("/ok"));
    ADD_FAILURE() << "a provider without a key";
  } catch (const MailError& error) {
    EXPECT_EQ(error, MailError::auth(true, "api key missing"));
  }
}

TEST_F(AIProvidersPeerTest, StoppingASummaryMidStreamClosesTheConnectionWithoutAnError) {
  const DefaultMailAIService service(
      factory_, [&] { return anthropicAt("/held"); }, &DefaultMailAIService::secureRandomToken);
  AIMessageInput message;
  message.from = "Ana";
  message.subject = "Plans";
  message.body = "Shall we meet on Friday?";
  const AITextStream stream = service.summarize(AIThreadInput{"Plans", {message}, false});
  EXPECT_EQ(stream->next(), "first");

  const auto stop = std::chrono::steady_clock::now();
  stream->cancel();
  EXPECT_EQ(stream->next(), std::nullopt); // ended, and no error reported
  const auto closed = hosted_->closedAt("/held/v1/messages", 30);
  ASSERT_TRUE(closed) << "the connection stayed open";
  const auto latency = std::chrono::duration<double, std::milli>(*closed - stop).count();
  RecordProperty("stopToSocketClosedMs", std::to_string(latency));
  // A bound far above any real latency (the server holds the stream for a minute): it fails only
  // when the stop did not reach the transfer.
  EXPECT_LT(latency, 15'000.0);
}

TEST_F(AIProvidersPeerTest, CancellingTheConsumersTaskStopsTheRequestToo) {
  const DefaultMailAIService service(
      factory_, [&] { return anthropicAt("/heldtask"); }, &DefaultMailAIService::secureRandomToken);
  std::promise<void> firstPiece;
  bool cancelledWhileWaiting = false;
  TaskHandle consumer = TaskHandle::spawn([&] {
    const AITextStream stream = service.draft("Reply politely", {});
    if (stream->next())
      firstPiece.set_value();
    try {
      stream->next();
    } catch (const CancellationError&) {
      cancelledWhileWaiting = true;
    }
  });
  firstPiece.get_future().wait();
  consumer.cancel();
  consumer.wait();
  EXPECT_TRUE(cancelledWhileWaiting);
  EXPECT_TRUE(hosted_->closedAt("/heldtask/v1/messages", 30));
}

TEST_F(AIProvidersPeerTest, TheServicesOverTheRealTransport) {
  const DefaultMailAIService service(
      factory_, [&] { return anthropicAt("/ok"); }, &DefaultMailAIService::secureRandomToken);
  EXPECT_TRUE(service.isAvailable());
  EXPECT_EQ(drain(service.rewrite("hello world", RewriteStyle::friendlier())).text,
            "Hello, w\u00F6rld");

  const auto assistant =
      AIWorkflowAssistant::standard(factory_, [&] { return compatibleAt("/compat"); });
  WorkflowMessage message;
  message.fromName = "Shop";
  message.fromEmail = "orders@shop.example";
  message.subject = "Your receipt";
  message.body = "Total 12.50";
  EXPECT_TRUE(assistant->classify(message, "receipts", "Purchase receipts"));
  const auto body = nlohmann::json::parse(hosted_->requests().back().body);
  EXPECT_EQ(body["temperature"], 0.3);
  EXPECT_NE(
      body["messages"][1]["content"].get<std::string>().find("From: Shop <orders@shop.example>"),
      std::string::npos);
}

/// One streamed string's pieces as the provider writes them in its events' JSON (escapes as
/// written, raw bytes as sent); "" stands for an event of the shape that carries no text.
struct StreamedCase {
  const char* name;
  std::vector<std::string> pieces;
  std::string expected;
};

std::string completionsEvent(const std::string& piece) {
  if (piece.empty())
    return "data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":null}]}\n\n";
  return "data: {\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"" + piece +
         "\"},\"finish_reason\":null}],\"model\":\"m\"}\n\n";
}

std::string messagesEvent(const std::string& piece) {
  if (piece.empty())
    return "event: ping\ndata: {\"type\": \"ping\"}\n\n";
  return "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,"
         "\"delta\":{\"type\":\"text_delta\",\"text\":\"" +
         piece + "\"}}\n\n";
}

TEST_F(AIProvidersPeerTest, StreamedStringsKeepTheirTextThroughBadBytesAndSplitPairs) {
  const std::string grin = "\xF0\x9F\x98\x80";       // U+1F600, \ud83d\ude00
  const std::string beam = "\xF0\x9F\x98\x81";       // U+1F601, \ud83d\ude01
  const std::string fffd = "\xEF\xBF\xBD";
  const std::vector<StreamedCase> cases = {
      {"an ill-formed byte", {"caf\xFF au lait", " is ready"}, "caf" + fffd + " au lait is ready"},
      {"a cut-off sequence", {"price \xE2\x82", " due"}, "price " + fffd + " due"},
      {"a pair split over two events", {"Hi \\ud83d", "\\ude00 there"}, "Hi " + grin + " there"},
      {"each half an event of its own", {"\\ud83d", "\\ude00"}, grin},
      {"an event without text between the halves", {"a\\ud83d", "", "\\ude00b"}, "a" + grin + "b"},
      {"halves at both ends of one event", {"a\\ud83d", "\\ude00b\\ud83d", "\\ude01c"},
       "a" + grin + "b" + beam + "c"},
      {"a high half the next event does not complete", {"x\\ud83d", "y"}, "x" + fffd + "y"},
      {"a low half with nothing before it", {"\\ude00z"}, fffd + "z"},
      {"lone halves inside a string", {"a\\udc00b\\ud800c"}, "a" + fffd + "b" + fffd + "c"},
      {"a high half that ends the answer", {"end \\ud83d"}, "end " + fffd},
      {"a whole pair in one event", {"\\ud83d\\ude00!"}, grin + "!"},
      {"an escaped backslash before a u", {"C:\\\\ud83d"}, "C:\\ud83d"},
  };
  std::map<std::string, AIServerRoute> routes;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::vector<AIServerStep> completions = {AIServerStep::send(completionsStream({}, false))};
    std::vector<AIServerStep> messages = {AIServerStep::send(messagesStream({}, false))};
    for (const std::string& piece : cases[i].pieces) {
      completions.push_back(AIServerStep::sendBytes(completionsEvent(piece)));
      messages.push_back(AIServerStep::sendBytes(messagesEvent(piece)));
    }
    completions.push_back(AIServerStep::send(completionsStream({}).substr(completionsStream({}, false).size())));
    messages.push_back(AIServerStep::send(messagesStream({}).substr(messagesStream({}, false).size())));
    routes["/c" + std::to_string(i) + "/chat/completions"] = stepsRoute(completions);
    routes["/m" + std::to_string(i) + "/v1/messages"] = stepsRoute(messages);
  }
  AIServer server(routes);
  http::ClientOptions options = AISession::defaultOptions();
  options.extraTrustAnchorsPEM = {server.authorityPEM()};
  const DefaultAIProviderFactory factory(vault_, std::make_shared<const AISession>(options, sink_));
  AIRequest request;
  request.messages = {AIMessage{AIRole::user, "Say hello"}};
  request.maxOutputTokens = 64;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    AISettings compatible = compatibleAt("");
    compatible.baseURL = server.url("/c" + std::to_string(i));
    AISettings anthropic = anthropicAt("");
    anthropic.baseURL = server.url("/m" + std::to_string(i));
    for (const AISettings& settings : {compatible, anthropic}) {
      const Outcome outcome = drain(factory.makeProvider(settings)->stream(request));
      EXPECT_FALSE(outcome.error) << cases[i].name;
      EXPECT_EQ(outcome.text, cases[i].expected)
          << cases[i].name << " (" << toString(settings.providerKind) << ")";
    }
  }
}

} // namespace
} // namespace zarodido::ai_provider_peer_tests
