/*
 * Turns a model's free-form reply into a short list of suggestions. The reply is first searched
 * for JSON, and only if that gives no strings is it read line by line. Both ways feed the same
 * loop in parseSuggestions, which cleans, filters, shortens and removes duplicates in that order.
 * No state is kept between calls except a constant pattern.
 */
#include "AI/DefaultMailAIService.h"

#include "AI/AIOutput.h"
#include "AI/AIProviderJSON.h"
#include "Desktop/TextLines.h"
#include "Support/Text/LinearRegex.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

namespace zarodido {

namespace {

// Each try parses a slice of the reply, so this bounds the work on a reply full of closing
// brackets.
constexpr int maxJSONTries = 32;
constexpr std::size_t maxSuggestionWords = 12;

std::vector<std::string> stringsOf(const json::Value& array) {
  std::vector<std::string> strings;
  // Elements of other types are passed over: [1, "Yes"] gives just "Yes".
  for (const json::Value& element : array)
    if (element.is_string())
      strings.push_back(element.get<std::string>());
  return strings;
}

bool isArrayOfStrings(const json::Value& value) {
  // An empty array passes too, as all_of holds when there are no elements.
  return value.is_array() && std::all_of(value.begin(), value.end(),
                                         [](const json::Value& v) { return v.is_string(); });
}

/// The texts of the first JSON array (or object holding an array of strings) in reply.
std::vector<std::string> jsonCandidates(std::string_view reply) {
  const std::size_t open = reply.find_first_of("[{");
  if (open == std::string_view::npos)
    return {};
  int tries = 0;
  // The start stays at the first opening bracket while the end moves back from the last closing
  // one, so the longest slice is tried first. For ["Yes", "No"] [x] the whole text fails to parse,
  // then the slice up to the earlier bracket succeeds.
  for (std::size_t close = reply.size(); close-- > open && tries < maxJSONTries;) {
    if (reply[close] != ']' && reply[close] != '}')
      continue;
    ++tries;
    const auto value = ai_json::parsed(reply.substr(open, close - open + 1));
    if (!value)
      continue;
    if (value->is_array())
      return stringsOf(*value);
    if (value->is_object()) {
      // nlohmann keeps an object's members in key order: the first array of strings by key wins.
      for (const auto& [key, member] : value->items())
        if (isArrayOfStrings(member))
          return stringsOf(member);
    }
    // The slice was valid JSON without a usable array. Shorter slices are not tried, and the
    // caller falls back to lines.
    return {};
  }
  return {};
}

bool hasLetterOrNumber(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const text::DecodedScalar decoded = text::decodeScalar(text, i);
    if (text::isLetter(decoded.scalar) || text::isNumber(decoded.scalar))
      return true;
    i += decoded.length;
  }
  return false;
}

bool isQuoteOrComma(char32_t c) {
  return c == U'"' || c == U'\'' || c == U'\u201C' || c == U'\u201D' || c == U',' ||
         text::isWhiteSpace(c);
}

/// The lines of reply that read as suggestions, without list markers and surrounding quotes.
std::vector<std::string> lineCandidates(std::string_view reply) {
  // White space must follow the marker, so "1. Yes" becomes "Yes" while "1.5 hours" keeps its
  // number.
  static const text::LinearRegex listMarker("^(?:[-*\u2022]\\s+|\\d+[.)]\\s+)");
  std::vector<std::string> candidates;
  for (const std::string_view raw : desktop_text::newlineSeparatedLines(reply)) {
    if (raw.empty())
      continue;
    const std::string line = text::trimmingWhiteSpace(raw);
    // Drops code fences and lines of punctuation alone, such as a lone "[" or "---". The trimming
    // above lets an indented fence be recognized.
    if (line.rfind("```", 0) == 0 || !hasLetterOrNumber(line))
      continue;
    const std::string unmarked = listMarker.replaceFirst(line, "");
    // Works on the ends only: "Sounds good", with its quotes and comma becomes Sounds good, and a
    // comma inside stays.
    std::string candidate(text::trimmedView(unmarked, isQuoteOrComma));
    if (!candidate.empty())
      candidates.push_back(std::move(candidate));
  }
  return candidates;
}

std::size_t countOf(std::string_view text, char c) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), c));
}

/// The first words of text (split at any white space), joined with single spaces.
std::string firstWords(std::string_view text, std::size_t limit) {
  std::vector<std::string> words;
  std::string word;
  for (std::size_t i = 0; i < text.size() && words.size() < limit;) {
    const text::DecodedScalar decoded = text::decodeScalar(text, i);
    if (text::hasWhiteSpaceProperty(decoded.scalar)) {
      // A run of several blanks ends one word and adds no empty ones.
      if (!word.empty())
        words.push_back(std::move(word));
      word.clear();
    } else {
      word.append(text.substr(i, decoded.length));
    }
    i += decoded.length;
  }
  // The last word has no white space after it, so the loop has not stored it yet.
  if (!word.empty() && words.size() < limit)
    words.push_back(std::move(word));
  std::string joined;
  for (std::size_t i = 0; i < words.size(); ++i)
    joined += (i > 0 ? " " : "") + words[i];
  return joined;
}

} // namespace

std::vector<std::string> DefaultMailAIService::parseSuggestions(std::string_view reply,
                                                                int64_t count) {
  std::vector<std::string> candidates = jsonCandidates(reply);
  if (candidates.empty())
    candidates = lineCandidates(reply);
  std::vector<std::string> suggestions;
  std::set<std::string> seen;
  for (const std::string& candidate : candidates) {
    if (static_cast<int64_t>(suggestions.size()) >= count)
      break;
    const std::string cleaned = AIOutput::clean(candidate);
    // Catches raw JSON that came through the line fallback. A reply cut off as ["Yes", "N has one
    // opening and no closing bracket and is dropped.
    if (cleaned.rfind("{", 0) == 0 || countOf(cleaned, '[') != countOf(cleaned, ']'))
      continue;
    if (!AIOutput::isUsable(cleaned))
      continue;
    std::string suggestion = firstWords(cleaned, maxSuggestionWords);
    if (suggestion.empty())
      continue;
    // Compared after the cut, so two texts that differ only beyond the twelfth word count as one.
    // Of "Thanks" and "thanks" the first spelling is kept.
    if (!seen.insert(text::lowercased(suggestion)).second)
      continue;
    suggestions.push_back(std::move(suggestion));
  }
  return suggestions;
}

} // namespace zarodido
