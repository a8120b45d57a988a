/*
 * Checks AI settings and builds the matching provider client from them. makeProvider trims the
 * model, then takes one branch per provider kind, which checks the base URL, reads secrets where
 * that kind uses them, derives the endpoint and passes everything to the client. The static
 * helpers below it decide which URLs, hosts and extra header lines are acceptable. Failures are
 * thrown as MailError before a client exists, so a caller never holds a partly configured one.
 */
#include "AI/DefaultAIProviderFactory.h"

#include "AI/AIEndpoints.h"
#include "AI/AIRequestBuilder.h"
#include "AI/AnthropicProvider.h"
#include "AI/OpenAICompatibleProvider.h"
#include "Platform/HTTP/HTTPClient.h"
#include "Support/Text/Unicode.h"

#include <algorithm>
#include <charconv>
#include <set>

namespace zarodido {

namespace {

MailError unusableSetting(const char* what) {
  return MailError::unsupportedCapability(std::string("ai: ") + what);
}

MailError keyMissing() {
  return MailError::auth(true, "api key missing");
}

// Explicit ranges keep the test independent of the locale and well defined for negative char
// values. Spaces and colons are not in the set.
bool isHeaderNameByte(char c) {
  static constexpr std::string_view punctuation = "!#$%&'*+-.^_`|~";
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         punctuation.find(c) != std::string_view::npos;
}

std::string_view trimmedSpacesTabs(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

/// The lines of text at line feeds, carriage returns and their pairs, empty lines dropped.
std::vector<std::string_view> nonEmptyLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // The loop runs one step past the end so that a last line without a line break is still
  // collected. In "a\r\nb" the empty stretch between the two break characters is dropped, giving
  // "a" and "b". The results are views into text and must not outlive it.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '\n' && text[i] != '\r')
      continue;
    if (i > start)
      lines.push_back(text.substr(start, i - start));
    start = i + 1;
  }
  return lines;
}

// At most three characters are allowed, so the value cannot overflow. The whole part must be
// consumed: "255" passes, while "256", "1a" and an empty part fail.
bool isDecimalOctet(std::string_view part) {
  if (part.empty() || part.size() > 3)
    return false;
  unsigned value = 0;
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  return error == std::errc() && end == part.data() + part.size() && value <= 255;
}

// An unreadable URL gives an empty host, which isLoopback refuses.
std::string hostOfURL(std::string_view url) {
  const auto parts = http::parseURL(std::string(url));
  return parts ? parts->host : std::string();
}

} // namespace

const std::string& DefaultAIProviderFactory::defaultAnthropicBaseURL() {
  static const std::string url = "https://" + std::string(ai_endpoints::anthropicHost);
  return url;
}

const std::string& DefaultAIProviderFactory::defaultLocalBaseURL() {
  static const std::string url = "http://127.0.0.1:11434/v1";
  return url;
}

const std::vector<std::string_view>& DefaultAIProviderFactory::reservedHeaders() {
  static const std::vector<std::string_view> names = {
      "host",         "content-length", "transfer-encoding", "connection",
      "content-type", "accept",         "accept-encoding",   "upgrade",
      "te",           "trailer",        "keep-alive",        "expect",
      "cookie"};
  return names;
}

std::shared_ptr<const AISession> DefaultAIProviderFactory::makeDefaultSession() {
  return std::make_shared<const AISession>();
}

// An empty clock function is replaced by the system clock here, so the providers receive a
// callable one.
DefaultAIProviderFactory::DefaultAIProviderFactory(std::shared_ptr<CredentialStore> credentialStore,
                                                   std::shared_ptr<const AISession> session,
                                                   AIClock now)
    : credentialStore_(std::move(credentialStore)), session_(std::move(session)),
      now_(now ? std::move(now) : AIClock(&Date::now)) {}

std::optional<std::string> DefaultAIProviderFactory::readSecret(const SecretKey& reference) const {
  // Whatever the store throws leaves here as a MailError, so callers have one error type to
  // handle.
  try {
    return credentialStore_->secret(reference);
  } catch (...) {
    throw MailError::wrapping(std::current_exception());
  }
}

// No reference, nothing stored and a stored value of only white space all give nullopt, so
// makeProvider can treat them alike as a missing key. Trimming also rescues a key saved with a
// trailing line break.
std::optional<std::string>
DefaultAIProviderFactory::readKey(const std::optional<SecretKey>& reference) const {
  if (!reference)
    return std::nullopt;
  const std::optional<std::string> stored = readSecret(*reference);
  if (!stored)
    return std::nullopt;
  std::string key = text::trimmingWhiteSpaceAndLineBreaks(*stored);
  if (key.empty())
    return std::nullopt;
  return key;
}

std::shared_ptr<AIProvider>
DefaultAIProviderFactory::makeProvider(const AISettings& settings) const {
  const std::string model = text::trimmingWhiteSpaceAndLineBreaks(settings.model);
  if (model.empty())
    throw unusableSetting("model");
  const auto usableKey = [](const std::string& key) {
    return !key.empty() && AIRequestBuilder::isSafeHeaderValue(key);
  };

  switch (settings.providerKind) {
  case AIProviderKind::anthropic: {
    // The default applies only when no URL is set; one that is set but empty goes on to the check
    // below.
    const std::string base = settings.baseURL.value_or(defaultAnthropicBaseURL());
    // Passing false refuses plain HTTP even to the loopback host, since this kind always sends a
    // key.
    if (!isValid(base, false))
      throw unusableSetting("baseURL");
    const std::optional<std::string> key = readKey(settings.apiKeyReference);
    if (!key)
      throw keyMissing();
    const auto endpoint = AIRequestBuilder::endpoint(base, "/v1/messages");
    if (!endpoint)
      throw unusableSetting("baseURL");
    if (!usableKey(*key))
      throw MailError::auth(true, "api key invalid");
    return std::make_shared<AnthropicProvider>(session_, *endpoint, model, *key, now_);
  }
  case AIProviderKind::openAICompatible: {
    // This kind has no default address, so a missing URL is an error.
    if (!settings.baseURL || !isValid(*settings.baseURL, true))
      throw unusableSetting("baseURL");
    std::optional<std::string> key;
    // The key is optional, but only by having no reference. A reference that leads to no key is an
    // error, so requests are not sent without a key the settings call for.
    if (settings.apiKeyReference) {
      key = readKey(settings.apiKeyReference);
      if (!key)
        throw keyMissing();
    }
    std::vector<Header> headers;
    // A reference with nothing stored counts as empty text and gives no headers. Passing whether a
    // key exists stops an extra authorization line from competing with it.
    if (settings.extraHeadersReference)
      headers = parseExtraHeaders(readSecret(*settings.extraHeadersReference).value_or(""),
                                  key.has_value());
    const auto endpoint = AIRequestBuilder::endpoint(*settings.baseURL, "/chat/completions");
    if (!endpoint)
      throw unusableSetting("baseURL");
    if (key && !usableKey(*key))
      throw MailError::auth(true, "api key invalid");
    return std::make_shared<OpenAICompatibleProvider>(session_, *endpoint, model, key,
                                                      std::move(headers),
                                                      AIProviderKind::openAICompatible, now_);
  }
  case AIProviderKind::local: {
    const std::string base = settings.baseURL.value_or(defaultLocalBaseURL());
    // Both tests are needed: isValid accepts https to any host, and only isLoopback keeps this
    // kind on the user's own machine.
    if (!isValid(base, true) || !isLoopback(hostOfURL(base)))
      throw unusableSetting("baseURL");
    const auto endpoint = AIRequestBuilder::endpoint(base, "/chat/completions");
    if (!endpoint)
      throw unusableSetting("baseURL");
    return std::make_shared<OpenAICompatibleProvider>(session_, *endpoint, model, std::nullopt,
                                                      std::vector<Header>{}, AIProviderKind::local,
                                                      now_);
  }
  }
  // Each case above returns or throws, so this is reached only when providerKind holds none of the
  // three values.
  throw unusableSetting("baseURL");
}

bool DefaultAIProviderFactory::isValid(std::string_view url, bool allowLoopbackHTTP) {
  const auto parts = http::parseURL(std::string(url));
  if (!parts || parts->host.empty() || parts->user || parts->password)
    return false;
  const std::string scheme = text::asciiLowercased(parts->scheme);
  if (scheme == "https")
    return true;
  return scheme == "http" && allowLoopbackHTTP && isLoopback(parts->host);
}

// Judges the text alone and looks up no name, so a host name that merely resolves to the local
// machine is not accepted.
bool DefaultAIProviderFactory::isLoopback(std::string_view input) {
  std::string host = text::lowercased(input);
  while (!host.empty() && (host.front() == '[' || host.front() == ']'))
    host.erase(host.begin());
  while (!host.empty() && (host.back() == '[' || host.back() == ']'))
    host.pop_back();
  if (host == "localhost" || host == "::1")
    return true;
  std::vector<std::string_view> parts;
  std::string_view rest(host);
  while (true) {
    const std::size_t dot = rest.find('.');
    parts.push_back(rest.substr(0, dot));
    if (dot == std::string_view::npos)
      break;
    rest.remove_prefix(dot + 1);
  }
  return parts.size() == 4 && parts[0] == "127" &&
         std::all_of(parts.begin(), parts.end(), isDecimalOctet);
}

std::vector<DefaultAIProviderFactory::Header>
DefaultAIProviderFactory::parseExtraHeaders(std::string_view text, bool hasAPIKey) {
  std::vector<Header> headers;
  std::set<std::string> seen;
  for (const std::string_view raw : nonEmptyLines(text)) {
    const std::string_view line = trimmedSpacesTabs(raw);
    if (line.empty() || line.front() == '#')
      continue;
    // Only the first colon separates, so a value may contain more: "X-Route: a:b" gives the value
    // "a:b".
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
      throw unusableSetting("extra headers");
    // The name is not trimmed on the colon's side, so "X-Team : a" fails because of the space at
    // its end.
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trimmedSpacesTabs(line.substr(colon + 1));
    if (name.empty() || !std::all_of(name.begin(), name.end(), isHeaderNameByte))
      throw unusableSetting("extra headers");
    if (value.empty() || !AIRequestBuilder::isSafeHeaderValue(value))
      throw unusableSetting("extra headers");
    // The lower-case copy serves the comparisons only; the header is stored with the spelling the
    // user gave.
    const std::string lower = text::asciiLowercased(name);
    const auto& reserved = reservedHeaders();
    if (std::find(reserved.begin(), reserved.end(), lower) != reserved.end() ||
        lower.rfind("proxy-", 0) == 0 || (hasAPIKey && lower == "authorization"))
      throw unusableSetting("extra headers");
    // insert reports false for a name already in the set, so "X-Team" followed by "x-team" is
    // refused instead of one silently winning.
    if (!seen.insert(lower).second)
      throw unusableSetting("extra headers");
    headers.emplace_back(std::string(name), std::string(value));
  }
  return headers;
}

} // namespace zarodido
