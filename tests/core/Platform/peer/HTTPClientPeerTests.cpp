/*
 * Checks the HTTP client against a local HTTPS server: which responses it returns, how it limits
 * size and time, whom it trusts and which URLs it refuses. One server with fixed routes serves the
 * whole suite, and a test picks its behaviour by path. Most tests build a client that trusts the
 * server's authority and pass a request through failureOf(), which turns a thrown MailError into a
 * value to inspect. An HTTP error status or a redirect is an ordinary response here, not a
 * failure.
 */
#include "Platform/HTTP/HTTPClient.h"

#include "Contracts/MailError.h"
#include "Support/Concurrency/Cancellation.h"
#include "Support/Concurrency/TaskHandle.h"
#include "support/HTTPSServerHarness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>

namespace zarodido::http {
namespace {

using testsupport::HTTPSRoute;
using testsupport::HTTPSServer;

HTTPSRoute bodyRoute(std::string body, int status = 200) {
  HTTPSRoute route;
  route.status = status;
  route.body = std::move(body);
  return route;
}

class HTTPClientTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    HTTPSRoute slow = bodyRoute("late");
    // The two time tests depend on this delay: their limits of 0.2 and 1.5 seconds must stay below
    // it.
    slow.delay = 2;
    HTTPSRoute lying = bodyRoute("short");
    // Announces 2,000,000 bytes but holds 5, so a cap of 1,000,000 is exceeded by the announced
    // length alone.
    lying.announceLength = 2'000'000;
    HTTPSRoute endless;
    endless.endless = true;
    HTTPSRoute big = bodyRoute("0123456789");
    // 10 bytes sent 100 times make exactly 1000, the size the cap test is built around.
    big.repeat = 100;
    server_ = new HTTPSServer({{"/ok", bodyRoute("hello", 200)},
                               {"/missing", bodyRoute("gone", 404)},
                               {"/slow", slow},
                               {"/lying", lying},
                               {"/endless", endless},
                               {"/thousand", big},
                               {"/redirect", HTTPSRoute::redirect("http://127.0.0.1/ok")}});
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  // Adds the test server's authority to the trusted ones; without it the TLS handshake fails, as
  // the untrusted case shows.
  static Client trustingClient(double overall = 10) {
    ClientOptions options;
    options.extraTrustAnchorsPEM = {server_->authorityPEM()};
    options.overallTimeout = overall;
    return Client(options);
  }

  // Gives nullopt when the request succeeds and drops the response. Only MailError is caught, so
  // another kind of exception still fails the test.
  static std::optional<MailError> failureOf(const Client& client, const Request& request,
                                            std::size_t maxBytes) {
    try {
      client.send(request, maxBytes);
    } catch (const MailError& error) {
      return error;
    }
    return std::nullopt;
  }

  static HTTPSServer* server_;
};

HTTPSServer* HTTPClientTest::server_ = nullptr;

TEST_F(HTTPClientTest, ReturnsStatusAndBodyWhateverTheStatus) {
  const Client client = trustingClient();
  Request ok{"GET", server_->url("/ok"), {{"Accept", "text/plain"}}, "", 0};
  const Response response = client.send(ok, 100);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "hello");
  EXPECT_EQ(response.header("content-length"), "5");

  // A 404 comes back with its body, so callers have to check the status themselves.
  Request missing{"GET", server_->url("/missing"), {}, "", 0};
  const Response notFound = client.send(missing, 100);
  EXPECT_EQ(notFound.status, 404);
  EXPECT_EQ(notFound.body, "gone");
}

TEST_F(HTTPClientTest, RedirectIsReturnedNotFollowed) {
  const Response response =
      trustingClient().send(Request{"GET", server_->url("/redirect"), {}, "", 0}, 100);
  EXPECT_EQ(response.status, 301);
  // Following this target would have left TLS for plain HTTP; the caller gets the address and
  // decides.
  EXPECT_EQ(response.header("Location"), "http://127.0.0.1/ok");
}

TEST_F(HTTPClientTest, BodyCapIsExactAndEnforcedWhileStreaming) {
  const Client client = trustingClient();
  const Request thousand{"GET", server_->url("/thousand"), {}, "", 0};
  // A body as large as the cap is accepted; the first case below lowers the cap by one, to 999,
  // and must fail.
  EXPECT_EQ(client.send(thousand, 1000).body.size(), 1000u);

  struct Case {
    const char* path;
    std::size_t cap;
  };
  // The three cases pass the cap in different ways: by real size, by announced length, and by a
  // body without end, for which a client that checked only after the last byte would not stop at
  // the cap.
  for (const Case& c :
       {Case{"/thousand", 999}, Case{"/lying", 1'000'000}, Case{"/endless", 100'000}}) {
    const auto error = failureOf(client, Request{"GET", server_->url(c.path), {}, "", 0}, c.cap);
    ASSERT_TRUE(error) << c.path;
    const auto* issue = error->as<MailError::ProtocolViolation>();
    ASSERT_NE(issue, nullptr) << c.path;
    EXPECT_EQ(issue->kind, ProtocolIssueKind::responseTooLarge) << c.path;
  }
}

TEST_F(HTTPClientTest, UntrustedServerIsATLSFailure) {
  const Client client; // system trust only: the test authority is unknown
  // The same route succeeds with the trusting client, so the missing authority is the only
  // difference.
  const auto error = failureOf(client, Request{"GET", server_->url("/ok"), {}, "", 0}, 100);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->errorCase(), MailError::Case::tls);
}

TEST_F(HTTPClientTest, PlainHTTPIsRefusedBeforeAnyTraffic) {
  ClientOptions loopbackAllowed;
  loopbackAllowed.allowLoopbackHTTP = true;
  struct Case {
    ClientOptions options;
    std::string url;
  };
  // The cases are loopback without permission, permission with a host that is not loopback,
  // another scheme, and text that is no URL. The permission therefore widens nothing beyond
  // loopback hosts.
  const std::vector<Case> cases = {
      {ClientOptions{}, "http://127.0.0.1:1/ok"},
      {loopbackAllowed, "http://example.test/ok"},
      {ClientOptions{}, "ftp://127.0.0.1/ok"},
      {ClientOptions{}, "not a url"},
  };
  // The server is shared and may already hold requests from other tests, so the count is compared
  // with its earlier value and not with zero.
  const std::size_t before = server_->requests().size();
  for (const Case& c : cases) {
    const auto error = failureOf(Client(c.options), Request{"GET", c.url, {}, "", 0}, 100);
    ASSERT_TRUE(error) << c.url;
    EXPECT_EQ(error->errorCase(), MailError::Case::network) << c.url;
  }
  EXPECT_EQ(server_->requests().size(), before);
}

TEST_F(HTTPClientTest, LoopbackHTTPWhenAllowedReachesTheServer) {
  ClientOptions options;
  options.allowLoopbackHTTP = true;
  // Nothing listens on port 1: the request is made and the connection refused.
  const auto error =
      failureOf(Client(options), Request{"GET", "http://127.0.0.1:1/ok", {}, "", 0}, 100);
  ASSERT_TRUE(error);
  const auto* network = error->as<MailError::Network>();
  ASSERT_NE(network, nullptr);
  // The kind has to be checked, since a URL refused before any connection is also a network error.
  EXPECT_EQ(network->kind, NetworkFailureKind::connectionRefused);
}

TEST_F(HTTPClientTest, RequestTimeOutEndsASlowAnswer) {
  // The last field is the request's own time-out in seconds. It is far below the client's 10
  // seconds and the route's 2, so it is the one that ends the request.
  Request slow{"GET", server_->url("/slow"), {}, "", 0.2};
  const auto error = failureOf(trustingClient(), slow, 100);
  ASSERT_TRUE(error);
  const auto* network = error->as<MailError::Network>();
  ASSERT_NE(network, nullptr);
  EXPECT_EQ(network->kind, NetworkFailureKind::timeout);
}

TEST_F(HTTPClientTest, CancellingTheTaskEndsTheTransfer) {
  const Client client = trustingClient();
  std::optional<MailError> failure;
  const auto started = std::chrono::steady_clock::now();
  // The task uses the client and the result by reference, so both must live until wait() returns;
  // only then may the result be read.
  TaskHandle task = TaskHandle::spawn([&] {
    failure = failureOf(client, Request{"GET", server_->url("/slow"), {}, "", 0}, 100);
  });
  // Cancel at once: whether the transfer has begun or not, it must end with cancelled.
  task.cancel();
  task.wait();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->errorCase(), MailError::Case::cancelled);
  // The route answers after 2 seconds, so ending within 1.5 shows that the transfer was cut short
  // and not waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
}

TEST_F(HTTPClientTest, ConnectToOverrideKeepsTheCheckedName) {
  ClientOptions options;
  options.extraTrustAnchorsPEM = {server_->authorityPEM()};
  // The entry reads host, port, then the address and port to use instead. The URL means localhost
  // on port 443, the connection goes to the test server's port, and the certificate is still
  // checked for localhost.
  options.connectTo = {"localhost:443:127.0.0.1:" + std::to_string(server_->port())};
  const Response response =
      Client(options).send(Request{"GET", "https://localhost/ok", {}, "", 0}, 100);
  EXPECT_EQ(response.body, "hello");
}

// The comparison is by exact text: another address of the loopback range, capitals and the long
// form of ::1 are all turned down, as is an empty host.
TEST(HTTPLoopbackHost, OnlyTheThreeLoopbackForms) {
  for (const char* host : {"127.0.0.1", "localhost", "::1", "[::1]"})
    EXPECT_TRUE(isLoopbackHost(host)) << host;
  for (const char* host : {"127.0.0.2", "LOCALHOST", "localhost.example", "0:0:0:0:0:0:0:1", ""})
    EXPECT_FALSE(isLoopbackHost(host)) << host;
}

} // namespace
} // namespace zarodido::http
