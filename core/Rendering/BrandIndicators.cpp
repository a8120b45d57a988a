#include "Rendering/BrandIndicators.h"

#include "Rendering/LinkClassifierURL.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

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

// Tokens separated by Unicode white space (line breaks included), empty tokens dropped.
std::vector<std::string_view> brandWhiteSpaceTokens(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t start = std::string_view::npos;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto decoded = text::decodeScalar(text, i);
    const bool space = text::hasWhiteSpaceProperty(decoded.scalar);
    if (space && start != std::string_view::npos) {
      tokens.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    i += decoded.length;
  }
  if (start != std::string_view::npos)
    tokens.push_back(text.substr(start));
  return tokens;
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

// The first comma-separated https URL with a host; none otherwise.
std::optional<std::string> brandHTTPSURL(std::string_view value) {
  std::string_view first;
  for (const auto piece : LinkClassifierURL::splitText(value, ',', false)) {
    first = piece;
    break;
  }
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
  const auto labels = LinkClassifierURL::splitText(brandTrimChars(lower, "."), '.', false);
  const auto join = [&](std::size_t count) {
    std::string out;
    for (std::size_t i = labels.size() - count; i < labels.size(); ++i) {
      if (!out.empty())
        out += '.';
      out += labels[i];
    }
    return out;
  };
  if (labels.size() < 3)
    return join(labels.size());
  const std::string lastTwo = join(2);
  return secondLevel().count(lastTwo) > 0 ? join(3) : lastTwo;
}

std::unordered_map<std::string, std::string> parseTags(std::string_view record,
                                                       bool lowercaseValues) {
  std::unordered_map<std::string, std::string> tags;
  for (const auto piece : LinkClassifierURL::splitText(record, ';', false)) {
    const auto [rawName, rawValue] = brandSplitTag(piece);
    const std::string name = text::lowercased(brandTrimWhiteSpace(rawName));
    if (name.empty())
      continue;
    std::string value = brandTrimWhiteSpace(rawValue);
    if (lowercaseValues)
      value = text::lowercased(value);
    tags.emplace(name, std::move(value));
  }
  return tags;
}

std::optional<DMARCRecord> parseDMARC(std::string_view record) {
  const auto tags = parseTags(record, true);
  const auto version = tags.find("v");
  if (version == tags.end() || version->second != "dmarc1")
    return std::nullopt;
  const auto p = tags.find("p");
  if (p == tags.end())
    return std::nullopt;
  const auto policy = fromString(p->second);
  if (!policy)
    return std::nullopt;
  DMARCRecord result;
  result.policy = *policy;
  if (const auto sp = tags.find("sp"); sp != tags.end())
    result.subdomainPolicy = fromString(sp->second);
  if (const auto pct = tags.find("pct"); pct != tags.end() && !pct->second.empty()) {
    if (const auto number = LinkClassifierURL::parseSignedInteger(pct->second))
      result.percent = *number < 0 ? 0 : (*number >= 100 ? 100 : *number);
  }
  return result;
}

std::optional<BIMIRecord> parseBIMI(std::string_view record) {
  const auto tags = parseTags(record, false);
  const auto version = tags.find("v");
  if (version == tags.end() || text::lowercased(version->second) != "bimi1")
    return std::nullopt;
  BIMIRecord result;
  if (const auto l = tags.find("l"); l != tags.end())
    result.logo = brandHTTPSURL(l->second);
  if (const auto a = tags.find("a"); a != tags.end())
    result.authority = brandHTTPSURL(a->second);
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
  const auto tokens = brandWhiteSpaceTokens(firstSegment);
  if (tokens.empty())
    return {};
  const std::string token = text::lowercased(tokens.front());
  if (token.find('=') != std::string::npos)
    return {};
  return std::string(brandTrimChars(token, "."));
}

std::optional<DMARCVerdict> dmarcVerdict(const std::vector<std::string_view>& segments,
                                         std::string_view fromDomain) {
  for (const auto segment : segments) {
    const auto tokens = brandWhiteSpaceTokens(segment);
    if (tokens.empty())
      continue;
    const std::string result = text::lowercased(tokens.front());
    if (result.rfind("dmarc=", 0) != 0)
      continue;
    if (result != "dmarc=pass" || tokens.size() == 1)
      return DMARCVerdict::fail;
    for (std::size_t i = 1; i < tokens.size(); ++i) {
      const auto [name, value] = brandSplitTag(tokens[i]);
      if (value.empty() || !text::equalsIgnoringCase(name, "header.from"))
        continue;
      const std::string lower = text::lowercased(value);
      return brandTrimChars(lower, "\".") == fromDomain ? DMARCVerdict::pass : DMARCVerdict::fail;
    }
    return DMARCVerdict::fail;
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
    const auto segments = LinkClassifierURL::splitText(body, ';', true);
    const std::string id = authservID(segments.front());
    std::vector<std::string_view> results;
    if (!id.empty()) {
      if (!brandIsTrusted(id, *authservIds))
        continue;
      results.assign(segments.begin() + 1, segments.end());
    } else {
      if (index != 0 || !trustsFieldsWithoutID)
        continue;
      results = segments;
    }
    // The topmost field of the trusted server decides alone. Fields below it were there before
    // that server received the message, so the sender may have written them: going on to them
    // when this one reports no DMARC result would let a forged field pass the message.
    return dmarcVerdict(results, from) == DMARCVerdict::pass;
  }
  return false;
}

} // namespace zarodido::BrandIndicators
