#include "MIME/QuotedHistory.h"
#include "MIME/QuotedHistoryMemo.h"

#include "MIME/MIMEText.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <algorithm>
#include <cstring>
#include <array>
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

std::vector<LineFacts> qhFactsOf(const std::vector<std::string_view>& lines) {
  std::vector<LineFacts> out;
  out.reserve(lines.size());
  for (const auto line : lines)
    out.push_back(qhFacts(line));
  return out;
}

bool qhIsBlank(const LineFacts& line) {
  return line.trimmed.empty();
}

/// Blank by the narrower test of the tail scan: only SPACE and TAB (or nothing).
bool qhIsTabBlank(const LineFacts& line) {
  return std::all_of(line.raw.begin(), line.raw.end(), [](char c) { return c == ' ' || c == '\t'; });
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

bool isSplitAttribution(std::span<const LineFacts> lines, std::size_t i) {
  if (i + 1 >= lines.size())
    return false;
  const auto& first = lines[i];
  if (!startsWith(first.folded, "on ") || first.count > 239)
    return false;
  const std::string& second = lines[i + 1].folded;
  return second == "wrote:" || second == "wrote\xEF\xBC\x9A" || endsWith(second, " wrote:");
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

bool isOutlookDivider(std::span<const LineFacts> lines, std::size_t i) {
  const auto& line = lines[i];
  if (line.trimmed.size() < 10 || !std::all_of(line.trimmed.begin(), line.trimmed.end(),
                                               [](char c) { return c == '_' || c == '-'; }))
    return false;
  std::vector<std::string_view> collected;
  for (std::size_t k = i + 1; k < lines.size() && collected.size() < 6; ++k) {
    qhtext::addWork(1);
    if (!qhIsBlank(lines[k]))
      collected.push_back(lines[k].trimmed);
  }
  return qhHeaderBlock(collected);
}

/// Any quote structure that may open a leading quote block.
bool qhOpensQuote(std::span<const LineFacts> lines, std::size_t i) {
  const auto& line = lines[i];
  return isHardSeparator(line) || isOutlookDivider(lines, i) || line.depth > 0 ||
         qhIsAttribution(line) || isSplitAttribution(lines, i);
}

std::vector<std::string_view> linesOf(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || text[i] == '\r') {
      out.push_back(text.substr(start, i - start));
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
        ++i;
      start = i + 1;
    }
  }
  out.push_back(text.substr(start));
  return out;
}

bool qhBlankView(std::string_view line) {
  return qhtext::trimmed(line).empty();
}

std::string qhJoin(std::span<const std::string_view> lines) {
  std::size_t begin = 0;
  std::size_t end = lines.size();
  while (begin < end && qhBlankView(lines[begin]))
    ++begin;
  while (end > begin && qhBlankView(lines[end - 1]))
    --end;
  std::string out;
  for (std::size_t i = begin; i < end; ++i) {
    if (i > begin)
      out.push_back('\n');
    out.append(lines[i]);
  }
  return out;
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

enum class Marker { angle, attribution, separator };

struct TailScan {
  std::vector<std::optional<Marker>> markers;
  std::vector<int64_t> quoteFrom;
  std::vector<int64_t> plainFrom;
  int64_t lastAngle = -1;
  std::vector<int64_t> plainBefore;
};

TailScan tailScan(std::span<const LineFacts> lines) {
  const std::size_t n = lines.size();
  TailScan scan;
  scan.markers.resize(n);
  std::vector<bool> header(n), blank(n), splitAt(n), continuation(n + 1, false);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& line = lines[i];
    splitAt[i] = isSplitAttribution(lines, i);
    if (isHardSeparator(line) || isOutlookDivider(lines, i))
      scan.markers[i] = Marker::separator;
    else if (line.depth == 0) {
      if (qhIsAttribution(line) || splitAt[i])
        scan.markers[i] = Marker::attribution;
    } else
      scan.markers[i] = Marker::angle;
    header[i] = isForwardHeader(line);
    blank[i] = qhIsTabBlank(line);
    if (i + 1 < n && splitAt[i])
      continuation[i + 1] = true;
  }
  scan.quoteFrom.assign(n + 2, 0);
  scan.plainFrom.assign(n + 2, 0);
  for (std::size_t i = n; i-- > 0;) {
    if (blank[i]) {
      scan.quoteFrom[i] = scan.quoteFrom[i + 1];
      scan.plainFrom[i] = scan.plainFrom[i + 1];
    } else if (!scan.markers[i] && !header[i]) {
      scan.quoteFrom[i] = scan.quoteFrom[i + 1];
      scan.plainFrom[i] = scan.plainFrom[i + 1] + 1;
    } else {
      const std::size_t k = (i + 1 < n && splitAt[i]) ? i + 2 : i + 1;
      scan.quoteFrom[i] = scan.quoteFrom[k] + 1;
      scan.plainFrom[i] = scan.plainFrom[k];
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (scan.markers[i] == Marker::angle)
      scan.lastAngle = static_cast<int64_t>(i);
  }
  scan.plainBefore.assign(n + 1, 0);
  for (std::size_t k = 0; k < n; ++k) {
    const bool freshLooking = !blank[k] && !scan.markers[k] && !header[k] && !continuation[k];
    scan.plainBefore[k + 1] = scan.plainBefore[k] + (freshLooking ? 1 : 0);
  }
  return scan;
}

std::optional<std::size_t> leadingQuoteEnd(std::span<const LineFacts> lines) {
  const std::size_t n = lines.size();
  if (n == 0 || !qhOpensQuote(lines, 0))
    return std::nullopt;
  std::size_t b = 0;
  while (b < n) {
    qhtext::addWork(1);
    const auto& line = lines[b];
    const bool belongs = qhIsBlank(line) || qhOpensQuote(lines, b) || isForwardHeader(line);
    if (!belongs)
      break;
    b += isSplitAttribution(lines, b) ? 2 : 1;
  }
  if (b == 0 || b >= n)
    return std::nullopt;
  for (std::size_t i = b; i < n; ++i) {
    if (!qhIsBlank(lines[i]))
      return b;
  }
  return std::nullopt;
}

std::optional<std::string> unwrapOneLevel(std::string_view text) {
  const auto views = linesOf(text);
  auto facts = qhFactsOf(views);
  std::size_t start = 0;
  while (start < facts.size() && qhIsBlank(facts[start]))
    ++start;
  if (start == facts.size())
    return std::nullopt;
  std::span<const LineFacts> rest(facts.data() + start, facts.size() - start);
  std::size_t skip = 0;
  if (isHardSeparator(rest[0]) || isOutlookDivider(rest, 0)) {
    skip = 1;
    for (int removed = 0; removed < 8 && skip < rest.size(); ++removed) {
      const auto& line = rest[skip];
      if (!qhIsBlank(line) && !isForwardHeader(line))
        break;
      ++skip;
    }
  } else if (isSplitAttribution(rest, 0)) {
    skip = 2;
  } else if (qhIsAttribution(rest[0])) {
    skip = 1;
  }
  std::vector<std::string_view> kept;
  for (std::size_t i = skip; i < rest.size(); ++i)
    kept.push_back(rest[i].depth >= 1 ? stripPrefixes(rest[i].raw, 1) : rest[i].raw);
  std::string joined = qhJoin(kept);
  if (joined.empty())
    return std::nullopt;
  return joined;
}

Parts qhSplit(std::string_view text, bool unwrap);

Parts unwrapIfNeeded(std::span<const std::string_view> fresh,
                       std::span<const std::string_view> quoted, bool allow) {
  std::string f = qhJoin(fresh);
  std::string q = qhJoin(quoted);
  if (!f.empty() || q.empty())
    return Parts{std::move(f), std::move(q)};
  if (allow) {
    if (auto u = unwrapOneLevel(q)) {
      Parts again = qhSplit(*u, false);
      if (!again.fresh.empty())
        return again;
      return Parts{std::move(*u), ""};
    }
  }
  return Parts{std::move(q), ""};
}

Parts qhSplit(std::string_view text, bool unwrap) {
  const auto views = linesOf(text);
  const auto facts = qhFactsOf(views);
  const std::size_t n = facts.size();
  if (std::all_of(facts.begin(), facts.end(), qhIsBlank))
    return Parts{};
  const TailScan scan = tailScan(facts);

  std::optional<std::size_t> cut;
  for (std::size_t j = 0; j < n && !cut; ++j) {
    const auto marker = scan.markers[j];
    if (!marker)
      continue;
    switch (*marker) {
    case Marker::separator:
      cut = j;
      break;
    case Marker::angle:
      if (scan.plainFrom[j] == 0)
        cut = j;
      break;
    case Marker::attribution:
      if (static_cast<int64_t>(j) >= scan.lastAngle ||
          scan.plainBefore[static_cast<std::size_t>(scan.lastAngle)] - scan.plainBefore[j + 1] == 0)
        cut = j;
      break;
    }
  }

  const std::span<const std::string_view> all(views);
  if (!cut) {
    const auto e = leadingQuoteEnd(facts);
    if (!e)
      return Parts{qhJoin(all), ""};
    return unwrapIfNeeded(all.subspan(*e), all.subspan(0, *e), unwrap);
  }
  if (*cut == 0)
    return unwrapIfNeeded({}, all, unwrap);

  const std::size_t j = *cut;
  const auto e = leadingQuoteEnd(std::span<const LineFacts>(facts.data(), j));
  if (!e)
    return unwrapIfNeeded(all.subspan(0, j), all.subspan(j), unwrap);
  std::vector<std::string_view> quoted(views.begin(), views.begin() + static_cast<std::ptrdiff_t>(*e));
  quoted.emplace_back();
  quoted.insert(quoted.end(), views.begin() + static_cast<std::ptrdiff_t>(j), views.end());
  return unwrapIfNeeded(all.subspan(*e, j - *e), quoted, unwrap);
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
  for (const auto raw : linesOf(text)) {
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
