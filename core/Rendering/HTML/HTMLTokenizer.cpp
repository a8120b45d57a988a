#include "Rendering/HTML/HTMLTokenizer.h"

#include "Rendering/HTML/HTMLEntities.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

namespace zarodido::HTMLTokenizer {

namespace {

bool isTagWhitespace(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

bool isTagLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isTagNameByte(char c) {
  return isTagLetter(c) || (c >= '0' && c <= '9') || c == '-' || c == ':' || c == '_';
}

char asciiLowerTokenByte(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

bool isTokenASCIIOnly(std::string_view bytes) {
  for (char c : bytes) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      return false;
    }
  }
  return true;
}

// Strings in tokens: the bytes decoded as UTF-8 with every ill-formed sequence as U+FFFD.
std::string tokenString(std::string_view bytes) {
  return text::repairedUTF8(bytes);
}

std::string lowerTagName(std::string_view bytes) {
  return text::asciiLowercased(bytes);
}

// Attribute names may carry any byte, so they get the full Unicode lower-case mapping.
std::string lowerAttributeName(std::string_view bytes) {
  if (isTokenASCIIOnly(bytes)) {
    return text::asciiLowercased(bytes);
  }
  return text::lowercased(text::repairedUTF8(bytes));
}

std::size_t findTokenByte(std::string_view html, char byte, std::size_t from) {
  if (from >= html.size()) {
    return std::string_view::npos;
  }
  const void* hit = std::memchr(html.data() + from, byte, html.size() - from);
  return hit == nullptr ? std::string_view::npos
                        : static_cast<std::size_t>(static_cast<const char*>(hit) - html.data());
}

struct ParsedStartTag {
  std::string name;
  std::vector<HTMLAttr> attrs;
  bool selfClosing = false;
  std::size_t next = 0; // offset just past the closing ">"
};

void appendAttributeWithinLimit(std::vector<HTMLAttr>& attrs, std::string name,
                                std::string_view rawValue) {
  const bool keep = attrs.size() < attributeLimit || ((name == "style" || name == "hidden") &&
                                                      attrs.size() < styleAndHiddenAttributeLimit);
  if (keep) {
    attrs.push_back(HTMLAttr{std::move(name), HTMLEntities::decode(tokenString(rawValue))});
  }
}

// Reads the start tag whose "<" stands at lt (the byte after it is a letter). No value when the
// input ends before the tag's closing ">".
std::optional<ParsedStartTag> parseStartTag(std::string_view html, std::size_t lt) {
  const std::size_t size = html.size();
  std::size_t pos = lt + 1;
  while (pos < size && isTagNameByte(html[pos])) {
    ++pos;
  }
  ParsedStartTag tag;
  tag.name = lowerTagName(html.substr(lt + 1, pos - lt - 1));

  while (pos < size) {
    const char c = html[pos];
    if (isTagWhitespace(c)) {
      ++pos;
      continue;
    }
    if (c == '/') {
      tag.selfClosing = pos + 1 < size && html[pos + 1] == '>';
      ++pos;
      continue;
    }
    if (c == '>') {
      tag.next = pos + 1;
      return tag;
    }
    if (c == '=') {
      ++pos;
      continue;
    }

    const std::size_t nameStart = pos;
    while (pos < size && !isTagWhitespace(html[pos]) && html[pos] != '/' && html[pos] != '=' &&
           html[pos] != '>') {
      ++pos;
    }
    std::string name = lowerAttributeName(html.substr(nameStart, pos - nameStart));
    while (pos < size && isTagWhitespace(html[pos])) {
      ++pos;
    }
    if (pos >= size) {
      return std::nullopt;
    }
    if (html[pos] != '=') {
      appendAttributeWithinLimit(tag.attrs, std::move(name), {});
      continue;
    }
    ++pos;
    while (pos < size && isTagWhitespace(html[pos])) {
      ++pos;
    }
    if (pos >= size) {
      return std::nullopt;
    }
    std::string_view rawValue;
    if (html[pos] == '"' || html[pos] == '\'') {
      const std::size_t close = findTokenByte(html, html[pos], pos + 1);
      if (close == std::string_view::npos) {
        return std::nullopt;
      }
      rawValue = html.substr(pos + 1, close - pos - 1);
      pos = close + 1;
    } else {
      const std::size_t valueStart = pos;
      while (pos < size && !isTagWhitespace(html[pos]) && html[pos] != '>') {
        ++pos;
      }
      rawValue = html.substr(valueStart, pos - valueStart);
    }
    appendAttributeWithinLimit(tag.attrs, std::move(name), rawValue);
  }
  return std::nullopt;
}

// The first "</" + name at or after from, letters compared without regard to ASCII case; a longer
// tag name that begins with name matches too.
std::size_t findRawEndTag(std::string_view html, std::string_view name, std::size_t from) {
  std::size_t lt = findTokenByte(html, '<', from);
  while (lt != std::string_view::npos) {
    if (lt + 2 + name.size() <= html.size() && html[lt + 1] == '/') {
      bool matches = true;
      for (std::size_t i = 0; i < name.size(); ++i) {
        if (asciiLowerTokenByte(html[lt + 2 + i]) != name[i]) {
          matches = false;
          break;
        }
      }
      if (matches) {
        return lt;
      }
    }
    lt = findTokenByte(html, '<', lt + 1);
  }
  return std::string_view::npos;
}

// How many tokens to make room for: each tag opener ("<" and a letter or "/") gives at most a tag
// and the text before it. Capped so that markup-dense garbage cannot reserve far more than real
// documents of its size need; growth past the estimate stays amortised.
std::size_t estimatedTokenCount(std::string_view html) {
  std::size_t openers = 0;
  std::size_t lt = findTokenByte(html, '<', 0);
  while (lt != std::string_view::npos && lt + 1 < html.size()) {
    if (isTagLetter(html[lt + 1]) || html[lt + 1] == '/') {
      ++openers;
    }
    lt = findTokenByte(html, '<', lt + 1);
  }
  return std::min(2 * openers, html.size() / 8) + 1;
}

class TokenizerRun {
public:
  explicit TokenizerRun(std::string_view html) : html_(html) {
    tokens_.reserve(estimatedTokenCount(html));
  }

  std::vector<HTMLToken> run() {
    const std::size_t size = html_.size();
    while (pos_ < size) {
      const std::size_t lt = findTokenByte(html_, '<', pos_);
      if (lt == std::string_view::npos || lt + 1 >= size) {
        pos_ = size;
        break;
      }
      pos_ = lt;
      if (!markupAt(lt)) {
        return std::move(tokens_);
      }
    }
    if (textStart_ < size) {
      tokens_.push_back(HTMLToken::text(tokenString(html_.substr(textStart_))));
    }
    return std::move(tokens_);
  }

private:
  void flushText() {
    if (textStart_ < pos_) {
      tokens_.push_back(HTMLToken::text(tokenString(html_.substr(textStart_, pos_ - textStart_))));
    }
  }

  void continueAt(std::size_t offset) {
    pos_ = offset;
    textStart_ = offset;
  }

  // Handles the "<" at lt, which is not the last byte. Returns false when tokenizing ends here.
  bool markupAt(std::size_t lt) {
    const char after = html_[lt + 1];
    if (after == '?') {
      flushText();
      return skipPast(findTokenByte(html_, '>', lt + 2), 1);
    }
    if (after == '/') {
      if (lt + 2 < html_.size() && isTagLetter(html_[lt + 2])) {
        flushText();
        return endTagAt(lt);
      }
      ++pos_;
      return true;
    }
    if (after == '!') {
      flushText();
      if (lt + 3 < html_.size() && html_[lt + 2] == '-' && html_[lt + 3] == '-') {
        return skipPast(html_.find("-->", lt + 4), 3);
      }
      return skipPast(findTokenByte(html_, '>', lt + 2), 1);
    }
    if (isTagLetter(after)) {
      flushText();
      return startTagAt(lt);
    }
    ++pos_;
    return true;
  }

  // Continues after a closing sequence of the given length at found; false when there is none.
  bool skipPast(std::size_t found, std::size_t length) {
    if (found == std::string_view::npos) {
      return false;
    }
    continueAt(found + length);
    return true;
  }

  bool endTagAt(std::size_t lt) {
    std::size_t pos = lt + 2;
    while (pos < html_.size() && isTagNameByte(html_[pos])) {
      ++pos;
    }
    tokens_.push_back(HTMLToken::end(lowerTagName(html_.substr(lt + 2, pos - lt - 2))));
    return skipPast(findTokenByte(html_, '>', pos), 1);
  }

  bool startTagAt(std::size_t lt) {
    auto tag = parseStartTag(html_, lt);
    if (!tag) {
      return false;
    }
    if (tag->name != "script" && tag->name != "style") {
      tokens_.push_back(
          HTMLToken::start(std::move(tag->name), std::move(tag->attrs), tag->selfClosing));
      continueAt(tag->next);
      return true;
    }
    const std::size_t endTag = findRawEndTag(html_, tag->name, tag->next);
    const std::size_t contentEnd = endTag == std::string_view::npos ? html_.size() : endTag;
    std::string content = tokenString(html_.substr(tag->next, contentEnd - tag->next));
    tokens_.push_back(
        HTMLToken::rawElement(std::move(tag->name), std::move(tag->attrs), std::move(content)));
    if (endTag == std::string_view::npos) {
      return false;
    }
    return skipPast(findTokenByte(html_, '>', endTag), 1);
  }

  std::string_view html_;
  std::size_t pos_ = 0;       // the read position
  std::size_t textStart_ = 0; // where the pending text run begins
  std::vector<HTMLToken> tokens_;
};

} // namespace

std::vector<HTMLToken> tokenize(std::string_view html) {
  return TokenizerRun(html).run();
}

} // namespace zarodido::HTMLTokenizer
