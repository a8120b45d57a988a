/*
 * Recognises Markdown's block forms on single lines and looks for signs of Markdown over a whole
 * paste, by scanning forward by hand. The line functions return views into the caller's text,
 * which must outlive them, and positions are byte offsets with npos for no match. They share a few
 * small scanners: one skips the indent, one finds the first line terminator, and endsAt() then
 * rejects a line that goes on behind it. strong() and weak() walk the whole text and pass absolute
 * offsets, so helpers used by both sides take a begin and an end.
 */
#include "RichText/MarkdownSyntax.h"

#include "RichText/TextScan.h"

namespace brisvane {
using scan::npos;

namespace {

bool isBlankChar(char c) { return c == ' ' || c == '\t'; }

std::size_t skipBlanks(std::string_view text, std::size_t at, std::size_t end) {
  while (at < end && isBlankChar(text[at])) ++at;
  return at;
}

/// Where the line's text that "." can reach ends: at the first line terminator, or the end.
std::size_t firstTerminator(std::string_view line, std::size_t from = 0) {
  // Moves on by whole characters, and by at least one byte, so a reported length of 0 cannot stall
  // the loop.
  for (std::size_t at = from; at < line.size(); at += std::max<std::size_t>(1, scan::scalarLength(line, at))) {
    if (scan::terminatorAt(line, at) > 0) return at;
  }
  return line.size();
}

/// Whether a single-line "$" matches at `at`: the end, or a line terminator that ends the line.
bool endsAt(std::string_view line, std::size_t at) {
  if (at == line.size()) return true;
  const std::size_t length = scan::terminatorAt(line, at);
  // A terminator counts only as the very last thing: with a line feed at 2, "ab" plus the feed
  // matches there, but not when "cd" follows.
  return length > 0 && at + length == line.size();
}

/// Up to three spaces at the start, or npos when there are more.
std::size_t indentOfAtMostThree(std::string_view line) {
  // Only spaces are counted. A leading tab gives an indent of 0, and the caller's test of the next
  // character then fails on the tab.
  const std::size_t spaces = scan::skipByte(line, 0, ' ');
  return spaces <= 3 ? spaces : npos;
}

/// Unicode decimal digits from `at`: their count and where they end.
struct Digits {
  std::size_t count = 0;
  std::size_t end = 0;
};
Digits digitsAt(std::string_view text, std::size_t at, std::size_t most) {
  Digits digits{0, at};
  // Reads one digit more than `most` and then stops. A count of most + 1 tells the caller that the
  // number is too long without scanning the rest of it.
  while (digits.count <= most) {
    const std::size_t length = scan::digitAt(text, digits.end);
    if (length == 0) break;
    digits.end += length;
    ++digits.count;
  }
  return digits;
}

/// A rule's characters after its first one: only spaces and `c`, at least two more of `c`, up to
/// `end`.
bool ruleRest(std::string_view line, std::size_t from, char c, std::size_t end) {
  // The first mark is not counted here: "---" and "- - -" reach 2 and pass, "--" reaches 1 and
  // fails. A tab fails the line.
  std::size_t count = 0;
  for (std::size_t at = from; at < end; ++at) {
    if (line[at] == c) ++count;
    else if (line[at] != ' ') return false;
  }
  return count >= 2;
}

/// "([-*_])( *\1){2,} *$" from `at`.
bool ruleFrom(std::string_view line, std::size_t at) {
  if (at >= line.size() || (line[at] != '-' && line[at] != '*' && line[at] != '_')) return false;
  const std::size_t end = firstTerminator(line, at);
  return endsAt(line, end) && ruleRest(line, at + 1, line[at], end);
}

/// A table separator row between `begin` and `end` (exclusive; "$" at `end`): cells of at least
/// `dashes` dashes, at least `cells` of them.
bool separatorRow(std::string_view line, std::size_t begin, std::size_t end, std::size_t dashes, std::size_t cells) {
  // One cell from `at`: spaces, an optional colon, the dashes, an optional colon, spaces.
  auto cell = [&](std::size_t at) -> std::size_t {
    // Cutting the view at `end` but not at the front keeps offsets absolute and still stops the
    // scan at the end of the row.
    at = scan::skipByte(line.substr(0, end), at, ' ');
    if (at < end && line[at] == ':') ++at;
    const std::size_t run = scan::skipByte(line.substr(0, end), at, '-');
    if (run - at < dashes) return npos;
    at = run;
    if (at < end && line[at] == ':') ++at;
    return scan::skipByte(line.substr(0, end), at, ' ');
  };
  std::size_t at = scan::skipByte(line.substr(0, end), begin, ' ');
  if (at < end && line[at] == '|') ++at;
  at = cell(at);
  if (at == npos) return false;
  std::size_t count = 1;
  while (at < end && line[at] == '|') {
    const std::size_t next = cell(at + 1);
    // No cell behind this bar means it may be the closing one. `at` stays on it for the step below
    // the loop. In "|---|---|" two cells are counted, the try at 9 fails, the bar at 8 is taken,
    // and `at` reaches the end.
    if (next == npos) break;
    at = next;
    ++count;
  }
  if (at < end && line[at] == '|') ++at;
  at = scan::skipByte(line.substr(0, end), at, ' ');
  return at == end && count >= cells;
}

} // namespace

std::optional<MarkdownSyntax::Heading> MarkdownSyntax::heading(std::string_view line) {
  const std::size_t indent = indentOfAtMostThree(line);
  if (indent == npos) return std::nullopt;
  const std::size_t hashes = scan::skipByte(line, indent, '#');
  const int level = static_cast<int>(hashes - indent);
  // A blank must follow the hashes, so "#a" is no heading, nor is a bare "#". The latter comes out
  // as a paragraph, since blockStart() does accept it and gets it escaped.
  if (level < 1 || level > 6 || hashes >= line.size() || !isBlankChar(line[hashes])) return std::nullopt;
  const std::size_t end = firstTerminator(line, hashes);
  if (!endsAt(line, end)) return std::nullopt;
  const std::size_t begin = skipBlanks(line, hashes, end);
  // The text is the shortest that leaves only "[ \t]+#+" and blanks, or only blanks, behind it.
  std::size_t blanksEnd = end;
  while (blanksEnd > begin && isBlankChar(line[blanksEnd - 1])) --blanksEnd;
  std::size_t closingBegin = blanksEnd;
  while (closingBegin > begin && line[closingBegin - 1] == '#') --closingBegin;
  std::size_t textEnd = closingBegin;
  while (textEnd > begin && isBlankChar(line[textEnd - 1])) --textEnd;
  // Closing hashes are dropped only when a blank parts them from the text. "## Title ##" has
  // closingBegin 9 and textEnd 8 and gives "Title"; in "# C#" both are 3, so the text stays "C#".
  if (!(closingBegin < blanksEnd && textEnd < closingBegin)) textEnd = blanksEnd;
  return Heading{level, line.substr(begin, textEnd - begin)};
}

bool MarkdownSyntax::fence(std::string_view line) {
  const std::size_t indent = indentOfAtMostThree(line);
  // The indent is never past the end of the line, so substr() cannot throw; a short line just
  // compares unequal.
  return indent != npos && (line.substr(indent, 3) == "```" || line.substr(indent, 3) == "~~~");
}

bool MarkdownSyntax::rule(std::string_view line) {
  const std::size_t indent = indentOfAtMostThree(line);
  return indent != npos && ruleFrom(line, indent);
}

// Takes an indent of any number of spaces and does not report it, so nested items come out like
// outer ones. "12) x" gives the number "12" without its delimiter and the content "x". "- " gives
// empty content.
std::optional<MarkdownSyntax::ListItem> MarkdownSyntax::listItem(std::string_view line) {
  const std::size_t indent = scan::skipByte(line, 0, ' ');
  if (indent >= line.size()) return std::nullopt;
  ListItem item;
  std::size_t at = indent;
  if (line[at] == '-' || line[at] == '*' || line[at] == '+') {
    ++at;
  } else {
    const Digits digits = digitsAt(line, at, 9);
    if (digits.count < 1 || digits.count > 9 || digits.end >= line.size() ||
        (line[digits.end] != '.' && line[digits.end] != ')'))
      return std::nullopt;
    item.number = line.substr(at, digits.end - at);
    at = digits.end + 1;
  }
  // The blank after the marker is required; without it "1.5" or "-a" would be an item.
  if (at >= line.size() || !isBlankChar(line[at])) return std::nullopt;
  const std::size_t content = skipBlanks(line, at, line.size());
  const std::size_t end = firstTerminator(line, content);
  if (!endsAt(line, end)) return std::nullopt;
  item.content = line.substr(content, end - content);
  return item;
}

std::optional<std::string_view> MarkdownSyntax::quote(std::string_view line) {
  const std::size_t indent = indentOfAtMostThree(line);
  if (indent == npos || indent >= line.size() || line[indent] != '>') return std::nullopt;
  std::size_t at = indent + 1;
  // One space belongs to the mark and further ones stay in the text. Inner marks stay too: ">> a"
  // gives "> a", which is later shown as text.
  if (at < line.size() && line[at] == ' ') ++at;
  const std::size_t end = firstTerminator(line, at);
  if (!endsAt(line, end)) return std::nullopt;
  return line.substr(at, end - at);
}

bool MarkdownSyntax::separator(std::string_view line) {
  const std::size_t end = firstTerminator(line);
  return endsAt(line, end) && separatorRow(line, 0, end, 1, 1);
}

std::optional<MarkdownSyntax::Task> MarkdownSyntax::task(std::string_view content) {
  // The character at index 3 must exist and be a blank, so the link "[x](...)" is not taken for a
  // box.
  if (content.size() < 4 || content[0] != '[' || content[2] != ']') return std::nullopt;
  if (content[1] != ' ' && content[1] != 'x' && content[1] != 'X') return std::nullopt;
  if (!isBlankChar(content[3])) return std::nullopt;
  return Task{content[1] != ' ', skipBlanks(content, 3, content.size())};
}

// Looks at position 0 only; the caller has already taken leading blanks off.
bool MarkdownSyntax::blockStart(std::string_view line) {
  const std::size_t hashes = scan::skipByte(line, 0, '#');
  if (hashes >= 1 && hashes <= 6 && ((hashes < line.size() && isBlankChar(line[hashes])) || endsAt(line, hashes)))
    return true;
  // Keeps the line[0] tests below from reading an empty view.
  if (line.empty()) return false;
  if (line[0] == '>') return true;
  if ((line[0] == '-' || line[0] == '+' || line[0] == '*') && line.size() > 1 && isBlankChar(line[1])) return true;
  if (line.substr(0, 3) == "```" || line.substr(0, 3) == "~~~") return true;
  return ruleFrom(line, 0);
}

// Returns the offset of the "." or ")", where the backslash has to go: 2 for "12. x". Unlike
// listItem() it also accepts "12." with nothing behind it.
std::optional<std::size_t> MarkdownSyntax::orderedMarker(std::string_view line) {
  const Digits digits = digitsAt(line, 0, 9);
  if (digits.count < 1 || digits.count > 9 || digits.end >= line.size()) return std::nullopt;
  if (line[digits.end] != '.' && line[digits.end] != ')') return std::nullopt;
  const std::size_t after = digits.end + 1;
  if ((after < line.size() && isBlankChar(line[after])) || endsAt(line, after)) return digits.end;
  return std::nullopt;
}

// ---------------------------------------------------------------- signs over a whole paste

namespace {

/// Calls `visit(start, end)` for every line of the text in the sense of "^" and "$" at line
/// ends: it starts at 0 and after every line terminator and runs to the next one (or the end).
/// Stops early when `visit` returns true; returns whether it did.
template <class Visit> bool forEachLine(std::string_view text, Visit&& visit) {
  std::size_t start = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = scan::terminatorAt(text, at);
    if (length == 0) {
      at += std::max<std::size_t>(1, scan::scalarLength(text, at));
      continue;
    }
    if (visit(start, at)) return true;
    at += length;
    start = at;
  }
  // The stretch after the last terminator is visited even when it is empty, so an empty text gets
  // one visit with (0, 0).
  return visit(start, text.size());
}

/// "^ {0,3}#{1,6}[ \t]+\S" at a line start.
bool headingMark(std::string_view text, std::size_t start, std::size_t end) {
  const std::size_t hashesBegin = scan::skipByte(text.substr(0, end), start, ' ');
  if (hashesBegin - start > 3) return false;
  const std::size_t hashes = scan::skipByte(text.substr(0, end), hashesBegin, '#');
  if (hashes == hashesBegin || hashes - hashesBegin > 6 || hashes >= end || !isBlankChar(text[hashes])) return false;
  // Stricter than heading(): hashes followed by blanks alone are no sign, as some text must
  // follow.
  const std::size_t next = skipBlanks(text, hashes, end);
  return next < text.size() && scan::spaceAt(text, next) == 0;
}

/// Bold or strike-through, "D\S([^\n]*?\S)?D", for the delimiters of `delimiters`; code spans;
/// links. One pass; each kind keeps what it needs of the current LF-delimited stretch.
bool inlineSign(std::string_view text) {
  struct Pair {
    std::string_view mark;
    // For "**a**" the opening at 0 sets this to 3, behind the "a", which keeps at least one
    // character between the marks. The closing mark at 3 is then accepted.
    std::size_t closeFrom = npos; // where a closing mark may begin, after the first opening
  };
  Pair pairs[] = {{"**"}, {"__"}, {"~~"}};
  std::size_t lastTick = npos;
  std::size_t firstBracket = npos;
  scan::NextOccurrence runEnd([text](std::size_t from) {
    for (std::size_t at = from; at < text.size(); at += std::max<std::size_t>(1, scan::scalarLength(text, at))) {
      if (text[at] == ')' || scan::spaceAt(text, at) > 0) return at;
    }
    return npos;
  });
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    // None of these signs may span a line feed, so everything remembered is dropped here.
    if (c == '\n') {
      for (auto& pair : pairs) pair.closeFrom = npos;
      lastTick = firstBracket = npos;
      continue;
    }
    for (auto& pair : pairs) {
      if (text.compare(at, 2, pair.mark) != 0) continue;
      // Closing is tested before opening, so that a mark can end an earlier pair. The first
      // opening is enough to keep, because any mark that could close a later one closes it as
      // well.
      if (pair.closeFrom != npos && at >= pair.closeFrom && at > 0 &&
          scan::spaceAt(text, scan::previousScalar(text, at)) == 0)
        return true;
      if (pair.closeFrom == npos && at + 2 < text.size() && scan::spaceAt(text, at + 2) == 0)
        pair.closeFrom = at + 2 + scan::scalarLength(text, at + 2);
    }
    if (c == '`') {
      // Two adjacent ticks have nothing between them and do not count; "`a`" has its ticks at 0
      // and 2 and does.
      if (lastTick != npos && at - lastTick >= 2) return true;
      lastTick = at;
    } else if (c == '[') {
      if (firstBracket == npos) firstBracket = at;
    } else if (c == ']') {
      // At least one character must stand between the brackets, and "(" must follow at once.
      if (firstBracket != npos && firstBracket + 2 <= at && at + 1 < text.size() && text[at + 1] == '(') {
        const auto scheme = scan::oneOfAt(text, at + 2, {"http://", "https://", "mailto:"});
        if (scheme && text.compare(at + 2, scheme->size(), *scheme) == 0) {
          const std::size_t run = at + 2 + scheme->size();
          const std::size_t stop = runEnd.from(run);
          if (stop != npos && stop > run && text[stop] == ')') return true;
        }
      }
      // Any "]" ends the stretch, link or not, so the next link needs a "[" of its own.
      firstBracket = npos;
    }
  }
  return false;
}

} // namespace

bool MarkdownSyntax::strong(std::string_view text) {
  const bool lineSign = forEachLine(text, [&](std::size_t start, std::size_t end) {
    if (headingMark(text, start, end)) return true;
    const std::string_view line = text.substr(start, end - start);
    if (fence(line)) return true;
    // Asks for three dashes and two cells, where separator() is content with one of each. A lone
    // "---" is therefore no sure sign, but "---|---" is.
    return separatorRow(text, start, end, 3, 2);
  });
  // The inline pass runs only when no line gave a sign.
  return lineSign || inlineSign(text);
}

std::size_t MarkdownSyntax::weak(std::string_view text, std::size_t enough) {
  std::size_t count = 0;
  forEachLine(text, [&](std::size_t start, std::size_t end) {
    std::size_t at = scan::skipByte(text.substr(0, end), start, ' ');
    if (at >= end) return false;
    if (text[at] == '-' || text[at] == '*' || text[at] == '+' || text[at] == '>') {
      ++at;
    } else {
      // Three digits at most here, against nine in listItem(), so a sentence that starts with a
      // year, as in "2024. x", is not counted.
      const Digits digits = digitsAt(text, at, 3);
      if (digits.count < 1 || digits.count > 3 || digits.end >= end || (text[digits.end] != '.' && text[digits.end] != ')'))
        return false;
      at = digits.end + 1;
    }
    // A blank is needed after ">" too, so ">a" is not counted although quote() accepts it.
    if (at >= end || !isBlankChar(text[at])) return false;
    const std::size_t next = skipBlanks(text, at, end);
    if (next < text.size() && scan::spaceAt(text, next) == 0) ++count;
    // Ends the walk once enough lines are found, so a long list is not read to its end.
    return count >= enough;
  });
  return count;
}

} // namespace brisvane
