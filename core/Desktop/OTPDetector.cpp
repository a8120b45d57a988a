#include "Desktop/OTPDetector.h"

#include "Desktop/OTPCuePatterns.h"
#include "Desktop/RegexRuns.h"
#include "Desktop/TextLines.h"
#include "Support/Text/Regex.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <algorithm>
#include <cstddef>
#include <limits>

namespace zarodido {

namespace otp_detail {

using text::Regex;
using text::RegexRange;

constexpr std::size_t cueBeforeLimit = 60; // UTF-16 units from a cue's end to the code
constexpr std::size_t cueAfterLimit = 30;  // UTF-16 units from the code's end to a cue
constexpr std::size_t yearCueLimit = 7;    // a year-like code needs a cue closer than this
constexpr std::size_t introWindow = 120;   // characters of an announcing sentence that are read

// Loops over white space are written "[\s]+", not "\s+" (RegexRuns.h says why).
struct Patterns {
  Regex cueRegex;
  Regex numeric;
  Regex alnum;
  Regex badWord; // the words of the text-before veto, without its "to the end of the sentence"
  Regex badBefore;
  Regex badAfter;
  Regex stateZip;
  Regex promo;
  Regex capitalisedAfter;
  Regex sentenceEnd;

  Patterns()
      : cueRegex(OTPCuePatterns::factored()),
        numeric(
            R"((?<![\w.,$€£¥#+\-/])(\d{3}[ \-]\d{3}(?![ \-]?\d)|\d{4}[ \-]\d{4}(?![ \-]?\d)|\d{4,8})(?![\w%]|[.,]\d|[\-/]\d))"),
        alnum(
            R"((?i:\b(?:security[\s]+code|verification[\s]+code|passcode|otp|code|pin))(?:[\s]+is[\s]+|[\s]*[:=\-–][\s]*|[\s]+)([A-Z0-9]{5,8})\b)"),
        badWord(
            R"((?i)\b(?:zip|postal|order|invoice|tracking|reference|ref|account|acct|ticket|case|phone|tel|call|fax|usd|eur|gbp|total|amount|price|balance|ext|apt|suite|unit)\b)"),
        badBefore(
            R"((?i)\b(?:zip|postal|order|invoice|tracking|reference|ref|account|acct|ticket|case|phone|tel|call|fax|usd|eur|gbp|total|amount|price|balance|ext|apt|suite|unit)\b[^.!?\n]*$)"),
        badAfter(
            R"((?i)^[\s]*(?:minutes?|mins?|seconds?|secs?|hours?|hrs?|days?|usd|eur|gbp|dollars?|euros?|items?|kg|km|mb|gb|st|street|ave|avenue|road|rd|blvd|points?)\b)"),
        stateZip(R"(,[\s]*[A-Z]{2}[\s]+$)"),
        promo(R"((?i)\b(?:promo|coupon|discount|voucher|referral|gift|% off)\b)"),
        capitalisedAfter(R"(^[\s]+[A-Z][a-z])"), sentenceEnd(R"([.!?](\s|$))") {}
};

const Patterns& patterns() {
  static const Patterns compiled;
  return compiled;
}

std::vector<RegexRange> rangesOf(const Regex& regex, std::string_view line) {
  std::vector<RegexRange> ranges;
  for (const auto& match : desktop_regex::allMatches(regex, line))
    ranges.push_back(*match.range(0));
  return ranges;
}

/// The start of the run of white space (any scalar with the White_Space property, a superset of
/// the patterns' \s) that ends at `end`, scanning backwards.
std::size_t whiteSpaceRunStart(std::string_view line, std::size_t end) {
  std::size_t position = end;
  while (position > 0) {
    std::size_t start = position - 1;
    while (start > 0 && (static_cast<unsigned char>(line[start]) & 0xC0) == 0x80)
      --start;
    if (!text::hasWhiteSpaceProperty(text::decodeScalar(line, start).scalar))
      break;
    position = start;
  }
  return position;
}

/// The end of the run of white space that starts at `start`.
std::size_t whiteSpaceRunEnd(std::string_view line, std::size_t start) {
  std::size_t position = start;
  while (position < line.size()) {
    const auto decoded = text::decodeScalar(line, position);
    if (!text::hasWhiteSpaceProperty(decoded.scalar))
      break;
    position += decoded.length;
  }
  return position;
}

/// `count` scalars forwards (or to the end) from `position`.
std::size_t scalarsForward(std::string_view line, std::size_t position, std::size_t count) {
  for (; count > 0 && position < line.size(); --count)
    position += text::decodeScalar(line, position).length;
  return position;
}

/// `count` scalars backwards (or to the start) from `position`.
std::size_t scalarsBackward(std::string_view line, std::size_t position, std::size_t count) {
  for (; count > 0 && position > 0; --count) {
    --position;
    while (position > 0 && (static_cast<unsigned char>(line[position]) & 0xC0) == 0x80)
      --position;
  }
  return position;
}

/// The start of the text that follows a code: the patterns tested there are anchored at its start
/// and read white space and then one short word, so a window of the white space run and a few
/// scalars more decides them exactly, whatever follows further on.
std::string_view windowAfter(std::string_view line, std::size_t end, std::size_t extraScalars) {
  const std::size_t stop = scalarsForward(line, whiteSpaceRunEnd(line, end), extraScalars);
  return line.substr(end, stop - end);
}

/// The end of the text before a code, where ",", white space, two capitals and white space may end
/// it: the trailing white space run, two scalars, the white space run before them and one scalar
/// more hold every match of that end-anchored pattern.
std::string_view stateZipWindow(std::string_view line, std::size_t end) {
  const std::size_t letters = scalarsBackward(line, whiteSpaceRunStart(line, end), 2);
  const std::size_t from = scalarsBackward(line, whiteSpaceRunStart(line, letters), 1);
  return line.substr(from, end - from);
}

/// The one-line facts about a line that the candidate checks read, each gathered in one pass over
/// the line when a candidate first needs it (most lines have no candidate that gets that far), so
/// that every candidate costs only the text right around it.
class LineFacts {
public:
  explicit LineFacts(std::string_view line) : line_(line) {}

  const std::vector<RegexRange>& cues() {
    if (!cues_)
      cues_ = rangesOf(patterns().cueRegex, line_);
    return *cues_;
  }

  /// Whether everything before `position` is white space (tabs and space separators), found with
  /// one look at the line's start, not a copy of the text before each candidate.
  bool onlyBlanksBefore(std::size_t position) {
    if (!leadingBlanksEnd_) {
      std::size_t end = 0;
      while (end < line_.size()) {
        const auto decoded = text::decodeScalar(line_, end);
        if (!text::isWhiteSpace(decoded.scalar))
          break;
        end += decoded.length;
      }
      leadingBlanksEnd_ = end;
    }
    return position <= *leadingBlanksEnd_;
  }

  /// Whether a disqualifying word stands earlier in the sentence that runs up to `position`: a
  /// word of the list with no ".", "!", "?" or line feed between it and `position`.
  bool badWordBefore(std::size_t position) {
    if (!badWords_)
      badWords_ = rangesOf(patterns().badWord, line_);
    const auto word = lastEndingAtOrBefore(*badWords_, position);
    if (!word)
      return false;
    const std::vector<std::size_t>& stops = stopPositions();
    const auto stop = std::lower_bound(stops.begin(), stops.end(), position);
    return stop == stops.begin() || *std::prev(stop) < word->begin;
  }

  /// Whether a promotional word stands in the last sentence before `position`: the text after the
  /// last ". ", "! " or "? " that ends at or before it.
  bool promoBefore(std::size_t position) {
    if (!promos_)
      promos_ = rangesOf(patterns().promo, line_);
    const auto word = lastEndingAtOrBefore(*promos_, position);
    if (!word)
      return false;
    const std::vector<std::size_t>& starts = sentenceStarts();
    const auto next = std::upper_bound(starts.begin(), starts.end(), position);
    const std::size_t sentenceStart = next == starts.begin() ? 0 : *std::prev(next);
    return word->begin >= sentenceStart;
  }

private:
  static std::optional<RegexRange> lastEndingAtOrBefore(const std::vector<RegexRange>& ranges,
                                                        std::size_t position) {
    // Matches do not overlap, so their ends ascend with their starts.
    const auto after = std::upper_bound(
        ranges.begin(), ranges.end(), position,
        [](std::size_t value, const RegexRange& range) { return value < range.end; });
    if (after == ranges.begin())
      return std::nullopt;
    return *std::prev(after);
  }

  /// Where ".", "!", "?" and line feeds stand.
  const std::vector<std::size_t>& stopPositions() {
    if (!stops_) {
      stops_.emplace();
      for (std::size_t i = 0; i < line_.size(); ++i)
        if (const char c = line_[i]; c == '.' || c == '!' || c == '?' || c == '\n')
          stops_->push_back(i);
    }
    return *stops_;
  }

  /// Where a sentence starts after ". ", "! " or "? ".
  const std::vector<std::size_t>& sentenceStarts() {
    if (!sentenceStarts_) {
      sentenceStarts_.emplace();
      for (std::size_t i = 0; i + 1 < line_.size(); ++i)
        if (const char c = line_[i]; (c == '.' || c == '!' || c == '?') && line_[i + 1] == ' ')
          sentenceStarts_->push_back(i + 2);
    }
    return *sentenceStarts_;
  }

  std::string_view line_;
  std::optional<std::vector<RegexRange>> cues_;
  std::optional<std::vector<RegexRange>> badWords_;
  std::optional<std::vector<RegexRange>> promos_;
  std::optional<std::vector<std::size_t>> stops_;
  std::optional<std::vector<std::size_t>> sentenceStarts_;
  std::optional<std::size_t> leadingBlanksEnd_;
};

bool isASCIIDigit(char c) {
  return c >= '0' && c <= '9';
}

/// The smallest gap between the candidate and a cue that counts (closer than 60 units before it or
/// 30 units after it, with no sentence end in between); nothing when no cue counts.
std::optional<std::size_t> cueDistance(std::string_view line, LineFacts& facts,
                                       const RegexRange& candidate) {
  const auto& cues = facts.cues();
  const std::size_t lowest =
      candidate.utf16Begin > cueBeforeLimit ? candidate.utf16Begin - cueBeforeLimit : 0;
  auto cue = std::lower_bound(
      cues.begin(), cues.end(), lowest,
      [](const RegexRange& range, std::size_t value) { return range.utf16End < value; });
  std::optional<std::size_t> best;
  for (; cue != cues.end() && cue->utf16Begin <= candidate.utf16End + cueAfterLimit; ++cue) {
    std::size_t gap = 0;
    std::string_view between;
    if (cue->utf16End <= candidate.utf16Begin) {
      gap = candidate.utf16Begin - cue->utf16End;
      if (gap > cueBeforeLimit)
        continue;
      between = line.substr(cue->end, candidate.begin - cue->end);
    } else if (cue->utf16Begin >= candidate.utf16End) {
      gap = cue->utf16Begin - candidate.utf16End;
      if (gap > cueAfterLimit)
        continue;
      between = line.substr(candidate.end, cue->begin - candidate.end);
    } else {
      continue;
    }
    if (desktop_regex::search(patterns().sentenceEnd, between))
      continue;
    if (!best || gap < *best)
      best = gap;
  }
  return best;
}

std::optional<std::string> alphanumericCode(std::string_view line) {
  const Patterns& p = patterns();
  if (desktop_regex::search(p.promo, line))
    return std::nullopt;
  for (const auto& match : desktop_regex::allMatches(p.alnum, line)) {
    const std::string_view code = match.text(1);
    const bool digit = std::any_of(code.begin(), code.end(), isASCIIDigit);
    const bool upper =
        std::any_of(code.begin(), code.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    if (digit && upper)
      return std::string(code);
  }
  return std::nullopt;
}

std::optional<std::string> detectLine(std::string_view line, bool standaloneOK) {
  // Both kinds of code hold a digit; most lines of mail have none, and then no pattern need run.
  if (!desktop_text::containsDecimalDigit(line))
    return std::nullopt;
  if (auto code = alphanumericCode(line))
    return code;

  const Patterns& p = patterns();
  LineFacts facts(line);
  std::optional<std::string> kept;
  std::size_t keptScore = std::numeric_limits<std::size_t>::max();

  // Matches are judged as the run finds them, none kept: a line of a million numbers costs no
  // list of them. A run that gives up finds nothing, as a list of its matches would be empty.
  const bool finished = desktop_regex::eachMatch(p.numeric, line, [&](const text::RegexMatch& match) {
    const RegexRange range = *match.range(1);
    const std::string_view candidate = match.text(1);
    std::string digits;
    std::size_t digitCount = 0;
    for (std::size_t i = 0; i < candidate.size();) {
      const auto decoded = text::decodeScalar(candidate, i);
      if (text::isNumber(decoded.scalar)) {
        digits.append(candidate.substr(i, decoded.length));
        ++digitCount;
      }
      i += decoded.length;
    }
    if (digitCount < 4 || digitCount > 8)
      return;
    const bool plainFour = digitCount == 4 && digits.size() == candidate.size();

    const std::string_view before = line.substr(0, range.begin);
    if (facts.badWordBefore(range.begin) || facts.promoBefore(range.begin))
      return;
    if (desktop_regex::search(p.badAfter, windowAfter(line, range.end, 12)))
      return;
    if (digitCount == 5 && desktop_regex::search(p.stateZip, stateZipWindow(line, range.begin)))
      return;
    if (!before.empty() && before.back() == '[' && range.end < line.size() &&
        line[range.end] == ']')
      return;
    if (plainFour && !(standaloneOK && facts.onlyBlanksBefore(range.begin)) &&
        desktop_regex::search(p.capitalisedAfter, windowAfter(line, range.end, 2)))
      return;

    const auto distance = cueDistance(line, facts, range);
    const bool alone = standaloneOK && line == candidate;
    if (!distance && !alone)
      return;
    if (plainFour && std::all_of(candidate.begin(), candidate.end(), isASCIIDigit)) {
      const int value = std::stoi(std::string(candidate));
      if (value >= 1900 && value <= 2099 && !(distance && *distance < yearCueLimit))
        return;
    }
    const std::size_t score = distance ? *distance : 0;
    if (score < keptScore) {
      keptScore = score;
      kept = std::move(digits);
    }
  });
  if (!finished)
    return std::nullopt;
  return kept;
}

std::optional<std::string> detectInText(std::string_view textToRead, bool standaloneOK) {
  std::optional<std::string> code;
  desktop_text::forEachNewlineSeparatedLine(textToRead, [&](std::string_view line) {
    const std::string_view trimmed = desktop_text::trimmedHorizontal(line);
    if (!trimmed.empty())
      code = detectLine(trimmed, standaloneOK);
    return !code;
  });
  return code;
}

/// Whether a paragraph ends by announcing a code on the lines that follow ("Your code is:").
bool introducesCode(std::string_view paragraph) {
  const std::string trimmed = text::trimmingWhiteSpaceAndLineBreaks(paragraph);
  const std::string_view view(trimmed);
  const bool colon = view.ends_with(":") || view.ends_with("：");
  if (!colon)
    return false;
  std::size_t start = 0;
  for (const std::string_view separator : {". ", "! ", "? ", "\n"}) {
    const std::size_t found = view.rfind(separator);
    if (found != std::string_view::npos)
      start = std::max(start, found + separator.size());
  }
  const std::string_view window = text::suffixCharacters(view.substr(start), introWindow);
  const Patterns& p = patterns();
  return desktop_regex::search(p.cueRegex, window) && !desktop_regex::search(p.badBefore, window) &&
         !desktop_regex::search(p.promo, window);
}

std::string redactionPattern(std::string_view code) {
  std::string pattern = "(?<![0-9A-Za-z])";
  bool first = true;
  for (const std::string_view character : text::characters(code)) {
    if (!first)
      pattern += R"([ \-]?)";
    pattern += Regex::escapedPattern(character);
    first = false;
  }
  return pattern + "(?![0-9A-Za-z])";
}

} // namespace otp_detail

std::optional<std::string> OTPDetector::detect(std::string_view subject,
                                               const std::vector<std::string>& body) {
  using namespace otp_detail;
  const bool subjectCued = desktop_regex::search(patterns().cueRegex, subject);
  if (auto code = detectInText(subject, false))
    return code;
  bool introduced = false;
  const std::size_t count = std::min(body.size(), paragraphLimit);
  for (std::size_t i = 0; i < count; ++i) {
    if (auto code = detectInText(body[i], introduced || subjectCued))
      return code;
    introduced = introducesCode(body[i]);
  }
  return std::nullopt;
}

std::string OTPDetector::redactCodes(std::string_view input) {
  using namespace otp_detail;
  if (input.size() > redactionTextLimit && text::characterCount(input) > redactionTextLimit)
    return std::string(input);
  // Every code holds a digit and needs a cue word somewhere in the text; the digit is the cheaper
  // test.
  if (!desktop_text::containsDecimalDigit(input) ||
      !desktop_regex::search(patterns().cueRegex, input))
    return std::string(input);

  int budget = redactionBudget;
  std::string out;
  out.reserve(input.size());
  std::size_t lineStart = 0;
  while (true) {
    const std::size_t lineEnd = std::min(input.find('\n', lineStart), input.size());
    std::string line(input.substr(lineStart, lineEnd - lineStart));
    while (budget > 0) {
      if (line.size() > redactionLineLimit && text::characterCount(line) > redactionLineLimit)
        break;
      const auto code = detectLine(desktop_text::trimmedHorizontal(line), false);
      if (!code)
        break;
      // The pattern is the code's characters, escaped: it compiles, and a run over a line of at
      // most redactionLineLimit characters stays far inside its bounds (a give-up keeps the line).
      text::RegexResult<std::string> replaced =
          Regex(redactionPattern(*code)).tryReplaceAll(line, Regex::escapedTemplate(removedMarker));
      if (replaced.gaveUp())
        break;
      --budget;
      if (replaced.value() == line)
        break;
      line = std::move(replaced).value();
    }
    out += line;
    if (lineEnd >= input.size())
      break;
    out += '\n';
    lineStart = lineEnd + 1;
  }
  return out;
}

} // namespace zarodido
