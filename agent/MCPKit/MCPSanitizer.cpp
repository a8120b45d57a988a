#include "MCPKit/MCPSanitizer.h"

#include "Support/Text/LinearRegex.h"
#include "Support/Text/Regex.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace mcpkit {
namespace {

using zarodido::text::LinearRegex;
using zarodido::text::Regex;
using zarodido::text::RegexOptions;

RegexOptions ignoringCase() {
  RegexOptions options;
  options.caseInsensitive = true;
  return options;
}

// Replaces every "<name ...> ... </name>" (case ignored, up to the first closing tag) by one space.
// The same matches as the pattern "<name[^>]*>[\s\S]*?</name>", found in one forward pass over the
// text's opening and closing tags (each searched for once): when an opening tag has no ">" or no
// closing tag after it, no later position can match either.
struct ElementPatterns {
  LinearRegex open;
  LinearRegex close;
  explicit ElementPatterns(const std::string& name)
      : open("<" + name, ignoringCase()), close("</" + name + ">", ignoringCase()) {}
};

std::string removeElements(const std::string& text, const ElementPatterns& patterns) {
  const std::vector<zarodido::text::RegexMatch> opens = patterns.open.allMatches(text);
  if (opens.empty())
    return text;
  const std::vector<zarodido::text::RegexMatch> closes = patterns.close.allMatches(text);
  std::string out;
  std::size_t pos = 0;
  std::size_t next = 0; // the first closing tag not yet passed
  for (const zarodido::text::RegexMatch& open : opens) {
    if (open.range()->begin < pos)
      continue;
    const std::size_t tagEnd = text.find('>', open.range()->end);
    if (tagEnd == std::string::npos)
      break;
    while (next < closes.size() && closes[next].range()->begin <= tagEnd)
      ++next;
    if (next == closes.size())
      break;
    out.append(text, pos, open.range()->begin - pos);
    out += ' ';
    pos = closes[next].range()->end;
  }
  out.append(text, pos, std::string::npos);
  return out;
}

// "<!--[\s\S]*?-->" by one space, in one forward pass.
std::string removeComments(const std::string& text) {
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t start = text.find("<!--", pos);
    if (start == std::string::npos)
      break;
    const std::size_t end = text.find("-->", start + 4);
    if (end == std::string::npos)
      break;
    out.append(text, pos, start - pos);
    out += ' ';
    pos = end + 3;
  }
  out.append(text, pos, std::string::npos);
  return out;
}

// Whether a line-breaking tag ("br", "/p", "/div", "/li", "/tr" in any case) starts after the "<"
// at `at`. None of their letters has a non-ASCII case variant, so comparing ASCII letters without
// case is exactly what a case-insensitive pattern would do.
bool isBreakTagStart(const std::string& text, std::size_t at) {
  static constexpr std::array<std::string_view, 5> names = {"br", "/p", "/div", "/li", "/tr"};
  const std::string_view rest = std::string_view(text).substr(at + 1);
  for (std::string_view name : names)
    if (rest.size() >= name.size() &&
        zarodido::text::asciiEqualsIgnoringCase(rest.substr(0, name.size()), name))
      return true;
  return false;
}

// "<(br|/p|/div|/li|/tr)[^>]*>" (case ignored) by a line feed, in one forward pass.
std::string breakTagsToLineFeeds(const std::string& text) {
  std::string out;
  std::size_t pos = 0;
  for (std::size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at + 1)) {
    if (at < pos || !isBreakTagStart(text, at))
      continue;
    const std::size_t end = text.find('>', at + 1);
    if (end == std::string::npos)
      break;
    out.append(text, pos, at - pos);
    out += '\n';
    pos = end + 1;
  }
  out.append(text, pos, std::string::npos);
  return out;
}

// Whether some "<" is followed by a letter that can begin "script", "style" or "head" in any case:
// "s", "h", or the long s (U+017F), which case-insensitive matching takes for "s". Without one, the
// element passes cannot match and are skipped.
bool mayOpenElement(const std::string& text) {
  for (std::size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at + 1)) {
    const char next = at + 1 < text.size() ? text[at + 1] : '\0';
    if (next == 's' || next == 'S' || next == 'h' || next == 'H')
      return true;
    if (next == '\xC5' && at + 2 < text.size() && text[at + 2] == '\xBF')
      return true;
  }
  return false;
}

std::string replaceAllLiteral(std::string text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t found = text.find(from, pos);
    if (found == std::string::npos)
      break;
    out.append(text, pos, found - pos);
    out += to;
    pos = found + from.size();
  }
  out.append(text, pos, std::string::npos);
  return out;
}

bool isHidden(char32_t c) {
  switch (c) {
  case 0x200B:
  case 0x200C:
  case 0x200D:
  case 0x2060:
  case 0xFEFF:
  case 0x202A:
  case 0x202B:
  case 0x202C:
  case 0x202D:
  case 0x202E:
  case 0x2066:
  case 0x2067:
  case 0x2068:
  case 0x2069:
    return true;
  default:
    break;
  }
  if (c < 0x20)
    return c != '\t' && c != '\n';
  return c >= 0x7F && c <= 0x9F;
}

std::string cutCharacters(std::string_view text, long maxCharacters, bool& truncated) {
  const std::size_t limit = static_cast<std::size_t>(std::max(maxCharacters, 0L));
  const std::string_view prefix = zarodido::text::prefixCharacters(text, limit);
  truncated = prefix.size() < text.size();
  return std::string(prefix);
}

} // namespace

std::string MCPSanitizer::stripHidden(std::string_view text) {
  // Printable ASCII with tabs and line feeds has nothing to drop.
  if (std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte >= 0x20 && byte < 0x7F) || c == '\t' || c == '\n';
      }))
    return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t offset = 0;
  while (offset < text.size()) {
    const zarodido::text::DecodedScalar scalar = zarodido::text::decodeScalar(text, offset);
    if (!isHidden(scalar.scalar))
      zarodido::text::appendScalar(out, scalar.scalar);
    offset += scalar.length;
  }
  return out;
}

MCPSanitizer::PlainText MCPSanitizer::plainText(std::string_view input, long maxCharacters) {
  // The tag patterns stay with the bounded engine (the linear one counts no higher than 1000); each
  // try stops at the next "<" or ">", so they read every byte a bounded number of times, and a run
  // that gave up would leave the markup in place.
  static const Regex otherTags(R"(</?[A-Za-z][A-Za-z0-9:-]*(?:\s[^<>]{0,2000})?/?>)");
  static const Regex declarations(R"(<[!?][^<>]{0,2000}>)");
  static const LinearRegex manyLineFeeds(R"(\n{3,})");

  static const std::array<ElementPatterns, 3> elements = {
      ElementPatterns("script"), ElementPatterns("style"), ElementPatterns("head")};

  std::string text(input);
  // Every markup step needs a "<"; plain text (most addresses, names and subjects) skips them.
  if (text.find('<') != std::string::npos) {
    if (mayOpenElement(text))
      for (const ElementPatterns& element : elements)
        text = removeElements(text, element);
    text = removeComments(text);
    text = breakTagsToLineFeeds(text);
    text = otherTags.tryReplaceAll(text, "").valueOr(text);
    if (text.find("<!") != std::string::npos || text.find("<?") != std::string::npos)
      text = declarations.tryReplaceAll(text, "").valueOr(text);
  }
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> entities = {{
      {"&nbsp;", " "},
      {"&lt;", "<"},
      {"&gt;", ">"},
      {"&quot;", "\""},
      {"&#39;", "'"},
      {"&amp;", "&"},
  }};
  for (const auto& [entity, replacement] : entities)
    text = replaceAllLiteral(std::move(text), entity, replacement);
  text = stripHidden(text);
  if (text.find("\n\n\n") != std::string::npos)
    text = manyLineFeeds.replaceAll(text, "\n\n");
  text = zarodido::text::trimmingWhiteSpaceAndLineBreaks(text);
  PlainText result;
  result.text = cutCharacters(text, maxCharacters, result.truncated);
  return result;
}

namespace {

// Whether every run of white space in text is already a single ASCII space: ASCII text without
// control characters or two spaces in a row. Then replacing runs of white space changes nothing.
bool whiteSpaceIsSingleSpaces(std::string_view text) {
  char previous = 0;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F || (c == ' ' && previous == ' '))
      return false;
    previous = c;
  }
  return true;
}

} // namespace

std::string MCPSanitizer::snippet(std::string_view text, long maxCharacters) {
  static const LinearRegex whiteSpace(R"(\s+)");
  const long limit = std::max(maxCharacters, 0L);
  std::string clean = plainText(text, limit * 2).text;
  if (!whiteSpaceIsSingleSpaces(clean))
    clean = whiteSpace.replaceAll(clean, " ");
  bool truncated = false;
  std::string cut = cutCharacters(clean, limit, truncated);
  if (truncated)
    cut += "...";
  return cut;
}

} // namespace mcpkit
