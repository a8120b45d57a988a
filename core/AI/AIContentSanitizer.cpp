/*
 * Turns mail text into a cleaned, length-limited string through a chain of steps in which the
 * output of one is the input of the next. The steps share no state, so their order matters: the
 * line-based ones need line ends already unified to "\n", and quote levels are counted after
 * entities such as "&gt;" have been decoded. Options are clamped when constructed, and sanitize
 * relies on that when it converts the input cap to an unsigned size. Limits count characters,
 * while positions inside the text are byte offsets.
 */
#include "AI/AIContentSanitizer.h"

#include "AI/AITextLines.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace zarodido {

namespace {

// The ranges leave out 0x09 and 0x0A, so tab and line feed stay, but they include "\r". U+200D
// lies in the range from U+200B, so joined emoji fall apart into their separate parts.
bool isDroppedScalar(char32_t c) {
  return (c <= 0x08) || (c >= 0x0B && c <= 0x1F) || c == 0x7F || c == 0xAD || c == 0x34F ||
         c == 0x61C || c == 0x115F || c == 0x1160 || c == 0x180E || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0x3164 || (c >= 0xFE00 && c <= 0xFE0F) ||
         c == 0xFEFF || c == 0xFFA0 || (c >= 0xE0000 && c <= 0xE007F) ||
         (c >= 0xE0100 && c <= 0xE01EF);
}

/// The quote level of a line: the number of ">" in the run of ">" and spaces at its start.
int64_t quoteLevel(std::string_view line) {
  int64_t level = 0;
  // Spaces are skipped without ending the run: "> > a" and ">>a > b" both have level 2, and an
  // empty line has level 0.
  for (const char c : line) {
    if (c == '>')
      ++level;
    else if (c != ' ')
      break;
  }
  return level;
}

bool isSignatureDelimiter(std::string_view line) {
  return line == "-- " || line == "--" || line == "-- \u00A0";
}

} // namespace

// NaN is tested first because std::clamp would hand it back unchanged. The input cap is at least
// 1, while the other limits may be 0.
AIContentSanitizerOptions::AIContentSanitizerOptions(int64_t maxQuoteLevels,
                                                     int64_t maxSignatureLines,
                                                     int64_t maxCharacters, double headFraction,
                                                     bool redactSecrets, int64_t maxInputCharacters)
    : maxQuoteLevels(std::max<int64_t>(maxQuoteLevels, 0)),
      maxSignatureLines(std::max<int64_t>(maxSignatureLines, 0)),
      maxCharacters(std::max<int64_t>(maxCharacters, 0)),
      headFraction(std::isnan(headFraction) ? 0 : std::clamp(headFraction, 0.0, 1.0)),
      redactSecrets(redactSecrets), maxInputCharacters(std::max<int64_t>(maxInputCharacters, 1)) {}

AIContentSanitizerOptions AIContentSanitizerOptions::standard(int64_t maxCharacters) {
  return AIContentSanitizerOptions(1, 6, maxCharacters, 0.7, true, 1'000'000);
}

std::ostream& operator<<(std::ostream& out, const AIContentSanitizerOptions& options) {
  return out << "AIContentSanitizerOptions(quotes: " << options.maxQuoteLevels
             << ", signature: " << options.maxSignatureLines
             << ", characters: " << options.maxCharacters << ", head: " << options.headFraction
             << ", redact: " << options.redactSecrets << ", input: " << options.maxInputCharacters
             << ")";
}

SanitizedText AIContentSanitizer::sanitize(std::string_view input,
                                           const AIContentSanitizerOptions& options) const {
  // The prefix is a view of the input, so comparing sizes in bytes is enough to tell that
  // something was cut.
  const std::string_view capped =
      text::prefixCharacters(input, static_cast<std::size_t>(options.maxInputCharacters));
  const bool inputCut = capped.size() < input.size();

  // Pairs go first, or "\r\n" would become two line feeds. Both replacements must precede
  // stripControlCharacters, which drops "\r" and would join the lines around a lone one.
  std::string text = ai_lines::replacingAll(capped, "\r\n", "\n");
  std::replace(text.begin(), text.end(), '\r', '\n');
  text = stripControlCharacters(text);
  text = stripHTML(text);
  text = removeEmbeddedData(text);
  text = cleanLinks(text);
  text = collapseQuotes(text, options.maxQuoteLevels);
  text = dropLongSignature(text, options.maxSignatureLines);
  if (options.redactSecrets)
    text = redact(text);
  text = collapseBlankLines(text);
  // The cut comes last so that the budget is spent on cleaned text and the markers put in by
  // earlier steps count towards it.
  auto [result, cut] = truncateHeadTail(text, options.maxCharacters, options.headFraction);
  return SanitizedText{std::move(result), inputCut || cut};
}

// Adding 3 before the division rounds up: 5 characters give 2 tokens, and an empty text gives 0.
int64_t AIContentSanitizer::estimatedTokens(std::string_view text) {
  return static_cast<int64_t>((text::characterCount(text) + 3) / 4);
}

std::string AIContentSanitizer::stripControlCharacters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if (byte == '\t' || byte == '\n' || (byte >= 0x20 && byte != 0x7F))
        out.push_back(static_cast<char>(byte));
      ++i;
      continue;
    }
    // Line separators beyond ASCII are tested before the dropped scalars, so they still divide
    // lines for the steps that follow.
    const text::DecodedScalar decoded = text::decodeScalar(text, i);
    if (decoded.scalar == 0x85 || decoded.scalar == 0x2028 || decoded.scalar == 0x2029)
      out.push_back('\n');
    else if (!isDroppedScalar(decoded.scalar))
      text::appendScalar(out, decoded.scalar);
    i += decoded.length;
  }
  return out;
}

// The steps below read their text line by line and write the lines they keep as they go, so that
// none of them holds a list of the lines: a text of a million empty lines costs its own size.

std::string AIContentSanitizer::collapseQuotes(std::string_view text, int64_t maxLevels) {
  ai_lines::JoinedLines kept;
  kept.text.reserve(text.size());
  // True while the previous line was too deep, which limits a run to one marker. With maxLevels 1,
  // the lines "> a", ">> b", ">> c", "> d" become "> a", the marker, "> d". An empty line ends a
  // run, so deep lines after it get a marker of their own.
  bool inRun = false;
  ai_lines::forEachLine(text, [&](std::string_view line) {
    if (quoteLevel(line) <= maxLevels) {
      kept.add(line);
      inRun = false;
    } else if (!inRun) {
      kept.add("[quoted text removed]");
      inRun = true;
    }
  });
  return std::move(kept.text);
}

std::string AIContentSanitizer::dropLongSignature(std::string_view text, int64_t maxLines) {
  // The last delimiter line decides: where it starts, and how many lines follow it.
  std::optional<std::size_t> delimiterStart;
  std::size_t linesAfter = 0;
  std::size_t lineStart = 0;
  ai_lines::forEachLine(text, [&](std::string_view line) {
    if (isSignatureDelimiter(line)) {
      delimiterStart = lineStart;
      // A later delimiter replaces an earlier one and restarts the count, so the text between two
      // delimiters is kept.
      linesAfter = 0;
    } else {
      ++linesAfter;
    }
    // The 1 stands for the "\n" after the line, which the view doesn't include.
    lineStart += line.size() + 1;
  });
  // With maxLines 6, a signature of 6 lines stays whole and one of 7 goes, together with its
  // delimiter line.
  if (!delimiterStart || static_cast<int64_t>(linesAfter) <= maxLines)
    return std::string(text);
  // The lines before the delimiter (each followed by its "\n"), then the marker.
  return std::string(text.substr(0, *delimiterStart)) + "[signature removed]";
}

std::string AIContentSanitizer::collapseBlankLines(std::string_view text) {
  ai_lines::JoinedLines kept;
  kept.text.reserve(text.size());
  bool previousEmpty = false;
  ai_lines::forEachLine(text, [&](std::string_view line) {
    // Trimming before the empty test makes lines of spaces and tabs count as empty: "a\n \n\t\nb"
    // becomes "a\n\nb".
    if (line != "-- ")
      while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    if (line.empty()) {
      if (!previousEmpty)
        kept.add(line);
      previousEmpty = true;
    } else {
      kept.add(line);
      previousEmpty = false;
    }
  });
  return text::trimmingWhiteSpaceAndLineBreaks(kept.text);
}

std::pair<std::string, bool>
AIContentSanitizer::truncateHeadTail(std::string_view text, int64_t limit, double headFraction) {
  const std::size_t count = text::characterCount(text);
  // A negative limit counts as 0, which leaves nothing of a non-empty text.
  const std::size_t wanted = static_cast<std::size_t>(std::max<int64_t>(limit, 0));
  if (count <= wanted)
    return {std::string(text), false};
  // Must equal the length of omissionMarker in characters, not its size in bytes, which is 27
  // because each ellipsis takes three; otherwise the result would miss the limit.
  const std::size_t markerLength = 23;
  if (wanted <= markerLength + 8)
    return {std::string(text::prefixCharacters(text, wanted)), true};
  const std::size_t budget = wanted - markerLength;
  const double share = std::isnan(headFraction) ? 0 : std::clamp(headFraction, 0.0, 1.0);
  // Rounded down, with the tail taking the rest. A limit of 1000 and a share of 0.7 leave a budget
  // of 977, a head of 683 and a tail of 294. Since the share is at most 1, budget - head can't
  // wrap around.
  const std::size_t head = static_cast<std::size_t>(share * static_cast<double>(budget));
  const std::size_t tail = budget - head;
  std::string result(text::prefixCharacters(text, head));
  result += omissionMarker;
  result += text::suffixCharacters(text, tail);
  return {std::move(result), true};
}

} // namespace zarodido
