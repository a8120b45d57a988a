#include "MIME/QuotedHistory.h"
#include "MIME/QuotedHistoryMemo.h"

#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <algorithm>
#include <array>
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

constexpr std::array<std::string_view, 13> qhVoidTags = {
    "area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "track",
    "wbr"};


/// One scanned tag.
struct Tag {
  std::string name;
  bool closing = false;
  bool selfClosing = false;
  std::size_t end = 0;
};

/// A tag and where it starts.
struct TagAt {
  std::size_t start = 0;
  Tag tag;
};

struct Span {
  std::size_t start = 0;
  std::size_t end = 0;
};

/// One top-level node; html and inner are copies, innerOffset is where inner starts within html.
struct HTMLNode {
  std::optional<std::string> name;
  std::string html;
  std::string inner;
  std::size_t innerOffset = 0;
};

std::optional<Tag> scanTag(std::string_view text, std::size_t p) {
  if (p >= text.size() || text[p] != '<')
    return std::nullopt;
  std::size_t q = p + 1;
  if (q < text.size() && (text[q] == '!' || text[q] == '?')) {
    const std::size_t close = text.find('>', q);
    const std::size_t end = close == std::string_view::npos ? text.size() : close + 1;
    qhtext::addWork(end - p);
    return Tag{"", false, true, end};
  }
  Tag tag;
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
  tag.name = qhtext::folded(text.substr(nameStart, q - nameStart));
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
      tag.selfClosing = true;
    } else if (c == '>') {
      end = q + 1;
      break;
    }
  }
  tag.end = end;
  qhtext::addWork(end - p);
  if (!tag.selfClosing &&
      std::find(qhVoidTags.begin(), qhVoidTags.end(), tag.name) != qhVoidTags.end())
    tag.selfClosing = true;
  return tag;
}

/// Every tag of the text in order, the unnamed ones (comments, declarations) included.
std::vector<TagAt> qhScanAll(std::string_view text) {
  std::vector<TagAt> tags;
  std::size_t p = 0;
  while (p < text.size()) {
    const std::size_t next = text.find('<', p);
    if (next == std::string_view::npos)
      break;
    if (auto tag = scanTag(text, next)) {
      p = tag->end;
      tags.push_back(TagAt{next, std::move(*tag)});
    } else {
      p = next + 1;
    }
  }
  qhtext::addWork(text.size() / 16 + 1);
  return tags;
}

/// For each tag index i, the matching end tag of the given name that a search starting just after
/// tag i finds: depth 1 at the start, an opening tag of the name (not self-closing) adds one, a
/// closing one ends the search at depth 1 and otherwise takes one away. Computed for all tags in
/// one backward pass, so that many unclosed tags cost no repeated scans to the end: the answer
/// for i is the first closing tag after i at which the running balance falls to the balance
/// after i minus one (plus one for an opening tag at i, which a search from its end already
/// counts as the depth it starts with).
std::vector<std::optional<std::size_t>> matchingClose(const std::vector<TagAt>& tags,
                                                        std::string_view name) {
  const std::size_t n = tags.size();
  std::vector<int64_t> balance(n);
  int64_t running = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Tag& tag = tags[i].tag;
    if (tag.name == name && !tag.selfClosing)
      running += tag.closing ? -1 : 1;
    balance[i] = running;
  }
  std::vector<std::optional<std::size_t>> result(n);
  std::unordered_map<int64_t, std::size_t> nearestClosing;
  for (std::size_t i = n; i-- > 0;) {
    const Tag& tag = tags[i].tag;
    const bool counted = tag.name == name && !tag.selfClosing;
    // Depth 1 after tag i: a search from here ends at the first closing tag that brings the
    // balance one below what it is with one more opening at i.
    const int64_t base = (counted && !tag.closing) ? balance[i] : balance[i] + 1;
    if (const auto found = nearestClosing.find(base - 1); found != nearestClosing.end())
      result[i] = found->second;
    if (counted && tag.closing)
      nearestClosing[balance[i]] = i;
  }
  return result;
}

std::vector<HTMLNode> topLevelNodes(std::string_view text) {
  std::vector<TagAt> tags;
  for (auto& tag : qhScanAll(text)) {
    if (!tag.tag.name.empty())
      tags.push_back(std::move(tag));
  }
  std::vector<std::optional<std::size_t>> partner(tags.size());
  std::unordered_map<std::string, std::vector<std::size_t>> open;
  for (std::size_t i = 0; i < tags.size(); ++i) {
    const Tag& tag = tags[i].tag;
    if (tag.selfClosing)
      continue;
    auto& stack = open[tag.name];
    if (!tag.closing) {
      stack.push_back(i);
    } else if (!stack.empty()) {
      partner[stack.back()] = i;
      partner[i] = stack.back();
      stack.pop_back();
    }
  }
  std::vector<HTMLNode> nodes;
  std::size_t cursor = 0;
  const auto flushText = [&](std::size_t upTo) {
    if (upTo > cursor) {
      const std::string run(text.substr(cursor, upTo - cursor));
      nodes.push_back(HTMLNode{std::nullopt, run, run, 0});
    }
  };
  for (std::size_t i = 0; i < tags.size(); ++i) {
    qhtext::addWork(1);
    const auto& [start, tag] = tags[i];
    if (tag.closing)
      continue;
    if (tag.selfClosing) {
      flushText(start);
      nodes.push_back(HTMLNode{tag.name, std::string(text.substr(start, tag.end - start)), "",
                               tag.end - start});
      cursor = tag.end;
      continue;
    }
    if (!partner[i])
      continue;
    const TagAt& close = tags[*partner[i]];
    flushText(start);
    nodes.push_back(HTMLNode{tag.name, std::string(text.substr(start, close.tag.end - start)),
                             std::string(text.substr(tag.end, close.start - tag.end)),
                             tag.end - start});
    cursor = close.tag.end;
    i = *partner[i];
  }
  flushText(text.size());
  return nodes;
}

bool qhBreaksLine(const std::string& name) {
  return name == "br" || name == "p" || name == "div" || name == "blockquote" || name == "li";
}

std::string visibleText(std::string_view fragment) {
  std::string raw;
  raw.reserve(fragment.size());
  for (std::size_t p = 0; p < fragment.size();) {
    if (fragment[p] == '<') {
      if (auto tag = scanTag(fragment, p)) {
        if (qhBreaksLine(tag->name))
          raw.push_back('\n');
        p = tag->end;
        continue;
      }
    }
    raw.push_back(fragment[p]);
    ++p;
  }
  qhtext::addWork(fragment.size() / 16 + 1);
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> entities = {{
      {"&nbsp;", " "}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}, {"&quot;", "\""}}};
  for (const auto& [entity, replacement] : entities) {
    if (raw.find(entity) == std::string::npos)
      continue;
    std::string replaced;
    replaced.reserve(raw.size());
    std::size_t from = 0;
    for (std::size_t at; (at = raw.find(entity, from)) != std::string::npos; from = at + entity.size()) {
      replaced.append(raw, from, at - from);
      replaced.append(replacement);
    }
    replaced.append(raw, from);
    raw = std::move(replaced);
  }
  // Split at every White_Space character except LF (a CR LF pair is one such character), drop
  // the empty pieces and join the rest with one space.
  std::string joined;
  joined.reserve(raw.size());
  bool pendingSpace = false;
  for (std::size_t i = 0; i < raw.size();) {
    const auto c = static_cast<unsigned char>(raw[i]);
    std::size_t length = 1;
    bool separator = false;
    if (c < 0x80) {
      separator = c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
      if (c == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')
        length = 2;
    } else {
      const auto decoded = text::decodeScalar(raw, i);
      length = decoded.length;
      separator = text::hasWhiteSpaceProperty(decoded.scalar);
    }
    if (separator) {
      pendingSpace = true;
    } else {
      if (pendingSpace && !joined.empty())
        joined.push_back(' ');
      pendingSpace = false;
      joined.append(raw, i, length);
    }
    i += length;
  }
  return text::trimmingWhiteSpaceAndLineBreaks(joined);
}

/// Per-call caches of the visible text of each node, so that the look-aheads of many rules do not
/// recompute it.
class NodeList {
public:
  explicit NodeList(std::vector<HTMLNode> nodes)
      : nodes_(std::move(nodes)), visible_(nodes_.size()) {}

  std::size_t size() const { return nodes_.size(); }
  HTMLNode& operator[](std::size_t i) { return nodes_[i]; }
  const HTMLNode& operator[](std::size_t i) const { return nodes_[i]; }
  bool named(std::size_t i, std::string_view name) const {
    return nodes_[i].name && *nodes_[i].name == name;
  }
  const std::string& visible(std::size_t i) {
    if (!visible_[i])
      visible_[i] = visibleText(nodes_[i].html);
    return *visible_[i];
  }
  void forget(std::size_t i) { visible_[i].reset(); }

private:
  std::vector<HTMLNode> nodes_;
  std::vector<std::optional<std::string>> visible_;
};

bool qhLooksLikeAttribution(std::string v) {
  // Both readings need at most 299 characters; a long text is decided without folding it.
  if (!qhtext::atMostCharacters(v, 299))
    return false;
  std::replace(v.begin(), v.end(), '\n', ' ');
  if (isAttribution(v))
    return true;
  const std::string lower = qhtext::folded(v);
  return startsWith(lower, "on ") && (endsWith(lower, "wrote:") || endsWith(lower, "wrote\xEF\xBC\x9A")) &&
         qhtext::characterCount(v) <= 299;
}

bool outlookFollows(NodeList& nodes, std::size_t a) {
  std::vector<std::string> lines;
  for (std::size_t b = a + 1; b < nodes.size() && b < a + 61 && lines.size() <= 5; ++b) {
    const std::string& visible = nodes.visible(b);
    std::size_t start = 0;
    while (start <= visible.size()) {
      std::size_t end = visible.find('\n', start);
      if (end == std::string::npos)
        end = visible.size();
      const auto piece = qhtext::trimmed(std::string_view(visible).substr(start, end - start));
      if (!piece.empty())
        lines.emplace_back(piece);
      start = end + 1;
    }
    if (!lines.empty()) {
      const std::string first = qhtext::foldedHead(lines.front());
      if (!std::any_of(qhtext::headerBlockFirstPrefixes.begin(), qhtext::headerBlockFirstPrefixes.end(),
                       [&](std::string_view prefix) { return startsWith(first, prefix); }))
        return false;
    }
  }
  return looksLikeHeaderBlock(lines);
}

std::optional<std::size_t> nextElement(NodeList& nodes, std::size_t a) {
  for (std::size_t b = a + 1; b < nodes.size(); ++b) {
    if (nodes[b].name)
      return b;
    if (qhtext::containsFolded(nodes[b].html, "<img") || !nodes.visible(b).empty())
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::size_t> quoteRange(NodeList& nodes, std::size_t a) {
  if (nodes.named(a, "hr") && outlookFollows(nodes, a))
    return nodes.size();
  if (nodes.named(a, "blockquote"))
    return a + 1;
  if (!qhLooksLikeAttribution(nodes.visible(a)))
    return std::nullopt;
  if (const auto next = nextElement(nodes, a); next && nodes.named(*next, "blockquote"))
    return *next + 1;
  for (std::size_t b = a + 1; b < nodes.size(); ++b) {
    qhtext::addWork(1);
    if (nodes.named(b, "img") || qhtext::containsFolded(nodes[b].html, "<img") ||
        !nodes.visible(b).empty() || nodes.named(b, "blockquote"))
      return nodes.size();
  }
  return std::nullopt;
}

std::string stripDisclosures(std::string_view text) {
  const auto tags = qhScanAll(text);
  const auto closes = matchingClose(tags, "details");
  std::string out;
  out.reserve(text.size());
  std::size_t cursor = 0;
  for (std::size_t i = 0; i < tags.size(); ++i) {
    const auto& [start, tag] = tags[i];
    if (start < cursor || tag.name != "details" || tag.closing || !closes[i])
      continue;
    if (text.substr(start, tag.end - start).find("mc-quote") == std::string_view::npos)
      continue;
    out.append(text.substr(cursor, start - cursor));
    cursor = tags[*closes[i]].tag.end;
  }
  out.append(text.substr(std::min(cursor, text.size())));
  return out;
}

bool hasFreshText(std::string_view text) {
  const std::string rest = stripDisclosures(text);
  if (qhtext::containsFolded(rest, "<img"))
    return true;
  return !visibleText(rest).empty();
}

std::optional<std::string> firstBlockquoteInner(std::string_view text) {
  const auto tags = qhScanAll(text);
  const auto closes = matchingClose(tags, "blockquote");
  int64_t depth = 0;
  for (std::size_t i = 0; i < tags.size(); ++i) {
    const Tag& tag = tags[i].tag;
    if (tag.name != "blockquote" || tag.selfClosing)
      continue;
    if (tag.closing) {
      depth = std::max<int64_t>(depth - 1, 0);
      continue;
    }
    if (depth == 0 && closes[i]) {
      const std::size_t innerEnd = tags[*closes[i]].start;
      return std::string(text.substr(tag.end, innerEnd - tag.end));
    }
    ++depth;
  }
  return std::nullopt;
}

std::string qhCollapse(std::string_view h, bool unwrap, int depth) {
  NodeList nodes(topLevelNodes(h));
  if (nodes.size() == 0)
    return std::string(h);

  for (std::size_t i = 0; i < nodes.size(); ++i) {
    HTMLNode& node = nodes[i];
    if (depth > 5 || !node.name || *node.name == "blockquote" || *node.name == "details")
      continue;
    if (!qhtext::containsFolded(node.inner, "<blockquote") && !qhtext::containsFolded(node.inner, "<hr"))
      continue;
    std::string collapsed = qhCollapse(node.inner, false, depth + 1);
    if (collapsed == node.inner)
      continue;
    // The inner sits right after the start tag; replace it there (a search for its first
    // occurrence could land inside an attribute of the start tag).
    node.html.replace(node.innerOffset, node.inner.size(), collapsed);
    node.inner = std::move(collapsed);
    nodes.forget(i);
  }

  std::string result;
  result.reserve(h.size() + qhWrapperOpen.size() + qhWrapperClose.size());
  for (std::size_t j = 0; j < nodes.size();) {
    if (const auto r = quoteRange(nodes, j)) {
      result.append(qhWrapperOpen);
      for (std::size_t k = j; k < *r; ++k)
        result.append(nodes[k].html);
      result.append(qhWrapperClose);
      j = *r;
    } else {
      result.append(nodes[j].html);
      ++j;
    }
  }
  if (!unwrap || hasFreshText(result))
    return result;

  // The whole body is quote: show it one level unwrapped rather than fold everything away.
  if (auto inner = firstBlockquoteInner(h)) {
    std::string collapsed = qhCollapse(*inner, false, depth + 1);
    if (hasFreshText(collapsed))
      return collapsed;
    return std::move(*inner);
  }
  NodeList original(topLevelNodes(h));
  std::optional<std::size_t> found;
  for (std::size_t k = 0; k < original.size() && !found; ++k) {
    if (qhLooksLikeAttribution(original.visible(k)))
      found = k;
  }
  if (!found)
    return result;
  for (std::size_t k = 0; k < *found; ++k) {
    if (original.named(k, "img") || qhtext::containsFolded(original[k].html, "<img") ||
        !original.visible(k).empty())
      return result;
  }
  std::string rest;
  for (std::size_t k = *found + 1; k < original.size(); ++k)
    rest.append(original[k].html);
  if (text::trimmingWhiteSpaceAndLineBreaks(rest).empty())
    return std::string(h);
  return qhCollapse(rest, false, depth + 1);
}

QuotedHistoryMemo<std::string>& htmlCache() {
  static QuotedHistoryMemo<std::string> cache(200, 33'554'432);
  return cache;
}

} // namespace

std::string collapseHTML(std::string_view html) {
  return qhCollapse(html, true, 0);
}

std::string cachedCollapseHTML(std::string_view html) {
  const std::string key(html);
  if (auto hit = htmlCache().find(key))
    return *hit;
  auto value = std::make_shared<const std::string>(qhCollapse(html, true, 0));
  htmlCache().store(key, value, 2 * (html.size() + value->size()));
  return *value;
}

} // namespace zarodido::QuotedHistory
