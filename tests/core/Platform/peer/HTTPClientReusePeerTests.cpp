// The HTTP client's kept connections against a real HTTPS server that keeps them open: a run of
// requests to one host costs one TLS handshake (counted by the server), every request still
// carries only its own headers and token, a 3xx still comes back unfollowed, and a connection whose
// answer was not read to its end (over the cap, cancelled, stopped by a handler) is never used
// again.

#include "Platform/HTTP/HTTPClient.h"

#include "Contracts/MailError.h"
#include "Support/Concurrency/Cancellation.h"
#include "Support/Concurrency/TaskHandle.h"
#include "support/HTTPSServerHarness.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zarodido::http {
namespace {

using testsupport::HTTPSRoute;
using testsupport::HTTPSServer;

HTTPSRoute kept(std::string body, int status = 200) {
  HTTPSRoute route;
  route.status = status;
  route.body = std::move(body);
  route.keepAlive = true;
  return route;
}

class HTTPClientReuseTest : public ::testing::Test {
protected:
  HTTPClientReuseTest() {
    HTTPSRoute big = kept("0123456789");
    big.repeat = 100;
    HTTPSRoute slow = kept("late");
    slow.delay = 5;
    HTTPSRoute redirect = HTTPSRoute::redirect("https://127.0.0.1/elsewhere");
    redirect.keepAlive = true;
    server = std::make_unique<HTTPSServer>(std::map<std::string, HTTPSRoute>{
        {"/item", kept("item")}, {"/big", big}, {"/slow", slow}, {"/moved", redirect}});
    ClientOptions options;
    options.extraTrustAnchorsPEM = {server->authorityPEM()};
    client = Client(options);
  }

  Response get(const std::string& path, std::vector<Header> headers = {},
               std::size_t maxBytes = 10'000) {
    return client.send(Request{"GET", server->url(path), std::move(headers), "", 0}, maxBytes);
  }

  std::optional<MailError> failureOf(const std::string& path, std::size_t maxBytes) {
    try {
      get(path, {}, maxBytes);
    } catch (const MailError& error) {
      return error;
    }
    return std::nullopt;
  }

  std::unique_ptr<HTTPSServer> server;
  Client client;
};

TEST_F(HTTPClientReuseTest, ARunOfRequestsRidesOneConnectionWithEachRequestsOwnToken) {
  for (int i = 0; i < 10; ++i) {
    std::vector<Header> headers;
    if (i % 2 == 0)
      headers.emplace_back("Authorization", "Bearer token-" + std::to_string(i));
    const Response response = get("/item", headers);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "item");
  }
  EXPECT_EQ(server->connections(), 1u);
  const std::vector<testsupport::HTTPSRequestRecord> seen = server->requestDetails();
  ASSERT_EQ(seen.size(), 10u);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (i % 2 == 0)
      EXPECT_EQ(seen[i].header("Authorization"), "Bearer token-" + std::to_string(i));
    else
      EXPECT_FALSE(seen[i].hasHeader("Authorization")) << "request " << i;
  }
  // A copy of the client shares its connections.
  const Client copy = client;
  EXPECT_EQ(copy.send(Request{"GET", server->url("/item"), {}, "", 0}, 100).body, "item");
  EXPECT_EQ(server->connections(), 1u);
}

TEST_F(HTTPClientReuseTest, ARedirectOnAKeptConnectionIsStillReturnedNotFollowed) {
  EXPECT_EQ(get("/item").body, "item");
  const Response moved = get("/moved");
  EXPECT_EQ(moved.status, 301);
  EXPECT_EQ(moved.header("Location"), "https://127.0.0.1/elsewhere");
  EXPECT_EQ(server->requests().size(), 2u);
}

TEST_F(HTTPClientReuseTest, AnAnswerOverTheCapClosesItsConnection) {
  EXPECT_EQ(get("/item").body, "item");
  const std::optional<MailError> tooLarge = failureOf("/big", 999);
  ASSERT_TRUE(tooLarge);
  const auto* violation = tooLarge->as<MailError::ProtocolViolation>();
  ASSERT_NE(violation, nullptr);
  EXPECT_EQ(violation->kind, ProtocolIssueKind::responseTooLarge);
  // The half-read answer's connection is gone: the next request makes a new one.
  EXPECT_EQ(get("/item").body, "item");
  EXPECT_EQ(server->connections(), 2u);
  EXPECT_EQ(get("/big", {}, 1000).body.size(), 1000u);
  EXPECT_EQ(server->connections(), 2u);
}

TEST_F(HTTPClientReuseTest, AStreamAHandlerStoppedClosesItsConnection) {
  EXPECT_EQ(get("/item").body, "item");
  StreamHandlers handlers;
  handlers.onBody = [](std::string_view) { return false; };
  const Response head =
      client.stream(Request{"GET", server->url("/big"), {}, "", 0}, 10'000, handlers);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(get("/item").body, "item");
  EXPECT_EQ(server->connections(), 2u);
}

TEST_F(HTTPClientReuseTest, ACancelledRequestClosesItsConnectionAndTheNextOneWorks) {
  EXPECT_EQ(get("/item").body, "item");
  std::optional<MailError> failure;
  TaskHandle task = TaskHandle::spawn([&] {
    try {
      get("/slow");
    } catch (const MailError& error) {
      failure = error;
    }
  });
  task.cancel();
  task.wait();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->errorCase(), MailError::Case::cancelled);
  EXPECT_EQ(get("/item").body, "item");
  // The cancelled request may have ended before it took a connection (then the next one reused
  // the first) or on its own connection, which was closed: never more than one new handshake.
  EXPECT_LE(server->connections(), 2u);
}

} // namespace
} // namespace zarodido::http
