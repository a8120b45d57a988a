#include "Rendering/LinkClassifier.h"

#include "Rendering/LinkClassifierURL.h"
#include "Rendering/RenderText.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <algorithm>
#include <limits>

namespace zarodido {

// ---- LinkWarning ------------------------------------------------------------------------------

LinkWarning LinkWarning::displayDomainMismatch(std::string shown, std::string actual) {
  return LinkWarning(DisplayDomainMismatch{std::move(shown), std::move(actual)});
}
LinkWarning LinkWarning::internationalizedHost(std::string host) {
  return LinkWarning(InternationalizedHost{std::move(host)});
}
LinkWarning LinkWarning::ipLiteralHost(std::string host) {
  return LinkWarning(IPLiteralHost{std::move(host)});
}
LinkWarning LinkWarning::userInfoInURL() {
  return LinkWarning(UserInfoInURL{});
}
LinkWarning LinkWarning::insecureScheme() {
  return LinkWarning(InsecureScheme{});
}

std::string LinkWarning::explanation() const {
  switch (kind()) {
  case Case::displayDomainMismatch: {
    const auto& m = std::get<DisplayDomainMismatch>(payload_);
    return "The link text says " + m.shown + ", but the link goes to " + m.actual + ".";
  }
  case Case::internationalizedHost:
    return "The site name (" + std::get<InternationalizedHost>(payload_).host +
           ") uses unusual characters and may imitate another site.";
  case Case::ipLiteralHost:
    return "The link goes to a numeric address (" + std::get<IPLiteralHost>(payload_).host +
           ") instead of a site name.";
  case Case::userInfoInURL:
    return "The address contains a username, which can be used to hide the real site.";
  case Case::insecureScheme:
    return "The link is not encrypted (http).";
  }
  return {};
}

std::size_t LinkWarning::hash() const {
  const std::hash<std::string> h;
  // The seed comes from the case index, so the two cases without a payload still differ, and the
  // same host under two cases starts from different seeds.
  std::size_t seed = payload_.index() * 0x9E3779B97F4A7C15ULL;
  const auto mix = [&](const std::string& s) {
    seed ^= h(s) + 0x9E3779B9 + (seed << 6) + (seed >> 2);
  };
  if (const auto* m = as<DisplayDomainMismatch>()) {
    // The order of mixing counts: swapping shown and actual normally gives another hash, as the
    // two warnings are not equal.
    mix(m->shown);
    mix(m->actual);
  } else if (const auto* i = as<InternationalizedHost>()) {
    mix(i->host);
  } else if (const auto* p = as<IPLiteralHost>()) {
    mix(p->host);
  }
  return seed;
}

std::ostream& operator<<(std::ostream& out, const LinkWarning& warning) {
  if (const auto* m = warning.as<LinkWarning::DisplayDomainMismatch>())
    return out << "displayDomainMismatch(" << m->shown << ", " << m->actual << ")";
  if (const auto* i = warning.as<LinkWarning::InternationalizedHost>())
    return out << "internationalizedHost(" << i->host << ")";
  if (const auto* p = warning.as<LinkWarning::IPLiteralHost>())
    return out << "ipLiteralHost(" << p->host << ")";
  if (warning.kind() == LinkWarning::Case::userInfoInURL)
    return out << "userInfoInURL";
  return out << "insecureScheme";
}

namespace LinkClassifier {

namespace {

bool linkStartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool linkEndsWith(std::string_view text, std::string_view suffix) {
  // The size test must come first, since a longer suffix would make the unsigned subtraction wrap
  // round.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string_view dropWWW(std::string_view host) {
  return linkStartsWith(host, "www.") ? host.substr(4) : host;
}

// The scalars of a link text as the host scan classes them.
enum class HostScalar : uint8_t { letter, number, hyphen, dot, at, space, other };

HostScalar hostScalarClass(char32_t c) {
  if (c < 0x80) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      return HostScalar::letter;
    }
    if (c >= '0' && c <= '9') {
      return HostScalar::number;
    }
    switch (c) {
    case '-': return HostScalar::hyphen;
    case '.': return HostScalar::dot;
    case '@': return HostScalar::at;
    default: break;
    }
  } else if (text::isLetter(c)) {
    return HostScalar::letter;
  } else if (text::isNumber(c)) {
    return HostScalar::number;
  }
  // What ends a path: Unicode's white space (the ASCII blanks with the vertical tab, NEL and the
  // separators).
  return text::hasWhiteSpaceProperty(c) ? HostScalar::space : HostScalar::other;
}

bool isAlphanumeric(HostScalar c) { return c == HostScalar::letter || c == HostScalar::number; }

// The dotted-decimal form of the original rule: four pieces, each a decimal integer 0...255 with
// an optional sign and leading zeros.
bool isDottedDecimalQuad(std::string_view host) {
  const auto pieces = LinkClassifierURL::splitText(host, '.', true);
  if (pieces.size() != 4)
    return false;
  for (auto piece : pieces) {
    if (piece.empty())
      return false;
    if (piece[0] == '+' || piece[0] == '-') {
      const bool negative = piece[0] == '-';
      piece.remove_prefix(1);
      if (piece.empty())
        return false;
      int value = 0;
      for (const char c : piece) {
        if (c < '0' || c > '9')
          return false;
        value = value * 10 + (c - '0');
        if (value > 255)
          return false;
      }
      // A minus sign is accepted only before zero: "-0" passes, "-1" does not.
      if (negative && value != 0)
        return false;
      continue;
    }
    int value = 0;
    for (const char c : piece) {
      if (c < '0' || c > '9')
        return false;
      value = value * 10 + (c - '0');
      // Testing after each digit keeps value at 2559 or less (255 * 10 + 9), so a long run of
      // digits cannot overflow the int.
      if (value > 255)
        return false;
    }
  }
  return true;
}

// One part of a numeric IPv4 host as browsers read it: "0x" hexadecimal, a leading "0" octal,
// otherwise decimal. None for anything else, or past 2^32.
std::optional<uint64_t> ipv4Number(std::string_view part) {
  if (part.empty())
    return std::nullopt;
  unsigned base = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    base = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    base = 8;
    part.remove_prefix(1);
  }
  uint64_t value = 0;
  for (const char c : part) {
    int digit = -1;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    if (digit < 0 || static_cast<unsigned>(digit) >= base)
      return std::nullopt;
    value = value * base + static_cast<unsigned>(digit);
    // The bound holds before each multiplication, so at most 2^32 * 16 + 15 is formed, which fits
    // 64 bits. Exactly 2^32 gets through here and is refused by the range test in isNumericIPv4.
    if (value > (uint64_t{1} << 32))
      return std::nullopt;
  }
  return value;
}

// Single numbers, one to four dotted parts, octal and hexadecimal parts and a trailing dot: every
// form that a browser turns into an IPv4 address.
bool isNumericIPv4(std::string_view host) {
  auto parts = LinkClassifierURL::splitText(host, '.', true);
  // Drops one root dot: "127.0.0.1." splits into five parts, the last empty, and would otherwise
  // fail the limit of four.
  if (parts.size() > 1 && parts.back().empty())
    parts.pop_back();
  if (parts.empty() || parts.size() > 4)
    return false;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto number = ipv4Number(parts[i]);
    if (!number)
      return false;
    const bool last = i + 1 == parts.size();
    if (!last && *number > 255)
      return false;
    // The last part fills all the bytes that the earlier parts leave. In "127.1" there are two
    // parts, so the last may use 8 * (5 - 2) = 24 bits; with four parts it must stay below 256,
    // and a single number below 2^32. The part count is 1 to 4 here, which keeps the shift between
    // 8 and 32.
    if (last && *number >= (uint64_t{1} << (8 * (5 - parts.size()))))
      return false;
  }
  return true;
}

bool hasNonASCII(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x80)
      return true;
  return false;
}

// A host that holds characters outside ASCII, their "xn--" form in any label, or either of these
// once its percent escapes are decoded (browsers decode escapes in host names).
bool isLookAlikeHost(std::string_view host) {
  const std::string decoded = LinkClassifierURL::lenientPercentDecode(host);
  if (hasNonASCII(host) || hasNonASCII(decoded))
    return true;
  // Lower-casing comes after decoding because an escape can hide a capital: "%58n--a" decodes to
  // "Xn--a" and only then becomes "xn--a".
  const std::string lowered = text::asciiLowercased(decoded);
  // Looks at the labels one by one, since an encoded label may stand anywhere, as in
  // "shop.xn--a.example".
  for (const auto label : LinkClassifierURL::splitText(lowered, '.', true))
    if (linkStartsWith(label, "xn--"))
      return true;
  return false;
}

} // namespace

std::ostream& operator<<(std::ostream& out, const Authority& authority) {
  out << authority.scheme << "://";
  if (authority.userInfo)
    out << *authority.userInfo << "@";
  out << authority.host;
  if (authority.port)
    out << ":" << *authority.port;
  return out;
}

const std::unordered_set<std::string>& fileLikeSuffixes() {
  // Entries are lower case and have no dot, because shownHosts looks up the lower-cased text after
  // the last dot; an entry written otherwise would never match.
  static const std::unordered_set<std::string> suffixes{
      "pdf", "doc",  "docx", "xls", "xlsx", "ppt",  "pptx", "txt", "csv",  "rtf", "png",
      "jpg", "jpeg", "gif",  "svg", "webp", "html", "htm",  "xml", "json", "exe", "dmg",
      "pkg", "msi",  "ics",  "vcf", "mp3",  "mp4",  "wav",  "tar", "gz",   "log"};
  return suffixes;
}

std::optional<Authority> authority(std::string_view url) {
  const std::string trimmed(RenderText::trimmedLines(url));
  // The first "://" ends the scheme, so one that appears later, say in a query, stays part of the
  // rest. If the first one is itself in a query, the text before it fails the scheme test below.
  const auto separator = trimmed.find("://");
  if (separator == std::string::npos)
    return std::nullopt;
  Authority result;
  result.scheme = text::lowercased(std::string_view(trimmed).substr(0, separator));
  if (result.scheme.empty())
    return std::nullopt;
  for (const char c : result.scheme) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '+' || c == '-' || c == '.';
    if (!ok)
      return std::nullopt;
  }
  std::string_view rest = std::string_view(trimmed).substr(separator + 3);
  const auto end = rest.find_first_of("/?#\\");
  const std::string_view authorityPart = rest.substr(0, end);
  std::string_view hostPort = authorityPart;
  if (const auto at = authorityPart.rfind('@'); at != std::string_view::npos) {
    result.userInfo = std::string(authorityPart.substr(0, at));
    hostPort = authorityPart.substr(at + 1);
  }
  std::string_view host;
  // Brackets are handled before the port, because the colons inside "[::1]:8080" belong to the
  // address. The host keeps its brackets, by which isIPLiteral knows it; text after "]" that does
  // not begin with a colon is dropped.
  if (!hostPort.empty() && hostPort[0] == '[') {
    const auto close = hostPort.find(']');
    if (close == std::string_view::npos)
      return std::nullopt;
    host = hostPort.substr(0, close + 1);
    const auto after = hostPort.substr(close + 1);
    if (!after.empty() && after[0] == ':')
      result.port = std::string(after.substr(1));
  } else if (const auto colon = hostPort.rfind(':'); colon != std::string_view::npos) {
    host = hostPort.substr(0, colon);
    result.port = std::string(hostPort.substr(colon + 1));
  } else {
    host = hostPort;
  }
  if (host.empty())
    return std::nullopt;
  result.host = text::lowercased(host);
  return result;
}

std::optional<std::string> normalizedHost(std::string_view urlOrHost) {
  std::string text = text::trimmingWhiteSpaceAndLineBreaks(urlOrHost);
  if (text.find("://") == std::string::npos)
    text = "http://" + text;
  auto found = authority(text);
  if (!found)
    return std::nullopt;
  return std::string(dropWWW(found->host));
}

bool isIPLiteral(std::string_view host) {
  // The opening bracket is enough for a host that comes from authority, which has already refused
  // one without a closing bracket.
  if (linkStartsWith(host, "["))
    return true;
  if (isDottedDecimalQuad(host))
    return true;
  // Browsers decode escapes in the host before they read it as a number.
  return isNumericIPv4(LinkClassifierURL::lenientPercentDecode(host));
}

bool looksLikeDomain(std::string_view candidate) {
  const std::string text = text::lowercased(text::trimmingWhiteSpaceAndLineBreaks(candidate));
  if (text.empty() || text::characterCount(text) > 300 || text.find(' ') != std::string::npos)
    return false;
  if (linkStartsWith(text, "http://") || linkStartsWith(text, "https://") ||
      linkStartsWith(text, "www."))
    return true;
  // Only the path is cut off, not a port: "a.example:80" leaves the last piece "example:80", whose
  // colon fails the letter test.
  const std::string_view hostPart = std::string_view(text).substr(0, text.find_first_of("/?#"));
  const auto pieces = LinkClassifierURL::splitText(hostPart, '.', true);
  if (pieces.size() < 2)
    return false;
  // Asking for two or more letters at the end keeps out numbers and versions such as "1.5". File
  // names are not singled out here: "report.pdf" gives true.
  const auto last = text::decodeScalars(pieces.back());
  if (last.size() < 2)
    return false;
  for (const char32_t c : last)
    if (!text::isLetter(c))
      return false;
  for (const auto piece : pieces) {
    if (piece.empty())
      return false;
    for (const char32_t c : text::decodeScalars(piece))
      if (!(text::isLetter(c) || text::isDecimalDigit(c) || c == U'-'))
        return false;
  }
  return true;
}

std::vector<ShownHostMatch> shownHostMatches(std::string_view text, std::size_t limit) {
  // The text as scalars: class of each and the byte where it starts (one past the last at n).
  std::vector<HostScalar> kind;
  std::vector<char32_t> scalars;
  std::vector<std::size_t> at;
  for (std::size_t byte = 0; byte < text.size();) {
    text::DecodedScalar decoded = text::decodeScalar(text, byte);
    kind.push_back(hostScalarClass(decoded.scalar));
    scalars.push_back(decoded.scalar);
    at.push_back(byte);
    byte += decoded.length;
  }
  const std::size_t n = kind.size();
  // The extra entry lets a match that ends with the text turn its end index n into a byte offset.
  at.push_back(text.size());

  // The end of the run of letters, digits and hyphens from each position (right to left, once).
  std::vector<std::size_t> runEnd(n + 1, n);
  // Going from right to left, a position inside a run copies the end found for its neighbour: in
  // "a-b." positions 0, 1 and 2 all get 3. This spares labelThenDot a scan for each label.
  for (std::size_t i = n; i-- > 0;) {
    bool inRun = isAlphanumeric(kind[i]) || kind[i] == HostScalar::hyphen;
    runEnd[i] = inRun ? runEnd[i + 1] : i;
  }
  // A label starts at p when p begins with a letter or digit and its run ends in one, right
  // before a dot; the next label (or the last one) then starts after that dot.
  auto labelThenDot = [&](std::size_t p) -> std::optional<std::size_t> {
    if (p >= n || !isAlphanumeric(kind[p])) {
      return std::nullopt;
    }
    std::size_t end = runEnd[p];
    // Reading kind[end - 1] is in range because p itself is a letter or digit, so end is greater
    // than p. It refuses a label that ends in a hyphen, such as "ab-.".
    if (end >= n || kind[end] != HostScalar::dot || !isAlphanumeric(kind[end - 1])) {
      return std::nullopt;
    }
    return end + 1;
  };
  // A last label at q: its letters (two or more, all it has) and then no letter, digit or "@".
  auto lastLabelEnd = [&](std::size_t q) -> std::optional<std::size_t> {
    std::size_t end = q;
    while (end < n && kind[end] == HostScalar::letter) {
      ++end;
    }
    // "a.co2" and "a.b.cd@" fail here, so the scan does not report a cut-off name or the front of
    // a mail address. A hyphen may follow: "a.com-x" gives "a.com".
    if (end - q < 2 || (end < n && (kind[end] == HostScalar::number || kind[end] == HostScalar::at))) {
      return std::nullopt;
    }
    return end;
  };
  // Where the host that starts with a label at p ends: as many labels as can be taken, then the
  // last label; with none after the furthest label, one label fewer, and so on (what the
  // pattern's greedy repetition gives when it backs off). Worked out once per position.
  std::vector<std::optional<std::optional<std::size_t>>> hostEnd(n + 1);
  auto hostFrom = [&](std::size_t start) -> std::optional<std::size_t> {
    std::vector<std::size_t> chain;
    // Collects label starts until no further label follows or a position is met whose answer is
    // already known.
    for (std::size_t p = start; !hostEnd[p].has_value();) {
      std::optional<std::size_t> next = labelThenDot(p);
      if (!next) {
        hostEnd[p] = std::optional<std::size_t>();
        break;
      }
      chain.push_back(p);
      p = *next;
    }
    // Unwinds from the furthest label, so the entry for next is filled before it is read. In
    // "a.b.com.9" the chain is 0, 2, 4; from 4 no last label follows, so 4 has none; from 2 the
    // last label "com" ends at 7; 0 takes over that 7, and the host is "a.b.com".
    for (std::size_t k = chain.size(); k-- > 0;) {
      std::size_t next = *labelThenDot(chain[k]);
      std::optional<std::size_t> deeper = labelThenDot(next) ? *hostEnd[next] : std::nullopt;
      hostEnd[chain[k]] = deeper ? deeper : lastLabelEnd(next);
    }
    return *hostEnd[start];
  };

  // "http://" or "https://" at i, letters in any case (the long s folds to "s" too): its length
  // in scalars, or 0.
  auto schemeAt = [&](std::size_t i) -> std::size_t {
    auto is = [&](std::size_t k, char32_t lower) {
      // Past the end of the text it reads 0, which equals none of the wanted characters, so
      // callers need no length test.
      char32_t c = i + k < n ? scalars[i + k] : 0;
      return c == lower || (c >= U'A' && c <= U'Z' && c + 32 == lower) ||
             (lower == U's' && c == 0x017F);
    };
    if (!is(0, U'h') || !is(1, U't') || !is(2, U't') || !is(3, U'p')) {
      return 0;
    }
    std::size_t colon = is(4, U's') ? 5 : 4;
    return is(colon, U':') && is(colon + 1, U'/') && is(colon + 2, U'/') ? colon + 3 : 0;
  };

  std::vector<ShownHostMatch> matches;
  for (std::size_t s = 0; s < n && matches.size() < limit;) {
    if (s > 0 && (isAlphanumeric(kind[s - 1]) || kind[s - 1] == HostScalar::at)) {
      ++s;
      continue;
    }
    std::size_t host = s + schemeAt(s);
    std::optional<std::size_t> end = host < n ? hostFrom(host) : std::nullopt;
    if (!end) {
      ++s;
      continue;
    }
    std::size_t matchEnd = *end;
    // Comparing a single byte is enough, since in UTF-8 these three values occur only as the ASCII
    // characters themselves.
    if (matchEnd < n && (text[at[matchEnd]] == '/' || text[at[matchEnd]] == '?' ||
                         text[at[matchEnd]] == '#')) {
      ++matchEnd;
      // The path is swallowed so that names in it are not reported: "a.com/?u=b.com c.org" gives
      // a.com and c.org.
      while (matchEnd < n && kind[matchEnd] != HostScalar::space) {
        ++matchEnd;
      }
    }
    // The scheme and host are views into text, so the caller must keep the text alive while it
    // uses the matches.
    matches.push_back(ShownHostMatch{at[s], at[matchEnd], text.substr(at[s], at[host] - at[s]),
                                     text.substr(at[host], at[*end] - at[host])});
    // The match holds at least a host, so s moves forward and the loop ends.
    s = matchEnd;
  }
  return matches;
}

std::vector<std::string> shownHosts(std::string_view displayText) {
  std::vector<std::string> hosts;
  // Every host the pattern finds holds a full stop; most link texts ("Read more") have none.
  if (displayText.find('.') == std::string_view::npos)
    return hosts;
  std::string text(RenderText::trimmedLines(displayText));
  if (text.empty())
    return hosts;
  // The space between the two halves stops the end of the first from joining the start of the
  // second into a host that the text never showed. It also makes a shortened text count as one
  // with white space in the file name test below.
  if (text::characterCount(text) >= 4001) {
    text = std::string(text::prefixCharacters(text, 2000)) + " " +
           std::string(text::suffixCharacters(text, 2000));
  }
  bool hasWhiteSpace = false;
  for (const char32_t c : text::decodeScalars(text)) {
    if (text::hasWhiteSpaceProperty(c)) {
      hasWhiteSpace = true;
      break;
    }
  }
  for (const ShownHostMatch& match : shownHostMatches(text, 100)) {
    const std::string_view scheme = match.scheme;
    const std::string group2 = text::trimmingWhiteSpaceAndLineBreaks(match.host);
    // Passing the host through authority gives it the same lower-casing as the link's own host.
    const std::string candidate =
        group2.find("://") == std::string::npos ? "http://" + group2 : group2;
    const auto found = authority(candidate);
    if (!found)
      continue;
    const std::string host(dropWWW(found->host));
    if (host.empty())
      continue;
    if (scheme.empty() && !linkStartsWith(text::lowercased(group2), "www.") && hasWhiteSpace) {
      const auto dot = host.rfind('.');
      const std::string lastLabel = dot == std::string::npos ? host : host.substr(dot + 1);
      if (fileLikeSuffixes().count(lastLabel) > 0)
        continue;
    }
    // A linear search keeps the order of appearance, and the limit of 100 matches keeps it short.
    if (std::find(hosts.begin(), hosts.end(), host) == hosts.end())
      hosts.push_back(host);
  }
  return hosts;
}

std::vector<LinkWarning> assess(std::string_view href, std::string_view displayText) {
  std::vector<LinkWarning> warnings;
  const auto found = authority(RenderText::trimmedLines(href));
  // A relative link or "mailto:" ends here without warnings, even when its text shows a host.
  if (!found)
    return warnings;
  if (found->userInfo)
    warnings.push_back(LinkWarning::userInfoInURL());
  // The tests are independent of each other, so one link can collect several warnings. The order
  // of these blocks is the order that callers receive.
  if (isLookAlikeHost(found->host))
    warnings.push_back(LinkWarning::internationalizedHost(found->host));
  if (isIPLiteral(found->host))
    warnings.push_back(LinkWarning::ipLiteralHost(found->host));
  if (found->scheme == "http")
    warnings.push_back(LinkWarning::insecureScheme());

  // A fully-qualified name with its root dot names the same host as without it.
  std::string_view actual = dropWWW(found->host);
  // The size test keeps a host that is only "." from becoming empty.
  if (actual.size() > 1 && actual.back() == '.')
    actual.remove_suffix(1);
  for (const auto& shown : shownHosts(displayText)) {
    // Either name may be the parent of the other: text "example.org" agrees with a link to
    // mail.example.org, and the reverse holds too. The added dot makes the suffix start at a
    // label, so "notexample.org" does not agree with "example.org".
    const bool consistent = shown == actual || linkEndsWith(shown, "." + std::string(actual)) ||
                            linkEndsWith(actual, "." + shown);
    if (!consistent) {
      warnings.push_back(LinkWarning::displayDomainMismatch(shown, std::string(actual)));
      // One mismatch is enough, so the warning names the first shown host that disagrees.
      break;
    }
  }
  return warnings;
}

bool needsConfirmation(const std::vector<LinkWarning>& warnings) {
  // An empty list gives false, and so does a link whose only warning is plain http.
  for (const auto& warning : warnings)
    if (warning.kind() != LinkWarning::Case::insecureScheme)
      return true;
  return false;
}

} // namespace LinkClassifier

} // namespace zarodido
