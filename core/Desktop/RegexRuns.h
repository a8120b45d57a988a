#pragma once

// Running the area's constant patterns over text from mail. A run that the regular-expression
// engine gives up (every run is bounded in steps and stack, see Regex.h) counts as finding
// nothing, as the platform's matcher reports it; it never escapes as an exception, so the readers
// keep their promise never to fail.
//
// So that a long run in the text does not make a run give up, the area's patterns write every loop
// over a bracketed set: "[\s]+" for "\s+", "[\d]*" for "\d*", "(?>[\s]*)" for "\s*+". The
// engine keeps a backtracking frame for every repetition of a loop over a class escape or a single
// character, possessive or not, some 64 bytes a character (a line of spaces held 16 MB), and past
// its stack limit the run gives up and the result is lost; a loop over a bracketed set of two or
// more characters runs in place with one frame. The sets are the same. A one-character set ("[ ]")
// is read as the character itself and keeps its frames.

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
