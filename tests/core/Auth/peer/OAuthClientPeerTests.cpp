/*
 * Runs OAuthClient against a test OAuth server over real HTTP connections and checks both what it
 * returns and what it sends. Some tests script the server's next answer to pin how statuses, error
 * codes and bodies map to a MailError or to OAuthTokens. Others let the server behave as a real
 * one through authorization, code exchange and refresh, then read its request log. The fixture
 * shares one server, client and config within a test, and fixes the clock so that expiry times can
 * be compared exactly.
 */
#include "Auth/OAuthClient.h"

#include "Platform/HTTP/HTTPClient.h"
#include "support/OAuthServerHarness.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <variant>

namespace zarodido {
namespace {

using testsupport::OAuthScriptedAnswer;
using testsupport::OAuthServer;
using testsupport::OAuthServerOptions;

// 2026-12-16 12:00:00 UTC.
const Date kOAuthPeerNow = Date::fromUnixSeconds(1797422400);

// Builds on the client's own default session options, so the tests run under the same settings,
// and adds the server's authority as a trust anchor. Without it the server's certificate would
// have no known issuer and the TLS connection would fail.
std::shared_ptr<const http::Client> oauthPeerSession(const OAuthServer& server) {
  http::ClientOptions options = OAuthClient::defaultSessionOptions();
  options.extraTrustAnchorsPEM = {server.authorityPEM()};
  return std::make_shared<const http::Client>(options);
}

// The redirect URI is only sent and compared as text; these tests never connect to it. The first
// scope is a URL because the missing-permission error names its host: a grant of "openid email" is
// reported as lacking mail.example.com.
OAuthProviderConfig oauthPeerConfig(const OAuthServer& server) {
  OAuthProviderConfig config;
  config.providerKey = "test";
  config.authorizationEndpoint = server.authorizationEndpoint();
  config.tokenEndpoint = server.tokenEndpoint();
  config.clientID = "test-client";
  config.redirectURI = "http://127.0.0.1:9/oauth2/callback";
  config.scopes = {"https://mail.example.com/", "openid"};
  config.usesPKCE = true;
  return config;
}

using OAuthPeerResult = std::variant<OAuthTokens, MailError>;

// GoogleTest builds a new fixture for each test, so request logs and issued codes do not carry
// over from one test to the next.
class OAuthClientPeerTest : public ::testing::Test {
protected:
  // The options pass through the constructor because the server is created in the initializer
  // list, before a derived fixture's body could change anything.
  explicit OAuthClientPeerTest(OAuthServerOptions options = {}) : server(options) {}

  // Must stay declared before client and config: members are initialized in declaration order, and
  // both of those read the server's certificate or endpoints.
  OAuthServer server;
  OAuthClient client{oauthPeerSession(server), [] { return kOAuthPeerNow; }};
  OAuthProviderConfig config = oauthPeerConfig(server);

  // Queues one answer, then refreshes, and turns a thrown MailError into a value so that a table
  // row can compare it. An exception of another type is not caught and fails the test.
  OAuthPeerResult refreshWith(const OAuthScriptedAnswer& answer) {
    server.script({answer});
    try {
      return client.refresh("refresh-token", config);
    } catch (const MailError& error) {
      return error;
    }
  }

  /// What the browser does with the authorization URL: the server answers with a redirect whose
  /// query holds the code.
  std::string authorizationCode(const PKCEPair& pkce) {
    const std::string url = client.authorizationURL(config, "st", pkce.challenge, std::nullopt);
    // The redirect is taken as the answer itself, with status 302, and its Location header is read
    // without visiting it.
    const http::Response answer = oauthPeerSession(server)->send({"GET", url, {}, {}, 0}, 65536);
    EXPECT_EQ(answer.status, 302);
    const std::string location = answer.header("Location");
    const std::size_t start = location.find("code=");
    EXPECT_NE(start, std::string::npos) << location;
    // Skips the five characters of "code=" and stops at the next ampersand. If the code is the
    // last item, find gives npos, the length becomes huge and substr cuts it at the end of the
    // string.
    return location.substr(start + 5, location.find('&', start) - start - 5);
  }
};

// The 1 means the body is sent once. The row "one byte too many" uses the same field to repeat a
// single "x" past the size limit.
OAuthScriptedAnswer oauthJSON(int status, const std::string& body,
                              std::vector<std::pair<std::string, std::string>> headers = {}) {
  return OAuthScriptedAnswer{status, body, 1, std::move(headers)};
}

TEST_F(OAuthClientPeerTest, StatusAndErrorTable) {
  const auto commandRejected = [](int status) {
    return MailError::protocolViolation(ProtocolIssueKind::commandRejected,
                                        "token endpoint HTTP " + std::to_string(status));
  };
  // Shared by the rows whose body yields no usable token: not JSON, not an object, an empty string
  // or a number in place of the token.
  const auto lacksToken = MailError::protocolViolation(ProtocolIssueKind::malformedResponse,
                                                       "token response lacks access_token");
  const auto notHTTP =
      MailError::protocolViolation(ProtocolIssueKind::malformedResponse, "non-HTTP token response");
  struct Row {
    std::string name;
    OAuthScriptedAnswer answer;
    MailError expected;
  };
  // The error code is judged before the status: invalid_grant on 400, consent_required on 200 and
  // login_required on 503 all ask for a new sign-in, even with an access token beside them. The
  // match is case-sensitive, so INVALID_GRANT is an ordinary rejection. With another code or none,
  // the status decides: 503 becomes a network error and 401 an auth error without a new sign-in. A
  // Retry-After date is measured from the fixed clock, so 12:00:30 gives 30 seconds and a past
  // date gives 0.
  const std::vector<Row> rows = {
      {"reauth code on 400", oauthJSON(400, R"({"error":"invalid_grant"})"),
       MailError::auth(true, "token endpoint rejected grant (invalid_grant)")},
      {"reauth code on 200", oauthJSON(200, R"({"error":"consent_required","access_token":"a"})"),
       MailError::auth(true, "token endpoint rejected grant (consent_required)")},
      {"reauth code on 503", oauthJSON(503, R"({"error":"login_required"})"),
       MailError::auth(true, "token endpoint rejected grant (login_required)")},
      {"other code on 400", oauthJSON(400, R"({"error":"invalid_request"})"), commandRejected(400)},
      {"reauth code in capitals", oauthJSON(400, R"({"error":"INVALID_GRANT"})"),
       commandRejected(400)},
      {"other code on 200", oauthJSON(200, R"({"error":"server_error","access_token":"a"})"),
       commandRejected(200)},
      {"other code on 503", oauthJSON(503, R"({"error":"temporarily_unavailable"})"),
       MailError::network(NetworkFailureKind::other, "token endpoint HTTP 503")},
      {"500 without body", oauthJSON(500, ""),
       MailError::network(NetworkFailureKind::other, "token endpoint HTTP 500")},
      {"401", oauthJSON(401, "{}"), MailError::auth(false, "token endpoint HTTP 401")},
      {"403", oauthJSON(403, "denied"), MailError::auth(false, "token endpoint HTTP 403")},
      {"404", oauthJSON(404, ""), commandRejected(404)},
      {"302 is not followed", oauthJSON(302, "", {{"Location", "https://127.0.0.1:1/elsewhere"}}),
       MailError::protocolViolation(ProtocolIssueKind::unexpectedResponse,
                                    "token endpoint HTTP 302")},
      {"302 with other error", oauthJSON(302, R"({"error":"x"})"), commandRejected(302)},
      {"429 with seconds", oauthJSON(429, "", {{"Retry-After", "120"}}),
       MailError::rateLimited(120)},
      {"429 with a date", oauthJSON(429, "", {{"Retry-After", "Wed, 16 Dec 2026 12:00:30 GMT"}}),
       MailError::rateLimited(30)},
      {"429 with a past date",
       oauthJSON(429, "", {{"Retry-After", "Tue, 15 Dec 2026 12:00:30 GMT"}}),
       MailError::rateLimited(0)},
      {"429 with a word", oauthJSON(429, "", {{"Retry-After", "later"}}),
       MailError::rateLimited(std::nullopt)},
      {"429 without header", oauthJSON(429, ""), MailError::rateLimited(std::nullopt)},
      {"not JSON", oauthJSON(200, "access_token=a"), lacksToken},
      {"not an object", oauthJSON(200, R"(["access_token"])"), lacksToken},
      {"empty access token", oauthJSON(200, R"({"access_token":""})"), lacksToken},
      {"access token not a string", oauthJSON(200, R"({"access_token":7})"), lacksToken},
      {"mail scope missing", oauthJSON(200, R"({"access_token":"a","scope":"openid email"})"),
       MailError::auth(true, "mail permission not granted: mail.example.com")},
      // A status line whose status is not three digits is no HTTP answer: its body, token and
      // all, is not read.
      {"status 0", oauthJSON(0, R"({"access_token":"a"})"), notHTTP},
      {"status of four digits", oauthJSON(2000, R"({"access_token":"a"})"), notHTTP},
      {"one byte too many",
       OAuthScriptedAnswer{200, "x", int(OAuthClient::maxResponseBytes) + 1, {}},
       MailError::protocolViolation(ProtocolIssueKind::responseTooLarge,
                                    "token response too large")},
  };
  for (const Row& row : rows) {
    const OAuthPeerResult result = refreshWith(row.answer);
    // Has to stop the test on failure, since std::get on the wrong alternative would throw.
    ASSERT_TRUE(std::holds_alternative<MailError>(result)) << row.name;
    EXPECT_EQ(std::get<MailError>(result), row.expected) << row.name;
  }
}

// A bad optional field does not spoil a good access token; it is dropped or replaced by a default.
TEST_F(OAuthClientPeerTest, TokensFromASuccessfulAnswer) {
  struct Row {
    std::string name;
    std::string body;
    OAuthTokens expected;
  };
  const auto at = [](double seconds) { return kOAuthPeerNow.addingTimeInterval(seconds); };
  // The lifetime is added to the fixed clock. The number 600 and the text " 600 " both expire at
  // 12:10:00, a negative value expires at once, and a missing, unreadable or boolean one counts as
  // 3600 seconds. Empty refresh and ID tokens come back as nullopt, as does a scope that is not a
  // string.
  const std::vector<Row> rows = {
      {"everything",
       R"({"access_token":"a","refresh_token":"r","expires_in":600,"scope":"https://mail.example.com/ openid","id_token":"h.p.s","extra":1})",
       {"a", "r", at(600), "https://mail.example.com/ openid", "h.p.s"}},
      {"lifetime as text",
       R"({"access_token":"a","expires_in":" 600 "})",
       {"a", std::nullopt, at(600), std::nullopt, std::nullopt}},
      {"lifetime unreadable",
       R"({"access_token":"a","expires_in":"soon"})",
       {"a", std::nullopt, at(3600), std::nullopt, std::nullopt}},
      {"lifetime a boolean",
       R"({"access_token":"a","expires_in":true})",
       {"a", std::nullopt, at(3600), std::nullopt, std::nullopt}},
      {"lifetime negative",
       R"({"access_token":"a","expires_in":-5})",
       {"a", std::nullopt, at(0), std::nullopt, std::nullopt}},
      {"no lifetime, empty tokens",
       R"({"access_token":"a","refresh_token":"","id_token":""})",
       {"a", std::nullopt, at(3600), std::nullopt, std::nullopt}},
      {"scope not a string",
       R"({"access_token":"a","scope":["openid"]})",
       {"a", std::nullopt, at(3600), std::nullopt, std::nullopt}},
  };
  for (const Row& row : rows) {
    const OAuthPeerResult result = refreshWith(oauthJSON(200, row.body));
    // The message reads the MailError alternative, which is valid because the streamed part is
    // evaluated only when the check fails.
    ASSERT_TRUE(std::holds_alternative<OAuthTokens>(result))
        << row.name << ": " << std::get<MailError>(result);
    EXPECT_EQ(std::get<OAuthTokens>(result), row.expected) << row.name;
  }

  // A body of exactly the limit is read.
  const std::string head = R"({"access_token":"a","pad":")";
  // The 2 leaves room for the closing quote and brace. The head is 27 bytes, so the padding is the
  // limit less 29 and the whole body comes to exactly the limit.
  const std::string body =
      head + std::string(OAuthClient::maxResponseBytes - head.size() - 2, 'x') + "\"}";
  ASSERT_EQ(body.size(), OAuthClient::maxResponseBytes);
  const OAuthPeerResult atLimit = refreshWith(oauthJSON(200, body));
  EXPECT_TRUE(std::holds_alternative<OAuthTokens>(atLimit));
}

// Walks the full path: the challenge goes into the authorization URL, the verifier goes with the
// code to the token endpoint, and the refresh token from that answer is used last.
TEST_F(OAuthClientPeerTest, CodeExchangeWithPKCEAndRefresh) {
  const PKCEPair pkce = client.makePKCE();
  const std::string code = authorizationCode(pkce);
  const OAuthTokens tokens = client.exchangeCode(code, pkce.verifier, config);
  EXPECT_EQ(tokens.accessToken.rfind("at-", 0), 0u);
  // Stops the test when there is no refresh token, because it is dereferenced for the refresh
  // below.
  ASSERT_TRUE(tokens.refreshToken);
  EXPECT_EQ(tokens.expiresAt, kOAuthPeerNow.addingTimeInterval(3600));

  // The authorization request is logged too, so the exchange is the last entry and not the first.
  const auto requests = server.requests();
  const auto& exchange = requests.back();
  EXPECT_EQ(exchange["contentType"], "application/x-www-form-urlencoded");
  EXPECT_EQ(exchange["accept"], "application/json");
  // The whole body is compared, which fixes the order of the parameters and the percent-encoding,
  // and shows that no client_secret is sent when none is configured.
  EXPECT_EQ(exchange["body"], "grant_type=authorization_code&code=" + code +
                                  "&redirect_uri=http%3A%2F%2F127.0.0.1%3A9%2Foauth2%2Fcallback"
                                  "&client_id=test-client&code_verifier=" +
                                  pkce.verifier);

  // A code is good once; the server's refusal means the user must sign in again.
  EXPECT_THROW((void)client.exchangeCode(code, pkce.verifier, config), MailError);

  // The server checks S256: another verifier is refused.
  const PKCEPair other = client.makePKCE();
  // A new code is needed because the first is already spent; reusing it would be refused whatever
  // the verifier. This one is bound to the challenge of pkce, so only the verifier is wrong.
  const std::string secondCode = authorizationCode(pkce);
  try {
    (void)client.exchangeCode(secondCode, other.verifier, config);
    ADD_FAILURE() << "a wrong verifier was accepted";
  } catch (const MailError& error) {
    EXPECT_EQ(error, MailError::auth(true, "token endpoint rejected grant (invalid_grant)"));
  }

  // The refresh sends no scope, and an answer without a refresh token carries none.
  const OAuthTokens refreshed = client.refresh(*tokens.refreshToken, config);
  EXPECT_NE(refreshed.accessToken, tokens.accessToken);
  EXPECT_EQ(refreshed.refreshToken, std::nullopt);
  // Comparing the whole body is what proves that no scope parameter is sent.
  EXPECT_EQ(server.requests().back()["body"], "grant_type=refresh_token&refresh_token=" +
                                                  *tokens.refreshToken + "&client_id=test-client");
}

// Runs the same fixture against a server that demands a client secret and issues a new refresh
// token on each refresh.
class OAuthClientSecretPeerTest : public OAuthClientPeerTest {
protected:
  // Static because it is called to produce the base constructor's argument, before the object's
  // own members exist.
  static OAuthServerOptions withSecret() {
    OAuthServerOptions options;
    options.clientSecret = "s3cr3t +/";
    options.rotateRefresh = true;
    return options;
  }
  OAuthClientSecretPeerTest() : OAuthClientPeerTest(withSecret()) {}
};

TEST_F(OAuthClientSecretPeerTest, SecretIsSentWhenConfigured) {
  config.clientSecret = "s3cr3t +/";
  const PKCEPair pkce = client.makePKCE();
  const OAuthTokens tokens = client.exchangeCode(authorizationCode(pkce), pkce.verifier, config);
  // The secret comes last in the body, and its space, plus and slash are escaped as %20, %2B and
  // %2F. A bare plus would be read as a space in a form body.
  EXPECT_TRUE(server.requests().back()["body"].get<std::string>().ends_with(
      "&client_secret=s3cr3t%20%2B%2F"));
  const OAuthTokens refreshed = client.refresh(*tokens.refreshToken, config);
  EXPECT_TRUE(refreshed.refreshToken); // this server hands out a new one
  EXPECT_TRUE(server.requests().back()["body"].get<std::string>().ends_with(
      "&client_secret=s3cr3t%20%2B%2F"));

  // An empty secret is not sent, which this server refuses.
  config.clientSecret = "";
  try {
    (void)client.refresh(*refreshed.refreshToken, config);
    ADD_FAILURE() << "accepted without the secret";
  } catch (const MailError& error) {
    EXPECT_EQ(error, MailError::auth(true, "token endpoint rejected grant (invalid_client)"));
  }
  // The refusal alone would not tell an empty client_secret parameter from an absent one, so the
  // logged body is searched for the name.
  EXPECT_EQ(server.requests().back()["body"].get<std::string>().find("client_secret"),
            std::string::npos);
}

// Uses a default-constructed client, without the extra trust anchor or the fixed clock, so no
// expiry time is compared here.
TEST(OAuthClientPlainHTTPPeer, LoopbackHTTPEndpointWithTheDefaultSession) {
  OAuthServerOptions options;
  options.plainHTTP = true;
  OAuthServer server(options);
  OAuthClient client; // the default session allows plain http to loopback only
  auto config = oauthPeerConfig(server);
  try {
    (void)client.refresh("unknown", config);
    ADD_FAILURE() << "an unknown refresh token was accepted";
  } catch (const MailError& error) {
    EXPECT_EQ(error, MailError::auth(true, "token endpoint rejected grant (invalid_grant)"));
  }
  // A single logged request shows that the refused refresh was not tried again.
  ASSERT_EQ(server.requests().size(), 1u);

  // Nothing listens here: a transport failure comes back as a network error.
  config.tokenEndpoint = "http://127.0.0.1:1/token";
  try {
    (void)client.refresh("r", config);
    ADD_FAILURE() << "no error";
  } catch (const MailError& error) {
    // Only the error case is compared; the failure kind and its text are left open.
    EXPECT_EQ(error.errorCase(), MailError::Case::network) << error;
  }
}

} // namespace
} // namespace zarodido
