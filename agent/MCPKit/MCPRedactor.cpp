#include "MCPKit/MCPRedactor.h"

#include "Support/Text/LinearRegex.h"
#include "Support/Text/Unicode.h"

#include <algorithm>
#include <array>

namespace mcpkit {
namespace {

using zarodido::text::LinearRegex;

struct Rule {
  LinearRegex pattern;
  std::string replacement;
};

// The rules on the linear engine. A key of an outside service must start a word: the leading
// "(^|[^\w])" stands for the word boundary (what comes before a match that starts with a letter)
// and is written back in front of the mask.
const std::array<Rule, 6>& rules() {
  static const std::array<Rule, 6> table = {{
      {LinearRegex(R"(bmt_[A-Za-z0-9_\-]{8,})"), "[token]"},
      {LinearRegex(R"((?i)bearer\s+[A-Za-z0-9._~+/=\-]{8,})"), "[token]"},
      {LinearRegex(R"((?i)(^|[^\w])(?:sk|pk|ghp|gho|xox[a-z])[-_][A-Za-z0-9_\-]{12,})"),
       "$1[secret]"},
      {LinearRegex(R"([A-Za-z0-9._%+\-]+@[A-Za-z0-9.\-]+\.[A-Za-z]{2,})"), "[email]"},
      {LinearRegex(R"([A-Za-z0-9+/_\-]{32,}={0,2})"), "[redacted]"},
      {LinearRegex(R"([\r\n\t]+)"), " "},
  }};
  return table;
}

/// Whether no match of any rule can hold both the byte before `at` and the byte at `at`: an ASCII
/// byte that no rule reads (every rule reads only ASCII letters, digits, "._%+-@~/=" and white
/// space, and the masks they write are bracketed).
bool separatesMatches(std::string_view text, std::size_t at) {
  if (at >= text.size())
    return true;
  const auto byte = static_cast<unsigned char>(text[at]);
  if (byte >= 0x80)
    return false;
  const char c = static_cast<char>(byte);
  const bool read = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::string_view("._%+-@~/=").find(c) != std::string_view::npos ||
                    std::string_view(" \t\n\v\f\r").find(c) != std::string_view::npos;
  return !read;
}

/// Every rule over text, then the control characters out.
std::string scrubbed(std::string_view text) {
  std::string current(text);
  for (const Rule& rule : rules())
    current = rule.pattern.replaceAll(current, rule.replacement);
  std::erase_if(current, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 32 || byte == 127;
  });
  return current;
}

} // namespace

std::string MCPRedactor::scrub(std::string_view text, std::size_t limit) {
  // Only the first limit characters of the result are kept, so only a prefix of the text is
  // scrubbed: one that ends where no match can continue, and whose result holds two characters
  // more than the limit (the last character of a cut result may still grow by what follows). Such
  // a prefix scrubs to exactly the start of what the whole text scrubs to. The prefix doubles until
  // it is long enough, so the work stays linear in what is read, also when masks shrink the text.
  std::size_t window =
      limit >= text.size() / 4 ? text.size() : std::max<std::size_t>(256, 4 * (limit + 2));
  while (true) {
    std::size_t end = std::min(window, text.size());
    while (!separatesMatches(text, end))
      ++end;
    const std::string result = scrubbed(text.substr(0, end));
    const std::size_t characters = zarodido::text::characterCount(result);
    if (end == text.size()) {
      if (characters <= limit)
        return result;
      return std::string(zarodido::text::prefixCharacters(result, limit)) + "...";
    }
    if (characters > limit && characters - limit >= 2)
      return std::string(zarodido::text::prefixCharacters(result, limit)) + "...";
    window = 2 * end;
  }
}

} // namespace mcpkit
