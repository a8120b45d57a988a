#include "AI/AIOutput.h"

#include "AI/AIProviderJSON.h"
#include "AI/AITextLines.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <nlohmann/json.hpp>

namespace zarodido {

std::string AIOutput::clean(std::string_view answer) {
  std::string kept;
  kept.reserve(answer.size());
  for (const char c : answer)
    if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n')
      kept.push_back(c);
  std::string text = text::trimmingWhiteSpaceAndLineBreaks(kept);
  if (text.rfind("```", 0) != 0)
    return text;
  // Without the fence's first line and a closing fence as the last line: the lines between are
  // one stretch of the text.
  const std::size_t firstBreak = text.find('\n');
  if (firstBreak == std::string::npos)
    return {};
  std::string_view rest = std::string_view(text).substr(firstBreak + 1);
  const std::size_t lastBreak = rest.rfind('\n');
  const std::string_view lastLine = lastBreak == std::string_view::npos ? rest : rest.substr(lastBreak + 1);
  if (text::trimmingWhiteSpace(lastLine) == "```")
    rest = lastBreak == std::string_view::npos ? std::string_view() : rest.substr(0, lastBreak);
  return text::trimmingWhiteSpaceAndLineBreaks(rest);
}

bool AIOutput::isUsable(std::string_view text, Replacements replacements) {
  // A view, not a copy: a long streamed answer is checked where it lies.
  const std::string_view trimmed = text::trimmedView(text, text::isWhiteSpaceOrLineBreak);
  if (trimmed.empty())
    return false;
  bool meaningful = false;
  for (std::size_t i = 0; i < trimmed.size();) {
    const auto byte = static_cast<unsigned char>(trimmed[i]);
    if (byte < 0x80) {
      // ASCII, most of a long answer, is judged without decoding.
      if (byte == 0)
        return false;
      const unsigned char lower = byte | 0x20;
      meaningful = meaningful || (byte >= '0' && byte <= '9') || (lower >= 'a' && lower <= 'z');
      ++i;
      continue;
    }
    const text::DecodedScalar decoded = text::decodeScalar(trimmed, i);
    if (decoded.scalar == 0 ||
        (decoded.scalar == text::replacementCharacter && replacements == Replacements::refused))
      return false;
    // One letter or digit is enough; the rest is only checked for what makes it unusable.
    if (!meaningful && (text::isLetter(decoded.scalar) || text::isNumber(decoded.scalar)))
      meaningful = true;
    i += decoded.length;
  }
  return meaningful;
}

std::optional<json::Value> AIOutput::jsonObject(std::string_view answer) {
  const std::string text = clean(answer);
  const std::size_t open = text.find('{');
  if (open == std::string::npos)
    return std::nullopt;
  int tries = 0;
  for (std::size_t close = text.size(); close-- > open && tries < 32;) {
    if (text[close] != '}')
      continue;
    ++tries;
    if (auto value = ai_json::parsed(std::string_view(text).substr(open, close - open + 1));
        value && value->is_object())
      return value;
  }
  return std::nullopt;
}

} // namespace zarodido
