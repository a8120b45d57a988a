/*
 * Sends one-click unsubscribe POSTs through a CONNECT proxy to a local HTTPS server and checks
 * both what the caller gets back and what reached the server. The fixture starts the server first,
 * because its port goes into the proxies' port lists and its authority certificate into the
 * client's trust anchors. A test usually picks one proxy, builds a service over it and addresses a
 * made-up host name that the proxy's resolver turns into an address. Refusal tests also expect the
 * server's request log to be empty, which tells a request stopped on the way from one that arrived
 * and failed.
 */
#include "Desktop/UnsubscribeService.h"

#include "Contracts/MailError.h"
#include "Desktop/URLSessionUnsubscribeClient.h"
#include "Desktop/UnsubscribeDetector.h"
#include "Desktop/UnsubscribeError.h"
#include "Desktop/UnsubscribeParser.h"
#include "Net/PinnedConnectProxy.h"
#include "support/HTTPSServerHarness.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zarodido::unsubscribe_service_peer_tests {
namespace {

using testsupport::HTTPSRoute;
using testsupport::HTTPSServer;
using Address = PinnedConnectProxy::Address;

const Address loopback = {127, 0, 0, 1};

// The body is the same for all routes because the outcome is judged by the status alone.
HTTPSRoute statusRoute(int status, std::vector<std::pair<std::string, std::string>> headers = {}) {
  HTTPSRoute route;
  route.status = status;
  route.body = "thanks";
  route.headers = std::move(headers);
  return route;
}

/// A one-click endpoint on loopback under made-up names, reached through real CONNECT proxies:
/// one that lets the test names through to it, and one with the production address check that
/// sees what the names resolve to.
class UnsubscribePeerTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The certificate also names the hosts that the guarded proxy must refuse. Were one of them
    // let through, TLS would succeed and the request would show in the log, instead of being
    // hidden by a name mismatch.
    server_ = std::make_unique<HTTPSServer>(
        std::map<std::string, HTTPSRoute>{
            {"/one-click", statusRoute(200)},
            {"/no-content", statusRoute(204)},
            {"/missing", statusRoute(404)},
            {"/moved", HTTPSRoute::redirect("/landing", 302)},
            {"/landing", statusRoute(200)},
            {"/sets-cookie", statusRoute(200, {{"Set-Cookie", "session=abc123; Path=/"}})}},
        "DNS:unsubscribe.example.test,DNS:private.example.test,DNS:loopback.example.test,"
        "DNS:mixed.example.test");
    const uint16_t port = server_->port();
    // An unlisted host resolves to an empty list, so this proxy has no address to connect to for
    // it.
    openProxy_ = std::make_unique<PinnedConnectProxy>(
        [](const std::string& host) {
          return host == "unsubscribe.example.test" ? std::vector<Address>{loopback}
                                                    : std::vector<Address>{};
        },
        [](const Address& address) { return address == loopback; }, std::set<uint16_t>{port});
    // The server's own port is allowed here, so a refusal comes from the address check and not
    // from the port. The mixed name gives one public address and one loopback address: a single
    // non-public answer must be enough to refuse the name.
    guardedProxy_ = std::make_unique<PinnedConnectProxy>(
        [](const std::string& host) -> std::vector<Address> {
          if (host == "private.example.test")
            return {{10, 0, 0, 5}};
          if (host == "loopback.example.test")
            return {loopback};
          if (host == "mixed.example.test")
            return {{93, 184, 216, 34}, loopback};
          return {};
        },
        PinnedConnectProxy::isPublicAddress, std::set<uint16_t>{port});
    // Resolver and address check let everything pass, which leaves the port list as the one reason
    // to refuse.
    port443Proxy_ = std::make_unique<PinnedConnectProxy>(
        [](const std::string&) { return std::vector<Address>{loopback}; },
        [](const Address&) { return true; }, std::set<uint16_t>{443});
  }

  // The server's certificate is signed by the harness's own authority, so without this extra
  // anchor the TLS handshake would fail before any request.
  http::ClientOptions trusting() const {
    http::ClientOptions options;
    options.extraTrustAnchorsPEM = {server_->authorityPEM()};
    return options;
  }

  // The proxy belongs to the fixture and lives until the test body is over, so it outlasts the
  // service built here.
  UnsubscribeService serviceOver(PinnedConnectProxy& proxy) const {
    return UnsubscribeService{std::make_shared<URLSessionUnsubscribeClient>(proxy, trusting())};
  }

  std::string url(const std::string& host, const std::string& path) const {
    return "https://" + host + ":" + std::to_string(server_->port()) + path;
  }

  /// What the service reports when the proxy answers the CONNECT with a refusal.
  static UnsubscribeError refusedTunnel() {
    // Builds the expected text through the same wrapping of a URLError instead of copying the
    // message, so a change of wording does not break the comparison.
    return UnsubscribeError::transport(
        MailError::wrapping(URLError(URLError::cannotConnectToHost)).errorDescription());
  }

  // An empty result means the request succeeded. An exception of another type is not caught here
  // and fails the test.
  static std::optional<UnsubscribeError> failureOf(const UnsubscribeService& service,
                                                   const std::string& url) {
    try {
      service.performUnsubscribeRequest(UnsubscribeMethod::oneClickPost(url));
    } catch (const UnsubscribeError& error) {
      return error;
    }
    return std::nullopt;
  }

  // Members are destroyed in reverse order, so the proxies go before the server they tunnel to.
  std::unique_ptr<HTTPSServer> server_;
  std::unique_ptr<PinnedConnectProxy> openProxy_;
  std::unique_ptr<PinnedConnectProxy> guardedProxy_;
  std::unique_ptr<PinnedConnectProxy> port443Proxy_;
};

TEST_F(UnsubscribePeerTest, SendsTheOneClickPostThroughTheProxy) {
  const auto service = serviceOver(*openProxy_);
  EXPECT_EQ(service.performUnsubscribeRequest(
                UnsubscribeMethod::oneClickPost(url("unsubscribe.example.test", "/one-click"))),
            UnsubscribeOutcome::posted());

  // Exactly one request: neither a probe before the POST nor a repeat after it.
  const auto requests = server_->requestDetails();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/one-click");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[0].body, "List-Unsubscribe=One-Click");
  EXPECT_FALSE(requests[0].hasHeader("Cookie"));
}

TEST_F(UnsubscribePeerTest, CountsOnlyTheStatusAndNeverFollowsARedirect) {
  const auto service = serviceOver(*openProxy_);
  struct Row {
    std::string path;
    std::optional<UnsubscribeError> failure;
  };
  // 204 counts as success just as 200 does. The redirect is reported as its own 302, although
  // following it would have ended in a 200 from /landing.
  const std::vector<Row> rows = {
      {"/no-content", std::nullopt},
      {"/missing", UnsubscribeError::badStatus(404)},
      {"/moved", UnsubscribeError::badStatus(302)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(failureOf(service, url("unsubscribe.example.test", row.path)), row.failure);
  }
  // The result alone would not show a redirect that was followed and then ignored, so the log is
  // searched as well.
  for (const std::string& line : server_->requests())
    EXPECT_EQ(line.find("/landing"), std::string::npos) << line;
}

TEST_F(UnsubscribePeerTest, KeepsNoCookieBetweenRequests) {
  const auto service = serviceOver(*openProxy_);
  // Both requests go through one service, so a cookie store shared between them would show in the
  // second.
  service.performUnsubscribeRequest(
      UnsubscribeMethod::oneClickPost(url("unsubscribe.example.test", "/sets-cookie")));
  service.performUnsubscribeRequest(
      UnsubscribeMethod::oneClickPost(url("unsubscribe.example.test", "/one-click")));
  const auto requests = server_->requestDetails();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[1].hasHeader("Cookie"));
}

TEST_F(UnsubscribePeerTest, RefusesPlainHTTPBeforeAnyConnection) {
  const auto service = serviceOver(*openProxy_);
  // Host, port and path are those of the request that succeeds elsewhere, so the scheme alone
  // causes the refusal.
  const std::string plain =
      "http://unsubscribe.example.test:" + std::to_string(server_->port()) + "/one-click";
  EXPECT_EQ(failureOf(service, plain), UnsubscribeError::notHTTPS());
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(UnsubscribePeerTest, RefusesHostsThatNameThisMachineOrPrivateNetworks) {
  // Even with a proxy that would let loopback through: the host policy stops these first.
  const auto service = serviceOver(*openProxy_);
  for (const std::string host :
       {"127.0.0.1", "127.1", "2130706433", "0x7f000001", "0x7f.0.0.1", "0177.0.0.1", "[::1]",
        "[::ffff:127.0.0.1]", "localhost", "LOCALHOST.", "printer.local", "10.1.2.3",
        "192.168.0.10", "169.254.1.1", "intranet"}) {
    SCOPED_TRACE(host);
    EXPECT_EQ(failureOf(service, url(host, "/one-click")), UnsubscribeError::blockedHost());
  }
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(UnsubscribePeerTest, TheProxyRefusesNamesThatResolveToPrivateAddresses) {
  const auto service = serviceOver(*guardedProxy_);
  for (const std::string host :
       {"private.example.test", "loopback.example.test", "mixed.example.test"}) {
    SCOPED_TRACE(host);
    // These names pass the service's own host policy, as the error is a refused tunnel and not
    // blockedHost: what they resolve to is seen by the proxy alone.
    EXPECT_EQ(failureOf(service, url(host, "/one-click")), refusedTunnel());
  }
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(UnsubscribePeerTest, TheProxyRefusesPortsOtherThan443) {
  const auto service = serviceOver(*port443Proxy_);
  EXPECT_EQ(failureOf(service, url("unsubscribe.example.test", "/one-click")), refusedTunnel());
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(UnsubscribePeerTest, AProxyThatCannotStartSendsNothing) {
  // The client asks this callable for the proxy's port. No port must end the request, not send it
  // directly.
  const UnsubscribeService service{std::make_shared<URLSessionUnsubscribeClient>(
      [] { return std::optional<uint16_t>(); }, trusting())};
  EXPECT_EQ(failureOf(service, url("unsubscribe.example.test", "/one-click")),
            UnsubscribeError::transport("The network guard is unavailable"));
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(UnsubscribePeerTest, ReadingTheHeadersAndBodyContactsNothing) {
  const std::string target = url("unsubscribe.example.test", "/one-click");
  // The bracketed URL and the One-Click value together give a one-click method that carries the
  // URL unchanged.
  const auto method =
      UnsubscribeParser::parse("<" + target + ">", std::string("List-Unsubscribe=One-Click"));
  ASSERT_EQ(method, UnsubscribeMethod::oneClickPost(target));
  EXPECT_TRUE(UnsubscribeDetector::detect({"To unsubscribe visit " + target}).has_value());
  EXPECT_TRUE(server_->requests().empty());
}

} // namespace
} // namespace zarodido::unsubscribe_service_peer_tests
