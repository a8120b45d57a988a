// The autoconfig method of provider discovery: where the document is looked for, how it is
// fetched and read, and how a login-name template is filled in.

#include "Catalog/CatalogURL.h"
#include "Catalog/CatalogValidator.h"
#include "Catalog/ProviderDiscovery.h"
#include "Catalog/Providers.h"
#include "Platform/XML/XMLReader.h"
#include "Support/Concurrency/Cancellation.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <cstdio>

namespace zarodido {

namespace {

std::string replacingEvery(std::string text, std::string_view what, std::string_view with) {
  size_t at = 0;
  // Testing for an empty search text in the condition prevents an endless loop, since an empty
  // text matches everywhere.
  while (!what.empty() && (at = text.find(what, at)) != std::string::npos) {
    text.replace(at, what.size(), with);
    // The search resumes behind the inserted value, so a value that itself contains the
    // placeholder is not expanded again.
    at += with.size();
  }
  return text;
}

std::string stripOuterDots(std::string text) {
  const size_t first = text.find_first_not_of('.');
  if (first == std::string::npos)
    return {};
  // A character other than a dot is known to exist at this point, so last is a valid position not
  // before first.
  const size_t last = text.find_last_not_of('.');
  return text.substr(first, last - first + 1);
}

// Letters, marks and numbers of other scripts are encoded too: a request line carries ASCII only,
// so they would be encoded on the way out in any case.
bool keptUnencoded(char32_t c) {
  if (c == '-' || c == '.' || c == '_' || c == '~' || c == '@')
    return true;
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string percentEncodedAddress(std::string_view address) {
  std::string out;
  size_t at = 0;
  while (at < address.size()) {
    const auto decoded = text::decodeScalar(address, at);
    const std::string_view bytes = address.substr(at, decoded.length);
    // U+FFFD, the replacement character, takes the encoding branch, which writes the bytes of the
    // input rather than a substitute for them.
    if (decoded.scalar != 0xFFFD && keptUnencoded(decoded.scalar)) {
      out += bytes;
    } else {
      for (const char byte : bytes) {
        // Room for the percent sign, two hex digits and the terminator. The cast to unsigned char
        // below matters: a negative char would print as more than two digits and be cut off.
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(byte));
        out += hex;
      }
    }
    at += decoded.length;
  }
  return out;
}

/// One server element of an autoconfig document.
struct AutoconfigServer {
  // Lower-cased when read, so parseAutoconfig can compare it directly with "imap" and "smtp".
  std::string type;
  // Kept as the document gives it; autoconfigEndpoint fills in the domain placeholder and checks
  // the host.
  std::string hostname;
  // Still unchecked text; it becomes a number only in autoconfigPort.
  std::string port;
  std::string socketType;
  std::string username;
};

/// Receives the reader's events and keeps what discovery needs: the finished server elements and
/// the first non-empty display name outside them.
class AutoconfigParser final : public xml::EventHandler {
public:
  // Both lists keep document order, which decides the choice, since parseAutoconfig takes the
  // first usable server.
  std::vector<AutoconfigServer> incoming;
  std::vector<AutoconfigServer> outgoing;
  std::string displayName;

  void startElement(std::string_view name, const std::vector<xml::Attribute>& attributes) override {
    // Text seen before a child element is dropped, so a value never includes what its parent held
    // in front of it.
    text_.clear();
    if (name != "incomingServer" && name != "outgoingServer")
      return;
    AutoconfigServer server;
    for (const xml::Attribute& attribute : attributes)
      if (attribute.name == "type") {
        server.type = text::lowercased(attribute.value);
        break;
      }
    current = std::move(server);
    inOutgoing = name == "outgoingServer";
  }

  // Appends because the text of one element may arrive in several calls; the value is complete
  // only at its end tag.
  void characters(std::string_view data) override { text_ += data; }

  // Inside a server element a repeated child overwrites the earlier value, whereas for display
  // names the first non-empty one outside a server stays. A displayName inside a server element
  // matches no branch and is ignored.
  void endElement(std::string_view name) override {
    const std::string value = text::trimmingWhiteSpaceAndLineBreaks(text_);
    if (name == "hostname" && current)
      current->hostname = value;
    else if (name == "port" && current)
      current->port = value;
    else if (name == "socketType" && current)
      current->socketType = value;
    else if (name == "username" && current)
      current->username = value;
    else if (name == "displayName" && !current && displayName.empty())
      displayName = value;
    else if ((name == "incomingServer" || name == "outgoingServer") && current) {
      (inOutgoing ? outgoing : incoming).push_back(std::move(*current));
      // A moved-from optional still counts as filled. Without the reset, a display name after the
      // server element would be taken as lying inside it.
      current.reset();
    }
    text_.clear();
  }

private:
  // Filled only while a server element is open, so it also tells endElement whether a child
  // belongs to a server.
  std::optional<AutoconfigServer> current;
  bool inOutgoing = false;
  std::string text_;
};

// Accepts one leading plus sign and up to five digits: "+993" gives 993, "70000" fails the range
// check and "000993" is too long. Zero passes here and is refused by autoconfigEndpoint.
std::optional<uint16_t> autoconfigPort(std::string_view text) {
  if (!text.empty() && text.front() == '+')
    text.remove_prefix(1);
  // Five digits reach at most 99999, so the sum below cannot overflow 32 bits.
  if (text.empty() || text.size() > 5)
    return std::nullopt;
  uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9')
      return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value > 65'535)
    return std::nullopt;
  return static_cast<uint16_t>(value);
}

std::optional<ServerEndpoint> autoconfigEndpoint(const AutoconfigServer& server,
                                                 const std::string& domain) {
  // The placeholder is matched in upper case, so it must be filled in before lower-casing.
  // "IMAP.%EMAILDOMAIN%" for example.com gives "imap.example.com".
  const std::string host =
      text::lowercased(replacingEvery(server.hostname, "%EMAILDOMAIN%", domain));
  if (!ProviderDiscovery::isPublicMailHost(host))
    return std::nullopt;
  const auto port = autoconfigPort(server.port);
  if (!port || *port == 0)
    return std::nullopt;
  const std::string socketType = text::uppercased(server.socketType);
  TransportSecurity security;
  if (socketType == "SSL" || socketType == "TLS")
    security = TransportSecurity::implicitTLS;
  else if (socketType == "STARTTLS")
    security = TransportSecurity::startTLS;
  else
    return std::nullopt; // never an unencrypted server
  return ServerEndpoint{host, *port, security};
}

} // namespace

std::vector<std::string> ProviderDiscovery::autoconfigURLs(const std::string& domain,
                                                           const std::string& email) {
  const std::string query =
      "?emailaddress=" + percentEncodedAddress(text::trimmingWhiteSpace(email));
  std::vector<std::string> urls;
  // The order matters to both users of this list: autoconfig tries the entries in turn, and
  // aliasURL rebuilds the front one around another host.
  for (std::string url :
       {"https://autoconfig." + domain + "/mail/config-v1.1.xml" + query,
        "https://" + domain + "/.well-known/autoconfig/mail/config-v1.1.xml" + query}) {
    const auto parts = parseAbsoluteURL(url);
    if (parts && parts->host && !parts->host->empty())
      urls.push_back(std::move(url));
  }
  return urls;
}

std::optional<std::string> ProviderDiscovery::aliasURL(const std::string& target,
                                                       const std::string& email,
                                                       const std::string& domain) {
  // DNS may return the name with a trailing dot and in mixed case; both are evened out so the
  // comparison with the domain's own autoconfig name works.
  const std::string host = stripOuterDots(text::lowercased(target));
  // An alias pointing to the name itself would only repeat a request that autoconfig has already
  // made.
  if (!CatalogValidator::isHost(host) || host == "autoconfig." + domain)
    return std::nullopt;
  const auto urls = autoconfigURLs(domain, email);
  if (urls.empty())
    return std::nullopt;
  const std::string& first = urls.front();
  const size_t hostStart = first.find("://");
  if (hostStart == std::string::npos)
    return std::nullopt;
  const size_t hostEnd = first.find('/', hostStart + 3);
  if (hostEnd == std::string::npos)
    return std::nullopt;
  std::string url = first.substr(0, hostStart + 3) + host + first.substr(hostEnd);
  if (!parseAbsoluteURL(url))
    return std::nullopt;
  return url;
}

std::optional<ProviderDiscoveryResult>
ProviderDiscovery::parseAutoconfig(std::string_view document, const std::string& domain) {
  AutoconfigParser parser;
  xml::Limits limits;
  limits.maxBytes = maxAutoconfigBytes;
  // Four times 65,536 is 262,144 bytes, a separate limit from the one on the document's own size.
  limits.maxDeliveredBytes = 4 * maxAutoconfigBytes;
  limits.maxDepth = 64;
  try {
    xml::parse(document, parser, limits);
  } catch (const xml::ParseError&) {
    return std::nullopt;
  }
  std::optional<ServerEndpoint> imap;
  std::string username;
  for (const AutoconfigServer& server : parser.incoming) {
    if (server.type != "imap")
      continue;
    // The assignment is intended: imap holds the result of the latest attempt, and the loop stops
    // at the first usable one. The login name is taken from that same server, not from a skipped
    // one.
    if ((imap = autoconfigEndpoint(server, domain))) {
      username = server.username;
      break;
    }
  }
  std::optional<ServerEndpoint> smtp;
  for (const AutoconfigServer& server : parser.outgoing)
    if (server.type == "smtp" && (smtp = autoconfigEndpoint(server, domain)))
      break;
  // A document that yields just one usable server counts as no answer, so discovery goes on to its
  // next source.
  if (!imap || !smtp)
    return std::nullopt;
  ProviderDiscoveryResult result;
  result.method = ProviderDiscoveryResult::Method::autoconfig;
  if (!parser.displayName.empty())
    result.displayName = parser.displayName;
  result.imap = std::move(imap);
  result.smtp = std::move(smtp);
  if (!username.empty())
    result.username = username;
  result.verified = false;
  return result;
}

std::string ProviderDiscovery::expand(const std::string& templateText, const std::string& email) {
  const std::string address = text::trimmingWhiteSpace(email);
  std::string local;
  const size_t firstNonAt = address.find_first_not_of('@');
  if (firstNonAt != std::string::npos) {
    const size_t end = address.find('@', firstNonAt);
    local =
        address.substr(firstNonAt, end == std::string::npos ? std::string::npos : end - firstNonAt);
  }
  std::string filled = replacingEvery(templateText, "%EMAILADDRESS%", address);
  filled = replacingEvery(std::move(filled), "%EMAILLOCALPART%", local);
  return replacingEvery(std::move(filled), "%EMAILDOMAIN%", Providers::domainOf(address));
}

http::Request ProviderDiscovery::autoconfigRequest(const std::string& url) {
  http::Request request;
  request.method = "GET";
  request.url = url;
  request.headers = {{"Accept", "application/xml, text/xml"}};
  request.timeout = 8;
  return request;
}

// Transport errors, any status but 200 and unusable documents all end as none, so the caller can
// simply try the next address.
std::optional<ProviderDiscoveryResult>
ProviderDiscovery::fetchAutoconfig(const std::string& url, const std::string& domain) const {
  if (!http_)
    return std::nullopt;
  CatalogResponse response;
  try {
    response = http_->get(autoconfigRequest(url), maxAutoconfigBytes);
  } catch (...) {
    return std::nullopt;
  }
  if (response.status != 200)
    return std::nullopt;
  return parseAutoconfig(response.body, domain);
}

std::optional<ProviderDiscoveryResult>
ProviderDiscovery::autoconfig(const std::string& domain, const std::string& email,
                              const std::vector<std::string>& mxHosts) const {
  for (const std::string& url : autoconfigURLs(domain, email)) {
    if (isCancelled())
      return std::nullopt;
    if (auto result = fetchAutoconfig(url, domain)) {
      // Foreign servers do not discard a document served under the domain's own names; they only
      // leave it unverified. The alias step below is stricter and drops such a result.
      result->verified = serversBelong(*result, domain, mxHosts);
      return result;
    }
  }
  // The alias step needs DNS, so without a resolver the phase ends after the direct addresses.
  if (isCancelled() || !dns_)
    return std::nullopt;
  std::optional<std::string> target;
  try {
    target = dns_->cname("autoconfig." + domain);
  } catch (...) {
    return std::nullopt;
  }
  if (!target)
    return std::nullopt;
  const auto url = aliasURL(*target, email, domain);
  if (!url)
    return std::nullopt;
  auto result = fetchAutoconfig(*url, domain);
  // A document served from another host counts only when its servers belong to the domain, and
  // is never marked verified: the domain's own name did not serve it.
  if (!result || !serversBelong(*result, domain, mxHosts))
    return std::nullopt;
  result->verified = false;
  return result;
}

} // namespace zarodido
