// Folding the quoted history of an HTML body.
//
// Memory: tags and nodes are offsets into the text (a few dozen bytes per tag, tags held only while
// the nodes are built), visible texts are computed lazily, each node's kept in one arena and cut at
// a few kilobytes unless a rule needs more, so folding 2 MiB of "<br>" stays within about a dozen
// times the input. Time: every rule reads a bounded number of nodes, and visible text is produced
// as a stream that stops as soon as the question is answered.

#include "MIME/MIMEText.h"
#include "MIME/QuotedHistory.h"
#include "MIME/QuotedHistoryMemo.h"

#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <limits>
#include <optional>
#include <unordered_map>

namespace zarodido::QuotedHistory {
namespace {

using qhtext::endsWith;
using qhtext::startsWith;

constexpr std::string_view qhWrapperOpen =
    "<details class=\"mc-quote\"><summary><span class=\"mc-q-show\">Show quoted text</span>"
    "<span class=\"mc-q-hide\">Hide quoted text</span></summary><div class=\"mc-q-body\">";
constexpr std::string_view qhWrapperClose = "</div></details>";

// ---- Tag names ------------------------------------------------------------------------------------

// The names the rules look at, with fixed ids; other names get ids from TagNames as they appear.
enum : uint32_t {
  nameBr,
  nameP,
  nameDiv,
  nameBlockquote,
  nameLi,
  nameHr,
  nameImg,
  nameDetails,
  nameArea,
  nameBase,
  nameCol,
  nameEmbed,
  nameInput,
  nameLink,
  nameMeta,
  nameSource,
  nameTrack,
  nameWbr,
  knownNameCount,
};
constexpr std::array<std::string_view, knownNameCount> qhKnownNames = {
    "br",   "p",     "div",  "blockquote", "li",   "hr",     "img",   "details", "area",
    "base", "col",   "embed", "input",     "link", "meta",   "source", "track",  "wbr"};
constexpr uint32_t noName = std::numeric_limits<uint32_t>::max();

bool qhIsVoid(uint32_t id) {
  return id == nameBr || id == nameHr || id == nameImg || (id >= nameArea && id < knownNameCount);
}

// br, p, div, blockquote and li end a line of visible text.
bool qhBreaksLine(uint32_t id) {
  return id <= nameLi;
}

// The element name as written, lower-cased (and in NFC) as the rules compare it.
std::string qhFoldName(std::string_view raw) {
  if (mimetext::isASCII(raw)) {
    std::string out(raw);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z')
        c = static_cast<char>(c + 32);
    }
    return out;
  }
  return qhtext::folded(raw);
}

// The fixed id of a known name (given folded), noName for any other.
uint32_t qhKnownId(std::string_view folded) {
  for (uint32_t id = 0; id < knownNameCount; ++id) {
    if (qhKnownNames[id] == folded)
      return id;
  }
  return noName;
}

// Whether raw (ASCII letters and digits) is known (lower-case letters) ignoring case. Setting
// bit 0x20 lower-cases a letter and leaves a digit as it is, and no digit equals a letter.
bool qhNameIs(std::string_view raw, std::string_view known) {
  for (std::size_t k = 0; k < known.size(); ++k) {
    if ((raw[k] | 0x20) != known[k])
      return false;
  }
  return true;
}

// The fixed id of a known name as written: ASCII names are compared ignoring case without a copy.
uint32_t qhKnownIdOfRaw(std::string_view raw) {
  if (!mimetext::isASCII(raw))
    return qhKnownId(qhFoldName(raw));
  const auto is = [&](uint32_t id) { return qhNameIs(raw, qhKnownNames[id]); };
  switch (raw.size()) {
  case 1:
    return is(nameP) ? nameP : noName;
  case 2:
    for (const uint32_t id : {nameBr, nameLi, nameHr})
      if (is(id))
        return id;
    return noName;
  case 3:
    for (const uint32_t id : {nameDiv, nameImg, nameCol, nameWbr})
      if (is(id))
        return id;
    return noName;
  case 4:
    for (const uint32_t id : {nameArea, nameBase, nameLink, nameMeta})
      if (is(id))
        return id;
    return noName;
  case 5:
    for (const uint32_t id : {nameEmbed, nameInput, nameTrack})
      if (is(id))
        return id;
    return noName;
  case 6:
    return is(nameSource) ? nameSource : noName;
  case 7:
    return is(nameDetails) ? nameDetails : noName;
  case 10:
    return is(nameBlockquote) ? nameBlockquote : noName;
  default:
    return noName;
  }
}

struct QHNameHash {
  std::size_t operator()(std::string_view name) const {
    uint64_t hash = 1469598103934665603ull;
    for (const char c : name) {
      hash ^= static_cast<unsigned char>((c >= 'A' && c <= 'Z') ? c + 32 : c);
      hash *= 1099511628211ull;
    }
    return static_cast<std::size_t>(hash);
  }
};

struct QHNameEqual {
  bool operator()(std::string_view a, std::string_view b) const {
    return text::asciiEqualsIgnoringCase(a, b);
  }
};

/// Ids of the folded names of one text: a small number per tag instead of a string. ASCII names
/// (nearly all) are kept as views into the text and compared ignoring case; others are folded.
class TagNames {
public:
  uint32_t id(std::string_view raw) {
    if (mimetext::isASCII(raw)) {
      if (const uint32_t known = qhKnownIdOfRaw(raw); known != noName)
        return known;
      return asciiId(raw);
    }
    std::string folded = qhtext::folded(raw);
    if (mimetext::isASCII(folded)) {
      if (const uint32_t known = qhKnownId(folded); known != noName)
        return known;
      if (const auto found = ascii_.find(std::string_view(folded)); found != ascii_.end())
        return found->second;
      kept_.push_back(std::move(folded));
      return asciiId(kept_.back());
    }
    const auto [it, inserted] = other_.try_emplace(std::move(folded), count_);
    if (inserted)
      ++count_;
    return it->second;
  }
  std::size_t count() const { return count_; }

private:
  uint32_t asciiId(std::string_view name) {
    const auto [it, inserted] = ascii_.try_emplace(name, count_);
    if (inserted)
      ++count_;
    return it->second;
  }

  std::unordered_map<std::string_view, uint32_t, QHNameHash, QHNameEqual> ascii_;
  std::unordered_map<std::string, uint32_t> other_;
  std::deque<std::string> kept_;
  uint32_t count_ = knownNameCount;
};

// ---- Tag scanner --------------------------------------------------------------------------------

/// One scanned tag: its name as written (empty for comments, declarations and processing
/// instructions), whether it closes, whether a "/" marked it self-closing, and its end.
struct RawTag {
  std::string_view name;
  bool closing = false;
  bool slash = false;
  std::size_t end = 0;
};

std::optional<RawTag> scanTag(std::string_view text, std::size_t p) {
  if (p >= text.size() || text[p] != '<')
    return std::nullopt;
  std::size_t q = p + 1;
  if (q < text.size() && (text[q] == '!' || text[q] == '?')) {
    const std::size_t close = text.find('>', q);
    const std::size_t end = close == std::string_view::npos ? text.size() : close + 1;
    qhtext::addWork(end - p);
    return RawTag{{}, false, true, end};
  }
  RawTag tag;
  if (q < text.size() && text[q] == '/') {
    tag.closing = true;
    ++q;
  }
  const std::size_t nameStart = q;
  while (q < text.size()) {
    const auto c = static_cast<unsigned char>(text[q]);
    if (c < 0x80) {
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
        break;
      ++q;
      continue;
    }
    const auto decoded = text::decodeScalar(text, q);
    if (!text::isLetter(decoded.scalar) && !text::isNumber(decoded.scalar))
      break;
    q += decoded.length;
  }
  if (q == nameStart)
    return std::nullopt;
  tag.name = text.substr(nameStart, q - nameStart);
  char quote = 0;
  std::size_t end = text.size();
  for (; q < text.size(); ++q) {
    const char c = text[q];
    if (quote != 0) {
      if (c == quote)
        quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '/') {
      tag.slash = true;
    } else if (c == '>') {
      end = q + 1;
      break;
    }
  }
  tag.end = end;
  qhtext::addWork(end - p);
  return tag;
}

/// A named tag of the text, by offsets (texts are below 4 GiB; see collapseHTML).
struct TagAt {
  uint32_t start = 0;
  uint32_t end = 0;
  uint32_t name = noName;
  bool closing = false;
  bool selfClosing = false;
};

/// Every named tag of the text in order (comments and declarations are stepped over); with
/// `only` given, just the tags of those names.
std::vector<TagAt> scanNamedTags(std::string_view text, TagNames& names,
                                 std::initializer_list<uint32_t> only = {}) {
  std::vector<TagAt> tags;
  if (only.size() == 0)
    tags.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '<')));
  std::size_t p = 0;
  while (p < text.size()) {
    const std::size_t next = text.find('<', p);
    if (next == std::string_view::npos)
      break;
    const auto tag = scanTag(text, next);
    if (!tag) {
      p = next + 1;
      continue;
    }
    p = tag->end;
    if (tag->name.empty())
      continue;
    const uint32_t id = only.size() == 0 ? names.id(tag->name) : qhKnownIdOfRaw(tag->name);
    if (only.size() != 0 && std::find(only.begin(), only.end(), id) == only.end())
      continue;
    tags.push_back(TagAt{static_cast<uint32_t>(next), static_cast<uint32_t>(tag->end), id,
                         tag->closing, tag->slash || qhIsVoid(id)});
  }
  qhtext::addWork(text.size() / 16 + 1);
  return tags;
}

/// For each tag index i, the index of the end tag of the given name that a search starting just
/// after tag i finds: depth 1 at the start, an opening tag of the name (not self-closing) adds
/// one, a closing one ends the search at depth 1 and otherwise takes one away. Computed for all
/// tags in one backward pass, so that many unclosed tags cost no repeated scans to the end: the
/// answer for i is the first closing tag after i at which the running balance falls to the
/// balance after i minus one (plus one for an opening tag at i, which a search from its end
/// already counts as the depth it starts with).
std::vector<int32_t> matchingClose(const std::vector<TagAt>& tags, uint32_t name) {
  const std::size_t n = tags.size();
  std::vector<int64_t> balance(n);
  int64_t running = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (tags[i].name == name && !tags[i].selfClosing)
      running += tags[i].closing ? -1 : 1;
    balance[i] = running;
  }
  std::vector<int32_t> result(n, -1);
  std::unordered_map<int64_t, int32_t> nearestClosing;
  for (std::size_t i = n; i-- > 0;) {
    const bool counted = tags[i].name == name && !tags[i].selfClosing;
    const int64_t base = (counted && !tags[i].closing) ? balance[i] : balance[i] + 1;
    if (const auto found = nearestClosing.find(base - 1); found != nearestClosing.end())
      result[i] = found->second;
    if (counted && tags[i].closing)
      nearestClosing[balance[i]] = static_cast<int32_t>(i);
  }
  return result;
}

// ---- Visible text as a stream ---------------------------------------------------------------------

/// The visible text of a fragment, produced piece by piece so that a caller can stop as soon as it
/// knows enough: tags dropped (br, p, div, blockquote and li, opening or closing, become LF), the
/// five entities "&nbsp;", "&lt;", "&gt;", "&amp;", "&quot;" decoded (in that order, so "&amp;"
/// followed by "quot;" becomes a double quote and "&amp;lt;" stays "&lt;"), every run of
/// White_Space other than LF (a CR LF pair counts as one) made one space between the pieces it
/// separates, and LF kept. Leading LFs are skipped; the caller trims spaces and LFs at the end.
class VisibleStream {
public:
  explicit VisibleStream(std::string_view fragment) : fragment_(fragment) {}

  /// Appends the next scalar (after one space when white space separated it from the text before)
  /// to out; false at the end of the text.
  bool appendNext(std::string& out) {
    while (true) {
      const int first = decodedPeek(0);
      if (first < 0)
        return false;
      std::size_t length = 1;
      bool separator = false;
      if (first < 0x80) {
        separator = first == ' ' || first == '\t' || first == '\r' || first == '\v' || first == '\f';
        if (first == '\r' && decodedPeek(1) == '\n')
          length = 2;
      } else {
        char bytes[4];
        std::size_t available = 0;
        for (; available < 4; ++available) {
          const int c = decodedPeek(available);
          if (c < 0)
            break;
          bytes[available] = static_cast<char>(c);
        }
        const auto decoded = text::decodeScalar(std::string_view(bytes, available), 0);
        length = decoded.length;
        separator = text::hasWhiteSpaceProperty(decoded.scalar);
      }
      if (separator || (!emitted_ && first == '\n')) {
        pendingSpace_ = pendingSpace_ || separator;
        decodedSkip(length);
        continue;
      }
      if (pendingSpace_ && emitted_)
        out.push_back(' ');
      pendingSpace_ = false;
      emitted_ = true;
      for (std::size_t k = 0; k < length; ++k)
        out.push_back(static_cast<char>(decodedPeek(k)));
      decodedSkip(length);
      return true;
    }
  }

  /// Appends scalars as appendNext does until it has appended at least limit scalars other than
  /// LF (true) or the text ends (false). Line feeds do not count, so a long run of them (a node of
  /// many line breaks) is read in one go rather than deciding nothing.
  bool appendUntil(std::string& out, std::size_t limit) {
    std::size_t counted = 0;
    while (counted < limit) {
      const std::size_t before = out.size();
      if (!(raw_.size == 0 && decoded_.size == 0 && fastStep(out)) && !appendNext(out))
        return false;
      for (std::size_t k = before; k < out.size(); ++k) {
        const auto c = static_cast<unsigned char>(out[k]);
        counted += c != '\n' && (c & 0xC0) != 0x80 ? 1 : 0;
      }
    }
    return true;
  }

private:
  void findNextTag() {
    if (position_ > nextLT_ || nextLT_ == std::string_view::npos - 1) {
      nextLT_ = fragment_.find('<', position_);
      if (nextLT_ == std::string_view::npos)
        nextLT_ = fragment_.size();
    }
  }

  void emit(std::string& out, std::string_view bytes) {
    if (pendingSpace_ && emitted_)
      out.push_back(' ');
    pendingSpace_ = false;
    emitted_ = true;
    out.append(bytes);
  }

  // The entities, in the order they are decoded; "&amp;" followed by "quot;" decodes twice.
  static constexpr std::array<std::pair<std::string_view, char>, 6> entities = {{
      {"&nbsp;", ' '},
      {"&lt;", '<'},
      {"&gt;", '>'},
      {"&amp;quot;", '"'},
      {"&amp;", '&'},
      {"&quot;", '"'},
  }};

  // Takes the next tag or scalar straight from the fragment, when nothing waits in the look-ahead
  // and its meaning is settled before the next "<" (an entity or a CR LF pair that a tag could cut
  // is left to the general path); false when the general path must take it.
  bool fastStep(std::string& out) {
    findNextTag();
    if (position_ >= fragment_.size())
      return false;
    if (position_ == nextLT_) {
      const auto tag = scanTag(fragment_, position_);
      if (!tag)
        return false;
      position_ = tag->end;
      if (!tag->name.empty() && qhBreaksLine(qhKnownIdOfRaw(tag->name)) && emitted_)
        emit(out, "\n");
      return true;
    }
    const std::size_t run = nextLT_ - position_;
    const auto c = static_cast<unsigned char>(fragment_[position_]);
    qhtext::addWork(1);
    if (c == '&') {
      if (run < 10)
        return false;
      const std::string_view ahead = fragment_.substr(position_, 10);
      for (const auto& [entity, replacement] : entities) {
        if (ahead.starts_with(entity)) {
          position_ += entity.size();
          if (replacement == ' ')
            pendingSpace_ = true;
          else
            emit(out, std::string_view(&replacement, 1));
          return true;
        }
      }
      ++position_;
      emit(out, "&");
    } else if (c == '\r') {
      if (run < 2)
        return false;
      pendingSpace_ = true;
      position_ += fragment_[position_ + 1] == '\n' ? 2 : 1;
    } else if (c >= 0x80) {
      const std::size_t expected = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      if (run < expected)
        return false;
      const auto decoded = text::decodeScalar(fragment_, position_);
      if (text::hasWhiteSpaceProperty(decoded.scalar))
        pendingSpace_ = true;
      else
        emit(out, fragment_.substr(position_, decoded.length));
      position_ += decoded.length;
    } else if (c == ' ' || c == '\t' || c == '\v' || c == '\f') {
      pendingSpace_ = true;
      ++position_;
    } else {
      if (c != '\n' || emitted_)
        emit(out, fragment_.substr(position_, 1));
      ++position_;
    }
    return true;
  }

  // A few bytes of look-ahead at one stage of the stream.
  struct Window {
    std::array<char, 16> bytes{};
    std::size_t begin = 0;
    std::size_t size = 0;
    char at(std::size_t k) const { return bytes[(begin + k) % bytes.size()]; }
    void push(char c) { bytes[(begin + size++) % bytes.size()] = c; }
    void drop(std::size_t k) {
      begin = (begin + k) % bytes.size();
      size -= k;
    }
  };

  // Raw bytes: the fragment without its tags, an LF for each line-breaking tag.
  int rawNext() {
    while (position_ < fragment_.size()) {
      findNextTag();
      if (position_ < nextLT_) {
        qhtext::addWork(1);
        return static_cast<unsigned char>(fragment_[position_++]);
      }
      if (const auto tag = scanTag(fragment_, position_)) {
        position_ = tag->end;
        if (!tag->name.empty() && qhBreaksLine(qhKnownIdOfRaw(tag->name)))
          return '\n';
        continue;
      }
      ++position_;
      return '<';
    }
    return -1;
  }

  // The byte k places ahead in a stage's window, filled from that stage's source; -1 past the end.
  template <class Next> static int peek(Window& window, std::size_t k, Next next) {
    while (window.size <= k) {
      const int c = next();
      if (c < 0)
        return -1;
      window.push(static_cast<char>(c));
    }
    return static_cast<unsigned char>(window.at(k));
  }

  int rawPeek(std::size_t k) {
    return peek(raw_, k, [this] { return rawNext(); });
  }

  bool rawStartsWith(std::string_view pattern) {
    for (std::size_t k = 0; k < pattern.size(); ++k) {
      if (rawPeek(k) != static_cast<unsigned char>(pattern[k]))
        return false;
    }
    return true;
  }

  // The next byte after the entity decoding, or -1 at the end.
  int decodedNext() {
    const int c = rawPeek(0);
    if (c != '&') {
      if (c >= 0)
        raw_.drop(1);
      return c;
    }
    for (const auto& [entity, replacement] : entities) {
      if (rawStartsWith(entity)) {
        raw_.drop(entity.size());
        return static_cast<unsigned char>(replacement);
      }
    }
    raw_.drop(1);
    return '&';
  }

  int decodedPeek(std::size_t k) {
    return peek(decoded_, k, [this] { return decodedNext(); });
  }

  void decodedSkip(std::size_t k) { decoded_.drop(k); }

  std::string_view fragment_;
  std::size_t position_ = 0;
  std::size_t nextLT_ = std::string_view::npos - 1;
  Window raw_;
  Window decoded_;
  bool pendingSpace_ = false;
  bool emitted_ = false;
};

std::string_view qhTrimEnd(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

/// Whether the fragment has no visible text; stops at the first visible character.
bool visibleIsEmpty(std::string_view fragment) {
  std::string scratch;
  return !VisibleStream(fragment).appendNext(scratch);
}

// ---- Top-level nodes ----------------------------------------------------------------------------

/// One top-level node: an element (from its start tag through its end tag, or a self-closing
/// tag) or a run of text between elements, by offsets into the text (its source after folding
/// inside it is kept apart; see NodeList::replaceInner).
struct Node {
  uint32_t name = noName;
  uint32_t begin = 0;
  uint32_t end = 0;
  uint32_t innerBegin = 0;
  uint32_t innerEnd = 0;
};

/// A node's source after folding inside it.
struct Replacement {
  std::string html;
  std::size_t innerBegin = 0;
  std::size_t innerEnd = 0;
};

/// Where a node's visible text lies in the arena: all of it, or (for a long text) its start.
struct VisibleEntry {
  uint32_t offset = 0;
  uint32_t length = 0;
  uint32_t limit : 30 = 0; // the limit a start was computed with
  uint32_t state : 2 = 0;  // 0: not computed; 1: the start only; 2: all of it
};

// How much of a node's visible text is computed at first, and at a second try, before all of it,
// in scalars other than LF: enough for the rules' limits of 299 and 400 characters and six lines
// in nearly every text.
constexpr std::size_t firstVisibleScalars = 320;
constexpr std::size_t secondVisibleScalars = 4096;
constexpr std::size_t outlookLinesPerNode = 6;

class NodeList {
public:
  NodeList(std::string_view source, std::vector<Node> nodes)
      : source_(source), nodes_(std::move(nodes)), visible_(nodes_.size()) {}

  std::size_t size() const { return nodes_.size(); }
  bool isElement(std::size_t i) const { return nodes_[i].name != noName; }
  bool named(std::size_t i, uint32_t name) const { return nodes_[i].name == name; }

  std::string_view html(std::size_t i) const {
    if (const Replacement* r = replacement(i))
      return r->html;
    return source_.substr(nodes_[i].begin, nodes_[i].end - nodes_[i].begin);
  }
  std::string_view inner(std::size_t i) const {
    if (const Replacement* r = replacement(i))
      return std::string_view(r->html).substr(r->innerBegin, r->innerEnd - r->innerBegin);
    return source_.substr(nodes_[i].innerBegin, nodes_[i].innerEnd - nodes_[i].innerBegin);
  }

  /// Puts folded in place of the node's inner source (right after its start tag).
  void replaceInner(std::size_t i, std::string folded) {
    const std::string_view whole = html(i);
    const Replacement* old = replacement(i);
    const std::size_t innerBegin =
        old != nullptr ? old->innerBegin : nodes_[i].innerBegin - nodes_[i].begin;
    const std::size_t innerEnd = innerBegin + inner(i).size();
    Replacement r;
    r.html.reserve(whole.size() - (innerEnd - innerBegin) + folded.size());
    r.html.append(whole.substr(0, innerBegin));
    r.html.append(folded);
    r.html.append(whole.substr(innerEnd));
    r.innerBegin = innerBegin;
    r.innerEnd = innerBegin + folded.size();
    replacements_[static_cast<uint32_t>(i)] = std::move(r);
    visible_[i] = VisibleEntry{};
  }

  /// The start of the node's visible text holding at least `scalars` scalars other than LF (all
  /// of it when it has fewer).
  std::string_view visibleAtLeast(std::size_t i, std::size_t scalars) {
    VisibleEntry& entry = visible_[i];
    if (entry.state == 0 && isSingleTag(i))
      entry.state = 2; // a tag on its own shows nothing
    if (entry.state == 0 || (entry.state == 1 && entry.limit < scalars))
      computeVisible(i, scalars);
    return std::string_view(arena_).substr(visible_[i].offset, visible_[i].length);
  }
  std::string_view visibleHead(std::size_t i) { return visibleAtLeast(i, firstVisibleScalars); }
  bool visibleComplete(std::size_t i) const { return visible_[i].state == 2; }
  std::string_view visibleAll(std::size_t i) {
    return visibleAtLeast(i, std::numeric_limits<std::size_t>::max());
  }
  bool visibleEmpty(std::size_t i) { return visibleHead(i).empty(); }

  /// The first node at or after b whose visible text is not empty (size() when none).
  std::size_t nextWithText(std::size_t b) {
    if (nextWithText_.empty()) {
      nextWithText_.resize(nodes_.size() + 1);
      nextWithText_[nodes_.size()] = static_cast<uint32_t>(nodes_.size());
      for (std::size_t k = nodes_.size(); k-- > 0;)
        nextWithText_[k] = visibleEmpty(k) ? nextWithText_[k + 1] : static_cast<uint32_t>(k);
    }
    return b >= nodes_.size() ? nodes_.size() : nextWithText_[b];
  }

  /// The first six non-blank lines of the node's visible text, each trimmed, for the Outlook
  /// rule. A line of more than 400 characters comes as its first 64 bytes followed by 400 "x":
  /// the rule compares only the start of such a line and whether it holds more than 399
  /// characters. Kept for nodes with a long text, which many rules before them may ask about.
  std::vector<std::string> outlookLines(std::size_t i) {
    if (const auto kept = keptLines_.find(static_cast<uint32_t>(i)); kept != keptLines_.end())
      return kept->second;
    std::string_view text = visibleHead(i);
    if (!visibleComplete(i) && !holdsCompleteLines(text, outlookLinesPerNode)) {
      text = visibleAtLeast(i, secondVisibleScalars);
      if (!visibleComplete(i) && !holdsCompleteLines(text, outlookLinesPerNode))
        text = visibleAll(i);
    }
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size() && lines.size() < outlookLinesPerNode) {
      std::size_t end = text.find('\n', start);
      if (end == std::string_view::npos)
        end = text.size();
      const std::string_view piece = qhtext::trimmed(text.substr(start, end - start));
      if (!piece.empty()) {
        if (qhtext::atMostCharacters(piece, 400))
          lines.emplace_back(piece);
        else
          lines.push_back(std::string(text::prefixCharactersWithinBytes(piece, 64)) +
                          std::string(400, 'x'));
      }
      start = end + 1;
    }
    if (!visibleComplete(i) || text.size() > firstVisibleScalars)
      keptLines_.emplace(static_cast<uint32_t>(i), lines);
    return lines;
  }

private:
  bool isSingleTag(std::size_t i) const {
    const Node& node = nodes_[i];
    return node.name != noName && node.innerBegin == node.end && replacement(i) == nullptr;
  }

  const Replacement* replacement(std::size_t i) const {
    if (replacements_.empty())
      return nullptr;
    const auto found = replacements_.find(static_cast<uint32_t>(i));
    return found == replacements_.end() ? nullptr : &found->second;
  }

  // Whether the text holds `lines` complete non-blank lines (each followed by an LF in it).
  static bool holdsCompleteLines(std::string_view text, std::size_t lines) {
    std::size_t found = 0;
    std::size_t start = 0;
    while (found < lines) {
      const std::size_t end = text.find('\n', start);
      if (end == std::string_view::npos)
        return false;
      if (!qhtext::trimmed(text.substr(start, end - start)).empty())
        ++found;
      start = end + 1;
    }
    return true;
  }

  void computeVisible(std::size_t i, std::size_t limit) {
    const std::size_t offset = arena_.size();
    VisibleStream stream(html(i));
    const bool cut = stream.appendUntil(arena_, std::min(limit, std::size_t{1} << 29));
    std::size_t length = arena_.size() - offset;
    if (!cut)
      length = qhTrimEnd(std::string_view(arena_).substr(offset, length)).size();
    arena_.resize(offset + length);
    visible_[i].offset = static_cast<uint32_t>(offset);
    visible_[i].length = static_cast<uint32_t>(length);
    visible_[i].limit = static_cast<uint32_t>(std::min(limit, std::size_t{1} << 29));
    visible_[i].state = cut ? 1 : 2;
  }

  std::string_view source_;
  std::vector<Node> nodes_;
  std::unordered_map<uint32_t, Replacement> replacements_;
  std::vector<VisibleEntry> visible_;
  std::vector<uint32_t> nextWithText_;
  std::unordered_map<uint32_t, std::vector<std::string>> keptLines_;
  std::string arena_;
};

/// The top-level nodes of a text: its named tags paired per name (an end tag closes the latest
/// open tag of its name), then walked from the start: an end tag is skipped, a self-closing tag is
/// a node, an opening tag without partner stays in the surrounding text, and a paired opening
/// tag is a node through its partner, the walk going on after the partner. Text between nodes is
/// a node of its own.
NodeList topLevelNodes(std::string_view text) {
  std::vector<Node> nodes;
  {
    TagNames names;
    const std::vector<TagAt> tags = scanNamedTags(text, names);
    // One stack of open tags per name, kept as a linked list through the tags: top[name] is the
    // latest open tag of the name, and partner[i] of an open tag links to the one under it until
    // the tag is closed and partner[i] becomes its end tag.
    std::vector<int32_t> partner(tags.size(), -1);
    {
      std::vector<int32_t> top(names.count(), -1);
      for (std::size_t i = 0; i < tags.size(); ++i) {
        const TagAt& tag = tags[i];
        if (tag.selfClosing)
          continue;
        int32_t& latest = top[tag.name];
        if (!tag.closing) {
          partner[i] = latest;
          latest = static_cast<int32_t>(i);
        } else if (latest >= 0) {
          const auto open = static_cast<std::size_t>(latest);
          latest = partner[open];
          partner[open] = static_cast<int32_t>(i);
          partner[i] = static_cast<int32_t>(open);
        }
      }
      // Tags still open keep links to each other, not partners.
      for (int32_t& latest : top) {
        while (latest >= 0) {
          const auto open = static_cast<std::size_t>(latest);
          latest = partner[open];
          partner[open] = -1;
        }
      }
    }
    // Walked twice: once to count the nodes (so that the list is allocated once), once to make them.
    for (int pass = 0; pass < 2; ++pass) {
      std::size_t count = 0;
      std::size_t cursor = 0;
      const auto flushText = [&](std::size_t upTo) {
        if (upTo > cursor) {
          if (pass == 1)
            nodes.push_back(Node{noName, static_cast<uint32_t>(cursor), static_cast<uint32_t>(upTo),
                                 static_cast<uint32_t>(cursor), static_cast<uint32_t>(upTo)});
          ++count;
        }
      };
      for (std::size_t i = 0; i < tags.size(); ++i) {
        qhtext::addWork(1);
        const TagAt& tag = tags[i];
        if (tag.closing)
          continue;
        if (tag.selfClosing) {
          flushText(tag.start);
          if (pass == 1)
            nodes.push_back(Node{tag.name, tag.start, tag.end, tag.end, tag.end});
          ++count;
          cursor = tag.end;
          continue;
        }
        if (partner[i] < 0)
          continue;
        const TagAt& close = tags[static_cast<std::size_t>(partner[i])];
        flushText(tag.start);
        if (pass == 1)
          nodes.push_back(Node{tag.name, tag.start, close.end, tag.end, close.start});
        ++count;
        cursor = close.end;
        i = static_cast<std::size_t>(partner[i]);
      }
      flushText(text.size());
      if (pass == 0)
        nodes.reserve(count);
    }
  }
  return NodeList(text, std::move(nodes));
}

// ---- Rules --------------------------------------------------------------------------------------

/// An attribution line written as a node: "On ... wrote:" (also with the full-width colon) or
/// any attribution of the plain-text rules, in at most 299 characters, line breaks read as
/// spaces.
bool qhLooksLikeAttribution(std::string v) {
  // Both readings need at most 299 characters; a long text is decided without folding it.
  if (!qhtext::atMostCharacters(v, 299))
    return false;
  std::replace(v.begin(), v.end(), '\n', ' ');
  if (isAttribution(v))
    return true;
  const std::string lower = qhtext::folded(v);
  return startsWith(lower, "on ") &&
         (endsWith(lower, "wrote:") || endsWith(lower, "wrote\xEF\xBC\x9A")) &&
         qhtext::characterCount(v) <= 299;
}

// Whether v (a visible text) can be an attribution at all: every ending of one is a colon.
bool qhEndsLikeAttribution(std::string_view v) {
  const std::string_view t = mimetext::trimWhiteSpace(v);
  return endsWith(t, ":") || endsWith(t, "\xEF\xBC\x9A");
}

// Whether text holds more than 300 characters, reading only as many.
bool qhMoreThan300Characters(std::string_view text) {
  if (mimetext::isASCII(text))
    return text.size() > 300; // the visible text holds no CR LF pair
  return text::prefixCharacters(text, 300).size() < text.size();
}

bool nodeIsAttribution(NodeList& nodes, std::size_t i) {
  // The whole text begins with the part computed so far; more than 300 characters there settle it.
  for (const std::size_t scalars : {firstVisibleScalars, secondVisibleScalars}) {
    const std::string_view head = nodes.visibleAtLeast(i, scalars);
    if (nodes.visibleComplete(i))
      return qhEndsLikeAttribution(head) && qhLooksLikeAttribution(std::string(head));
    if (qhMoreThan300Characters(qhTrimEnd(head)))
      return false;
  }
  const std::string_view all = nodes.visibleAll(i);
  return qhEndsLikeAttribution(all) && qhLooksLikeAttribution(std::string(all));
}

bool outlookFollows(NodeList& nodes, std::size_t a) {
  std::vector<std::string> lines;
  // Nodes without visible text add no lines: step from one with text to the next.
  for (std::size_t b = nodes.nextWithText(a + 1); b < nodes.size() && b < a + 61 && lines.size() <= 5;
       b = nodes.nextWithText(b + 1)) {
    qhtext::addWork(1);
    // Only the first six lines can matter: the rule reads the first and the five after it.
    for (auto& line : nodes.outlookLines(b)) {
      if (lines.size() < outlookLinesPerNode)
        lines.push_back(std::move(line));
    }
    const std::string first = qhtext::foldedHead(lines.front());
    if (!std::any_of(qhtext::headerBlockFirstPrefixes.begin(),
                     qhtext::headerBlockFirstPrefixes.end(),
                     [&](std::string_view prefix) { return startsWith(first, prefix); }))
      return false;
  }
  return looksLikeHeaderBlock(lines);
}

// Whether a node counts as content after an attribution: an image, a blockquote or visible text.
bool qhIsContent(NodeList& nodes, std::size_t b) {
  return nodes.named(b, nameImg) || nodes.named(b, nameBlockquote) || !nodes.visibleEmpty(b) ||
         qhtext::containsFolded(nodes.html(b), "<img");
}

std::optional<std::size_t> nextElement(NodeList& nodes, std::size_t a) {
  for (std::size_t b = a + 1; b < nodes.size(); ++b) {
    qhtext::addWork(1);
    if (nodes.isElement(b))
      return b;
    if (!nodes.visibleEmpty(b) || qhtext::containsFolded(nodes.html(b), "<img"))
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::size_t> quoteRange(NodeList& nodes, std::size_t a) {
  if (nodes.named(a, nameHr) && outlookFollows(nodes, a))
    return nodes.size();
  if (nodes.named(a, nameBlockquote))
    return a + 1;
  if (!nodeIsAttribution(nodes, a))
    return std::nullopt;
  if (const auto next = nextElement(nodes, a); next && nodes.named(*next, nameBlockquote))
    return *next + 1;
  for (std::size_t b = a + 1; b < nodes.size(); ++b) {
    qhtext::addWork(1);
    if (qhIsContent(nodes, b))
      return nodes.size();
  }
  return std::nullopt;
}

/// Copy of text without the disclosures this folding wrote (a "details" start tag whose source
/// holds "mc-quote", through its matching end tag; kept when that end tag is missing).
std::string stripDisclosures(std::string_view text) {
  TagNames names;
  const auto tags = scanNamedTags(text, names, {nameDetails});
  const auto closes = matchingClose(tags, nameDetails);
  std::string out;
  std::size_t cursor = 0;
  for (std::size_t i = 0; i < tags.size(); ++i) {
    const TagAt& tag = tags[i];
    if (tag.start < cursor || tag.name != nameDetails || tag.closing || closes[i] < 0)
      continue;
    if (text.substr(tag.start, tag.end - tag.start).find("mc-quote") == std::string_view::npos)
      continue;
    out.append(text.substr(cursor, tag.start - cursor));
    cursor = tags[static_cast<std::size_t>(closes[i])].end;
  }
  out.append(text.substr(std::min(cursor, text.size())));
  return out;
}

/// Whether the text shows anything outside the quote disclosures: an image, or visible text.
bool hasFreshText(std::string_view text) {
  std::string stripped;
  std::string_view rest = text;
  if (text.find("mc-quote") != std::string_view::npos) {
    stripped = stripDisclosures(text);
    rest = stripped;
  }
  return !visibleIsEmpty(rest) || qhtext::containsFolded(rest, "<img");
}

/// The first blockquote that no other blockquote encloses and that has an end tag: where its
/// start tag begins, its inner source, and where its end tag ends.
struct BlockquoteSpan {
  std::size_t start = 0;
  std::size_t innerBegin = 0;
  std::size_t innerEnd = 0;
  std::size_t end = 0;
};

std::optional<BlockquoteSpan> firstBlockquote(const std::vector<TagAt>& tags) {
  const auto closes = matchingClose(tags, nameBlockquote);
  int64_t depth = 0;
  for (std::size_t i = 0; i < tags.size(); ++i) {
    const TagAt& tag = tags[i];
    if (tag.name != nameBlockquote || tag.selfClosing)
      continue;
    if (tag.closing) {
      depth = std::max<int64_t>(depth - 1, 0);
      continue;
    }
    if (depth == 0 && closes[i] >= 0) {
      const TagAt& close = tags[static_cast<std::size_t>(closes[i])];
      return BlockquoteSpan{tag.start, tag.end, close.start, close.end};
    }
    ++depth;
  }
  return std::nullopt;
}

/// text without the given byte ranges (sorted, not overlapping).
std::string qhWithout(std::string_view text, std::size_t offset,
                      const std::vector<std::pair<std::size_t, std::size_t>>& cuts) {
  std::string out;
  std::size_t cursor = offset;
  const std::size_t end = offset + text.size();
  for (const auto& [from, to] : cuts) {
    if (to <= cursor || from >= end)
      continue;
    out.append(text.substr(cursor - offset, std::max(from, cursor) - cursor));
    cursor = std::min(to, end);
  }
  out.append(text.substr(cursor - offset));
  return out;
}

std::string qhCollapse(std::string_view h, bool unwrap, int depth);

/// A body that is all quote and holds a blockquote: the first blockquote is shown unwrapped where
/// it stands (its own quotes folded when that leaves something to see), the text before it as it
/// is, and everything after it folded as history. The disclosures that this folding wrote around
/// that blockquote open with it.
std::string qhUnwrapFirstBlockquote(std::string_view h, const std::vector<TagAt>& tags,
                                    const BlockquoteSpan& quote, int depth) {
  const std::string_view inner = h.substr(quote.innerBegin, quote.innerEnd - quote.innerBegin);
  std::string shown = qhCollapse(inner, false, depth + 1);
  if (!hasFreshText(shown))
    shown = std::string(inner);

  std::vector<std::pair<std::size_t, std::size_t>> cuts;
  const auto closes = matchingClose(tags, nameDetails);
  for (std::size_t i = 0; i < tags.size() && tags[i].start < quote.start; ++i) {
    const TagAt& tag = tags[i];
    if (tag.name != nameDetails || tag.closing || closes[i] < 0)
      continue;
    const TagAt& close = tags[static_cast<std::size_t>(closes[i])];
    if (close.start < quote.end ||
        h.substr(tag.start, tag.end - tag.start).find("mc-quote") == std::string_view::npos)
      continue;
    const bool ours = h.substr(tag.start, qhWrapperOpen.size()) == qhWrapperOpen &&
                      close.end >= qhWrapperClose.size() &&
                      h.substr(close.end - qhWrapperClose.size(), qhWrapperClose.size()) ==
                          qhWrapperClose &&
                      tag.start + qhWrapperOpen.size() <= quote.start &&
                      close.end - qhWrapperClose.size() >= quote.end;
    cuts.emplace_back(tag.start, ours ? tag.start + qhWrapperOpen.size() : tag.end);
    cuts.emplace_back(ours ? close.end - qhWrapperClose.size() : close.start, close.end);
  }
  std::sort(cuts.begin(), cuts.end());
  std::string result = qhWithout(h.substr(0, quote.start), 0, cuts);
  result += shown;
  const std::string after = qhWithout(h.substr(quote.end), quote.end, cuts);
  result += qhCollapse(after, false, depth + 1);
  return result;
}

// Steps 1 to 3 of the folding: each run of quote nodes wrapped, and quotes inside elements folded.
// nodes are the text's top-level nodes; on return, unchanged tells whether folding inside
// elements left them as the text has them.
std::string qhWrapRuns(std::string_view h, NodeList& nodes, int depth, bool& unchanged) {
  unchanged = true;
  if (nodes.size() == 0)
    return std::string(h);

  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (depth > 5 || !nodes.isElement(i) || nodes.named(i, nameBlockquote) ||
        nodes.named(i, nameDetails))
      continue;
    const std::string_view inner = nodes.inner(i);
    if (!qhtext::containsFolded(inner, "<blockquote") && !qhtext::containsFolded(inner, "<hr"))
      continue;
    std::string collapsed = qhCollapse(inner, false, depth + 1);
    if (collapsed != inner) {
      nodes.replaceInner(i, std::move(collapsed));
      unchanged = false;
    }
  }

  // The runs first, so that the result is allocated once at its final size.
  std::vector<std::pair<uint32_t, uint32_t>> runs;
  std::size_t size = 0;
  for (std::size_t j = 0; j < nodes.size();) {
    if (const auto r = quoteRange(nodes, j)) {
      runs.emplace_back(static_cast<uint32_t>(j), static_cast<uint32_t>(*r));
      size += qhWrapperOpen.size() + qhWrapperClose.size();
      for (std::size_t k = j; k < *r; ++k)
        size += nodes.html(k).size();
      j = *r;
    } else {
      size += nodes.html(j).size();
      ++j;
    }
  }
  std::string result;
  result.reserve(size);
  std::size_t j = 0;
  for (const auto& [from, to] : runs) {
    for (; j < from; ++j)
      result.append(nodes.html(j));
    result.append(qhWrapperOpen);
    for (; j < to; ++j)
      result.append(nodes.html(j));
    result.append(qhWrapperClose);
  }
  for (; j < nodes.size(); ++j)
    result.append(nodes.html(j));
  return result;
}

std::string qhCollapse(std::string_view h, bool unwrap, int depth) {
  std::optional<NodeList> nodes(topLevelNodes(h));
  bool unchanged = true;
  std::string result = qhWrapRuns(h, *nodes, depth, unchanged);
  if (!unwrap || hasFreshText(result))
    return result;

  // The whole body is quote: show it rather than fold everything away.
  {
    TagNames names;
    const std::vector<TagAt> tags = scanNamedTags(h, names, {nameBlockquote, nameDetails});
    if (const auto quote = firstBlockquote(tags)) {
      std::string().swap(result);
      nodes.reset();
      return qhUnwrapFirstBlockquote(h, tags, *quote, depth);
    }
  }
  // The text's own nodes, as they were before folding inside elements.
  if (!unchanged)
    nodes.emplace(topLevelNodes(h));
  NodeList& original = *nodes;
  std::optional<std::size_t> found;
  for (std::size_t k = 0; k < original.size() && !found; ++k) {
    if (nodeIsAttribution(original, k))
      found = k;
  }
  if (!found)
    return result;
  for (std::size_t k = 0; k < *found; ++k) {
    if (original.named(k, nameImg) || qhtext::containsFolded(original.html(k), "<img") ||
        !original.visibleEmpty(k))
      return result;
  }
  std::string rest;
  for (std::size_t k = *found + 1; k < original.size(); ++k)
    rest.append(original.html(k));
  if (mimetext::trimWhiteSpaceAndLineBreaks(rest).empty())
    return std::string(h);
  return qhCollapse(rest, false, depth + 1);
}

QuotedHistoryMemo<std::string>& htmlCache() {
  static QuotedHistoryMemo<std::string> cache(200, 33'554'432);
  return cache;
}

// Offsets are 32-bit; a text that large is returned as it stands.
bool qhTooLarge(std::string_view html) {
  return html.size() >= std::numeric_limits<uint32_t>::max();
}

} // namespace

std::string collapseHTML(std::string_view html) {
  if (qhTooLarge(html))
    return std::string(html);
  return qhCollapse(html, true, 0);
}

std::string cachedCollapseHTML(std::string_view html) {
  const std::string key(html);
  if (auto hit = htmlCache().find(key))
    return *hit;
  auto value = std::make_shared<const std::string>(collapseHTML(html));
  htmlCache().store(key, value, 2 * (html.size() + value->size()));
  return *value;
}

} // namespace zarodido::QuotedHistory
