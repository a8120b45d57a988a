/*
 * Reduces HTML to plain text: block elements are cut out by a byte scanner, the remaining tags by
 * patterns, and entities are decoded at the end. The scanner moves forward from one "<" to the
 * next and either jumps past a whole comment or element, or copies the "<" and goes on behind it.
 * It remembers searches that failed, because repeating them for a later opener would fail too and
 * make the run time quadratic.
 */
#include "AI/AIContentSanitizer.h"

#include "AI/AIContentSanitizerPatterns.h"
#include "AI/AITextLines.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <set>

namespace zarodido {

namespace {

// The whole run of these bytes is compared with the block names, so "<header" isn't taken for
// "<head". "/" ends a run, which gives closing tags an empty name.
bool isTagNameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool isASCIIWhiteSpaceByte(char c) {
  return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ';
}

/// The index of the ">" that ends the first closing tag of name at or after from ("</", the name
/// in any ASCII case, ASCII white space, ">"); npos when there is none.
std::size_t closingTagEnd(std::string_view text, std::string_view name, std::size_t from) {
  std::size_t at = from;
  while (true) {
    const std::size_t open = text.find("</", at);
    if (open == std::string_view::npos)
      return std::string_view::npos;
    std::size_t i = open + 2;
    if (text::asciiEqualsIgnoringCase(text.substr(i, name.size()), name)) {
      i += name.size();
      while (i < text.size() && isASCIIWhiteSpaceByte(text[i]))
        ++i;
      // What follows the name must be white space or ">", so "</scripts>" doesn't close a script
      // element.
      if (i < text.size() && text[i] == '>')
        return i;
    }
    at = open + 2;
  }
}

/// The scan of removeBlockElements, with the three memories that spare it searching again for
/// what it cannot find.
class BlockElementScan {
public:
  explicit BlockElementScan(std::string_view text) : text_(text) { out_.reserve(text.size()); }

  std::string run() {
    const auto& blockNames = AIContentSanitizerPatterns::shared().blockTagNames;
    std::size_t i = 0;
    while (i < text_.size()) {
      const std::size_t open = text_.find('<', i);
      if (open == std::string_view::npos) {
        out_.append(text_.substr(i));
        break;
      }
      out_.append(text_.substr(i, open - i));
      i = skipFrom(open, blockNames);
    }
    return text::repairedUTF8(out_);
  }

private:
  /// Handles the "<" at open; returns where the scan goes on.
  std::size_t skipFrom(std::size_t open, const std::set<std::string>& blockNames) {
    if (text_.compare(open, 4, "<!--") == 0) {
      if (!noCommentEnd_) {
        // The search starts behind the opener, so the dashes of "<!--" can't serve as part of the
        // end mark.
        const std::size_t end = text_.find("-->", open + 4);
        if (end != std::string_view::npos)
          return end + 3;
        noCommentEnd_ = true;
      }
      return copyOpener(open);
    }
    std::size_t nameEnd = open + 1;
    while (nameEnd < text_.size() && isTagNameByte(text_[nameEnd]))
      ++nameEnd;
    const std::size_t length = nameEnd - open - 1;
    // The longest block names, noscript and template, have 8 letters, so longer names needn't be
    // lowercased and looked up.
    if (length < 1 || length > 8)
      return copyOpener(open);
    const std::string name = text::asciiLowercased(text_.substr(open + 1, length));
    if (!blockNames.contains(name) || noTagEnd_ || missingClose_.contains(name))
      return copyOpener(open);
    const std::size_t tagEnd = text_.find('>', nameEnd);
    if (tagEnd == std::string_view::npos) {
      noTagEnd_ = true;
      return copyOpener(open);
    }
    const std::size_t closeEnd = closingTagEnd(text_, name, tagEnd + 1);
    if (closeEnd == std::string_view::npos) {
      // Remembered by name: a style element without an end must not keep later script elements
      // from being removed.
      missingClose_.insert(name);
      return copyOpener(open);
    }
    return closeEnd + 1;
  }

  // Copies one byte, so that openers inside an unclosed element are still examined:
  // "<style><script>x</script>" comes out as "<style>".
  std::size_t copyOpener(std::size_t open) {
    out_.push_back('<');
    return open + 1;
  }

  // A view, so the caller's text must outlive the scan.
  std::string_view text_;
  std::string out_;
  bool noCommentEnd_ = false;
  bool noTagEnd_ = false;
  std::set<std::string> missingClose_;
};

} // namespace

std::string AIContentSanitizer::removeBlockElements(std::string_view text) {
  return BlockElementScan(text).run();
}

std::string AIContentSanitizer::stripHTML(std::string_view text) {
  if (text.find('<') == std::string_view::npos)
    return decodeEntities(text);
  const auto& patterns = AIContentSanitizerPatterns::shared();
  // Blocks go first, since removing their tags alone would leave scripts and styles behind as
  // text. The pattern for any tag runs last because it would otherwise take the pixels and line
  // breaks before their own patterns see them.
  std::string result = removeBlockElements(text);
  result = AIContentSanitizerPatterns::replacedOrKept(patterns.pixelImg, result, "");
  result = AIContentSanitizerPatterns::replacedOrKept(patterns.lineBreakTags, result, "\n");
  result = AIContentSanitizerPatterns::replacedOrKept(patterns.anyTag, result, "");
  // Decoding after the tags are gone keeps an escaped "&lt;b&gt;" as visible text.
  return decodeEntities(result);
}

std::string AIContentSanitizer::decodeEntities(std::string_view text) {
  if (text.find('&') == std::string_view::npos)
    return std::string(text);
  std::string result(text);
  // "&amp;" must stay last: "&amp;lt;" then ends as "&lt;", whereas decoding it earlier would turn
  // it into "<".
  static constexpr std::pair<std::string_view, std::string_view> entities[] = {
      {"&nbsp;", " "}, {"&lt;", "<"},   {"&gt;", ">"},  {"&quot;", "\""},
      {"&#39;", "'"},  {"&apos;", "'"}, {"&amp;", "&"},
  };
  for (const auto& [entity, replacement] : entities)
    if (result.find(entity) != std::string::npos)
      result = ai_lines::replacingAll(result, entity, replacement);
  return result;
}

} // namespace zarodido
