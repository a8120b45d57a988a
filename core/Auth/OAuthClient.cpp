/*
 * Runs an OAuth sign-in from the client side. A caller takes a PKCE pair and a state, sends the
 * user to the URL from authorizationURL, then trades the returned code for tokens with
 * exchangeCode and later renews them with refresh. Both of those only assemble form fields;
 * postToken does the sending, sorts failures into MailError kinds, reads the JSON reply and checks
 * the granted scopes before it returns tokens. The verifier and the state are handed to the caller
 * and not kept, so the caller has to hold them between the two steps.
 */
#include "Auth/OAuthClient.h"

#include "Auth/OAuthEndpoint.h"
#include "Auth/OAuthPercentEncoding.h"
#include "Contracts/MailError.h"
#include "Platform/Crypto/CryptoError.h"
#include "Platform/Crypto/SHA256.h"
#include "Platform/Crypto/SecureRandom.h"
#include "Support/JSON/JSON.h"
#include "Support/Text/Base64.h"
#include "Support/Text/Unicode.h"
#include "Support/Time/Calendar.h"
#include "Support/Time/TimeZone.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

namespace zarodido {
namespace {

// Shared by the checks on configuration and arguments, so that they all surface as the same error
// kind, apart from what the token endpoint answers.
MailError oauthInvalidInput(std::string detail) {
  return MailError::protocolViolation(ProtocolIssueKind::invalidInput, std::move(detail));
}

std::string oauthBase64URL(crypto::ByteView bytes) {
  return base64::encodeURL(bytes);
}

std::string oauthClientLowered(std::string_view text) {
  return text::asciiLowercased(text);
}

/// A decimal number as a whole text (trimmed by the caller); none when it does not read.
std::optional<double> oauthDecimal(std::string_view text) {
  // std::from_chars takes a leading minus but no leading plus, so "+30" would not read without
  // this step.
  if (!text.empty() && text.front() == '+')
    text.remove_prefix(1);
  if (text.empty())
    return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text has to be used up: "30s" stops at the "s" and gives none, and so does a number
  // too large for a double. The words "inf" and "nan" do read, which is why callers test the
  // result with std::isfinite.
  if (error != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return value;
}

std::string oauthHTTPDetail(int status) {
  return "token endpoint HTTP " + std::to_string(status);
}

// Returns the last non-empty piece between slashes, so a trailing slash does not matter: "a/b/"
// gives "b". Text without such a piece, for example "/" or an empty string, comes back whole.
std::string oauthLastSlashPiece(const std::string& scope) {
  std::string last;
  std::size_t start = 0;
  // The comparison includes the size because a trailing slash leaves start exactly there; find
  // then reports no slash, the empty piece is skipped and the loop ends.
  while (start <= scope.size()) {
    const std::size_t slash = scope.find('/', start);
    const std::size_t end = slash == std::string::npos ? scope.size() : slash;
    if (end > start)
      last = scope.substr(start, end - start);
    if (slash == std::string::npos)
      break;
    start = slash + 1;
  }
  return last.empty() ? scope : last;
}

} // namespace

// Entries must stay in lower case, because requireGrantedScopes looks them up with lowered scope
// names.
const std::set<std::string>& OAuthClient::identityScopes() {
  static const std::set<std::string> scopes{"openid", "email", "profile", "offline_access"};
  return scopes;
}

const std::set<std::string>& OAuthClient::reauthErrors() {
  static const std::set<std::string> codes{
      "invalid_grant",        "invalid_client",   "unauthorized_client", "invalid_scope",
      "interaction_required", "consent_required", "login_required"};
  return codes;
}

http::ClientOptions OAuthClient::defaultSessionOptions() {
  http::ClientOptions options;
  options.idleTimeout = tokenRequestIdleTimeout;
  // The idle limit is the bound that matters; the overall one only stops a trickling answer.
  options.overallTimeout = 300;
  options.allowLoopbackHTTP = true;
  return options;
}

// After construction neither member is empty, so postToken can use the session and call the clock
// without testing them. A session passed in stays shared with whoever else holds the pointer.
OAuthClient::OAuthClient(std::shared_ptr<const http::Client> session, std::function<Date()> now)
    : session_(session ? std::move(session)
                       : std::make_shared<const http::Client>(defaultSessionOptions())),
      now_(now ? std::move(now) : std::function<Date()>([] { return Date::now(); })) {}

// Turns a CryptoError into a MailError, so callers of makePKCE and makeState meet one error type
// and never get a weaker substitute for the random bytes.
crypto::Bytes OAuthClient::randomBytes(std::size_t count) {
  try {
    return crypto::randomBytes(count);
  } catch (const crypto::CryptoError&) {
    throw oauthInvalidInput("secure random source unavailable");
  }
}

std::string OAuthClient::challenge(const std::string& verifier) {
  // The hash covers the verifier as text, not the 32 random bytes behind it, since the text is
  // what the provider receives later and hashes for comparison.
  const crypto::SHA256Digest digest = crypto::sha256(std::string_view(verifier));
  return oauthBase64URL(digest);
}

PKCEPair OAuthClient::makePKCE() const {
  PKCEPair pair;
  // 32 bytes become 43 base64url characters, the shortest verifier PKCE permits; a smaller count
  // here would make providers refuse it.
  pair.verifier = oauthBase64URL(randomBytes(32));
  pair.challenge = challenge(pair.verifier);
  return pair;
}

std::string OAuthClient::makeState() const {
  return oauthBase64URL(randomBytes(32));
}

bool OAuthClient::isSecureEndpoint(const std::string& url) {
  return isSecureOAuthEndpoint(url);
}

// Text that does not parse is refused. The scheme is lowered first, so "JavaScript:" is caught as
// well as "javascript:".
bool OAuthClient::isAcceptableRedirect(const std::string& redirectURI) {
  const auto parts = parseOAuthURL(redirectURI);
  if (!parts || parts->scheme.empty())
    return false;
  const std::string scheme = oauthClientLowered(parts->scheme);
  if (scheme == "http")
    return isSecureEndpoint(redirectURI);
  return scheme != "javascript" && scheme != "data" && scheme != "file";
}

// Builds one query from three sources in a fixed order: the endpoint's own items, the standard
// OAuth parameters, then the configured extras. An endpoint ending in "/auth?p=1#top" becomes
// "/auth?p=1&response_type=code&...#top". All checks on the endpoint and redirect come before any
// assembly.
std::string OAuthClient::authorizationURL(const OAuthProviderConfig& config,
                                          const std::string& state,
                                          const std::optional<std::string>& pkceChallenge,
                                          const std::optional<std::string>& loginHint) const {
  // An empty challenge counts as none. When the configuration does not use PKCE, a challenge that
  // is passed in is left out of the URL.
  const bool sendsChallenge = pkceChallenge && !pkceChallenge->empty();
  if (config.usesPKCE && !sendsChallenge)
    throw oauthInvalidInput("PKCE challenge required");
  if (!isSecureEndpoint(config.authorizationEndpoint))
    throw oauthInvalidInput("authorization endpoint must use https");
  if (!isAcceptableRedirect(config.redirectURI))
    throw oauthInvalidInput("redirect URI must be loopback http, https or a custom scheme");

  // Split the endpoint: everything before "?", its query, and a fragment kept at the end.
  const std::string& endpoint = config.authorizationEndpoint;
  std::string_view rest(endpoint);
  std::string fragment;
  // The fragment has to be cut before the search for "?", because a "?" after "#" belongs to the
  // fragment and would otherwise split the URL in the wrong place.
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    fragment = std::string(rest.substr(hash));
    rest = rest.substr(0, hash);
  }
  std::string_view query;
  std::string_view base = rest;
  if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
    base = rest.substr(0, question);
    query = rest.substr(question + 1);
  }
  auto endpointItems = oauthQueryItems(query);
  if (!endpointItems)
    throw oauthInvalidInput("bad authorization endpoint");
  OAuthQueryItems items = std::move(*endpointItems);

  OAuthQueryItems added;
  added.emplace_back("response_type", "code");
  added.emplace_back("client_id", config.clientID);
  added.emplace_back("redirect_uri", config.redirectURI);
  std::string scope;
  for (std::size_t i = 0; i < config.scopes.size(); ++i)
    scope += (i == 0 ? "" : " ") + config.scopes[i];
  added.emplace_back("scope", scope);
  added.emplace_back("state", state);
  if (config.usesPKCE && sendsChallenge) {
    added.emplace_back("code_challenge", *pkceChallenge);
    added.emplace_back("code_challenge_method", "S256");
  }
  if (loginHint && !loginHint->empty())
    added.emplace_back("login_hint", *loginHint);
  // Only names really added above are protected. An extra "state" is dropped, while an extra
  // "login_hint" goes through when the caller gave no hint, and an extra "prompt" goes through in
  // any case.
  std::set<std::string> standardNames;
  for (const auto& item : added)
    standardNames.insert(item.first);
  for (const auto& [key, value] : config.extraAuthorizationParameters) // std::map: key order
    if (!standardNames.count(key))
      added.emplace_back(key, value);

  items.insert(items.end(), added.begin(), added.end());
  std::string url = std::string(base) + "?" + oauthFormEncoded(items) + fragment;
  // The base and fragment are copied from the configuration as they stand, so the joined text is
  // parsed once more before it is handed out.
  if (!parseOAuthURL(url))
    throw oauthInvalidInput("cannot form authorization URL");
  return url;
}

OAuthTokens OAuthClient::exchangeCode(const std::string& code,
                                      const std::optional<std::string>& pkceVerifier,
                                      const OAuthProviderConfig& config) {
  const bool hasVerifier = pkceVerifier && !pkceVerifier->empty();
  if (config.usesPKCE && !hasVerifier)
    throw oauthInvalidInput("PKCE verifier required");
  // The redirect URI is sent again because OAuth requires it to equal the one in the authorization
  // request. Both calls read it from the configuration, so the same configuration must be used for
  // the two steps.
  OAuthQueryItems fields{{"grant_type", "authorization_code"},
                         {"code", code},
                         {"redirect_uri", config.redirectURI},
                         {"client_id", config.clientID}};
  // The verifier must be the one whose challenge went into the authorization URL; the provider
  // hashes it and compares. Without PKCE in the configuration it is not sent, even if given.
  if (config.usesPKCE && hasVerifier)
    fields.emplace_back("code_verifier", *pkceVerifier);
  if (config.clientSecret && !config.clientSecret->empty())
    fields.emplace_back("client_secret", *config.clientSecret);
  return postToken(oauthFormEncoded(fields), config);
}

OAuthTokens OAuthClient::refresh(const std::string& refreshToken,
                                 const OAuthProviderConfig& config) {
  OAuthQueryItems fields{{"grant_type", "refresh_token"},
                         {"refresh_token", refreshToken},
                         {"client_id", config.clientID}};
  // An absent or empty secret is left out entirely instead of being sent as an empty field, which
  // suits public clients that have none.
  if (config.clientSecret && !config.clientSecret->empty())
    fields.emplace_back("client_secret", *config.clientSecret);
  return postToken(oauthFormEncoded(fields), config);
}

// Common end of exchangeCode and refresh: one request, then failures are sorted from the most
// telling to the least, then the reply is read. The order of the checks decides which error the
// caller sees, so moving one changes behaviour even where its condition stays the same.
OAuthTokens OAuthClient::postToken(const std::string& body,
                                   const OAuthProviderConfig& config) const {
  // Must stay ahead of the send, since the body carries a code or refresh token and possibly the
  // client secret.
  if (!isSecureEndpoint(config.tokenEndpoint))
    throw oauthInvalidInput("token endpoint must use https");

  http::Request request;
  request.method = "POST";
  request.url = config.tokenEndpoint;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                     {"Accept", "application/json"}};
  request.body = body;

  http::Response response;
  try {
    // The HTTP client never follows a redirect, so a 3xx comes back as the answer itself and
    // the form (with its code or refresh token) never leaves the configured endpoint.
    response = session_->send(request, maxResponseBytes);
  } catch (const MailError& error) {
    // Only the size violation gets a new detail text, so that it reads the same as the size check
    // further down. Any other MailError goes on unchanged and is not wrapped a second time.
    if (const auto* violation = error.as<MailError::ProtocolViolation>();
        violation && violation->kind == ProtocolIssueKind::responseTooLarge)
      throw MailError::protocolViolation(ProtocolIssueKind::responseTooLarge,
                                         "token response too large");
    throw;
  } catch (const std::exception& error) {
    throw MailError::wrapping(error);
  }
  if (response.status <= 0)
    throw MailError::protocolViolation(ProtocolIssueKind::malformedResponse,
                                       "non-HTTP token response");
  // Applies the limit again to the body actually received, whatever the session did with the limit
  // it was given. A body of exactly 262144 bytes passes.
  if (response.body.size() > maxResponseBytes)
    throw MailError::protocolViolation(ProtocolIssueKind::responseTooLarge,
                                       "token response too large");

  // Anything but a JSON object, be it broken text, an array or a bare string, ends up as null. An
  // error page in HTML therefore does not fail here; its HTTP status decides below.
  json::Value object;
  try {
    object = json::parse(response.body);
  } catch (const json::DecodeError&) {
    object = nullptr; // not JSON: the reply simply has no object
  }
  if (!object.is_object())
    object = nullptr;

  std::optional<std::string> errorCode;
  if (object.is_object()) {
    const auto found = object.find("error");
    if (found != object.end() && found->is_string())
      errorCode = found->get<std::string>();
  }
  // Comes before the status checks because providers usually send these codes with a 400. Tested
  // later, "invalid_grant" would end as commandRejected and the user would not be asked to sign in
  // again.
  if (errorCode && reauthErrors().count(*errorCode))
    throw MailError::auth(true, "token endpoint rejected grant (" + *errorCode + ")");

  const int status = response.status;
  if (status == 429) {
    const std::string header = response.header("Retry-After");
    bool present = false;
    // Header names are compared without regard to case, as HTTP requires. A missing header is
    // passed on as none, and the caller then gets no waiting time.
    for (const auto& entry : response.headers)
      if (text::asciiEqualsIgnoringCase(entry.first, "Retry-After"))
        present = true;
    throw MailError::rateLimited(
        retryAfter(present ? std::optional<std::string>(header) : std::nullopt, now_()));
  }
  if (status >= 500 && status <= 599)
    throw MailError::network(NetworkFailureKind::other, oauthHTTPDetail(status));
  if (status == 400)
    throw MailError::protocolViolation(ProtocolIssueKind::commandRejected, oauthHTTPDetail(status));
  // Has to precede the general 4xx test, which would otherwise take 401 and 403 as well. Here the
  // error does not ask for a new sign-in; that is left to the codes in reauthErrors.
  if (status == 401 || status == 403)
    throw MailError::auth(false, oauthHTTPDetail(status));
  // The second half catches a reply that carries an "error" text with a success status: a 200 with
  // "error": "slow_down" is rejected here, with the detail "token endpoint HTTP 200".
  if ((status >= 400 && status <= 499) || errorCode)
    throw MailError::protocolViolation(ProtocolIssueKind::commandRejected, oauthHTTPDetail(status));
  if (status < 200 || status > 299)
    throw MailError::protocolViolation(ProtocolIssueKind::unexpectedResponse,
                                       oauthHTTPDetail(status));

  // Gives none for a null object, a missing member and a member of another type alike, so a
  // numeric "access_token" counts as missing.
  const auto stringMember = [&object](const char* name) -> std::optional<std::string> {
    if (!object.is_object())
      return std::nullopt;
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string())
      return std::nullopt;
    return found->get<std::string>();
  };
  const auto nonEmpty = [](std::optional<std::string> value) {
    return value && !value->empty() ? value : std::nullopt;
  };

  const auto accessToken = nonEmpty(stringMember("access_token"));
  if (!accessToken)
    throw MailError::protocolViolation(ProtocolIssueKind::malformedResponse,
                                       "token response lacks access_token");

  double lifetime = defaultLifetime;
  // An access token was found by now, so the reply is certainly an object here. Providers differ
  // in sending a number or a text: 3599 and " 3599 " both give 3599, while "soon" gives the
  // default of 3600.
  if (const auto found = object.find("expires_in"); found != object.end()) {
    if (found->is_number()) { // nlohmann keeps booleans apart from numbers
      lifetime = found->get<double>();
    } else if (found->is_string()) {
      const std::string trimmed = text::trimmingWhiteSpaceAndLineBreaks(found->get<std::string>());
      lifetime = oauthDecimal(trimmed).value_or(defaultLifetime);
    }
  }
  // Needed for texts such as "inf" or "nan", which oauthDecimal accepts; they would make the
  // expiry date meaningless. A negative lifetime becomes 0 below, so the token expires at once.
  if (!std::isfinite(lifetime))
    lifetime = defaultLifetime;
  lifetime = std::max(lifetime, 0.0);

  OAuthTokens tokens;
  tokens.accessToken = *accessToken;
  // Stays empty when the reply brings no refresh token, as is common after a refresh. The token
  // that was sent is not filled in here.
  tokens.refreshToken = nonEmpty(stringMember("refresh_token"));
  tokens.scope = stringMember("scope");
  // Throws before the tokens are returned, so a sign-in with too few permissions yields no usable
  // tokens at all.
  requireGrantedScopes(tokens.scope, config);
  // The clock is read after the reply has arrived, so the lifetime counts from receipt and not
  // from the start of the request.
  tokens.expiresAt = now_().addingTimeInterval(lifetime);
  tokens.idToken = nonEmpty(stringMember("id_token"));
  return tokens;
}

// Collects the granted scopes in lower case, then walks the configured ones and gathers all that
// are missing, so that one error names them together.
void OAuthClient::requireGrantedScopes(const std::optional<std::string>& granted,
                                       const OAuthProviderConfig& config) {
  if (!granted || text::trimmingWhiteSpaceAndLineBreaks(*granted).empty())
    return;
  std::set<std::string> grantedSet;
  std::string piece;
  // The added space flushes the last piece; without it, "a b" would record only "a". Commas
  // separate too, and runs of separators leave no empty entries.
  for (const char c : *granted + " ") {
    if (c == ' ' || c == ',') {
      if (!piece.empty())
        grantedSet.insert(oauthClientLowered(piece));
      piece.clear();
    } else {
      piece.push_back(c);
    }
  }
  std::string missing;
  for (const std::string& scope : config.scopes) {
    const std::string lowered = oauthClientLowered(scope);
    if (identityScopes().count(lowered) || grantedSet.count(lowered))
      continue;
    // Providers may report a scope in a shorter or longer form than requested, so the last piece
    // is compared as well. Asked for "api/Mail.Read", the tail is "mail.read": a grant of
    // "mail.read" or "other/mail.read" matches, but "xmail.read" does not, because the character
    // before the tail has to be a slash.
    const std::string tail = oauthLastSlashPiece(lowered);
    const bool grantedByTail =
        std::any_of(grantedSet.begin(), grantedSet.end(), [&tail](const std::string& g) {
          return g == tail || (g.size() > tail.size() &&
                               g.compare(g.size() - tail.size(), tail.size(), tail) == 0 &&
                               g[g.size() - tail.size() - 1] == '/');
        });
    if (grantedByTail)
      continue;
    if (!missing.empty())
      missing += ", ";
    // Uses the scope as configured, not the lowered copy, so the message keeps its spelling.
    missing += oauthLastSlashPiece(scope);
  }
  if (!missing.empty())
    throw MailError::auth(true, "mail permission not granted: " + missing);
}

std::optional<double> OAuthClient::retryAfter(const std::optional<std::string>& header, Date now) {
  if (!header)
    return std::nullopt;
  const std::string trimmed = text::trimmingWhiteSpaceAndLineBreaks(*header);
  if (trimmed.empty())
    return std::nullopt;
  std::optional<double> seconds;
  // A number is tried first: "120" gives 120 and "-5" ends as 0. "inf" reads as a number but is
  // not finite, so it goes on to the date forms.
  if (const auto number = oauthDecimal(trimmed); number && std::isfinite(*number)) {
    seconds = *number;
  } else {
    // The formatters are built on the first call that needs them and then kept, as function-local
    // statics.
    static const auto gmt = TimeZone::named("GMT").value_or(TimeZone::utc());
    static const DateFormatter rfc1123("EEE, dd MMM yyyy HH:mm:ss zzz", "en_US_POSIX", gmt);
    static const DateFormatter rfc850("EEEE, dd-MMM-yy HH:mm:ss zzz", "en_US_POSIX", gmt);
    static const DateFormatter asctime("EEE MMM d HH:mm:ss yyyy", "en_US_POSIX", gmt);
    // The first form that reads the text wins. A date 90 seconds after now gives 90, and a date
    // already past gives a negative value that the last line raises to 0.
    for (const DateFormatter* formatter : {&rfc1123, &rfc850, &asctime}) {
      if (const auto date = formatter->parse(trimmed)) {
        seconds = date->timeIntervalSince(now);
        break;
      }
    }
  }
  if (!seconds)
    return std::nullopt;
  return std::max(*seconds, 0.0);
}

} // namespace zarodido
