#include "MCPKit/MCPRedactor.h"

#include "Support/Text/Regex.h"
#include "Support/Text/Unicode.h"

#include <array>
#include <utility>

namespace mcpkit {
namespace {

using zarodido::text::Regex;

struct Rule {
  Regex pattern;
  std::string replacement;
};

const std::array<Rule, 6>& rules() {
  static const std::array<Rule, 6> table = {{
      {Regex(R"(bmt_[A-Za-z0-9_\-]{8,})"), Regex::escapedTemplate("[token]")},
      {Regex(R"((?i)bearer\s+[A-Za-z0-9._~+/=\-]{8,})"), Regex::escapedTemplate("[token]")},
      {Regex(R"((?i)\b(?:sk|pk|ghp|gho|xox[a-z])[-_][A-Za-z0-9_\-]{12,})"),
       Regex::escapedTemplate("[secret]")},
      {Regex(R"([A-Za-z0-9._%+\-]+@[A-Za-z0-9.\-]+\.[A-Za-z]{2,})"),
       Regex::escapedTemplate("[email]")},
      {Regex(R"([A-Za-z0-9+/_\-]{32,}={0,2})"), Regex::escapedTemplate("[redacted]")},
      {Regex(R"([\r\n\t]+)"), Regex::escapedTemplate(" ")},
  }};
  return table;
}

} // namespace

std::string MCPRedactor::scrub(std::string_view text, std::size_t limit) {
  std::string current(text);
  for (const Rule& rule : rules())
    current = rule.pattern.replaceAll(current, rule.replacement);
  std::string cleaned;
  cleaned.reserve(current.size());
  for (const char c : current) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127)
      continue;
    cleaned.push_back(c);
  }
  if (zarodido::text::characterCount(cleaned) <= limit)
    return cleaned;
  return std::string(zarodido::text::prefixCharacters(cleaned, limit)) + "...";
}

} // namespace mcpkit
