/*
 * Decides which warnings apply to a clicked address by finding the flagged link it came from.
 * assess compares canonical keys first and falls back to comparing canonical hosts, then adds the
 * warnings that LinkClassifier raises for the address itself. Both comparison forms are built from
 * the same steps: backslashes become slashes, LinkClassifier::authority finds the host, and the
 * host is decoded, converted to ASCII and lower-cased. The keys serve only for comparison, and the
 * result carries the address as it was passed in.
 */
#include "Rendering/LinkClickAssessment.h"

#include "Rendering/LinkClassifierURL.h"
#include "Support/Text/Hex.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <algorithm>
#include <array>

namespace zarodido {

namespace LinkClick {
namespace {

// Byte sets for the escape normalisation, built at compile time.
struct ClickByteSet {
  // A table with one flag for each byte value, so a lookup by unsigned char needs no range check.
  // A set made from a base starts as a copy of it.
  std::array<bool, 256> members{};
  constexpr ClickByteSet(std::string_view chars, const ClickByteSet* base = nullptr) {
    if (base)
      members = base->members;
    for (const char c : chars)
      members[static_cast<unsigned char>(c)] = true;
  }
  constexpr bool contains(unsigned char c) const { return members[c]; }
};

constexpr ClickByteSet
    unreserved("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~");
// "%" is in none of these sets, so a stray one is escaped to "%25". "?" is added for queries
// alone, since in a path it would start the query.
constexpr ClickByteSet pathSafe("!$&'()*+,;=:@/", &unreserved);
constexpr ClickByteSet querySafe("?", &pathSafe);

std::string clickReplaceBackslashes(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

void clickAppendEscape(std::string& out, unsigned value) {
  out += '%';
  out += text::hexDigit(value >> 4, text::HexCase::upper);
  out += text::hexDigit(value, text::HexCase::upper);
}

// Brings different spellings of one text to the same form: "%7e" becomes "~", "%2f" becomes "%2F"
// and a space becomes "%20". Only unreserved characters are unescaped, whatever safe holds,
// because turning "%2F" into "/" would add a separator and change the path.
std::string normalizeEscapes(std::string_view text, const ClickByteSet& safe) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '%' && i + 2 < text.size() && text::hexDigitValue(text[i + 1]) >= 0 &&
        text::hexDigitValue(text[i + 2]) >= 0) {
      const auto decoded = static_cast<unsigned>(text::hexDigitValue(text[i + 1]) * 16 +
                                                 text::hexDigitValue(text[i + 2]));
      if (unreserved.contains(static_cast<unsigned char>(decoded)))
        out += static_cast<char>(decoded);
      else
        clickAppendEscape(out, decoded);
      i += 2;
    } else if (safe.contains(byte)) {
      out += static_cast<char>(byte);
    } else {
      clickAppendEscape(out, byte);
    }
  }
  return text::repairedUTF8(out);
}

// Expects a path that starts with "/", which canonicalKey ensures: the piece before the first
// slash is dropped unread. A ".." at the root is ignored.
std::string removeDotSegments(std::string_view path) {
  std::vector<std::string_view> segments;
  std::size_t pos = 0;
  while (true) {
    const auto slash = path.find('/', pos);
    segments.push_back(
        path.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos));
    if (slash == std::string_view::npos)
      break;
    pos = slash + 1;
  }
  segments.erase(segments.begin());
  std::vector<std::string_view> output;
  for (const auto segment : segments) {
    if (segment == ".")
      continue;
    if (segment == "..") {
      if (!output.empty())
        output.pop_back();
      continue;
    }
    output.push_back(segment);
  }
  std::string result = "/";
  for (std::size_t i = 0; i < output.size(); ++i) {
    if (i > 0)
      result += '/';
    result += output[i];
  }
  // "/a/b/.." has to give "/a/", the same key as the directory written out, so the slash lost with
  // the dot segment is put back.
  const bool endedInDots = !segments.empty() && (segments.back() == "." || segments.back() == "..");
  if (endedInDots && result.back() != '/')
    result += '/';
  return result;
}

void clickAppendUnique(std::vector<LinkWarning>& warnings, const LinkWarning& warning) {
  if (std::find(warnings.begin(), warnings.end(), warning) == warnings.end())
    warnings.push_back(warning);
}

} // namespace
} // namespace LinkClick

bool LinkClickAssessment::needsConfirmation() const {
  return LinkClassifier::needsConfirmation(warnings);
}

std::ostream& operator<<(std::ostream& out, const LinkClickAssessment& assessment) {
  out << "LinkClickAssessment(" << assessment.target;
  if (assessment.shownText)
    out << ", shown \"" << *assessment.shownText << "\"";
  for (const auto& warning : assessment.warnings)
    out << ", " << warning;
  return out << ")";
}

namespace LinkClick {

// Reads the address as it stands, without the backslash replacement that canonicalHost and
// canonicalKey do first.
std::optional<std::string> host(std::string_view address) {
  const auto found = LinkClassifier::authority(address);
  if (!found)
    return std::nullopt;
  return found->host;
}

// Makes the Unicode, percent-encoded and "xn--" spellings of a host compare equal:
// "b%C3%BCcher.example" and "bücher.example" both give "xn--bcher-kva.example". If decoding or
// conversion fails, the host goes on as it was before that step, so there is always a result.
std::string canonicalHost(std::string_view address) {
  const std::string working = clickReplaceBackslashes(address);
  const auto found = LinkClassifier::authority(working);
  if (!found)
    return text::lowercased(working);
  std::string hostText = LinkClassifierURL::percentDecode(found->host).value_or(found->host);
  bool ascii = true;
  for (const char c : hostText)
    ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (!ascii) {
    if (auto converted = LinkClassifierURL::hostToASCII(hostText))
      hostText = std::move(*converted);
  }
  return text::lowercased(hostText);
}

std::string canonicalKey(std::string_view address) {
  const std::string working =
      clickReplaceBackslashes(text::trimmingWhiteSpaceAndLineBreaks(address));
  const auto separator = working.find("://");
  const auto found = LinkClassifier::authority(working);
  if (!found || separator == std::string::npos)
    return working;
  std::string_view tail = std::string_view(working).substr(separator + 3);
  const auto tailStart = tail.find_first_of("/?#");
  tail = tailStart == std::string_view::npos ? std::string_view() : tail.substr(tailStart);
  // The fragment is cut before the "?" is looked for, since a "?" inside a fragment starts no
  // query.
  tail = tail.substr(0, tail.find('#'));
  const auto question = tail.find('?');
  const std::string_view rawPath = tail.substr(0, question);
  std::string path = normalizeEscapes(rawPath, pathSafe);
  if (path.empty())
    path = "/";
  // Escapes must be normalised before this step: only then has "%2e%2e" become the ".." that is
  // removed here.
  path = removeDotSegments(path);

  std::string key = found->scheme + "://";
  if (found->userInfo)
    key += *found->userInfo + "@";
  key += canonicalHost(working);
  // A port is dropped only with its own scheme, so "http" with port 443 keeps it.
  if (found->port && !found->port->empty() &&
      !(*found->port == "443" && found->scheme == "https") &&
      !(*found->port == "80" && found->scheme == "http"))
    key += ":" + *found->port;
  key += path;
  if (question != std::string_view::npos)
    key += "?" + normalizeEscapes(tail.substr(question + 1), querySafe);
  return key;
}

LinkClickAssessment assess(std::string_view clicked, const std::vector<FlaggedLink>& flagged) {
  LinkClickAssessment result;
  result.target = std::string(clicked);
  const std::string clickedKey = canonicalKey(clicked);

  const FlaggedLink* match = nullptr;
  for (const auto& link : flagged) {
    if (link.href == clicked || canonicalKey(link.href) == clickedKey) {
      match = &link;
      break;
    }
  }
  if (match) {
    result.shownText = match->displayText;
    for (const auto& warning : match->warnings)
      clickAppendUnique(result.warnings, warning);
  } else {
    // No single link matched, so every link on the same host adds its warnings, and the first of
    // them supplies the shown text. For addresses without an authority canonicalHost gives the
    // whole address, so these match only when they are equal apart from case and slash direction.
    const std::string clickedHost = canonicalHost(clicked);
    for (const auto& link : flagged) {
      if (canonicalHost(link.href) != clickedHost)
        continue;
      if (!result.shownText)
        result.shownText = link.displayText;
      for (const auto& warning : link.warnings)
        clickAppendUnique(result.warnings, warning);
    }
  }

  // Reads result.warnings anew at each call, so it also sees a warning added earlier in the loop
  // below. clickAppendUnique would not be enough, as two warnings that name the host differently
  // are not equal.
  const auto hasInternationalWarning = [&] {
    return std::any_of(result.warnings.begin(), result.warnings.end(), [](const LinkWarning& w) {
      return w.kind() == LinkWarning::Case::internationalizedHost;
    });
  };
  // One look-alike warning is enough: the matched link may already name the host in its
  // Unicode form while the clicked address carries the "xn--" form.
  for (const auto& warning : LinkClassifier::assess(clicked, "")) {
    if (warning.kind() == LinkWarning::Case::internationalizedHost && hasInternationalWarning())
      continue;
    clickAppendUnique(result.warnings, warning);
  }

  if (const auto found = LinkClassifier::authority(clicked)) {
    bool punycode = false;
    std::size_t pos = 0;
    const std::string& hostText = found->host;
    while (pos <= hostText.size() && !punycode) {
      const auto dot = hostText.find('.', pos);
      const auto label = std::string_view(hostText).substr(
          pos, dot == std::string::npos ? std::string::npos : dot - pos);
      punycode = label.substr(0, 4) == "xn--";
      if (dot == std::string::npos)
        break;
      pos = dot + 1;
    }
    if (punycode && !hasInternationalWarning())
      result.warnings.push_back(LinkWarning::internationalizedHost(hostText));
  }
  return result;
}

} // namespace LinkClick

} // namespace zarodido
