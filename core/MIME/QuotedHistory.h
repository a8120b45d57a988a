#pragma once

// Quoted history: telling what the sender wrote this time from the earlier messages quoted below,
// above or around it, in plain text (split, lines) and in HTML (collapseHTML, which folds each run
// of quote content into a disclosure element). Pure functions; the only state is the two bounded,
// thread-safe memos behind cachedSplit and cachedCollapseHTML. Every function may run on any
// thread at once and none of them fails.
//
// Work is linear in the input: each line or tag is examined a bounded number of times (the
// look-aheads are bounded: six lines after a divider, 60 nodes after a rule, six nesting levels
// of HTML folding), so a message of 100,000 quoted lines costs about 100,000 line inspections.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido::QuotedHistory {

/// A body cut into the fresh text and the quoted history. Both texts use LF line breaks and
/// neither begins or ends with a blank line.
struct Parts {
  std::string fresh;
  std::string quoted;

  /// True when quoted holds more than white space and line breaks.
  bool hasQuote() const;

  friend bool operator==(const Parts&, const Parts&) = default;
};

/// One display line of quoted text.
struct Line {
  /// 0 for the outermost quote level (lines with one ">" and unquoted lines alike).
  int64_t level = 0;
  /// The line without its quote markers, trimmed of white space.
  std::string text;
  /// The line is an attribution, a hard separator ("-----Original Message-----") or a header
  /// field line ("From: ...").
  bool attribution = false;

  friend bool operator==(const Line&, const Line&) = default;
};

/// Splits a plain-text body into fresh text and quoted history. ">" quoting, attribution lines,
/// hard separators and dividers followed by a header block start the history; interleaved
/// replies stay fresh; a body that is only history is shown unwrapped by one level instead of
/// being hidden. CR LF, CR and LF all break lines.
Parts split(std::string_view text);

/// split through a process-wide memo (at most 200 entries and 16 MiB of cost, twice the text's
/// bytes per entry); returns exactly what split returns.
Parts cachedSplit(std::string_view text);

/// The display lines of a (quoted) text: quote level and text of each line, one empty line kept
/// per run of empty lines, none at the start or the end.
std::vector<Line> lines(std::string_view text);

/// True for an attribution line: 8 to 299 characters trimmed, ending in "wrote:" (and then
/// starting with "On ") or in one of the French, German, Spanish or Italian endings; any letter
/// case.
bool isAttribution(std::string_view line);

/// True when the (trimmed) lines open with "From:" (or a translation) and a header field follows
/// within the next five lines, or the first line is a header block flattened into one line.
bool looksLikeHeaderBlock(std::span<const std::string> lines);

/// Folds each run of quote content among the top-level nodes of the HTML (a blockquote, an
/// attribution with the quote after it, a horizontal rule followed by a header block), and inside
/// elements that hold a blockquote or a rule (up to six levels deep), into a
/// <details class="mc-quote"> disclosure. Every byte not wrapped is copied unchanged, except that
/// a body that is nothing but quote is shown rather than folded away: its first blockquote is
/// unwrapped where it stands (the disclosures this function wrote around it opened), and every
/// quote after it is kept, folded; without a blockquote, a leading attribution is dropped and
/// the rest folded one level down. Linear time. Memory: tags and nodes are offsets into the text
/// and visible texts are read only as far as a rule needs, so the peak stays near ten times the
/// input even for bodies of nothing but tags (2 MiB of "<hr>" or "<br>"). A text of 4 GiB or
/// more comes back unchanged.
std::string collapseHTML(std::string_view html);

/// collapseHTML through a process-wide memo (at most 200 entries and 32 MiB of cost, twice the
/// input's and result's bytes per entry); returns exactly what collapseHTML returns.
std::string cachedCollapseHTML(std::string_view html);

/// Units of scanning work (lines inspected, bytes scanned) done by the functions above on the
/// calling thread since it started. Only for checking that the work grows linearly with input.
uint64_t workUnits();

} // namespace zarodido::QuotedHistory
