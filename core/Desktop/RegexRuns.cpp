/*
 * Each function forwards to the engine's matching try call and turns a run that gave up into an
 * ordinary result, so callers need no error path. Except through eachMatch, they cannot tell
 * giving up from finding nothing; code that must, such as redactCodes, calls the try form itself.
 */
#include "Desktop/RegexRuns.h"

namespace zarodido::desktop_regex {

bool search(const text::Regex& regex, std::string_view text) {
  return regex.trySearch(text).valueOr(false);
}

std::optional<text::RegexMatch> firstMatch(const text::Regex& regex, std::string_view text,
                                           std::size_t from) {
  return regex.tryFirstMatch(text, from).valueOr(std::nullopt);
}

std::vector<text::RegexMatch> allMatches(const text::Regex& regex, std::string_view text) {
  return regex.tryAllMatches(text).valueOr({});
}

// Visits made before a give-up are not undone, so on false the caller must discard what it
// gathered, as detectLine does with its kept code.
bool eachMatch(const text::Regex& regex, std::string_view text,
               const std::function<void(const text::RegexMatch&)>& visit) {
  return !regex.tryEachMatch(text, visit).gaveUp();
}

std::size_t countMatches(const text::Regex& regex, std::string_view text) {
  return regex.tryCountMatches(text).valueOr(0);
}

std::string replaceFirst(const text::Regex& regex, std::string_view text,
                         std::string_view replacementTemplate) {
  // The fallback copy of text is built before valueOr runs, so even a successful call pays for it.
  return regex.tryReplaceFirst(text, replacementTemplate).valueOr(std::string(text));
}

std::string replaceAll(const text::Regex& regex, std::string_view text,
                       std::string_view replacementTemplate) {
  return regex.tryReplaceAll(text, replacementTemplate).valueOr(std::string(text));
}

std::vector<std::string_view> split(const text::Regex& regex, std::string_view text) {
  // The pieces are views, so the result must not outlive the characters behind text.
  return regex.trySplit(text).valueOr({text});
}

} // namespace zarodido::desktop_regex
