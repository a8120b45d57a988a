/*
 * Writes a pairing invitation as a typed code or a link and reads either form back. Both carry the
 * room id and secret as one base32 text, and only the link can add a relay and the initiator's
 * key. Parsing trims the text, chooses the form by its scheme, and sends the code through
 * parseCode in both cases. Unusable input ends in badPairingCode, except for an unusable relay,
 * which falls back to the default.
 */
#include "Sync/PairingPayload.h"

#include "Platform/HTTP/HTTPClient.h"
#include "Support/Text/Percent.h"
#include "Support/Text/Unicode.h"
#include "Sync/Base64URL.h"
#include "Sync/CrockfordBase32.h"
#include "Sync/SyncError.h"

#include <map>

namespace zarodido {

namespace {

// The colon is included, so text without it is read as a plain code.
constexpr std::string_view scheme = "brisvane-pair:";

struct Link {
  std::string path;
  std::map<std::string, std::string> items;
};

// The parts of "scheme:path?query#fragment" as a URI reader gives them. A link with an authority
// ("scheme://...") has an empty path. Fails on a bad percent-escape in the query.
std::optional<Link> readLink(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos)
    return std::nullopt;
  std::string_view rest = text.substr(colon + 1);
  // The fragment is cut off first, so a question mark inside it does not start a query.
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos)
    rest = rest.substr(0, hash);
  std::string_view query;
  bool hasQuery = false;
  if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
    query = rest.substr(question + 1);
    rest = rest.substr(0, question);
    hasQuery = true;
  }
  Link link;
  if (rest.substr(0, 2) != "//") {
    auto path = text::percentDecodedUTF8(rest);
    if (!path)
      return std::nullopt;
    link.path = *path;
  }
  if (!hasQuery)
    return link;
  std::size_t start = 0;
  // The bound includes query.size(), so a trailing "&" gives one last empty item, which is
  // skipped; start then passes the end and the loop stops.
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos)
      end = query.size();
    const std::string_view item = query.substr(start, end - start);
    if (!item.empty()) {
      const std::size_t equals = item.find('=');
      // Without "=", the whole item is the name and the value is empty: "k" gives the name "k" and
      // the value "".
      const auto name = text::percentDecodedUTF8(item.substr(0, equals));
      const auto value = text::percentDecodedUTF8(
          equals == std::string_view::npos ? std::string_view() : item.substr(equals + 1));
      if (!name || !value)
        return std::nullopt;
      link.items.emplace(*name, *value); // the first occurrence of a name wins
    }
    start = end + 1;
  }
  return link;
}

std::string lowercasedASCII(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return out;
}

} // namespace

// Returns the text exactly as given once it parses as a URL, not a normalized form.
std::optional<std::string> parsedURL(std::string_view text) {
  if (!http::parseURL(std::string(text)))
    return std::nullopt;
  return std::string(text);
}

std::string PairingPayload::ridString() const {
  return Base64URL::encode(rid);
}

std::string PairingPayload::code() const {
  // The room id comes first, and parseCode splits at ridLength accordingly. The 8 + 16 bytes are
  // 192 bits, or 39 characters at five bits each: seven groups of five and one of four.
  crypto::Bytes both = rid;
  both.insert(both.end(), secret.begin(), secret.end());
  const std::string plain = CrockfordBase32::encode(both);
  std::string grouped;
  for (std::size_t i = 0; i < plain.size(); i += 5) {
    if (i > 0)
      grouped += '-';
    grouped += plain.substr(i, 5);
  }
  return grouped;
}

std::string PairingPayload::uri() const {
  std::string out = "brisvane-pair:v1?";
  bool first = true;
  auto add = [&](std::string_view name, const std::string& value) {
    if (!first)
      out += '&';
    first = false;
    out += name;
    out += '=';
    // Escaping keeps characters such as "&" or "#" in a relay URL from ending the value early;
    // readLink undoes it.
    out += text::percentEncodedUnreserved(value);
  };
  if (relay)
    add("r", *relay);
  add("c", code());
  if (initiatorKey)
    add("k", Base64URL::encode(*initiatorKey));
  return out;
}

PairingPayload PairingPayload::parseCode(std::string_view code,
                                         const std::optional<std::string>& relay) {
  const std::string trimmed = text::trimmingWhiteSpaceAndLineBreaks(code);
  // Asks for exactly the combined length, on which the split below depends.
  const auto bytes = CrockfordBase32::decode(trimmed, ridLength + secretLength);
  if (!bytes)
    throw SyncError::badPairingCode();
  PairingPayload payload;
  payload.relay = relay;
  payload.rid.assign(bytes->begin(), bytes->begin() + ridLength);
  payload.secret.assign(bytes->begin() + ridLength, bytes->end());
  return payload;
}

PairingPayload PairingPayload::parse(std::string_view text,
                                     const std::optional<std::string>& defaultRelay) {
  const std::string trimmed = text::trimmingWhiteSpaceAndLineBreaks(text);
  // Only the scheme ignores case: "BRISVANE-PAIR:v1?c=..." is read as a link, but "V1" fails the
  // path check below. Text shorter than the scheme simply compares unequal and is tried as a code.
  if (lowercasedASCII(std::string_view(trimmed).substr(0, scheme.size())) != scheme)
    return parseCode(trimmed, defaultRelay);
  const auto link = readLink(trimmed);
  // A link written with "//" has an empty path and is refused here as well.
  if (!link || link->path != "v1")
    throw SyncError::badPairingCode();
  const auto code = link->items.find("c");
  if (code == link->items.end())
    throw SyncError::badPairingCode();
  std::optional<std::string> relay = defaultRelay;
  if (const auto r = link->items.find("r"); r != link->items.end())
    if (auto url = parsedURL(r->second))
      relay = std::move(url);
  PairingPayload payload = parseCode(code->second, relay);
  if (const auto k = link->items.find("k"); k != link->items.end()) {
    // Unlike a bad relay, a bad key rejects the whole link. If it were dropped,
    // PairingJoiner::make would have nothing to compare the room's key with.
    const auto key = Base64URL::decode(k->second);
    if (!key || key->size() != 32)
      throw SyncError::badPairingCode();
    std::array<uint8_t, 32> raw{};
    std::copy(key->begin(), key->end(), raw.begin());
    payload.initiatorKey = raw;
  }
  return payload;
}

// Prints the room but not the secret, nor the code that contains it.
std::ostream& operator<<(std::ostream& out, const PairingPayload& payload) {
  return out << "PairingPayload(relay: " << payload.relay.value_or("none")
             << ", room: " << payload.ridString() << ")";
}

void PrintTo(const PairingPayload& payload, std::ostream* out) {
  *out << payload;
}

} // namespace zarodido
