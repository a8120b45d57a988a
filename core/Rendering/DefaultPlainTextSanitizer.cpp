#include "Rendering/DefaultPlainTextSanitizer.h"

#include "Rendering/HTML/HTMLTextExtractor.h"
#include "Rendering/InvisibleCharacters.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

namespace zarodido {

namespace {

// The text taken from HTML is cut at four bytes per character of the budget (the longest
// character's UTF-8 form), so that a text whose characters are mostly kept still fills the
// budget, while a body that the extraction multiplies (deep quotes over short lines) stops there.
constexpr int64_t extractedBytesPerCharacter = 4;

std::size_t extractionLimit(int64_t maxCharacters) {
  if (maxCharacters <= 0) {
    return 0;
  }
  if (maxCharacters > std::numeric_limits<int64_t>::max() / extractedBytesPerCharacter) {
    return std::numeric_limits<std::size_t>::max();
  }
  return static_cast<std::size_t>(maxCharacters * extractedBytesPerCharacter);
}

bool plainStartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool plainEndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The lines of a text between line feeds, one at a time, empty lines included ("" gives one
// empty line): the readers below keep no list of lines, so a text of many short lines costs
// no more than its own length.
class PlainLineCursor {
public:
  explicit PlainLineCursor(std::string_view text) : text_(text) {}

  std::optional<std::string_view> next() {
    if (done_) {
      return std::nullopt;
    }
    const std::size_t end = text_.find('\n', at_);
    if (end == std::string_view::npos) {
      done_ = true;
      return text_.substr(at_);
    }
    const std::string_view line = text_.substr(at_, end - at_);
    at_ = end + 1;
    return line;
  }

private:
  std::string_view text_;
  std::size_t at_ = 0;
  bool done_ = false;
};

// Whether text has at most limit user-perceived characters, without counting long texts whole
// when their byte length already settles it.
bool atMostCharacters(std::string_view text, std::size_t limit) {
  return text.size() <= limit || text::characterCount(text) <= limit;
}

bool isVariationSelector(char32_t scalar) {
  return scalar >= 0xFE00 && scalar <= 0xFE0D;
}

// An ASCII byte that clean's first pass keeps as it is: printable, tab, line feed or carriage
// return (every other ASCII control is hidden).
bool isKeptASCII(char byte) {
  const auto value = static_cast<unsigned char>(byte);
  return (value >= 0x20 && value < 0x7F) || value == '\t' || value == '\n' || value == '\r';
}

// Pass 1 of clean: line separators to line feeds, hidden characters out, joiners and emoji
// presentation selectors only where they can join or modify something non-ASCII.
std::string withoutHiddenScalars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  char32_t previous = U' ';
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Runs of kept ASCII (most of any mail) are copied whole; each byte is a scalar of its own.
    std::size_t run = pos;
    while (run < text.size() && isKeptASCII(text[run])) {
      ++run;
    }
    if (run > pos) {
      out.append(text.substr(pos, run - pos));
      previous = static_cast<unsigned char>(text[run - 1]);
      pos = run;
      continue;
    }
    const auto byte = static_cast<unsigned char>(text[pos]);
    char32_t scalar = byte;
    if (byte < 0x80) {
      ++pos;
    } else {
      const auto decoded = text::decodeScalar(text, pos);
      scalar = decoded.scalar;
      pos += decoded.length;
    }
    if (scalar == 0x85 || scalar == 0x2028 || scalar == 0x2029) {
      out.push_back('\n');
      previous = U'\n';
      continue;
    }
    if (InvisibleCharacters::contains(scalar) || isVariationSelector(scalar)) {
      continue;
    }
    if (scalar == 0x200C || scalar == 0x200D || scalar == 0xFE0E || scalar == 0xFE0F) {
      if (previous < 0x80) {
        continue;
      }
      text::appendScalar(out, scalar);
      if (scalar == 0x200C || scalar == 0x200D) {
        previous = scalar;
      }
      continue;
    }
    text::appendScalar(out, scalar);
    previous = scalar;
  }
  return out;
}

std::string withLineFeeds(std::string text) {
  std::size_t from = text.find('\r');
  if (from == std::string::npos) {
    return text;
  }
  // Compacted in place: the text between carriage returns moves down whole.
  std::size_t to = from;
  while (from < text.size()) {
    if (text[from] == '\r') {
      text[to++] = '\n';
      from += from + 1 < text.size() && text[from + 1] == '\n' ? 2 : 1;
      continue;
    }
    const std::size_t next = std::min(text.find('\r', from), text.size());
    std::copy(text.begin() + static_cast<std::ptrdiff_t>(from),
              text.begin() + static_cast<std::ptrdiff_t>(next),
              text.begin() + static_cast<std::ptrdiff_t>(to));
    to += next - from;
    from = next;
  }
  text.resize(to);
  return text;
}

// text as text::trimmedView(text, drop) gives it, where asciiDrop tells the ASCII scalars drop is
// true for; when both ends are ASCII only the ends are read (no character look-up per scalar).
template <class ASCIIDrop>
std::string_view trimmedEnds(std::string_view text, ASCIIDrop asciiDrop,
                             bool (*drop)(char32_t)) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && asciiDrop(text[begin])) {
    ++begin;
  }
  while (end > begin && asciiDrop(text[end - 1])) {
    --end;
  }
  if (begin == end) {
    return text.substr(0, 0);
  }
  // Neither an ASCII byte nor what follows it can belong to another scalar, so an ASCII byte
  // that is kept ends the trimming on its side.
  if (static_cast<unsigned char>(text[begin]) < 0x80 &&
      static_cast<unsigned char>(text[end - 1]) < 0x80) {
    return text.substr(begin, end - begin);
  }
  return text::trimmedView(text, drop);
}

bool isASCIIWhiteSpace(char byte) {
  return byte == ' ' || byte == '\t';
}

bool isASCIIWhiteSpaceOrLineBreak(char byte) {
  return byte == ' ' || (byte >= 0x09 && byte <= 0x0D);
}

// text::trimmingWhiteSpace as a view.
std::string_view trimmedWhiteSpace(std::string_view text) {
  return trimmedEnds(text, isASCIIWhiteSpace, text::isWhiteSpace);
}

// text::trimmingWhiteSpaceAndLineBreaks.
std::string trimmedWhiteSpaceAndLineBreaks(std::string_view text) {
  return std::string(trimmedEnds(text, isASCIIWhiteSpaceOrLineBreak, text::isWhiteSpaceOrLineBreak));
}

// Keeps the first n characters; when a white-space character lies beyond the first half of them,
// cuts before the last one so that no word is split.
std::string cutAtWordBoundary(std::string_view text, std::size_t n) {
  // Most mail is ASCII: when the first n bytes are ASCII other than carriage return (which joins
  // a following line feed) and an ASCII byte follows them (a non-ASCII mark could join the last
  // one), each of those bytes is a character of its own, and no segmentation is needed.
  if (text.size() > n && static_cast<unsigned char>(text[n]) < 0x80 &&
      std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), [](char c) {
        return static_cast<unsigned char>(c) < 0x80 && c != '\r';
      })) {
    const std::string_view kept = text.substr(0, n);
    std::string_view result = kept;
    for (std::size_t index = n; index-- > 0;) {
      if (text::hasWhiteSpaceProperty(static_cast<unsigned char>(kept[index]))) {
        if (index > n / 2) {
          result = kept.substr(0, index);
        }
        break;
      }
    }
    return trimmedWhiteSpaceAndLineBreaks(result);
  }
  const std::string_view kept = text::prefixCharacters(text, n);
  std::string_view result = kept;
  if (kept.size() < text.size()) {
    const auto characters = text::characters(kept);
    for (std::size_t index = characters.size(); index-- > 0;) {
      if (text::hasWhiteSpaceProperty(text::decodeScalar(characters[index], 0).scalar)) {
        if (index > n / 2) {
          result = kept.substr(0, static_cast<std::size_t>(characters[index].data() - kept.data()));
        }
        break;
      }
    }
  }
  return trimmedWhiteSpaceAndLineBreaks(result);
}

SanitizedText limitedText(std::string text, int64_t maxCharacters, bool truncatedBefore) {
  if (maxCharacters >= 0 && atMostCharacters(text, static_cast<std::size_t>(std::min<int64_t>(
                                                       maxCharacters, INT64_MAX / 2)))) {
    return SanitizedText{std::move(text), truncatedBefore};
  }
  const auto n = static_cast<std::size_t>(std::max<int64_t>(maxCharacters, 0));
  return SanitizedText{cutAtWordBoundary(text, n), true};
}

// cleaned (the text as clean gives it) with what options strip.
std::string stripped(std::string cleaned, const PlainTextOptions& options) {
  if (options.stripQuotedReplies) {
    cleaned = DefaultPlainTextSanitizer::clean(DefaultPlainTextSanitizer::stripQuotes(cleaned));
  }
  if (options.stripSignature) {
    cleaned = DefaultPlainTextSanitizer::clean(DefaultPlainTextSanitizer::stripSignature(cleaned));
  }
  return cleaned;
}

std::string cleanedAndStripped(std::string_view text, const PlainTextOptions& options) {
  return stripped(DefaultPlainTextSanitizer::clean(text), options);
}

bool isBlank(std::string_view text) {
  return text::trimmedView(text, text::isWhiteSpaceOrLineBreak).empty();
}

} // namespace

SanitizedText DefaultPlainTextSanitizer::plainText(const ParsedMessage& message,
                                                   const PlainTextOptions& options) const {
  if (message.textBody && !isBlank(*message.textBody)) {
    return plainText(std::string_view(*message.textBody), options);
  }
  if (message.htmlBody) {
    return plainTextFromHTML(*message.htmlBody, options);
  }
  return SanitizedText{};
}

SanitizedText DefaultPlainTextSanitizer::plainText(std::string_view text,
                                                   const PlainTextOptions& options) const {
  const CutInput input = cutInput(text, options.maxInputBytes);
  return limitedText(cleanedAndStripped(input.text, options), options.maxCharacters, input.wasCut);
}

SanitizedText DefaultPlainTextSanitizer::plainTextFromHTML(std::string_view html,
                                                           const PlainTextOptions& options) const {
  const CutInput input = cutInput(html, options.maxInputBytes);
  const auto extracted = HTMLTextExtractor::extract(input.text, options.maxHTMLDepth, true,
                                                     extractionLimit(options.maxCharacters));
  return limitedText(cleanedAndStripped(extracted.text, options), options.maxCharacters,
                     input.wasCut || extracted.truncated);
}

std::vector<SanitizedText>
DefaultPlainTextSanitizer::plainTextsFromHTML(std::string_view html,
                                              const std::vector<PlainTextOptions>& options) const {
  std::vector<SanitizedText> results;
  if (options.empty()) {
    return results;
  }
  const PlainTextOptions& first = options.front();
  auto shares = [&](const PlainTextOptions& each) {
    return each.maxInputBytes == first.maxInputBytes && each.maxHTMLDepth == first.maxHTMLDepth;
  };
  std::size_t widest = 0;
  for (const PlainTextOptions& each : options) {
    if (shares(each)) {
      widest = std::max(widest, extractionLimit(each.maxCharacters));
    }
  }
  const CutInput input = cutInput(html, first.maxInputBytes);
  const auto extracted = HTMLTextExtractor::extract(input.text, first.maxHTMLDepth, true, widest);
  std::optional<std::string> cleaned;
  results.reserve(options.size());
  for (const PlainTextOptions& each : options) {
    // A text within this set's own output limit is what a reading at that limit gives, with the
    // same truncation (only the depth can have set it, as the wider limit was not reached).
    if (!shares(each) || extracted.text.size() > extractionLimit(each.maxCharacters)) {
      results.push_back(plainTextFromHTML(html, each));
      continue;
    }
    if (!cleaned) {
      cleaned = clean(extracted.text);
    }
    results.push_back(limitedText(stripped(*cleaned, each), each.maxCharacters,
                                  input.wasCut || extracted.truncated));
  }
  return results;
}

DefaultPlainTextSanitizer::CutInput DefaultPlainTextSanitizer::cutInput(std::string_view text,
                                                                        int64_t maxBytes) {
  if (maxBytes >= 0 && text.size() <= static_cast<uint64_t>(maxBytes)) {
    return CutInput{std::string(text), false};
  }
  std::size_t index = maxBytes <= 0 ? 0 : static_cast<std::size_t>(maxBytes);
  while (index > 0 && (static_cast<unsigned char>(text[index]) & 0xC0) == 0x80) {
    --index;
  }
  return CutInput{text::repairedUTF8(text.substr(0, index)), true};
}

std::string DefaultPlainTextSanitizer::clean(std::string_view text) {
  const std::string unified = withLineFeeds(withoutHiddenScalars(text));
  // Lines without trailing blanks; a run of empty lines as one, none at either end.
  std::string out;
  bool started = false;
  bool blankOwed = false;
  PlainLineCursor cursor(unified);
  while (std::optional<std::string_view> next = cursor.next()) {
    std::string_view line = *next;
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) {
      line.remove_suffix(1);
    }
    if (line.empty()) {
      blankOwed = started;
      continue;
    }
    if (started) {
      out += blankOwed ? "\n\n" : "\n";
    }
    out.append(line);
    started = true;
    blankOwed = false;
  }
  return out;
}

std::string DefaultPlainTextSanitizer::stripQuotes(std::string_view text) {
  static constexpr std::string_view separators[] = {
      "-----original message-----", "-----forwarded message-----", "---------- forwarded message",
      "begin forwarded message"};
  static constexpr std::string_view attributionEndings[] = {"wrote:",
                                                            "a \xC3\xA9"
                                                            "crit :",
                                                            "a \xC3\xA9"
                                                            "crit:",
                                                            "schrieb:",
                                                            "escribi\xC3\xB3:",
                                                            "ha scritto:"};

  std::string out;
  bool anyKept = false;
  PlainLineCursor cursor(text);
  std::optional<std::string_view> line = cursor.next();
  std::optional<std::string_view> following = line ? cursor.next() : std::nullopt;
  const auto advance = [&] {
    line = following;
    following = line ? cursor.next() : std::nullopt;
  };
  for (; line; advance()) {
    const std::string_view trimmed = trimmedWhiteSpace(*line);
    if (plainStartsWith(trimmed, ">")) {
      continue;
    }
    const std::string lowered = text::lowercased(trimmed);
    const bool separator =
        std::any_of(std::begin(separators), std::end(separators),
                    [&](std::string_view s) { return plainStartsWith(lowered, s); });
    if (separator) {
      break;
    }
    const bool hasNext = following.has_value();
    const bool underscoreRule =
        trimmed.size() >= 10 &&
        std::all_of(trimmed.begin(), trimmed.end(), [](char c) { return c == '_'; });
    if (underscoreRule && hasNext &&
        (plainStartsWith(*following, "From:") || plainStartsWith(*following, "De :"))) {
      break;
    }
    if (atMostCharacters(trimmed, 299)) {
      const bool attribution =
          std::any_of(std::begin(attributionEndings), std::end(attributionEndings),
                      [&](std::string_view ending) {
                        if (!plainEndsWith(lowered, ending)) {
                          return false;
                        }
                        return ending != "wrote:" || plainStartsWith(lowered, "on ");
                      });
      if (attribution) {
        continue;
      }
    }
    if (plainStartsWith(trimmed, "On ") && hasNext && atMostCharacters(trimmed, 199) &&
        plainEndsWith(text::lowercased(text::trimmingWhiteSpace(*following)), "wrote:")) {
      advance();
      continue;
    }
    if (anyKept) {
      out.push_back('\n');
    }
    out.append(*line);
    anyKept = true;
  }
  return out;
}

std::string DefaultPlainTextSanitizer::stripSignature(std::string_view text) {
  // From the last line up: the first signature line decides.
  std::size_t end = text.size();
  std::size_t following = 0;
  while (true) {
    const std::size_t feed = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
    const std::size_t start = feed == std::string_view::npos ? 0 : feed + 1;
    const std::string_view line = text.substr(start, end - start);
    if (line == "-- " || line == "--") {
      if (start > 0 && following <= 15) {
        return std::string(text.substr(0, start - 1));
      }
      break;
    }
    if (start == 0) {
      break;
    }
    end = start - 1;
    ++following;
  }
  return std::string(text);
}

} // namespace zarodido
