#pragma once

// Running the area's constant patterns over text from mail. A run that the regular-expression
// engine gives up (every run is bounded in steps and stack, see Regex.h) counts as finding
// nothing, as the platform's matcher reports it; it never escapes as an exception, so the readers
// keep their promise never to fail.

#include "Support/Text/Regex.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido::desktop_regex {

/// Whether the pattern matches somewhere; false when the run is abandoned.
bool search(const text::Regex& regex, std::string_view text);
/// The first match at or after byte `from`; nothing when the run is abandoned.
std::optional<text::RegexMatch> firstMatch(const text::Regex& regex, std::string_view text,
                                           std::size_t from = 0);
/// Every non-overlapping match; none when the run is abandoned.
std::vector<text::RegexMatch> allMatches(const text::Regex& regex, std::string_view text);
/// Calls visit with every non-overlapping match, keeping none; false when the run is abandoned
/// (possibly after some matches were visited).
bool eachMatch(const text::Regex& regex, std::string_view text,
               const std::function<void(const text::RegexMatch&)>& visit);
/// The number of non-overlapping matches; 0 when the run is abandoned.
std::size_t countMatches(const text::Regex& regex, std::string_view text);
/// text with the first (or every) match replaced by the template; text unchanged when the run is
/// abandoned.
std::string replaceFirst(const text::Regex& regex, std::string_view text,
                         std::string_view replacementTemplate);
std::string replaceAll(const text::Regex& regex, std::string_view text,
                       std::string_view replacementTemplate);
/// The pieces between matches; text as one piece when the run is abandoned.
std::vector<std::string_view> split(const text::Regex& regex, std::string_view text);

} // namespace zarodido::desktop_regex
