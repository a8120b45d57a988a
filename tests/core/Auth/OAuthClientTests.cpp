#include "Auth/OAuthClient.h"

#include "Support/Text/Base64.h"

#include <gtest/gtest.h>

#include <string>

namespace zarodido {
namespace {

OAuthProviderConfig oauthTestConfig() {
  OAuthProviderConfig config;
  config.providerKey = "test";
  config.authorizationEndpoint = "https://auth.example.com/authorize";
  config.tokenEndpoint = "https://auth.example.com/token";
  config.clientID = "client-1";
  config.redirectURI = "http://127.0.0.1:5555/oauth2/callback";
  config.scopes = {"https://mail.example.com/", "openid", "email"};
  config.usesPKCE = true;
  return config;
}

MailError oauthCaught(const std::function<void()>& body) {
  try {
    body();
  } catch (const MailError& error) {
    return error;
  }
  ADD_FAILURE() << "no MailError thrown";
  return MailError();
}

bool isBase64URLAlphabet(const std::string& text) {
  return text.find_first_not_of(
             "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
         std::string::npos;
}

TEST(OAuthClientPKCE, RFC7636AppendixBVector) {
  EXPECT_EQ(OAuthClient::challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(OAuthClientPKCE, PairAndStateAreFreshBase64URL) {
  const OAuthClient client;
  const PKCEPair pair = client.makePKCE();
  EXPECT_EQ(pair.verifier.size(), 43u);
  EXPECT_EQ(pair.challenge.size(), 43u);
  EXPECT_TRUE(isBase64URLAlphabet(pair.verifier));
  EXPECT_TRUE(isBase64URLAlphabet(pair.challenge));
  EXPECT_EQ(pair.challenge, OAuthClient::challenge(pair.verifier));
  EXPECT_NE(client.makePKCE().verifier, pair.verifier);

  const std::string first = client.makeState();
  const std::string second = client.makeState();
  EXPECT_EQ(first.size(), 43u);
  EXPECT_TRUE(isBase64URLAlphabet(first));
  EXPECT_NE(first, second);
  EXPECT_EQ(OAuthClient::randomBytes(0).size(), 0u);
}

TEST(OAuthClientAuthorizationURL, StandardParametersInOrder) {
  const OAuthClient client;
  auto config = oauthTestConfig();
  config.extraAuthorizationParameters = {
      {"prompt", "consent"}, {"access_type", "offline"}, {"state", "evil"}, {"scope", "evil"}};
  const std::string url = client.authorizationURL(config, "st", std::string("ch"),
                                                  std::string("Ann Example+x/y@example.com"));
  EXPECT_EQ(url, "https://auth.example.com/authorize?response_type=code&client_id=client-1"
                 "&redirect_uri=http%3A%2F%2F127.0.0.1%3A5555%2Foauth2%2Fcallback"
                 "&scope=https%3A%2F%2Fmail.example.com%2F%20openid%20email&state=st"
                 "&code_challenge=ch&code_challenge_method=S256"
                 "&login_hint=Ann%20Example%2Bx%2Fy%40example.com"
                 "&access_type=offline&prompt=consent");
}

TEST(OAuthClientAuthorizationURL, EndpointQueryFirstNoHintNoPKCE) {
  const OAuthClient client;
  auto config = oauthTestConfig();
  config.authorizationEndpoint = "https://auth.example.com/authorize?tenant=a%20b&flag";
  config.usesPKCE = false;
  config.scopes = {};
  const std::string url =
      client.authorizationURL(config, "st", std::string("ignored"), std::string(""));
  EXPECT_EQ(url, "https://auth.example.com/authorize?tenant=a%20b&flag=&response_type=code"
                 "&client_id=client-1"
                 "&redirect_uri=http%3A%2F%2F127.0.0.1%3A5555%2Foauth2%2Fcallback&scope=&state=st");
}

TEST(OAuthClientAuthorizationURL, Failures) {
  struct Row {
    const char* name;
    std::function<void(OAuthProviderConfig&)> change;
    std::optional<std::string> challenge;
    const char* detail;
  };
  const std::vector<Row> rows = {
      // The challenge is checked before the endpoint is looked at.
      {"no challenge", [](auto& c) { c.authorizationEndpoint = "ftp://x"; }, std::nullopt,
       "PKCE challenge required"},
      {"empty challenge", [](auto&) {}, std::string(""), "PKCE challenge required"},
      {"plain http endpoint",
       [](auto& c) { c.authorizationEndpoint = "http://auth.example.com/a"; }, std::string("ch"),
       "authorization endpoint must use https"},
      {"user in endpoint",
       [](auto& c) { c.authorizationEndpoint = "https://user@auth.example.com/a"; },
       std::string("ch"), "authorization endpoint must use https"},
      {"javascript redirect", [](auto& c) { c.redirectURI = "javascript:alert(1)"; },
       std::string("ch"), "redirect URI must be loopback http, https or a custom scheme"},
      {"remote http redirect", [](auto& c) { c.redirectURI = "http://example.com/cb"; },
       std::string("ch"), "redirect URI must be loopback http, https or a custom scheme"},
      // The endpoint's own query items are decoded to be written again; escapes that are not
      // UTF-8 cannot be.
      {"endpoint query not UTF-8",
       [](auto& c) { c.authorizationEndpoint = "https://auth.example.com/a?tenant=%FF"; },
       std::string("ch"), "bad authorization endpoint"},
      {"endpoint query name cut short",
       [](auto& c) { c.authorizationEndpoint = "https://auth.example.com/a?x=1&%C3=2"; },
       std::string("ch"), "bad authorization endpoint"},
      // The order of the checks: a bad redirect is reported before a bad endpoint query.
      {"bad query and bad redirect",
       [](auto& c) {
         c.authorizationEndpoint = "https://auth.example.com/a?tenant=%FF";
         c.redirectURI = "file:///cb";
       },
       std::string("ch"), "redirect URI must be loopback http, https or a custom scheme"},
  };
  const OAuthClient client;
  for (const Row& row : rows) {
    auto config = oauthTestConfig();
    row.change(config);
    const MailError error = oauthCaught(
        [&] { (void)client.authorizationURL(config, "st", row.challenge, std::nullopt); });
    EXPECT_EQ(error, MailError::protocolViolation(ProtocolIssueKind::invalidInput, row.detail))
        << row.name;
  }
  auto local = oauthTestConfig();
  local.authorizationEndpoint = "http://localhost:8080/authorize";
  EXPECT_NO_THROW((void)client.authorizationURL(local, "st", std::string("ch"), std::nullopt));
}

TEST(OAuthClientChecks, SecureEndpointAndRedirect) {
  const std::vector<std::pair<std::string, bool>> endpoints = {
      {"https://auth.example.com/token", true},
      {"HTTPS://auth.example.com", true},
      {"http://localhost/t", true},
      {"http://127.0.0.1:9/t", true},
      {"http://[::1]:9/t", true},
      {"http://example.com/t", false},
      {"https://u@example.com/t", false},
      {"https:///t", false},
      {"ftp://example.com/t", false},
      {"not a url", false},
  };
  for (const auto& [url, expected] : endpoints)
    EXPECT_EQ(OAuthClient::isSecureEndpoint(url), expected) << url;

  const std::vector<std::pair<std::string, bool>> redirects = {
      {"com.example.app:/oauth2", true}, {"https://example.com/cb", true},
      {"http://127.0.0.1/cb", true},     {"http://example.com/cb", false},
      {"javascript:alert(1)", false},    {"DATA:text/html,x", false},
      {"file:///etc/passwd", false},     {"", false},
  };
  for (const auto& [uri, expected] : redirects)
    EXPECT_EQ(OAuthClient::isAcceptableRedirect(uri), expected) << uri;
}

TEST(OAuthClientChecks, RetryAfter) {
  // 2026-12-16 12:00:00 UTC.
  const Date now = Date::fromUnixSeconds(1797422400);
  const std::vector<std::pair<std::optional<std::string>, std::optional<double>>> rows = {
      {std::nullopt, std::nullopt},
      {"  ", std::nullopt},
      {"120", 120},
      {" 1.5 ", 1.5},
      {"-5", 0},
      {"Wed, 16 Dec 2026 12:00:30 GMT", 30},
      {"Wednesday, 16-Dec-26 12:01:00 GMT", 60},
      {"Wed Dec 16 12:00:10 2026", 10},
      {"Tue, 15 Dec 2026 12:00:00 GMT", 0},
      {"soon", std::nullopt},
  };
  for (const auto& [header, expected] : rows)
    EXPECT_EQ(OAuthClient::retryAfter(header, now), expected) << header.value_or("<none>");
}

TEST(OAuthClientChecks, GrantedScopes) {
  auto config = oauthTestConfig();
  config.scopes = {"https://outlook.example.com/IMAP.AccessAsUser.All",
                   "https://outlook.example.com/SMTP.Send",
                   "offline_access",
                   "openid",
                   "email",
                   "profile"};
  const std::vector<std::optional<std::string>> passing = {
      std::nullopt,
      "  ",
      "HTTPS://OUTLOOK.EXAMPLE.COM/IMAP.ACCESSASUSER.ALL,https://outlook.example.com/smtp.send",
      "imap.accessasuser.all smtp.send", // granted by the last "/"-piece
      "https://other.example.net/IMAP.AccessAsUser.All SMTP.Send",
  };
  for (const auto& granted : passing)
    EXPECT_NO_THROW(OAuthClient::requireGrantedScopes(granted, config)) << *granted;

  const MailError error = oauthCaught([&] {
    OAuthClient::requireGrantedScopes(std::string("openid email imap.accessasuser.all"), config);
  });
  EXPECT_EQ(error, MailError::auth(true, "mail permission not granted: SMTP.Send"));

  const MailError both =
      oauthCaught([&] { OAuthClient::requireGrantedScopes(std::string("xsmtp.send"), config); });
  EXPECT_EQ(both,
            MailError::auth(true, "mail permission not granted: IMAP.AccessAsUser.All, SMTP.Send"));

  config.scopes = {"https://mail.example.com/"};
  EXPECT_NO_THROW(OAuthClient::requireGrantedScopes(std::string("mail.example.com"), config));
  EXPECT_THROW(OAuthClient::requireGrantedScopes(std::string("openid"), config), MailError);
}

TEST(OAuthClientExchange, VerifierRequiredBeforeAnyTraffic) {
  OAuthClient client;
  auto config = oauthTestConfig();
  config.tokenEndpoint = "https://127.0.0.1:1/token"; // nothing listens: it must not be reached
  for (const auto& verifier : {std::optional<std::string>(), std::optional<std::string>("")}) {
    const MailError error = oauthCaught([&] { (void)client.exchangeCode("c", verifier, config); });
    EXPECT_EQ(error, MailError::protocolViolation(ProtocolIssueKind::invalidInput,
                                                  "PKCE verifier required"));
  }
  config.tokenEndpoint = "http://auth.example.com/token";
  const MailError insecure = oauthCaught([&] { (void)client.refresh("r", config); });
  EXPECT_EQ(insecure, MailError::protocolViolation(ProtocolIssueKind::invalidInput,
                                                   "token endpoint must use https"));
}

} // namespace
} // namespace zarodido
