#include "Platform/HTTP/HTTPClient.h"

#include "Contracts/MailError.h"
#include "Support/Concurrency/TaskHandle.h"
#include "support/AIServerHarness.h"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zarodido::http {
namespace {

using testsupport::AIServer;
using testsupport::AIServerRoute;
using testsupport::AIServerStep;

AIServerRoute heldAfter(const std::string& first) {
  AIServerRoute route;
  route.steps = {AIServerStep::send(first), AIServerStep::hold()};
  return route;
}

class HTTPClientStreamTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    AIServerRoute pieces = AIServerRoute::events({"a", "bc", "def"});
    pieces.headers.emplace_back("X-Test", "yes");
    server_ = new AIServer({
        {"/pieces", pieces},
        {"/empty", AIServerRoute::body(404, "")},
        {"/held", heldAfter("first")},
        {"/stalled", heldAfter("a")},
        {"/cancelled", heldAfter("first")},
        {"/thousand", AIServerRoute::body(200, std::string(1000, 'x'))},
    });
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  static Client trustingClient() {
    ClientOptions options;
    options.extraTrustAnchorsPEM = {server_->authorityPEM()};
    options.overallTimeout = 30;
    return Client(options);
  }
  static Request post(const std::string& path) {
    Request request;
    request.method = "POST";
    request.url = server_->url(path);
    request.body = "{}";
    return request;
  }

  static AIServer* server_;
};

AIServer* HTTPClientStreamTest::server_ = nullptr;

TEST_F(HTTPClientStreamTest, HeadComesOnceBeforeTheBodyPiecesInOrder) {
  std::vector<std::string> calls;
  StreamHandlers handlers;
  handlers.onHead = [&](const Response& head) {
    calls.push_back("head " + std::to_string(head.status) + " " + head.header("x-test"));
    EXPECT_TRUE(head.body.empty());
    return true;
  };
  std::string body;
  handlers.onBody = [&](std::string_view bytes) {
    EXPECT_FALSE(bytes.empty());
    if (calls.size() == 1)
      calls.push_back("body");
    body.append(bytes);
    return true;
  };
  const Response head = trustingClient().stream(post("/pieces"), 100, handlers);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(calls, (std::vector<std::string>{"head 200 yes", "body"}));
  EXPECT_EQ(body, "abcdef");
}

TEST_F(HTTPClientStreamTest, AnAnswerWithoutBodyStillShowsItsHead) {
  int heads = 0;
  int pieces = 0;
  StreamHandlers handlers;
  handlers.onHead = [&](const Response& head) {
    ++heads;
    EXPECT_EQ(head.status, 404);
    return true;
  };
  handlers.onBody = [&](std::string_view) {
    ++pieces;
    return true;
  };
  EXPECT_EQ(trustingClient().stream(post("/empty"), 100, handlers).status, 404);
  EXPECT_EQ(heads, 1);
  EXPECT_EQ(pieces, 0);
}

TEST_F(HTTPClientStreamTest, AHandlerThatStopsEndsTheTransferAndClosesTheConnection) {
  std::string body;
  StreamHandlers handlers;
  handlers.onBody = [&](std::string_view bytes) {
    body.append(bytes);
    return false;
  };
  EXPECT_EQ(trustingClient().stream(post("/held"), 100, handlers).status, 200);
  EXPECT_EQ(body, "first");
  EXPECT_TRUE(server_->closedAt("/held", 20).has_value());
}

TEST_F(HTTPClientStreamTest, TheCapDeliversExactlyMaxBytesAndFailsOnTheNext) {
  struct Case {
    std::size_t cap;
    bool fails;
  };
  for (const Case c : {Case{999, true}, Case{1000, false}, Case{5000, false}}) {
    std::size_t received = 0;
    StreamHandlers handlers;
    handlers.onBody = [&](std::string_view bytes) {
      received += bytes.size();
      return true;
    };
    std::optional<MailError> failure;
    try {
      trustingClient().stream(post("/thousand"), c.cap, handlers);
    } catch (const MailError& error) {
      failure = error;
    }
    EXPECT_EQ(received, std::min<std::size_t>(c.cap, 1000)) << c.cap;
    ASSERT_EQ(failure.has_value(), c.fails) << c.cap;
    if (failure) {
      const auto* issue = failure->as<MailError::ProtocolViolation>();
      ASSERT_NE(issue, nullptr);
      EXPECT_EQ(issue->kind, ProtocolIssueKind::responseTooLarge);
    }
  }
}

TEST_F(HTTPClientStreamTest, AnAnnouncedLengthOverTheCapIsNoFailureWhenTheHandlerStopsFirst) {
  StreamHandlers handlers;
  handlers.onBody = [](std::string_view) { return false; };
  EXPECT_EQ(trustingClient().stream(post("/thousand"), 10, handlers).status, 200);
}

TEST_F(HTTPClientStreamTest, WhatAHandlerThrowsComesOutUnchanged) {
  StreamHandlers handlers;
  handlers.onBody = [](std::string_view) -> bool { throw std::out_of_range("from the handler"); };
  EXPECT_THROW(trustingClient().stream(post("/pieces"), 100, handlers), std::out_of_range);
}

TEST_F(HTTPClientStreamTest, ThePerRequestIdleTimeOutEndsAStalledStream) {
  std::string body;
  StreamHandlers handlers;
  handlers.onBody = [&](std::string_view bytes) {
    body.append(bytes);
    return true;
  };
  std::optional<MailError> failure;
  try {
    // 0.2 s is rounded up to libcurl's whole second; the client's own idle limit is 20 s.
    trustingClient().stream(post("/stalled"), 100, handlers, 0.2);
  } catch (const MailError& error) {
    failure = error;
  }
  EXPECT_EQ(body, "a");
  ASSERT_TRUE(failure);
  const auto* network = failure->as<MailError::Network>();
  ASSERT_NE(network, nullptr) << *failure;
  EXPECT_EQ(network->kind, NetworkFailureKind::timeout);
  EXPECT_TRUE(server_->closedAt("/stalled", 20).has_value());
}

TEST_F(HTTPClientStreamTest, CancellingTheTaskMidStreamClosesTheConnection) {
  const Client client = trustingClient();
  std::promise<void> firstPiece;
  std::optional<MailError> failure;
  TaskHandle task = TaskHandle::spawn([&] {
    StreamHandlers handlers;
    bool told = false;
    handlers.onBody = [&](std::string_view) {
      if (!told)
        firstPiece.set_value();
      told = true;
      return true;
    };
    try {
      client.stream(post("/cancelled"), 100, handlers);
    } catch (const MailError& error) {
      failure = error;
    }
    releaseThreadResources(); // nothing of the TLS library outlives the task's end
  });
  firstPiece.get_future().wait();
  task.cancel();
  task.wait();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->errorCase(), MailError::Case::cancelled);
  EXPECT_TRUE(server_->closedAt("/cancelled", 20).has_value());
}

TEST(HTTPLoopbackAddress, AnyIPv4LoopbackAddressAndLocalhostInAnyCase) {
  for (const char* host :
       {"127.0.0.1", "127.1.2.3", "127.255.255.255", "localhost", "LocalHost", "::1", "[::1]"})
    EXPECT_TRUE(isAnyLoopbackAddress(host)) << host;
  for (const char* host : {"127.0.0", "127.0.0.256", "0127.0.0.1", "127.00.0.1", "128.0.0.1",
                           "127.0.0.1.", "::ffff:127.0.0.1", "localhost.example", "", "127..0.1"})
    EXPECT_FALSE(isAnyLoopbackAddress(host)) << host;
}

TEST(HTTPLoopbackAddress, TheWiderRuleAllowsPlainHTTPToOtherLoopbackAddresses) {
  ClientOptions strict;
  strict.allowLoopbackHTTP = true;
  ClientOptions wide = strict;
  wide.allowAnyLoopbackAddressHTTP = true;
  const auto failureOf = [](const ClientOptions& options, const std::string& url) {
    try {
      Client(options).send(Request{"GET", url, {}, "", 0}, 10);
    } catch (const MailError& error) {
      return error;
    }
    return MailError::offline();
  };
  // Nothing listens on port 1: a request that is allowed out meets a refused connection.
  EXPECT_EQ(failureOf(strict, "http://127.0.0.2:1/"),
            MailError::wrapping(URLError(URLError::unsupportedURL)));
  const MailError allowed = failureOf(wide, "http://127.0.0.2:1/");
  ASSERT_NE(allowed.as<MailError::Network>(), nullptr) << allowed;
  EXPECT_EQ(allowed.as<MailError::Network>()->kind, NetworkFailureKind::connectionRefused);
  EXPECT_EQ(failureOf(wide, "http://10.0.0.1:1/"),
            MailError::wrapping(URLError(URLError::unsupportedURL)));
}

TEST(HTTPParseURL, ComponentsAsTheTransportReadsThem) {
  const auto full = parseURL("HTTPS://user:pass@Example.test:8443/v1/x?q=1#frag");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->scheme, "https");
  EXPECT_EQ(full->user, "user");
  EXPECT_EQ(full->password, "pass");
  EXPECT_EQ(full->port, "8443");
  EXPECT_EQ(full->path, "/v1/x");
  EXPECT_EQ(full->query, "q=1");
  EXPECT_EQ(full->fragment, "frag");

  const auto bare = parseURL("http://[::1]:11434");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->host, "[::1]");
  EXPECT_FALSE(bare->user);
  EXPECT_FALSE(bare->query);

  for (const char* text : {"", "no scheme", "https://", "https://exa mple.test/", "/relative",
                           "https://host/\tpath", "mailto:someone@example.test"})
    EXPECT_FALSE(parseURL(text)) << text;
}

} // namespace
} // namespace zarodido::http
