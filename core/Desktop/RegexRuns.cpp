#include "Desktop/RegexRuns.h"

namespace zarodido::desktop_regex {

bool search(const text::Regex& regex, std::string_view text) {
  try {
    return regex.search(text);
  } catch (const text::RegexError&) {
    return false;
  }
}

std::optional<text::RegexMatch> firstMatch(const text::Regex& regex, std::string_view text,
                                           std::size_t from) {
  try {
    return regex.firstMatch(text, from);
  } catch (const text::RegexError&) {
    return std::nullopt;
  }
}

std::vector<text::RegexMatch> allMatches(const text::Regex& regex, std::string_view text) {
  try {
    return regex.allMatches(text);
  } catch (const text::RegexError&) {
    return {};
  }
}

std::size_t countMatches(const text::Regex& regex, std::string_view text) {
  try {
    return regex.countMatches(text);
  } catch (const text::RegexError&) {
    return 0;
  }
}

std::string replaceFirst(const text::Regex& regex, std::string_view text,
                         std::string_view replacementTemplate) {
  try {
    return regex.replaceFirst(text, replacementTemplate);
  } catch (const text::RegexError&) {
    return std::string(text);
  }
}

std::string replaceAll(const text::Regex& regex, std::string_view text,
                       std::string_view replacementTemplate) {
  try {
    return regex.replaceAll(text, replacementTemplate);
  } catch (const text::RegexError&) {
    return std::string(text);
  }
}

std::vector<std::string_view> split(const text::Regex& regex, std::string_view text) {
  try {
    return regex.split(text);
  } catch (const text::RegexError&) {
    return {text};
  }
}

} // namespace zarodido::desktop_regex
