/*
 * Runs a loopback OAuth sign-in against a scripted authorization server, with a small HTTP client
 * in place of the browser. The tests pass authorize an opener callback, which visits the
 * authorization URL, throws, moves the clock or just notes that it ran. They then compare the
 * tokens or the MailError that come back with the pages the browser recorded and with the server's
 * request log. Answers queued on the server have to be set before the request they are meant to
 * shape. Time comes from a manual clock, so the time-out test does not wait in real time.
 */
#include "Auth/OAuthLoopbackAuthorizer.h"

#include "Auth/OAuthClient.h"
#include "Auth/OAuthIDToken.h"
#include "Platform/HTTP/HTTPClient.h"
#include "Support/Concurrency/Clock.h"
#include "Support/Concurrency/TaskHandle.h"
#include "Support/Concurrency/TimerThread.h"
#include "Support/Text/Base64.h"
#include "support/OAuthServerHarness.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

namespace zarodido {
namespace {

using testsupport::OAuthScriptedAnswer;
using testsupport::OAuthServer;
using testsupport::OAuthServerOptions;

struct BrowserVisit {
  std::string url;
  int status = 0;
  std::string body;
};

/// Plays the user's browser: fetches a URL and follows redirects by hand, keeping every answer.
class TestBrowser {
public:
  explicit TestBrowser(const OAuthServer& server) {
    http::ClientOptions options;
    options.allowLoopbackHTTP = true;
    options.extraTrustAnchorsPEM = {server.authorityPEM()};
    client_ = std::make_shared<http::Client>(options);
  }

  /// GETs url and every Location it is sent to (at most four hops).
  void open(std::string url) {
    // Ends at the first answer that is not a redirect: a 302 puts its Location into url, a 200
    // leaves url empty. The hop limit keeps a redirect loop from hanging the test.
    for (int hop = 0; hop < 4 && !url.empty(); ++hop) {
      const http::Response answer = client_->send({"GET", url, {}, {}, 0}, 65536);
      visits.push_back({url, answer.status, answer.body});
      url = answer.status / 100 == 3 ? answer.header("Location") : std::string();
    }
  }

  /// The loopback page the last hop showed.
  const BrowserVisit& lastPage() const { return visits.back(); }

  // Grows across calls to open, in request order, so tests can index single hops. lastPage needs
  // at least one entry, because back() on an empty vector is undefined.
  std::vector<BrowserVisit> visits;

private:
  std::shared_ptr<http::Client> client_;
};

// Builds the expected page byte for byte, with the title in both the head and the heading. Any
// change to the authorizer's markup has to be repeated here, or the body comparisons fail.
std::string browserPage(const std::string& title, const std::string& message) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + title +
         "</title></head><body style=\"font-family:-apple-system,sans-serif;text-align:center;"
         "margin-top:20vh\"><h2>" +
         title + "</h2><p>" + message + "</p></body></html>";
}

/// The listener behind a loopback redirect URL is closed: the request fails. (Another process's
/// receiver may have been given the freed port meanwhile; it answers our state with its mismatch
/// page.)
void expectLoopbackClosed(const std::string& url) {
  const http::Client probe(OAuthClient::defaultSessionOptions());
  // Both outcomes can pass: a MailError ends the check quietly, and an answer is accepted if it
  // holds the mismatch text.
  try {
    const http::Response answer = probe.send({"GET", url, {}, {}, 0}, 65536);
    EXPECT_NE(answer.body.find("did not match"), std::string::npos) << answer.body;
  } catch (const MailError&) {
  }
}

OAuthServerOptions authorizerServerOptions() {
  OAuthServerOptions options;
  options.scope = "https://mail.example.com/ openid email";
  options.idToken =
      "eyJhbGciOiJub25lIn0." +
      base64::encodeURL(std::string(R"({"email":"Ann@Example.com","email_verified":true})")) +
      ".sig";
  return options;
}

class OAuthLoopbackAuthorizerPeerTest : public ::testing::Test {
protected:
  // Members are initialized in declaration order, and later ones use earlier ones: browser, client
  // and config read server, timers takes clock, and authorizer takes client and timers. Keep this
  // order when adding members.
  OAuthServer server{authorizerServerOptions()};
  TestBrowser browser{server};
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<TimerThread> timers = std::make_shared<TimerThread>(clock);
  std::shared_ptr<OAuthClient> client = [this] {
    http::ClientOptions options = OAuthClient::defaultSessionOptions();
    options.extraTrustAnchorsPEM = {server.authorityPEM()};
    return std::make_shared<OAuthClient>(std::make_shared<const http::Client>(options));
  }();
  // The 300 is matched by clock->advance(300) in the time-out test, and the path by the redirect
  // check in SignInEndToEnd; change them together.
  OAuthLoopbackAuthorizer authorizer{client, 300, "/oauth2/callback", timers};
  OAuthProviderConfig config = [this] {
    OAuthProviderConfig c;
    c.providerKey = "test";
    c.authorizationEndpoint = server.authorizationEndpoint();
    c.tokenEndpoint = server.tokenEndpoint();
    c.clientID = "test-client";
    c.redirectURI = "http://127.0.0.1/oauth2/callback"; // replaced by the listener's
    c.scopes = {"https://mail.example.com/", "openid", "email"};
    c.usesPKCE = true;
    c.extraAuthorizationParameters = {{"prompt", "consent"}};
    return c;
  }();

  // Runs a sign-in without a login hint and returns the MailError it ends with. A sign-in that
  // succeeds is recorded as a failure and yields a default MailError, so the caller's comparison
  // still runs. Exceptions of other types pass through.
  MailError authorizeFailure(const OAuthLoopbackAuthorizer::URLOpener& opener) {
    try {
      (void)authorizer.authorize(config, std::nullopt, opener);
    } catch (const MailError& error) {
      return error;
    }
    ADD_FAILURE() << "the sign-in succeeded";
    return MailError();
  }

  /// The loopback redirect URI the authorization request carried (from the server's log).
  std::string redirectURIOfLastAuthorization() const {
    // Stops at the first GET in log order. The value is returned still percent-encoded, so it can
    // be searched for as it stands in the form body of the token request.
    for (const auto& entry : server.requests())
      if (entry["method"] == "GET") {
        const std::string query = entry["query"];
        // 13 is the length of "redirect_uri=", so start is the first character of the value. If no
        // '&' follows, the count is larger than what is left and substr runs to the end of the
        // query.
        const std::size_t start = query.find("redirect_uri=") + 13;
        return query.substr(start, query.find('&', start) - start);
      }
    return {};
  }
};

TEST_F(OAuthLoopbackAuthorizerPeerTest, SignInEndToEnd) {
  std::string opened;
  const OAuthTokens tokens =
      authorizer.authorize(config, std::string("ann@example.com"), [&](const std::string& url) {
        opened = url;
        browser.open(url);
      });
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(tokens.accessToken.rfind("at-", 0), 0u);
  EXPECT_TRUE(tokens.refreshToken);
  EXPECT_EQ(OAuthIDToken::email(tokens.idToken.value_or("")), "ann@example.com");

  // One visit to the server, answered with a 302, and one to the listener. The assertion stops the
  // test before the entries are indexed.
  ASSERT_EQ(browser.visits.size(), 2u);
  EXPECT_EQ(browser.visits[0].status, 302);
  EXPECT_EQ(browser.lastPage().status, 200);
  EXPECT_EQ(browser.lastPage().body,
            browserPage("Signed in", "You can close this tab and return to the app."));
  EXPECT_EQ(browser.lastPage().url.rfind("http://127.0.0.1:", 0), 0u);

  // The authorization URL and the code exchange carry the listener's redirect URI.
  const std::string redirect = redirectURIOfLastAuthorization();
  EXPECT_EQ(redirect.rfind("http%3A%2F%2F127.0.0.1%3A", 0), 0u) << redirect;
  EXPECT_TRUE(redirect.ends_with("%2Foauth2%2Fcallback")) << redirect;
  // Pins the order as well as the values: the login hint comes before the extra parameters from
  // config.
  EXPECT_NE(opened.find("&code_challenge_method=S256&login_hint=ann%40example.com&prompt=consent"),
            std::string::npos)
      << opened;
  // The code exchange follows the authorization request, so it is the last entry in the log.
  const std::string exchange = server.requests().back()["body"];
  // The closing '&' makes the whole value match, port included. OAuth requires the exchange to
  // repeat the redirect URI of the authorization request.
  EXPECT_NE(exchange.find("&redirect_uri=" + redirect + "&"), std::string::npos) << exchange;

  // The listener is gone once the sign-in is over.
  expectLoopbackClosed(browser.lastPage().url);
}

TEST_F(OAuthLoopbackAuthorizerPeerTest, IconRequestAndForgedStateDoNotEndTheSignIn) {
  const OAuthTokens tokens =
      authorizer.authorize(config, std::nullopt, [&](const std::string& url) {
        // A stale link whose state does not match, then the browser's icon request, then the
        // real redirect.
        server.nextAuthorization({{"state", "forged"}});
        // The forged state is used up by this visit; the last open of the same URL gets the real
        // state and completes the sign-in.
        browser.open(url);
        const std::string forged = browser.lastPage().url;
        const std::string origin = forged.substr(0, forged.find('/', 7));
        browser.open(origin + "/favicon.ico");
        browser.open(url);
      });
  EXPECT_FALSE(tokens.accessToken.empty());
  // Two visits for the forged redirect (302, 400), one for the icon (404) and two for the real one
  // (302, 200).
  ASSERT_EQ(browser.visits.size(), 5u);
  EXPECT_EQ(browser.visits[1].status, 400);
  EXPECT_EQ(browser.visits[1].body,
            browserPage("Sign-in failed",
                        "This sign-in link did not match. Close this tab and try again."));
  EXPECT_EQ(browser.visits[2].status, 404);
  EXPECT_EQ(browser.visits[2].body, browserPage("Not found", "Nothing here."));
  EXPECT_EQ(browser.visits[4].status, 200);
}

TEST_F(OAuthLoopbackAuthorizerPeerTest, RefusedAndCodelessRedirects) {
  server.nextAuthorization({{"error", "access_denied"}});
  EXPECT_EQ(authorizeFailure([&](const std::string& url) { browser.open(url); }),
            MailError::auth(true, "authorization denied"));
  EXPECT_EQ(browser.lastPage().body,
            browserPage("Sign-in cancelled", "You can close this tab and return to the app."));

  // The same authorizer starts a second sign-in here, so a refused one must leave it usable.
  server.nextAuthorization({{"omitCode", true}});
  EXPECT_EQ(authorizeFailure([&](const std::string& url) { browser.open(url); }),
            MailError::protocolViolation(ProtocolIssueKind::missingRequiredData,
                                         "redirect without code"));
  EXPECT_EQ(browser.lastPage().status, 400);
  // Neither reached the token endpoint.
  for (const auto& entry : server.requests())
    EXPECT_EQ(entry["method"], "GET");
}

TEST_F(OAuthLoopbackAuthorizerPeerTest, FailedExchangeAfterTheSignedInPage) {
  server.script({OAuthScriptedAnswer{400, R"({"error":"invalid_grant"})", 1, {}}});
  // The listener answers the browser before the code is exchanged, so a rejected grant reaches the
  // caller while the tab still reads "Signed in".
  EXPECT_EQ(authorizeFailure([&](const std::string& url) { browser.open(url); }),
            MailError::auth(true, "token endpoint rejected grant (invalid_grant)"));
  EXPECT_EQ(browser.lastPage().body,
            browserPage("Signed in", "You can close this tab and return to the app."));
}

TEST_F(OAuthLoopbackAuthorizerPeerTest, OpenerFailureClosesTheListener) {
  http::ClientOptions options = OAuthClient::defaultSessionOptions();
  options.extraTrustAnchorsPEM = {server.authorityPEM()};
  const http::Client probe(options);
  std::string loopback;
  const MailError failure = authorizeFailure([&](const std::string& url) {
    // The server sends the browser on to the listener, but the browser fails before it goes.
    loopback = probe.send({"GET", url, {}, {}, 0}, 65536).header("Location");
    throw MailError::unsupportedCapability("browser");
  });
  EXPECT_EQ(failure, MailError::unsupportedCapability("browser"));
  // Without this check an empty Location would make the closed test pass for the wrong reason,
  // since a request to a bad URL fails too.
  ASSERT_EQ(loopback.rfind("http://127.0.0.1:", 0), 0u) << loopback;
  expectLoopbackClosed(loopback);
}

TEST_F(OAuthLoopbackAuthorizerPeerTest, TimeOutWhenTheBrowserNeverComesBack) {
  // The clock moves inside the opener, so the deadline must already be running when the opener is
  // called.
  EXPECT_EQ(authorizeFailure([&](const std::string&) { clock->advance(300); }),
            MailError::network(NetworkFailureKind::timeout, "authorization timed out"));
}

TEST_F(OAuthLoopbackAuthorizerPeerTest, CancellingTheSignIn) {
  std::promise<void> opened;
  std::optional<MailError> failure;
  TaskHandle signIn = TaskHandle::spawnDetached([&] {
    try {
      (void)authorizer.authorize(config, std::nullopt,
                                 [&](const std::string&) { opened.set_value(); });
    } catch (const MailError& error) {
      failure = error;
    }
  });
  // Waits until the opener has run, so the cancel arrives while the sign-in is waiting for the
  // browser and not before it starts.
  opened.get_future().wait();
  signIn.cancel();
  // failure is written on the task's thread without a lock; it may be read only after this wait.
  // It stays empty, and the comparison fails, if authorize returns normally.
  signIn.wait();
  EXPECT_EQ(failure, MailError::cancelled());
}

TEST_F(OAuthLoopbackAuthorizerPeerTest, ExchangerFailuresComeFirst) {
  config.authorizationEndpoint = "http://auth.example.com/authorize";
  bool opened = false;
  EXPECT_EQ(authorizeFailure([&](const std::string&) { opened = true; }),
            MailError::protocolViolation(ProtocolIssueKind::invalidInput,
                                         "authorization endpoint must use https"));
  // A bad endpoint has to be refused before the user is sent to a browser.
  EXPECT_FALSE(opened);
}

} // namespace
} // namespace zarodido
