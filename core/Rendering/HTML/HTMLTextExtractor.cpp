#include "Rendering/HTML/HTMLTextExtractor.h"

#include "Rendering/HTML/HTMLEntities.h"
#include "Rendering/HTML/HTMLHidden.h"
#include "Rendering/HTML/HTMLTokenStream.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

namespace zarodido::HTMLTextExtractor {

namespace {

constexpr std::size_t maxLinkTargetCharacters = 2000;

bool isTextHeading(std::string_view name) {
  return name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6';
}

bool isTextNameIn(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Blocks that end a paragraph (2: a blank line) or a line (1); everything else is inline.
int64_t breakLevel(std::string_view name) {
  if (isTextHeading(name) ||
      isTextNameIn(name, {"p", "table", "pre", "ul", "ol", "dl", "blockquote"})) {
    return 2;
  }
  if (isTextNameIn(name, {"div", "tr", "li", "section", "article", "header", "footer", "address",
                          "center", "dt", "dd", "figure"})) {
    return 1;
  }
  return 0;
}

bool startsWithText(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Lower-cased, trimmed, without a leading web or mail scheme and without trailing slashes: the
// form in which a link's text and its target are compared.
std::string linkCompareForm(std::string_view text) {
  std::string lowered = text::lowercased(text::trimmingWhiteSpaceAndLineBreaks(text));
  std::string_view rest = lowered;
  for (std::string_view scheme : {"https://", "http://", "mailto:", "tel:"}) {
    if (startsWithText(rest, scheme)) {
      rest.remove_prefix(scheme.size());
      break;
    }
  }
  while (!rest.empty() && rest.back() == '/') {
    rest.remove_suffix(1);
  }
  return std::string(rest);
}

bool sameTarget(std::string_view shown, std::string_view target) {
  return linkCompareForm(shown) == linkCompareForm(target);
}

// Digits of a declared width or height read as a number; none when there are none or too many.
std::optional<int64_t> declaredDigits(std::string_view value) {
  int64_t number = 0;
  bool any = false;
  for (char c : value) {
    if (c >= '0' && c <= '9') {
      if (number > (INT64_MAX - 9) / 10) {
        return std::nullopt;
      }
      number = number * 10 + (c - '0');
      any = true;
    }
  }
  if (!any) {
    return std::nullopt;
  }
  return number;
}

// A declared width or height of two pixels or less (no percentage) marks a tracking pixel.
bool isTinyDeclaredSize(const HTMLTokenStream::Attrs& attrs) {
  for (std::string_view name : {"width", "height"}) {
    const auto value = attrs.find(name);
    if (!value) {
      continue;
    }
    const auto number = declaredDigits(*value);
    if (number && *number <= 2 && value->find('%') == std::string_view::npos) {
      return true;
    }
  }
  return false;
}

bool isASCIISpace(unsigned char byte) { return byte == ' ' || (byte >= '\t' && byte <= '\r'); }

// White space that only owes a space between words: the White_Space property, and U+00A0.
bool isTextSpace(char32_t scalar) {
  if (scalar < 0x80) {
    return isASCIISpace(static_cast<unsigned char>(scalar));
  }
  return scalar == 0xA0 || text::hasWhiteSpaceProperty(scalar);
}

// The text as it is written, in pieces of 64 KiB: a text several times the size of its message
// (short quoted lines each carry their prefix) never has to be moved whole into a buffer twice its
// size while the message's tokens are still held, and the room written-to pieces leave unused is
// at most one piece (a text grown by doubling keeps up to as much again). take() joins the pieces
// once, letting each go as it is copied.
class PieceText {
public:
  std::size_t size() const { return before_ + last_.size(); }
  bool empty() const { return size() == 0; }
  /// Whether take() joins pieces (else it hands over the one it has).
  bool inPieces() const { return !pieces_.empty(); }

  void append(std::string_view bytes) {
    while (!bytes.empty()) {
      if (last_.size() == pieceBytes) {
        before_ += last_.size();
        pieces_.push_back(std::move(last_));
        last_ = std::string();
        last_.reserve(pieceBytes);
      }
      const std::size_t room = std::min(bytes.size(), pieceBytes - last_.size());
      if (last_.size() + room > last_.capacity()) {
        // The first piece doubles as a short text does, but stops at the piece's size.
        last_.reserve(std::min(pieceBytes, std::max(2 * last_.capacity(), last_.size() + room)));
      }
      last_.append(bytes.substr(0, room));
      bytes.remove_prefix(room);
    }
  }

  /// The last byte; the text must not be empty.
  char back() {
    settle();
    return last_.back();
  }

  void pop_back() {
    settle();
    last_.pop_back();
  }

  /// The bytes from offset to the end. Reads only the pieces that hold them, so that a short
  /// stretch at the end (a link's text) costs the same however long the text is.
  std::string from(std::size_t offset) const {
    if (offset >= before_) {
      return last_.substr(std::min(offset - before_, last_.size()));
    }
    std::size_t first = pieces_.size();
    std::size_t at = before_;
    while (first > 0 && at > offset) {
      at -= pieces_[--first].size();
    }
    std::string out;
    for (std::size_t i = first; i < pieces_.size(); ++i) {
      out.append(std::string_view(pieces_[i]).substr(i == first ? offset - at : 0));
    }
    out.append(last_);
    return out;
  }

  std::string take() {
    if (pieces_.empty()) {
      return std::move(last_);
    }
    std::string out;
    out.reserve(size());
    for (std::string& piece : pieces_) {
      out.append(piece);
      std::string().swap(piece);
    }
    out.append(last_);
    pieces_.clear();
    last_.clear();
    before_ = 0;
    return out;
  }

private:
  static constexpr std::size_t pieceBytes = std::size_t{64} << 10;

  // Makes the last piece hold the last byte, when there is one.
  void settle() {
    if (last_.empty() && !pieces_.empty()) {
      last_ = std::move(pieces_.back());
      pieces_.pop_back();
      before_ -= last_.size();
    }
  }

  std::vector<std::string> pieces_;
  std::string last_;
  std::size_t before_ = 0;
};

class TextWalker {
public:
  TextWalker(int64_t maxHTMLDepth, bool quotePrefixes, std::size_t maxOutputBytes,
             std::set<std::string> unwrapped)
      : maxDepth_(std::max<int64_t>(maxHTMLDepth, 1)), quotePrefixes_(quotePrefixes),
        maxOutputBytes_(maxOutputBytes), unwrapped_(std::move(unwrapped)) {}

  /// The output reached its limit: nothing more is written.
  bool full() const { return full_; }
  /// The text is in more than one piece, which finish() joins.
  bool textInPieces() const { return out_.inPieces(); }

  void handle(const HTMLTokenStream::Token& token) {
    switch (token.kind) {
    case HTMLToken::Case::text:
      if (token.text.find('&') == std::string_view::npos) {
        appendText(token.text);
      } else {
        appendText(HTMLEntities::decode(token.text));
      }
      break;
    case HTMLToken::Case::start:
      startElement(token.name, token.attrs);
      break;
    case HTMLToken::Case::end:
      endElement(token.name);
      break;
    case HTMLToken::Case::rawElement:
      // Script and style contents never reach the text.
      break;
    }
  }

  /// Closes every element still open; after it the walker holds no view into the tokens.
  void closeAll() {
    while (!stack_.empty()) {
      popEntry();
    }
    openCounts_.clear();
    skipEnds_.clear();
  }

  Result finish() {
    closeAll();
    return Result{out_.take(), truncated_ || full_};
  }

private:
  struct Entry {
    std::string_view name;
    bool hides = false;
    bool suppressed = false;
  };

  void raiseNewlines(int64_t atLeast) { pendingNewlines_ = std::max(pendingNewlines_, atLeast); }

  void push(Entry entry) {
    ++openCounts_[entry.name];
    stack_.push_back(entry);
  }

  // Every byte of the text goes through here, so the limit holds exactly: past it, the text ends
  // at the last whole character before the limit and nothing more is written.
  void write(std::string_view bytes) {
    if (full_) {
      return;
    }
    if (bytes.size() <= maxOutputBytes_ - out_.size()) {
      out_.append(bytes);
      return;
    }
    out_.append(text::prefixWithinBytes(bytes, maxOutputBytes_ - out_.size()));
    full_ = true;
  }

  void writeRepeated(std::string_view piece, int64_t times) {
    for (int64_t i = 0; i < times && !full_; ++i) {
      write(piece);
    }
  }

  void startElement(std::string_view name, const HTMLTokenStream::Attrs& attrs) {
    if (HTMLHidden::implicitlyClosing.contains(name) && !stack_.empty() &&
        stack_.back().name == name) {
      popEntry();
    }
    if (name == "body") {
      popThrough("head");
    }
    if (HTMLHidden::voidTags.contains(name)) {
      voidElement(name, attrs);
      return;
    }
    if ((HTMLHidden::dropContent.contains(name) && !unwrapped_.contains(std::string(name))) ||
        HTMLHidden::isHidden(attrs)) {
      if (hiddenCount_ == 0) {
        raiseNewlines(breakLevel(name));
      }
      // Hidden elements are kept whatever the depth, so that their end closes them.
      push(Entry{name, true, true});
      ++hiddenCount_;
      return;
    }
    if (static_cast<int64_t>(stack_.size()) >= maxDepth_) {
      truncated_ = true;
      ++skipEnds_[name];
      return;
    }
    const bool visible = hiddenCount_ == 0;
    push(Entry{name, false, !visible});
    if (visible) {
      startSemantics(name, attrs);
    }
  }

  void endElement(std::string_view name) {
    if (auto skip = skipEnds_.find(name); skip != skipEnds_.end() && skip->second > 0) {
      --skip->second;
      return;
    }
    if (name == "br") {
      if (hiddenCount_ == 0) {
        ++pendingNewlines_;
      }
      return;
    }
    popThrough(name);
  }

  // Pops every entry from the innermost down to and including the innermost one named name; does
  // nothing when none is open. The open counts keep a search for an absent name constant-time.
  void popThrough(std::string_view name) {
    const auto open = openCounts_.find(name);
    if (open == openCounts_.end() || open->second == 0) {
      return;
    }
    while (!stack_.empty()) {
      const bool found = stack_.back().name == name;
      popEntry();
      if (found) {
        return;
      }
    }
  }

  void popEntry() {
    Entry entry = stack_.back();
    stack_.pop_back();
    --openCounts_[entry.name];
    if (entry.hides) {
      --hiddenCount_;
      if (hiddenCount_ == 0) {
        raiseNewlines(breakLevel(entry.name));
      }
    }
    if (!entry.suppressed) {
      endSemantics(entry.name);
    }
  }

  void startSemantics(std::string_view name, const HTMLTokenStream::Attrs& attrs) {
    if (name == "ul" || name == "ol") {
      raiseNewlines(listDepth_ < 1 ? 2 : 1);
    } else if (isTextHeading(name) ||
               isTextNameIn(name, {"p", "table", "dl", "pre", "blockquote"})) {
      raiseNewlines(2);
    } else if (isTextNameIn(name, {"div", "tr", "section", "article", "header", "footer", "address",
                                   "center", "dt", "dd", "figure", "li"})) {
      raiseNewlines(1);
    }

    if (name == "blockquote") {
      ++quoteLevel_;
    } else if (name == "ul" || name == "ol") {
      ++listDepth_;
    } else if (name == "pre") {
      ++preDepth_;
    } else if (name == "li") {
      pendingMarker_ = "- ";
    } else if (name == "tr") {
      cellInRow_ = false;
    } else if (name == "td" || name == "th") {
      if (cellInRow_) {
        pendingTab_ = true;
      }
      cellInRow_ = true;
    } else if (name == "a") {
      startAnchor(attrs);
    }
  }

  void startAnchor(const HTMLTokenStream::Attrs& attrs) {
    const std::string target =
        text::trimmingWhiteSpaceAndLineBreaks(attrs.find("href").value_or(""));
    const std::string lowered = text::lowercased(target);
    const bool followable = startsWithText(lowered, "http://") ||
                            startsWithText(lowered, "https://") ||
                            startsWithText(lowered, "mailto:") || startsWithText(lowered, "tel:");
    if (!followable) {
      anchorHref_.reset();
      return;
    }
    anchorHref_ = std::string(text::prefixCharacters(target, maxLinkTargetCharacters));
    anchorStart_ = out_.size();
  }

  void endSemantics(std::string_view name) {
    if (hiddenCount_ == 0) {
      if (name == "ul" || name == "ol") {
        raiseNewlines(listDepth_ < 2 ? 2 : 1);
      } else if (isTextHeading(name) ||
                 isTextNameIn(name, {"p", "table", "pre", "dl", "blockquote"})) {
        raiseNewlines(2);
      } else if (isTextNameIn(name, {"div", "tr", "li", "section", "article", "header", "footer",
                                     "address", "center", "dt", "dd", "figure", "tbody", "thead",
                                     "tfoot"})) {
        raiseNewlines(1);
      }
    }
    if (name == "blockquote") {
      quoteLevel_ = std::max<int64_t>(quoteLevel_ - 1, 0);
    } else if (name == "ul" || name == "ol") {
      listDepth_ = std::max<int64_t>(listDepth_ - 1, 0);
    } else if (name == "pre") {
      preDepth_ = std::max<int64_t>(preDepth_ - 1, 0);
    } else if (name == "tr") {
      cellInRow_ = false;
    } else if (name == "a") {
      finishAnchor();
    }
  }

  void voidElement(std::string_view name, const HTMLTokenStream::Attrs& attrs) {
    if (hiddenCount_ > 0 || HTMLHidden::isHidden(attrs)) {
      return;
    }
    if (name == "br") {
      ++pendingNewlines_;
    } else if (name == "hr") {
      raiseNewlines(2);
    } else if (name == "img") {
      const std::string alt =
          text::trimmingWhiteSpaceAndLineBreaks(attrs.find("alt").value_or(""));
      if (alt.empty() || isTinyDeclaredSize(attrs)) {
        return;
      }
      appendSpaced(alt);
    }
  }

  // Text that stands apart from its neighbours by a space on each side (alt texts, link targets).
  void appendSpaced(std::string_view text) {
    pendingSpace_ = true;
    appendText(text);
    pendingSpace_ = true;
  }

  void appendText(std::string_view text) {
    if (hiddenCount_ > 0 || text.empty()) {
      return;
    }
    std::size_t pos = 0;
    while (pos < text.size() && !full_) {
      // A run of visible ASCII in the middle of a line, with nothing owed before it, is written
      // as it stands.
      if (preDepth_ == 0 && !atLineStart_ && pendingNewlines_ == 0 && !pendingSpace_ &&
          !pendingTab_) {
        std::size_t end = pos;
        while (end < text.size() && static_cast<unsigned char>(text[end]) < 0x80 &&
               !isASCIISpace(static_cast<unsigned char>(text[end]))) {
          ++end;
        }
        if (end > pos) {
          write(text.substr(pos, end - pos));
          pos = end;
          continue;
        }
      }
      const auto decoded = text::decodeScalar(text, pos);
      pos += decoded.length;
      appendScalar(decoded.scalar);
    }
  }

  void appendScalar(char32_t scalar) {
    if (preDepth_ > 0) {
      if (scalar == U'\r') {
        return;
      }
      if (scalar == U'\n') {
        write("\n");
        atLineStart_ = true;
        pendingNewlines_ = 0;
        return;
      }
      flushPending();
    } else {
      if (isTextSpace(scalar)) {
        pendingSpace_ = true;
        return;
      }
      flushPending();
    }
    if (atLineStart_) {
      if (quotePrefixes_) {
        writeQuotePrefix();
      }
      if (pendingMarker_) {
        writeRepeated("  ", std::min(listDepth_ - 1, maxIndentedLevels));
        write(*pendingMarker_);
        pendingMarker_.reset();
      }
      atLineStart_ = false;
    }
    std::string encoded;
    text::appendScalar(encoded, scalar);
    write(encoded);
  }

  // "> " once per open quote, up to maxPrefixedQuoteLevels; deeper quotes write that many and
  // then the level as a count ("[37] "), so that every line costs a bounded prefix however deep
  // a message nests its quotes.
  void writeQuotePrefix() {
    writeRepeated("> ", std::min(quoteLevel_, maxPrefixedQuoteLevels));
    if (quoteLevel_ > maxPrefixedQuoteLevels) {
      write("[" + std::to_string(quoteLevel_) + "] ");
    }
  }

  void removeTrailing(std::string_view characters) {
    while (!out_.empty() && characters.find(out_.back()) != std::string_view::npos) {
      out_.pop_back();
    }
  }

  void flushPending() {
    if (!out_.empty()) {
      if (pendingNewlines_ >= 1) {
        removeTrailing(" \t");
        write(pendingNewlines_ >= 2 ? "\n\n" : "\n");
        atLineStart_ = true;
      } else if (pendingTab_ && !atLineStart_) {
        removeTrailing(" ");
        write("\t");
      } else if (pendingSpace_ && !atLineStart_) {
        write(" ");
      }
    }
    pendingNewlines_ = 0;
    pendingSpace_ = false;
    pendingTab_ = false;
  }

  void finishAnchor() {
    if (!anchorHref_) {
      return;
    }
    const std::string target = std::move(*anchorHref_);
    anchorHref_.reset();
    const std::size_t from = std::min(anchorStart_, out_.size());
    const std::string shown = text::trimmingWhiteSpaceAndLineBreaks(
        text::repairedUTF8(out_.from(from)));
    if (!shown.empty() && sameTarget(shown, target)) {
      return;
    }
    if (hiddenCount_ == 0) {
      appendSpaced("[" + target + "]");
    }
  }

  const int64_t maxDepth_;
  const bool quotePrefixes_;
  const std::size_t maxOutputBytes_;
  const std::set<std::string> unwrapped_;
  PieceText out_;
  bool full_ = false;
  std::vector<Entry> stack_;
  std::unordered_map<std::string_view, int64_t> openCounts_;
  int64_t hiddenCount_ = 0;
  int64_t pendingNewlines_ = 0;
  bool pendingSpace_ = false;
  bool pendingTab_ = false;
  std::optional<std::string> pendingMarker_;
  bool atLineStart_ = true;
  int64_t quoteLevel_ = 0;
  int64_t listDepth_ = 0;
  int64_t preDepth_ = 0;
  bool cellInRow_ = false;
  std::optional<std::string> anchorHref_;
  std::size_t anchorStart_ = 0;
  std::unordered_map<std::string_view, int64_t> skipEnds_;
  bool truncated_ = false;
};

} // namespace

Result extract(std::string_view html, int64_t maxHTMLDepth, bool quotePrefixes,
               std::size_t maxOutputBytes) {
  std::optional<HTMLTokenStream> tokens(std::in_place, html);
  TextWalker walker(maxHTMLDepth, quotePrefixes, maxOutputBytes,
                    HTMLHidden::unclosedWrappers(*tokens));
  for (std::size_t i = 0; i < tokens->size() && !walker.full(); ++i) {
    walker.handle((*tokens)[i]);
  }
  // The tokens go before the pieces of the text are joined, so that the two are never held
  // together with the joined text; where there is a join, not to the thread's cache either.
  walker.closeAll();
  if (walker.textInPieces()) {
    tokens->releaseMemory();
  }
  tokens.reset();
  return walker.finish();
}

} // namespace zarodido::HTMLTextExtractor
