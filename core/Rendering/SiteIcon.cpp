/*
 * Tells mailbox-provider domains apart and builds lists of https addresses where a site's icon may
 * be, working on strings alone. Addresses come from two places: fixed paths put after the domain,
 * and link tags read out of the site's page. The page route cuts the text, tokenizes it, drops
 * links that fail a chain of tests, then scores and sorts the rest. One number from the sizes
 * attribute serves both as a test and as the base of the score.
 */
#include "Rendering/SiteIcon.h"

#include "Rendering/HTML/HTMLTokenizer.h"
#include "Rendering/LinkClassifierURL.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <algorithm>
#include <limits>

namespace zarodido::SiteIcon {

namespace {

struct IconCandidate {
  int64_t score = 0;
  std::size_t order = 0;
  std::string url;
};

// The length test must come first: with a suffix longer than the text, the unsigned subtraction
// would wrap and substr would throw.
bool iconEndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The page cut to its first maxPageBytes bytes, or the whole page when that cut would fall
// inside a character.
std::string_view iconPagePrefix(std::string_view html) {
  if (html.size() <= maxPageBytes)
    return html;
  // This is the first byte the cut would drop, and the size check above keeps the index in range.
  // In UTF-8 a byte of the form 10xxxxxx continues a character, so a two-byte character at offsets
  // 262143 and 262144 makes the whole page come back.
  const auto next = static_cast<unsigned char>(html[maxPageBytes]);
  const bool continuation = (next & 0xC0) == 0x80;
  return continuation ? html : html.substr(0, maxPageBytes);
}

} // namespace

// Entries must be lower case, because isPersonalMail lowercases the domain and then looks for an
// exact match.
const std::unordered_set<std::string>& personal() {
  static const std::unordered_set<std::string> domains{
      // Web mail.
      "gmail.com", "googlemail.com", "yahoo.com", "ymail.com", "rocketmail.com", "outlook.com",
      "hotmail.com", "live.com", "msn.com", "aol.com", "aim.com", "icloud.com", "me.com", "mac.com",
      "proton.me", "protonmail.com", "protonmail.ch", "pm.me", "tutanota.com", "tutanota.de",
      "tuta.io", "tutamail.com", "zoho.com", "zohomail.com", "gmx.com", "gmx.net", "gmx.de",
      "web.de", "mail.com", "email.com", "fastmail.com", "fastmail.fm", "hey.com", "yandex.ru",
      "yandex.com", "ya.ru", "mail.ru", "inbox.ru", "list.ru", "bk.ru", "rambler.ru", "qq.com",
      "163.com", "126.com", "yeah.net", "sina.com", "naver.com", "daum.net", "hanmail.net",
      "posteo.de", "mailbox.org",
      // Mailboxes of internet-service providers.
      "t-online.de", "freenet.de", "orange.fr", "wanadoo.fr", "free.fr", "laposte.net", "sfr.fr",
      "libero.it", "virgilio.it", "comcast.net", "verizon.net", "att.net", "sbcglobal.net",
      "cox.net", "charter.net", "earthlink.net", "btinternet.com",
      // Address-relay services.
      "privaterelay.appleid.com", "duck.com", "simplelogin.com"};
  return domains;
}

// Each entry is compared with one whole label, so it must be lower case and hold no dot. "yahoo"
// covers "yahoo.co.uk" without listing each country.
const std::unordered_set<std::string>& personalPrefixes() {
  static const std::unordered_set<std::string> labels{"yahoo", "hotmail", "outlook",   "gmx",
                                                      "aol",   "yandex",  "googlemail"};
  return labels;
}

bool isPersonalMail(std::string_view domain) {
  const std::string lower = text::lowercased(domain);
  if (personal().count(lower) > 0)
    return true;
  // Finds the first non-empty label, so ".yahoo.fr" still gives "yahoo", while "mail.yahoo.fr"
  // gives "mail" and does not match. For an empty domain or one of dots alone, first stays the
  // whole string, which is in neither set.
  std::string_view first = lower;
  std::size_t pos = 0;
  while (pos < lower.size()) {
    const auto dot = lower.find('.', pos);
    const auto label = std::string_view(lower).substr(
        pos, dot == std::string::npos ? std::string::npos : dot - pos);
    if (!label.empty()) {
      first = label;
      break;
    }
    if (dot == std::string::npos)
      break;
    pos = dot + 1;
  }
  return personalPrefixes().count(std::string(first)) > 0;
}

std::vector<std::string> wellKnown(std::string_view domain) {
  std::vector<std::string> urls;
  for (const std::string_view prefix : {"https://", "https://www."}) {
    std::string url = std::string(prefix) + std::string(domain) + "/apple-touch-icon.png";
    if (LinkClassifierURL::parse(url))
      urls.push_back(std::move(url));
  }
  return urls;
}

// For "16x16 180X120 any" the entries give 16, then min(180, 120) = 120, and "any" has no "x" to
// split at, so the result is 120. Lowercasing first lets "X" separate too.
std::optional<int64_t> largestSide(const std::optional<std::string>& sizes) {
  if (!sizes)
    return std::nullopt;
  const std::string lower = text::lowercased(*sizes);
  std::optional<int64_t> best;
  std::size_t i = 0;
  while (i < lower.size()) {
    // One piece between white space.
    std::size_t start = i;
    while (start < lower.size()) {
      const auto decoded = text::decodeScalar(lower, start);
      if (!text::hasWhiteSpaceProperty(decoded.scalar))
        break;
      start += decoded.length;
    }
    std::size_t end = start;
    while (end < lower.size()) {
      const auto decoded = text::decodeScalar(lower, end);
      if (text::hasWhiteSpaceProperty(decoded.scalar))
        break;
      end += decoded.length;
    }
    // Moving i on before the checks below lets every continue go to the next piece; without it an
    // unreadable entry would be read forever.
    i = end;
    // Only white space was left, so there is no further piece.
    if (end == start)
      break;
    const std::string_view piece = std::string_view(lower).substr(start, end - start);
    const auto parts = LinkClassifierURL::splitText(piece, 'x', false);
    if (parts.size() != 2)
      continue;
    const auto a = LinkClassifierURL::parseSignedInteger(parts[0]);
    const auto b = LinkClassifierURL::parseSignedInteger(parts[1]);
    if (!a || !b)
      continue;
    const int64_t side = std::min(*a, *b);
    if (!best || side > *best)
      best = side;
  }
  return best;
}

std::vector<std::string> declared(std::string_view html, std::string_view base) {
  const auto baseURL = LinkClassifierURL::parse(base);
  const auto tokens = HTMLTokenizer::tokenize(iconPagePrefix(html));
  std::vector<IconCandidate> candidates;
  for (std::size_t order = 0; order < tokens.size(); ++order) {
    const auto* start = tokens[order].as<HTMLToken::Start>();
    if (!start || start->name != "link")
      continue;
    const auto relValue = htmlAttr(start->attrs, "rel");
    if (!relValue)
      continue;
    const std::string rel = text::lowercased(*relValue);
    // A substring test accepts "shortcut icon" and "apple-touch-icon-precomposed" alike;
    // "mask-icon" also contains "icon" and therefore needs its own exclusion.
    if (rel.find("icon") == std::string::npos || rel.find("mask") != std::string::npos)
      continue;
    const auto href = htmlAttr(start->attrs, "href");
    if (!href)
      continue;
    const auto trimmed = text::trimmedView(*href, text::isWhiteSpace);
    if (trimmed.empty())
      continue;
    std::optional<LinkClassifierURL::Components> resolved;
    // Without a usable base the href has to stand alone, and a relative one, having no scheme,
    // cannot pass the https test below.
    if (baseURL)
      resolved = LinkClassifierURL::resolve(trimmed, *baseURL);
    else
      resolved = LinkClassifierURL::parse(trimmed);
    if (!resolved || text::asciiLowercased(resolved->scheme) != "https" || !resolved->hasHost())
      continue;
    const std::string type = text::lowercased(htmlAttr(start->attrs, "type").value_or(""));
    const std::string path = text::lowercased(resolved->path);
    // Either sign is enough, since a link may omit its type or have a path without a telling
    // extension. "icon" in the type catches "image/x-icon".
    if (type.find("svg") != std::string::npos || type.find("icon") != std::string::npos ||
        iconEndsWith(path, ".svg") || iconEndsWith(path, ".ico"))
      continue;
    const auto side = largestSide(htmlAttr(start->attrs, "sizes"));
    // A link with no readable size stays in; its score below stands in for the size.
    if (side && *side < minSide)
      continue;
    const bool touch = rel.find("apple-touch-icon") != std::string::npos;
    // A touch icon declared at 180 scores 200, the same as one with no size; a plain 192 scores
    // 192. Sides count up to 512, so huge icons gain nothing more. A plain icon without a size
    // gets 32, below any declared side that passed the minimum.
    const int64_t score =
        side ? std::min<int64_t>(*side, 512) + (touch ? 20 : 0) : (touch ? 200 : 32);
    candidates.push_back({score, order, resolved->text()});
  }
  // The comparison reads the score alone, so stability is what keeps equal scores in page order.
  std::stable_sort(
      candidates.begin(), candidates.end(),
      [](const IconCandidate& a, const IconCandidate& b) { return a.score > b.score; });
  std::vector<std::string> result;
  for (auto& candidate : candidates) {
    if (result.size() == 3)
      break;
    // Resolved addresses are compared, so two spellings of one href take a single place among the
    // three. The better-scored copy comes first and is the one kept.
    if (std::find(result.begin(), result.end(), candidate.url) == result.end())
      result.push_back(std::move(candidate.url));
  }
  return result;
}

} // namespace zarodido::SiteIcon
