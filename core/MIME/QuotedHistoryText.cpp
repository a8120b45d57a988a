#include "MIME/QuotedHistory.h"
#include "MIME/QuotedHistoryMemo.h"

#include "MIME/MIMEText.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <algorithm>
#include <cstring>
#include <array>
#include <limits>
#include <optional>

namespace zarodido::QuotedHistory {

// ---- Shared text helpers ------------------------------------------------------------------------

namespace qhtext {

namespace {
thread_local uint64_t qhWorkCounter = 0;

bool qhIsASCII(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}
} // namespace

void addWork(uint64_t units) {
  qhWorkCounter += units;
}

std::string_view trimmed(std::string_view text) {
  return mimetext::trimWhiteSpace(text);
}

std::string folded(std::string_view text) {
  if (qhIsASCII(text))
    return text::asciiLowercased(text);
  return text::nfc(text::lowercased(text));
}

std::size_t characterCount(std::string_view text) {
  return text::characterCount(text);
}

bool atMostCharacters(std::string_view text, std::size_t limit) {
  if (text.size() <= limit)
    return true;
  const auto head = text::prefixWithinBytes(text, limit * 16);
  if (text::characterCount(head) > limit)
    return false;
  return head.size() == text.size() || text::characterCount(text) <= limit;
}

std::string foldedHead(std::string_view text) {
  return folded(text::prefixWithinBytes(text, 64));
}

namespace {

char qhLowerASCII(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

/// Offset of needle (lower-case ASCII) in text compared ignoring ASCII case, or npos.
std::size_t qhFindASCII(std::string_view text, std::string_view needle) {
  if (needle.size() > text.size())
    return std::string_view::npos;
  const char first = needle.front();
  const bool firstIsLetter = first >= 'a' && first <= 'z';
  const std::size_t last = text.size() - needle.size();
  for (std::size_t i = 0; i <= last; ++i) {
    if (!firstIsLetter) {
      const void* found = std::memchr(text.data() + i, first, last - i + 1);
      if (found == nullptr)
        return std::string_view::npos;
      i = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
    } else if (qhLowerASCII(text[i]) != first) {
      continue;
    }
    std::size_t k = 1;
    while (k < needle.size() && qhLowerASCII(text[i + k]) == needle[k])
      ++k;
    if (k == needle.size())
      return i;
  }
  return std::string_view::npos;
}

/// A search for a lower-case ASCII needle in a stream of folded pieces, across their junctions.
class QHFoldedSearch {
public:
  explicit QHFoldedSearch(std::string_view needle) : needle_(needle) {}

  /// Feeds text that folds byte by byte (ASCII); true once the needle is found.
  bool feedASCII(std::string_view piece) { return feed(piece, true); }
  /// Feeds text that is already folded.
  bool feedFolded(std::string_view piece) { return feed(piece, false); }

private:
  bool feed(std::string_view piece, bool lowerIt) {
    if (piece.empty())
      return false;
    const auto lowered = [&](std::string_view bytes) {
      std::string out(bytes);
      if (lowerIt)
        std::transform(out.begin(), out.end(), out.begin(), qhLowerASCII);
      return out;
    };
    const std::size_t keep = needle_.size() - 1;
    // The tail of the stream so far (shorter than the needle) with the start of this piece.
    const std::string junction = tail_ + lowered(piece.substr(0, keep));
    if (junction.find(needle_) != std::string::npos)
      return true;
    if (lowerIt ? qhFindASCII(piece, needle_) != std::string_view::npos
                : piece.find(needle_) != std::string_view::npos)
      return true;
    tail_ = piece.size() >= keep ? lowered(piece.substr(piece.size() - keep))
                                 : junction.substr(junction.size() > keep ? junction.size() - keep : 0);
    return false;
  }

  std::string_view needle_;
  std::string tail_;
};

} // namespace

bool containsFolded(std::string_view text, std::string_view needle) {
  addWork(text.size() / 16 + 1);
  if (needle.empty())
    return true;
  if (mimetext::isASCII(text))
    return qhFindASCII(text, needle) != std::string_view::npos;
  if (needle.front() == '<') {
    // "<" folds to itself and nothing else folds to it (the one composition that starts with it,
    // "<" with U+0338, ends as U+226E), so a match starts at a "<" of the text. After each one
    // only a short window is looked at: as ASCII when it is, else folded up to the next ASCII
    // byte past the longest text the needle can come from (three bytes per letter, as U+212A
    // KELVIN SIGN folds to "k"); folding never reaches back across an ASCII byte, so the window
    // folds as it does within the whole.
    const std::size_t n = text.size();
    const std::size_t w = needle.size();
    for (std::size_t p = text.find('<'); p != std::string_view::npos; p = text.find('<', p + 1)) {
      if (p + w <= n && mimetext::isASCII(text.substr(p, w)) &&
          (p + w == n || static_cast<unsigned char>(text[p + w]) < 0x80)) {
        if (qhFindASCII(text.substr(p, w), needle) == 0)
          return true;
        continue;
      }
      std::size_t k = std::min(n, p + 3 * w);
      while (k < n && static_cast<unsigned char>(text[k]) >= 0x80)
        ++k;
      if (startsWith(folded(text.substr(p, k - p)), needle))
        return true;
    }
    return false;
  }
  // Folding (lower case, then NFC) works character by character except where combining marks
  // follow a letter, so the text folds piece by piece: ASCII runs byte by byte, and each stretch
  // of other bytes together with the ASCII byte before it (which a mark may combine with)
  // through the full fold. An ASCII needle then matches across the pieces exactly as it would
  // in the folded whole, without folding the whole text at once.
  QHFoldedSearch search(needle);
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    std::size_t j = i;
    while (j < n && static_cast<unsigned char>(text[j]) < 0x80)
      ++j;
    if (j == n)
      return search.feedASCII(text.substr(i));
    const std::size_t asciiEnd = j > i ? j - 1 : j;
    if (search.feedASCII(text.substr(i, asciiEnd - i)))
      return true;
    std::size_t k = j;
    while (k < n && static_cast<unsigned char>(text[k]) >= 0x80)
      ++k;
    if (search.feedFolded(folded(text.substr(asciiEnd, k - asciiEnd))))
      return true;
    i = k;
  }
  return false;
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

} // namespace qhtext

uint64_t workUnits() {
  return qhtext::qhWorkCounter;
}

namespace {

using qhtext::endsWith;
using qhtext::startsWith;

constexpr std::array<std::string_view, 12> qhHeaderFieldPrefixes = {
    "from:", "sent:", "to:", "cc:", "bcc:", "subject:", "date:", "de :", "von:", "van:",
    "\xC3\xA0 :", "objet :"};
constexpr std::array<std::string_view, 4> qhHardSeparators = {
    "-----original message-----", "-----forwarded message-----", "---------- forwarded message",
    "begin forwarded message"};
constexpr std::array<std::string_view, 7> qhAttributionEndings = {
    "wrote:", "wrote\xEF\xBC\x9A", "a \xC3\xA9" "crit :", "a \xC3\xA9" "crit:", "schrieb:",
    "escribi\xC3\xB3:", "ha scritto:"};
constexpr std::array<std::string_view, 6> qhInlineHeaderMarkers = {
    " sent:", " date:", " to:", " subject:", " envoy\xC3\xA9 :", " gesendet:"};

template <std::size_t N>
bool qhStartsWithAny(std::string_view text, const std::array<std::string_view, N>& table) {
  return std::any_of(table.begin(), table.end(),
                     [&](std::string_view entry) { return startsWith(text, entry); });
}

/// What the predicates need of one line, computed once.
struct LineFacts {
  std::string_view raw;
  std::string_view trimmed;
  /// trimmed, lower-cased and in NFC.
  std::string folded;
  /// Characters of trimmed.
  std::size_t count = 0;
  int64_t depth = 0;
};

int64_t quoteDepth(std::string_view line) {
  int64_t depth = 0;
  for (const char c : line) {
    if (c == '>')
      ++depth;
    else if (c != ' ' && c != '\t')
      break;
  }
  return depth;
}

LineFacts qhFacts(std::string_view raw) {
  qhtext::addWork(1);
  LineFacts facts;
  facts.raw = raw;
  facts.trimmed = qhtext::trimmed(raw);
  facts.folded = qhtext::folded(facts.trimmed);
  facts.count = qhtext::characterCount(facts.trimmed);
  facts.depth = quoteDepth(raw);
  return facts;
}

bool qhIsBlank(const LineFacts& line) {
  return line.trimmed.empty();
}

bool isHardSeparator(const LineFacts& line) {
  return qhStartsWithAny(line.folded, qhHardSeparators);
}

bool isForwardHeader(const LineFacts& line) {
  return line.count <= 299 && qhStartsWithAny(line.folded, qhHeaderFieldPrefixes);
}

bool qhIsAttribution(const LineFacts& line) {
  if (line.count < 8 || line.count > 299)
    return false;
  for (std::size_t i = 0; i < qhAttributionEndings.size(); ++i) {
    if (endsWith(line.folded, qhAttributionEndings[i]))
      return i >= 2 || startsWith(line.folded, "on ");
  }
  return false;
}

/// An attribution split over two lines: "On ... " and then "wrote:" alone (or ending the next).
bool isSplitPair(const LineFacts& first, const LineFacts* second) {
  if (second == nullptr)
    return false;
  if (!startsWith(first.folded, "on ") || first.count > 239)
    return false;
  const std::string& next = second->folded;
  return next == "wrote:" || next == "wrote\xEF\xBC\x9A" || endsWith(next, " wrote:");
}

bool qhHeaderBlock(std::span<const std::string_view> lines) {
  if (lines.empty())
    return false;
  const std::string_view first = lines.front();
  if (!qhStartsWithAny(qhtext::foldedHead(first), qhtext::headerBlockFirstPrefixes))
    return false;
  for (std::size_t i = 1; i < lines.size() && i <= 5; ++i) {
    const auto t = qhtext::trimmed(lines[i]);
    if (qhtext::atMostCharacters(t, 299) &&
        qhStartsWithAny(qhtext::foldedHead(t), qhHeaderFieldPrefixes))
      return true;
  }
  if (!qhtext::atMostCharacters(first, 399))
    return false;
  const std::string folded = qhtext::folded(first);
  return std::any_of(qhInlineHeaderMarkers.begin(), qhInlineHeaderMarkers.end(),
                     [&](std::string_view marker) { return folded.find(marker) != std::string::npos; });
}

/// A line of at least ten "_" or "-" (what a divider looks like).
bool isDividerShaped(const LineFacts& line) {
  return line.trimmed.size() >= 10 &&
         std::all_of(line.trimmed.begin(), line.trimmed.end(),
                     [](char c) { return c == '_' || c == '-'; });
}

/// The lines of a text as the offsets where they start, so that a body of many short lines costs
/// four bytes a line rather than a view (or a copy) of each. CR LF, CR and LF all break lines;
/// the text is under 4 GiB.
class LineIndex {
public:
  explicit LineIndex(std::string_view text) : text_(text) {
    // Counted first, so that the offsets take their final room at once (growing by doubling
    // would hold one and a half times as much while copying).
    std::size_t breaks = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')))
        ++breaks;
    }
    starts_.reserve(breaks + 1);
    starts_.push_back(0);
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n' || text[i] == '\r') {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
          ++i;
        starts_.push_back(static_cast<uint32_t>(i + 1));
      }
    }
  }

  std::size_t size() const { return starts_.size(); }

  std::string_view operator[](std::size_t i) const {
    const std::size_t begin = starts_[i];
    if (i + 1 == starts_.size())
      return text_.substr(begin);
    std::size_t end = starts_[i + 1] - 1;
    if (text_[end] == '\n' && end > begin && text_[end - 1] == '\r')
      --end;
    return text_.substr(begin, end - begin);
  }

private:
  std::string_view text_;
  std::vector<uint32_t> starts_;
};

/// A divider followed by a header block among the next six non-blank lines before limit.
bool isOutlookDividerAt(const LineIndex& index, std::size_t i, std::size_t limit,
                        const LineFacts& line) {
  if (!isDividerShaped(line))
    return false;
  std::vector<std::string_view> collected;
  for (std::size_t k = i + 1; k < limit && collected.size() < 6; ++k) {
    qhtext::addWork(1);
    const std::string_view trimmed = qhtext::trimmed(index[k]);
    if (!trimmed.empty())
      collected.push_back(trimmed);
  }
  return qhHeaderBlock(collected);
}

std::string_view stripPrefixes(std::string_view line, int64_t depth) {
  for (int64_t level = 0; level < depth; ++level) {
    std::size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
      ++i;
    line.remove_prefix(i);
    if (line.empty() || line.front() != '>')
      break;
    line.remove_prefix(1);
    if (!line.empty() && line.front() == ' ')
      line.remove_prefix(1);
  }
  return line;
}

bool qhBlankView(std::string_view line) {
  return qhtext::trimmed(line).empty();
}

/// Lines (given by count and a function from position to line) joined with LF, without the blank
/// lines at either end.
template <class LineAt>
std::string qhJoin(std::size_t count, const LineAt& lineAt) {
  std::size_t begin = 0;
  std::size_t end = count;
  while (begin < end && qhBlankView(lineAt(begin)))
    ++begin;
  while (end > begin && qhBlankView(lineAt(end - 1)))
    --end;
  std::string out;
  for (std::size_t i = begin; i < end; ++i) {
    if (i > begin)
      out.push_back('\n');
    out.append(lineAt(i));
  }
  return out;
}

/// Lines [begin, end) of the index joined.
std::string qhJoinRange(const LineIndex& index, std::size_t begin, std::size_t end) {
  return qhJoin(end - begin, [&](std::size_t i) { return index[begin + i]; });
}

/// What the split needs of each line, one byte a line.
enum LineFlag : uint8_t {
  lineBlank = 1,       // trimmed empty
  lineTabBlank = 2,    // only SPACE and TAB
  lineHeader = 4,      // a forwarded message's header field
  lineSplitAt = 8,     // the first line of a split attribution
  lineQuoted = 16,     // starts with ">" (after blanks)
  lineSeparator = 32,  // a hard separator, or a divider followed by a header block
  lineAttribution = 64,
  lineDivider = 128,   // shaped like a divider (whether a header block follows depends on where
                       // the lines end)
};

enum class Marker { angle, attribution, separator };

std::optional<Marker> markerOf(uint8_t flags) {
  if (flags & lineSeparator)
    return Marker::separator;
  if (flags & lineQuoted)
    return Marker::angle;
  if (flags & (lineAttribution | lineSplitAt))
    return Marker::attribution;
  return std::nullopt;
}

std::vector<uint8_t> lineFlags(const LineIndex& index) {
  const std::size_t n = index.size();
  std::vector<uint8_t> flags(n, 0);
  std::optional<LineFacts> next = qhFacts(index[0]);
  for (std::size_t i = 0; i < n; ++i) {
    const LineFacts line = std::move(*next);
    next.reset();
    if (i + 1 < n)
      next = qhFacts(index[i + 1]);
    uint8_t f = 0;
    if (qhIsBlank(line))
      f |= lineBlank;
    if (std::all_of(line.raw.begin(), line.raw.end(), [](char c) { return c == ' ' || c == '\t'; }))
      f |= lineTabBlank;
    if (isForwardHeader(line))
      f |= lineHeader;
    if (isSplitPair(line, next ? &*next : nullptr))
      f |= lineSplitAt;
    if (line.depth > 0)
      f |= lineQuoted;
    if (isDividerShaped(line))
      f |= lineDivider;
    if (isHardSeparator(line) || isOutlookDividerAt(index, i, n, line))
      f |= lineSeparator;
    if (qhIsAttribution(line))
      f |= lineAttribution;
    flags[i] = f;
  }
  return flags;
}

/// Whether line i opens a leading quote block when the text is read only up to line limit (a
/// split attribution or a divider's header block must lie before it).
bool opensQuoteBefore(const LineIndex& index, const std::vector<uint8_t>& flags, std::size_t i,
                      std::size_t limit) {
  const uint8_t f = flags[i];
  if (f & (lineQuoted | lineAttribution))
    return true;
  if ((f & lineSplitAt) && i + 1 < limit)
    return true;
  if (f & lineSeparator) {
    if (!(f & lineDivider) || limit == index.size())
      return true;
    const LineFacts line = qhFacts(index[i]);
    return isHardSeparator(line) || isOutlookDividerAt(index, i, limit, line);
  }
  return false;
}

std::optional<std::size_t> leadingQuoteEnd(const LineIndex& index,
                                           const std::vector<uint8_t>& flags, std::size_t n) {
  if (n == 0 || !opensQuoteBefore(index, flags, 0, n))
    return std::nullopt;
  std::size_t b = 0;
  while (b < n) {
    qhtext::addWork(1);
    const bool belongs = (flags[b] & (lineBlank | lineHeader)) || opensQuoteBefore(index, flags, b, n);
    if (!belongs)
      break;
    b += (flags[b] & lineSplitAt) && b + 1 < n ? 2 : 1;
  }
  if (b == 0 || b >= n)
    return std::nullopt;
  for (std::size_t i = b; i < n; ++i) {
    if (!(flags[i] & lineBlank))
      return b;
  }
  return std::nullopt;
}

std::optional<std::string> unwrapOneLevel(std::string_view text) {
  const LineIndex index(text);
  const std::size_t n = index.size();
  std::size_t start = 0;
  while (start < n && qhBlankView(index[start]))
    ++start;
  if (start == n)
    return std::nullopt;
  const LineFacts first = qhFacts(index[start]);
  std::size_t skip = 0;
  if (isHardSeparator(first) || isOutlookDividerAt(index, start, n, first)) {
    skip = 1;
    for (int removed = 0; removed < 8 && start + skip < n; ++removed) {
      const LineFacts line = qhFacts(index[start + skip]);
      if (!qhIsBlank(line) && !isForwardHeader(line))
        break;
      ++skip;
    }
  } else if (start + 1 < n && [&] {
               const LineFacts second = qhFacts(index[start + 1]);
               return isSplitPair(first, &second);
             }()) {
    skip = 2;
  } else if (qhIsAttribution(first)) {
    skip = 1;
  }
  const std::size_t from = std::min(start + skip, n);
  std::string joined = qhJoin(n - from, [&](std::size_t i) {
    const std::string_view raw = index[from + i];
    return quoteDepth(raw) >= 1 ? stripPrefixes(raw, 1) : raw;
  });
  if (joined.empty())
    return std::nullopt;
  return joined;
}

Parts qhSplit(std::string_view text, bool unwrap);

/// The split's answer from the joined fresh text and quoted history: a body that is only history
/// is shown unwrapped by one level instead.
Parts unwrapIfNeeded(std::string f, std::string q, bool allow) {
  if (!f.empty() || q.empty())
    return Parts{std::move(f), std::move(q)};
  if (allow) {
    if (auto u = unwrapOneLevel(q)) {
      q = std::string();
      Parts again = qhSplit(*u, false);
      if (!again.fresh.empty())
        return again;
      return Parts{std::move(*u), ""};
    }
  }
  return Parts{std::move(q), ""};
}

/// The fresh text and the quoted history, joined, before any unwrapping. The line index and
/// flags live only here: one uint32 and one byte per line.
std::pair<std::string, std::string> qhCut(std::string_view text, bool& allBlank) {
  const LineIndex index(text);
  const std::vector<uint8_t> flags = lineFlags(index);
  const std::size_t n = flags.size();
  allBlank = std::all_of(flags.begin(), flags.end(), [](uint8_t f) { return f & lineBlank; });
  if (allBlank)
    return {};

  // The tail scan: from each line on, does a line that looks fresh follow (following a marker
  // line past the second line of a split attribution)? And where is the last ">" line?
  std::vector<bool> noPlainFrom(n + 2, true);
  for (std::size_t i = n; i-- > 0;) {
    const uint8_t f = flags[i];
    if (f & lineTabBlank)
      noPlainFrom[i] = noPlainFrom[i + 1];
    else if (!markerOf(f) && !(f & lineHeader))
      noPlainFrom[i] = false;
    else
      noPlainFrom[i] = noPlainFrom[(i + 1 < n && (f & lineSplitAt)) ? i + 2 : i + 1];
  }
  std::optional<std::size_t> lastAngle;
  for (std::size_t i = 0; i < n; ++i) {
    if (markerOf(flags[i]) == Marker::angle)
      lastAngle = i;
  }
  const auto freshLooking = [&](std::size_t k) {
    const uint8_t f = flags[k];
    const bool continuation = k > 0 && (flags[k - 1] & lineSplitAt);
    return !(f & lineTabBlank) && !markerOf(f) && !(f & lineHeader) && !continuation;
  };
  // Lines that look fresh before the last ">" line, and (as the cut scan goes) before line j + 1.
  std::size_t freshBeforeLastAngle = 0;
  for (std::size_t k = 0; lastAngle && k < *lastAngle; ++k)
    freshBeforeLastAngle += freshLooking(k) ? 1 : 0;
  std::size_t freshSoFar = 0;

  std::optional<std::size_t> cut;
  for (std::size_t j = 0; j < n && !cut; ++j) {
    freshSoFar += freshLooking(j) ? 1 : 0;
    const auto marker = markerOf(flags[j]);
    if (!marker)
      continue;
    switch (*marker) {
    case Marker::separator:
      cut = j;
      break;
    case Marker::angle:
      if (noPlainFrom[j])
        cut = j;
      break;
    case Marker::attribution:
      if (!lastAngle || j >= *lastAngle || freshBeforeLastAngle == freshSoFar)
        cut = j;
      break;
    }
  }

  if (!cut) {
    const auto e = leadingQuoteEnd(index, flags, n);
    if (!e)
      return {qhJoinRange(index, 0, n), ""};
    return {qhJoinRange(index, *e, n), qhJoinRange(index, 0, *e)};
  }
  const std::size_t j = *cut;
  if (j == 0)
    return {"", qhJoinRange(index, 0, n)};
  const auto e = leadingQuoteEnd(index, flags, j);
  if (!e)
    return {qhJoinRange(index, 0, j), qhJoinRange(index, j, n)};
  // The leading quote, a blank line, and the history from the cut on.
  const std::size_t lead = *e;
  std::string quoted = qhJoin(lead + 1 + (n - j), [&](std::size_t i) {
    if (i < lead)
      return index[i];
    if (i == lead)
      return std::string_view();
    return index[j + (i - lead - 1)];
  });
  return {qhJoinRange(index, lead, j), std::move(quoted)};
}

Parts qhSplit(std::string_view text, bool unwrap) {
  if (text.size() >= std::numeric_limits<uint32_t>::max())
    return Parts{std::string(text), ""};
  bool allBlank = false;
  auto [fresh, quoted] = qhCut(text, allBlank);
  if (allBlank)
    return Parts{};
  return unwrapIfNeeded(std::move(fresh), std::move(quoted), unwrap);
}

QuotedHistoryMemo<Parts>& splitCache() {
  static QuotedHistoryMemo<Parts> cache(200, 16'777'216);
  return cache;
}

} // namespace

bool Parts::hasQuote() const {
  return !text::trimmingWhiteSpaceAndLineBreaks(quoted).empty();
}

Parts split(std::string_view text) {
  return qhSplit(text, true);
}

Parts cachedSplit(std::string_view text) {
  const std::string key(text);
  if (auto hit = splitCache().find(key))
    return *hit;
  auto value = std::make_shared<const Parts>(qhSplit(text, true));
  splitCache().store(key, value, 2 * text.size());
  return *value;
}

std::vector<Line> lines(std::string_view text) {
  std::vector<Line> out;
  bool previousEmpty = false;
  if (text.size() >= std::numeric_limits<uint32_t>::max())
    return out;
  const LineIndex index(text);
  for (std::size_t i = 0; i < index.size(); ++i) {
    const std::string_view raw = index[i];
    qhtext::addWork(1);
    const int64_t depth = quoteDepth(raw);
    const auto stripped = qhtext::trimmed(stripPrefixes(raw, depth));
    if (stripped.empty()) {
      if (!previousEmpty)
        out.push_back(Line{0, "", false});
      previousEmpty = true;
      continue;
    }
    previousEmpty = false;
    const LineFacts facts = qhFacts(stripped);
    const bool marked =
        qhIsAttribution(facts) || isHardSeparator(facts) || isForwardHeader(facts);
    out.push_back(Line{std::max<int64_t>(depth - 1, 0), std::string(stripped), marked});
  }
  const auto firstKept =
      std::find_if(out.begin(), out.end(), [](const Line& line) { return !line.text.empty(); });
  out.erase(out.begin(), firstKept);
  while (!out.empty() && out.back().text.empty())
    out.pop_back();
  return out;
}

bool isAttribution(std::string_view line) {
  if (!qhtext::atMostCharacters(qhtext::trimmed(line), 299))
    return false;
  return qhIsAttribution(qhFacts(line));
}

bool looksLikeHeaderBlock(std::span<const std::string> lines) {
  std::vector<std::string_view> views(lines.begin(), lines.end());
  return qhHeaderBlock(views);
}

} // namespace zarodido::QuotedHistory
