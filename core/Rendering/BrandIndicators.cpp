#include "Rendering/BrandIndicators.h"

#include "Rendering/LinkClassifierURL.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <array>
#include <limits>
#include <unordered_set>

namespace zarodido::BrandIndicators {

namespace {

const std::unordered_set<std::string>& secondLevel() {
  static const std::unordered_set<std::string> suffixes{
      "co.uk",  "org.uk", "ac.uk",  "gov.uk", "ltd.uk", "plc.uk", "me.uk",  "com.au",
      "net.au", "org.au", "edu.au", "gov.au", "co.nz",  "org.nz", "co.jp",  "ne.jp",
      "or.jp",  "co.kr",  "co.in",  "net.in", "org.in", "com.br", "com.mx", "com.ar",
      "com.cn", "com.hk", "com.sg", "com.tw", "com.tr", "co.za",  "com.gh", "com.ng",
      "co.il",  "co.id",  "com.my", "com.ph", "com.sa", "com.eg"};
  return suffixes;
}

std::string_view brandTrimChars(std::string_view text, std::string_view chars) {
  const auto begin = text.find_first_not_of(chars);
  if (begin == std::string_view::npos)
    return {};
  const auto end = text.find_last_not_of(chars);
  return text.substr(begin, end - begin + 1);
}

// Hands the tokens of text separated by Unicode white space (line breaks included), empty tokens
// dropped, to visit one at a time until visit returns false.
template <class Visit> void brandForEachWhiteSpaceToken(std::string_view text, Visit&& visit) {
  std::size_t start = std::string_view::npos;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto decoded = text::decodeScalar(text, i);
    const bool space = text::hasWhiteSpaceProperty(decoded.scalar);
    if (space && start != std::string_view::npos) {
      if (!visit(text.substr(start, i - start)))
        return;
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    i += decoded.length;
  }
  if (start != std::string_view::npos)
    visit(text.substr(start));
}

// The first token of text; empty without one.
std::string_view brandFirstToken(std::string_view text) {
  std::string_view first;
  brandForEachWhiteSpaceToken(text, [&first](std::string_view token) {
    first = token;
    return false;
  });
  return first;
}

std::string brandTrimWhiteSpace(std::string_view text) {
  return std::string(text::trimmedView(text, text::hasWhiteSpaceProperty));
}

// Blanks: white space without line breaks.
// A tag piece split at its first "=", after skipping "=" at its very start: name and value.
std::pair<std::string_view, std::string_view> brandSplitTag(std::string_view piece) {
  const auto begin = piece.find_first_not_of('=');
  if (begin == std::string_view::npos)
    return {{}, {}};
  piece.remove_prefix(begin);
  const auto eq = piece.find('=');
  if (eq == std::string_view::npos)
    return {piece, {}};
  return {piece.substr(0, eq), piece.substr(eq + 1)};
}

// Hands the name (lower-cased, trimmed, never empty) and the trimmed value of each tag of a TXT
// record to visit, in order, one at a time.
template <class Visit> void brandForEachTag(std::string_view record, Visit&& visit) {
  LinkClassifierURL::forEachPiece(record, ';', false, [&visit](std::string_view piece) {
    const auto [rawName, rawValue] = brandSplitTag(piece);
    std::string name = text::lowercased(brandTrimWhiteSpace(rawName));
    if (!name.empty())
      visit(std::move(name), brandTrimWhiteSpace(rawValue));
    return true;
  });
}

// The values of the named tags, in the order of names, each the tag's first occurrence: what the
// record readers need of a record, whatever else it holds.
template <std::size_t N>
std::array<std::optional<std::string>, N> brandTagValues(std::string_view record,
                                                         const std::array<std::string_view, N>& names,
                                                         bool lowercaseValues) {
  std::array<std::optional<std::string>, N> values;
  brandForEachTag(record, [&](std::string&& name, std::string&& value) {
    for (std::size_t i = 0; i < N; ++i) {
      if (name == names[i] && !values[i])
        values[i] = lowercaseValues ? text::lowercased(value) : std::move(value);
    }
  });
  return values;
}

// The first comma-separated https URL with a host; none otherwise.
std::optional<std::string> brandHTTPSURL(std::string_view value) {
  std::string_view first;
  LinkClassifierURL::forEachPiece(value, ',', false, [&first](std::string_view piece) {
    first = piece;
    return false;
  });
  const auto trimmed = text::trimmedView(first, text::isWhiteSpace);
  if (trimmed.empty())
    return std::nullopt;
  const auto url = LinkClassifierURL::parse(trimmed);
  if (!url || text::asciiLowercased(url->scheme) != "https" || !url->hasHost())
    return std::nullopt;
  return url->text();
}

bool brandIsTrusted(const std::string& id, const std::vector<std::string>& trusted) {
  for (const auto& raw : trusted) {
    if (raw.empty())
      continue;
    const std::string entry = text::lowercased(raw);
    if (entry.rfind("*.", 0) == 0) {
      const std::string_view suffix = std::string_view(entry).substr(1);
      if (id.size() >= suffix.size() &&
          id.compare(id.size() - suffix.size(), suffix.size(), suffix) == 0)
        return true;
    } else if (entry == id) {
      return true;
    }
  }
  return false;
}

} // namespace

std::string_view toString(Policy policy) {
  switch (policy) {
  case Policy::none:
    return "none";
  case Policy::quarantine:
    return "quarantine";
  case Policy::reject:
    return "reject";
  }
  return "none";
}

std::optional<Policy> fromString(std::string_view text) {
  if (text == "none")
    return Policy::none;
  if (text == "quarantine")
    return Policy::quarantine;
  if (text == "reject")
    return Policy::reject;
  return std::nullopt;
}

bool DMARCRecord::isEnforcing(bool subdomain) const {
  if (percent != 100 || policy == Policy::none)
    return false;
  return !(subdomain && subdomainPolicy && *subdomainPolicy == Policy::none);
}

std::ostream& operator<<(std::ostream& out, const DMARCRecord& record) {
  out << "DMARC(p=" << toString(record.policy);
  if (record.subdomainPolicy)
    out << ", sp=" << toString(*record.subdomainPolicy);
  return out << ", pct=" << record.percent << ")";
}

std::ostream& operator<<(std::ostream& out, const BIMIRecord& record) {
  return out << "BIMI(l=" << record.logo.value_or("-") << ", a=" << record.authority.value_or("-")
             << ")";
}

std::optional<std::string> domain(std::string_view address) {
  const auto at = address.rfind('@');
  if (at == std::string_view::npos)
    return std::nullopt;
  const auto domain = brandTrimChars(address.substr(at + 1), " >.");
  if (domain.empty())
    return std::nullopt;
  return text::lowercased(domain);
}

std::string organizationalDomain(std::string_view host) {
  const std::string lower = text::lowercased(host);
  // Only the last three labels can matter: they are found from the end, so a host of a million
  // labels costs no list of them.
  std::string_view rest = brandTrimChars(lower, ".");
  std::array<std::string_view, 3> last; // last[0] is the last label
  std::size_t found = 0;
  while (found < last.size() && !rest.empty()) {
    const std::size_t dot = rest.rfind('.');
    const std::string_view label = dot == std::string_view::npos ? rest : rest.substr(dot + 1);
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(0, dot);
    if (!label.empty())
      last[found++] = label;
  }
  const auto join = [&](std::size_t count) {
    std::string out;
    for (std::size_t i = count; i-- > 0;) {
      if (!out.empty())
        out += '.';
      out += last[i];
    }
    return out;
  };
  if (found < 3)
    return join(found);
  const std::string lastTwo = join(2);
  return secondLevel().count(lastTwo) > 0 ? join(3) : lastTwo;
}

std::unordered_map<std::string, std::string> parseTags(std::string_view record,
                                                       bool lowercaseValues) {
  std::unordered_map<std::string, std::string> tags;
  brandForEachTag(record, [&](std::string&& name, std::string&& value) {
    if (lowercaseValues)
      value = text::lowercased(value);
    tags.emplace(std::move(name), std::move(value));
  });
  return tags;
}

std::optional<DMARCRecord> parseDMARC(std::string_view record) {
  static constexpr std::array<std::string_view, 4> names = {"v", "p", "sp", "pct"};
  const auto [version, p, sp, pct] = brandTagValues(record, names, true);
  if (!version || *version != "dmarc1")
    return std::nullopt;
  if (!p)
    return std::nullopt;
  const auto policy = fromString(*p);
  if (!policy)
    return std::nullopt;
  DMARCRecord result;
  result.policy = *policy;
  if (sp)
    result.subdomainPolicy = fromString(*sp);
  if (pct && !pct->empty()) {
    if (const auto number = LinkClassifierURL::parseSignedInteger(*pct))
      result.percent = *number < 0 ? 0 : (*number >= 100 ? 100 : *number);
  }
  return result;
}

std::optional<BIMIRecord> parseBIMI(std::string_view record) {
  static constexpr std::array<std::string_view, 3> names = {"v", "l", "a"};
  const auto [version, l, a] = brandTagValues(record, names, false);
  if (!version || text::lowercased(*version) != "bimi1")
    return std::nullopt;
  BIMIRecord result;
  if (l)
    result.logo = brandHTTPSURL(*l);
  if (a)
    result.authority = brandHTTPSURL(*a);
  return result;
}

std::string stripComments(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  int64_t depth = 0;
  bool inQuotes = false;
  bool escaped = false;
  for (const char c : body) {
    if (escaped) {
      escaped = false;
      if (depth == 0)
        out += c;
    } else if (c == '\\') {
      escaped = true;
      if (depth == 0)
        out += c;
    } else if (depth == 0 && c == '"') {
      inQuotes = !inQuotes;
      out += c;
    } else if (inQuotes) {
      out += c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && depth > 0) {
      if (--depth == 0)
        out += ' ';
    } else if (depth == 0) {
      out += c;
    }
  }
  return out;
}

std::string authservID(std::string_view firstSegment) {
  const std::string_view first = brandFirstToken(firstSegment);
  if (first.empty())
    return {};
  const std::string token = text::lowercased(first);
  if (token.find('=') != std::string::npos)
    return {};
  return std::string(brandTrimChars(token, "."));
}

namespace {

// The verdict of one segment; none when it reports no DMARC result. Its tokens are read one at a
// time.
std::optional<DMARCVerdict> brandSegmentVerdict(std::string_view segment,
                                                std::string_view fromDomain) {
  std::optional<DMARCVerdict> verdict;
  bool first = true;
  brandForEachWhiteSpaceToken(segment, [&](std::string_view token) {
    if (first) {
      first = false;
      const std::string result = text::lowercased(token);
      if (result.rfind("dmarc=", 0) != 0)
        return false;
      verdict = DMARCVerdict::fail; // unless a header.from names the domain
      return result == "dmarc=pass";
    }
    const auto [name, value] = brandSplitTag(token);
    if (value.empty() || !text::equalsIgnoringCase(name, "header.from"))
      return true;
    const std::string lower = text::lowercased(value);
    verdict = brandTrimChars(lower, "\".") == fromDomain ? DMARCVerdict::pass : DMARCVerdict::fail;
    return false;
  });
  return verdict;
}

} // namespace

std::optional<DMARCVerdict> dmarcVerdict(const std::vector<std::string_view>& segments,
                                         std::string_view fromDomain) {
  for (const auto segment : segments) {
    if (auto verdict = brandSegmentVerdict(segment, fromDomain))
      return verdict;
  }
  return std::nullopt;
}

bool dmarcPass(const std::vector<std::string>& authenticationResults, std::string_view fromDomain,
               const std::optional<std::vector<std::string>>& authservIds) {
  const std::string loweredFrom = text::lowercased(fromDomain);
  const std::string from(brandTrimChars(loweredFrom, "."));
  if (from.empty() || !authservIds || authservIds->empty() || authenticationResults.empty())
    return false;
  bool trustsFieldsWithoutID = false;
  for (const auto& entry : *authservIds)
    trustsFieldsWithoutID = trustsFieldsWithoutID || entry.empty();

  for (std::size_t index = 0; index < authenticationResults.size(); ++index) {
    const std::string body = stripComments(authenticationResults[index]);
    const std::string_view firstSegment = std::string_view(body).substr(0, body.find(';'));
    const std::string id = authservID(firstSegment);
    // The segments that report results, read one at a time where they stand: after the id's, or
    // from the first when the field names no server.
    std::string_view results = body;
    if (!id.empty()) {
      if (!brandIsTrusted(id, *authservIds))
        continue;
      if (firstSegment.size() == body.size())
        return false; // no segment after the id's
      results = std::string_view(body).substr(firstSegment.size() + 1);
    } else if (index != 0 || !trustsFieldsWithoutID) {
      continue;
    }
    // The topmost field of the trusted server decides alone. Fields below it were there before
    // that server received the message, so the sender may have written them: going on to them
    // when this one reports no DMARC result would let a forged field pass the message.
    std::optional<DMARCVerdict> verdict;
    LinkClassifierURL::forEachPiece(results, ';', true, [&](std::string_view segment) {
      verdict = brandSegmentVerdict(segment, from);
      return !verdict;
    });
    return verdict == DMARCVerdict::pass;
  }
  return false;
}

} // namespace zarodido::BrandIndicators
