#pragma once

// The ticket text patterns whose compiled form differs from their plain form, so that long runs of
// white space cannot make the backtracking engine try every way of splitting them (a keyword
// followed by a megabyte of blanks would otherwise take hours). Each compiled form matches exactly
// what its plain form matches, with the same groups:
//   - a run of white space followed by something that cannot begin with white space is made
//     possessive ("(?>[\s]*)", an atomic group): giving blanks back could never let the rest match
//     differently;
//   - a pattern that begins with white space gets "(?<!\s)" in front: its leftmost match never
//     starts after a blank (it could always start one blank earlier), so the lookbehind only
//     spares the engine the starts in the middle of a run;
//   - loops are over bracketed sets ("[\s]", not "\s": RegexRuns.h says why).
// A test holds each pair to the same matches.

#include <string_view>

namespace zarodido::ticket_pattern_forms {

struct Form {
  std::string_view plain;
  std::string_view compiled;
};

inline constexpr Form seatWord{R"(\bseats?\s*:?\s*[a-z]?\d{1,3}[a-z]?\b)",
                               R"(\bseats?(?>[\s]*):?(?>[\s]*)[a-z]?\d{1,3}[a-z]?\b)"};
inline constexpr Form placeWord{
    R"(\b(row|section|block|stand|screen|platform|coach|carriage|terminal)\s*:?\s*(\d{1,3}[a-z]?|[a-z]\d{0,3})\b)",
    R"(\b(row|section|block|stand|screen|platform|coach|carriage|terminal)(?>[\s]*):?(?>[\s]*)(\d{1,3}[a-z]?|[a-z]\d{0,3})\b)"};
inline constexpr Form reference{
    R"(\b(?:booking|confirmation|reservation|PNR|record locator|order|ticket)[ \t]*(?:reference|ref\.?|code|number|no\.?|#|ID)?[ \t]*(?:is|:|#|-)?[ \t]*([A-Z0-9]{5,12})\b)",
    R"(\b(?:booking|confirmation|reservation|PNR|record locator|order|ticket)(?>[ \t]*)(?:reference|ref\.?|code|number|no\.?|#|ID)?(?>[ \t]*)(?:is|:|#|-)?(?>[ \t]*)([A-Z0-9]{5,12})\b)"};
inline constexpr Form seat{
    R"(\bseats?\s*:?\s*([a-z]?\d{1,3}[a-z]?(?:\s*,\s*[a-z]?\d{1,3}[a-z]?)*)\b)",
    R"(\bseats?(?>[\s]*):?(?>[\s]*)([a-z]?\d{1,3}[a-z]?(?:[\s]*,[\s]*[a-z]?\d{1,3}[a-z]?)*)\b)"};
/// Case-sensitive.
inline constexpr Form flightNumber{
    R"(\bflight\s+(?:no\.?|number)?\s*:?\s*([A-Z0-9]{2}\s?\d{1,4})\b)",
    R"(\bflight(?>[\s]+)(?:no\.?|number)?(?>[\s]*):?(?>[\s]*)([A-Z0-9]{2}\s?\d{1,4})\b)"};
inline constexpr Form trailingReference{
    R"(\s*[-–|:]\s*(order|booking|confirmation|pnr|ref(erence)?)\s*(#|no\.?|:)?\s*[A-Z0-9-]{4,}\s*$)",
    R"((?<!\s)(?>[\s]*)[-–|:](?>[\s]*)(order|booking|confirmation|pnr|ref(erence)?)(?>[\s]*)(#|no\.?|:)?(?>[\s]*)[A-Z0-9-]{4,}[\s]*$)"};
inline constexpr Form confirmationTail{R"(\s+(is|has been)\s+confirmed\b.*$)",
                                       R"((?<!\s)(?>[\s]+)(is|has been)(?>[\s]+)confirmed\b.*$)"};
/// Case-sensitive.
inline constexpr Form segmentSeparator{R"(\s+[|–—]\s+)", R"((?<!\s)(?>[\s]+)[|–—](?>[\s]+))"};

} // namespace zarodido::ticket_pattern_forms
