// The tokenizer's one pass. It fills an HTMLTokenStream; HTMLTokenizer::tokenize reads the stream
// into HTMLToken values.

#include "Rendering/HTML/HTMLTokenizer.h"

#include "Rendering/HTML/HTMLEntities.h"
#include "Rendering/HTML/HTMLTokenStream.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>

namespace zarodido {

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

bool hasUpperASCII(std::string_view bytes) {
  return std::any_of(bytes.begin(), bytes.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

bool isTokenASCIIOnly(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::size_t findTokenByte(std::string_view html, char byte, std::size_t from) {
  if (from >= html.size()) {
    return std::string_view::npos;
  }
  const void* hit = std::memchr(html.data() + from, byte, html.size() - from);
  return hit == nullptr ? std::string_view::npos
                        : static_cast<std::size_t>(static_cast<const char*>(hit) - html.data());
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

} // namespace

// Appends to the stream's blocks and arena. Every string it is given is either a slice of the
// stream's source (stored as offsets) or new text (copied into the arena).
class HTMLTokenStream::Builder {
  static_assert(std::is_trivial_v<Entry> && std::is_trivial_v<AttrEntry>,
                "token records live in blocks that are never cleared");

public:
  explicit Builder(HTMLTokenStream& stream) : stream_(stream) {}

  Slice sourceSlice(std::size_t begin, std::size_t length) const {
    return Slice{static_cast<uint32_t>(begin), static_cast<uint32_t>(length)};
  }

  Slice arenaSlice(std::string_view text) {
    Slice slice{static_cast<uint32_t>(stream_.arena_.size()) | arenaBit,
                static_cast<uint32_t>(text.size())};
    stream_.arena_.append(text);
    return slice;
  }

  // A tag name as a slice of the source, lower-cased into the arena when it has capitals.
  Slice tagName(std::size_t begin, std::size_t length) {
    std::string_view bytes = stream_.source_.substr(begin, length);
    if (!hasUpperASCII(bytes)) {
      return sourceSlice(begin, length);
    }
    return arenaSlice(text::asciiLowercased(bytes));
  }

  // Attribute names may carry any character, so they get the full Unicode lower-case mapping.
  Slice attributeName(std::size_t begin, std::size_t length) {
    std::string_view bytes = stream_.source_.substr(begin, length);
    if (isTokenASCIIOnly(bytes)) {
      return hasUpperASCII(bytes) ? arenaSlice(text::asciiLowercased(bytes))
                                  : sourceSlice(begin, length);
    }
    std::string lower = text::lowercased(bytes);
    return lower == bytes ? sourceSlice(begin, length) : arenaSlice(lower);
  }

  Slice attributeValue(std::size_t begin, std::size_t length) {
    std::string_view bytes = stream_.source_.substr(begin, length);
    if (bytes.find('&') == std::string_view::npos) {
      return sourceSlice(begin, length);
    }
    return arenaSlice(HTMLEntities::decode(bytes));
  }

  std::string_view text(Slice slice) const { return stream_.resolve(slice); }

  void beginTag() { pendingAttrs_.clear(); }

  std::size_t pendingAttributeCount() const { return pendingAttrs_.size(); }

  void addAttribute(Slice name, Slice value) { pendingAttrs_.push_back(AttrEntry{name, value}); }

  void push(HTMLToken::Case kind, Slice name, Slice text, bool withAttrs, bool selfClosing) {
    Entry entry;
    entry.kind = static_cast<uint8_t>(kind);
    entry.selfClosing = selfClosing ? 1 : 0;
    entry.name = name;
    entry.text = text;
    entry.attrBegin = 0;
    entry.attrCount = 0;
    if (withAttrs && !pendingAttrs_.empty()) {
      storeAttributes(entry);
    }
    std::size_t index = stream_.size_;
    if (index == stream_.entries_.capacity()) {
      stream_.entries_.grow();
    }
    *static_cast<Entry*>(stream_.entries_.at(index)) = entry;
    ++stream_.size_;
  }

private:
  // A tag's attributes stay together in one block, so that they can be read as a run (every block
  // holds more attributes than a tag keeps).
  void storeAttributes(Entry& entry) {
    std::size_t count = pendingAttrs_.size();
    detail::TokenBlocks& attrs = stream_.attrs_;
    std::size_t room = attrs.roomFrom(stream_.attrSize_);
    if (room < count) {
      // Skip what is left of the current block; the next one starts empty.
      stream_.attrSize_ += room;
      attrs.grow();
    }
    entry.attrBegin = static_cast<uint32_t>(stream_.attrSize_);
    entry.attrCount = static_cast<uint16_t>(count);
    auto* run = static_cast<AttrEntry*>(attrs.at(stream_.attrSize_));
    std::copy(pendingAttrs_.begin(), pendingAttrs_.end(), run);
    stream_.attrSize_ += count;
  }

  HTMLTokenStream& stream_;
  std::vector<AttrEntry> pendingAttrs_;
};

namespace {

// The pass itself, over the stream's source (well-formed UTF-8).
class TokenizerRun {
  using Builder = HTMLTokenStream::Builder;

public:
  TokenizerRun(std::string_view html, Builder& builder) : html_(html), builder_(builder) {}

  void run() {
    const std::size_t size = html_.size();
    while (pos_ < size) {
      const std::size_t lt = findTokenByte(html_, '<', pos_);
      if (lt == std::string_view::npos || lt + 1 >= size) {
        pos_ = size;
        break;
      }
      pos_ = lt;
      if (!markupAt(lt)) {
        return;
      }
    }
    if (textStart_ < size) {
      pushText(textStart_, size);
    }
  }

private:
  struct Tag {
    std::size_t nameBegin = 0;
    std::size_t nameLength = 0;
    bool selfClosing = false;
    std::size_t next = 0; // offset just past the closing ">"
  };

  void pushText(std::size_t begin, std::size_t end) {
    builder_.push(HTMLToken::Case::text, {}, builder_.sourceSlice(begin, end - begin), false,
                  false);
  }

  void flushText() {
    if (textStart_ < pos_) {
      pushText(textStart_, pos_);
    }
  }

  void continueAt(std::size_t offset) {
    pos_ = offset;
    textStart_ = offset;
  }

  void addAttributeWithinLimit(std::size_t nameBegin, std::size_t nameLength,
                               std::size_t valueBegin, std::size_t valueLength) {
    auto name = builder_.attributeName(nameBegin, nameLength);
    std::size_t count = builder_.pendingAttributeCount();
    bool keep = count < HTMLTokenizer::attributeLimit;
    if (!keep && count < HTMLTokenizer::styleAndHiddenAttributeLimit) {
      std::string_view lower = builder_.text(name);
      keep = lower == "style" || lower == "hidden";
    }
    if (keep) {
      builder_.addAttribute(name, builder_.attributeValue(valueBegin, valueLength));
    }
  }

  // Reads the start tag whose "<" stands at lt (the byte after it is a letter). False when the
  // input ends before the tag's closing ">".
  bool parseStartTag(std::size_t lt, Tag& tag) {
    const std::size_t size = html_.size();
    std::size_t pos = lt + 1;
    while (pos < size && isTagNameByte(html_[pos])) {
      ++pos;
    }
    tag.nameBegin = lt + 1;
    tag.nameLength = pos - lt - 1;
    builder_.beginTag();

    while (pos < size) {
      const char c = html_[pos];
      if (isTagWhitespace(c)) {
        ++pos;
        continue;
      }
      if (c == '/') {
        tag.selfClosing = pos + 1 < size && html_[pos + 1] == '>';
        ++pos;
        continue;
      }
      if (c == '>') {
        tag.next = pos + 1;
        return true;
      }
      if (c == '=') {
        ++pos;
        continue;
      }

      const std::size_t nameStart = pos;
      while (pos < size && !isTagWhitespace(html_[pos]) && html_[pos] != '/' && html_[pos] != '=' &&
             html_[pos] != '>') {
        ++pos;
      }
      const std::size_t nameLength = pos - nameStart;
      while (pos < size && isTagWhitespace(html_[pos])) {
        ++pos;
      }
      if (pos >= size) {
        return false;
      }
      if (html_[pos] != '=') {
        addAttributeWithinLimit(nameStart, nameLength, pos, 0);
        continue;
      }
      ++pos;
      while (pos < size && isTagWhitespace(html_[pos])) {
        ++pos;
      }
      if (pos >= size) {
        return false;
      }
      if (html_[pos] == '"' || html_[pos] == '\'') {
        const std::size_t close = findTokenByte(html_, html_[pos], pos + 1);
        if (close == std::string_view::npos) {
          return false;
        }
        addAttributeWithinLimit(nameStart, nameLength, pos + 1, close - pos - 1);
        pos = close + 1;
      } else {
        const std::size_t valueStart = pos;
        while (pos < size && !isTagWhitespace(html_[pos]) && html_[pos] != '>') {
          ++pos;
        }
        addAttributeWithinLimit(nameStart, nameLength, valueStart, pos - valueStart);
      }
    }
    return false;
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
    builder_.push(HTMLToken::Case::end, builder_.tagName(lt + 2, pos - lt - 2), {}, false, false);
    return skipPast(findTokenByte(html_, '>', pos), 1);
  }

  bool startTagAt(std::size_t lt) {
    Tag tag;
    if (!parseStartTag(lt, tag)) {
      return false;
    }
    std::string lowerName = text::asciiLowercased(html_.substr(tag.nameBegin, tag.nameLength));
    auto name = builder_.tagName(tag.nameBegin, tag.nameLength);
    if (lowerName != "script" && lowerName != "style") {
      builder_.push(HTMLToken::Case::start, name, {}, true, tag.selfClosing);
      continueAt(tag.next);
      return true;
    }
    const std::size_t endTag = findRawEndTag(html_, lowerName, tag.next);
    const std::size_t contentEnd = endTag == std::string_view::npos ? html_.size() : endTag;
    builder_.push(HTMLToken::Case::rawElement, name,
                  builder_.sourceSlice(tag.next, contentEnd - tag.next), true, false);
    if (endTag == std::string_view::npos) {
      return false;
    }
    return skipPast(findTokenByte(html_, '>', endTag), 1);
  }

  std::string_view html_;
  Builder& builder_;
  std::size_t pos_ = 0;       // the read position
  std::size_t textStart_ = 0; // where the pending text run begins
};

} // namespace

HTMLTokenStream::HTMLTokenStream(std::string_view html) {
  constexpr std::size_t maxSource = std::numeric_limits<int32_t>::max();
  if (html.size() > maxSource) {
    html = text::prefixWithinBytes(html, maxSource);
  }
  if (text::isValidUTF8(html)) {
    source_ = html;
  } else {
    repaired_ = std::make_unique<std::string>(text::repairedUTF8(html));
    source_ = *repaired_;
    if (source_.size() > maxSource) {
      source_ = text::prefixWithinBytes(source_, maxSource);
    }
  }
  // Most documents hold fewer than one token, and one attribute, per 16 bytes of markup and fit
  // in a block or two; the densest (a token every two or three bytes) fill some eight, or more
  // once a block has its largest size.
  auto blockRecords = [&](std::size_t smallest) {
    std::size_t estimate = source_.size() / bytesPerBlockRecord;
    return std::bit_floor(std::clamp(estimate, smallest, largestBlock));
  };
  entries_ = detail::TokenBlocks(sizeof(Entry), blockRecords(smallestEntryBlock));
  attrs_ = detail::TokenBlocks(sizeof(AttrEntry), blockRecords(smallestAttrBlock));
  Builder builder(*this);
  TokenizerRun(source_, builder).run();
}

namespace HTMLTokenizer {

std::vector<HTMLToken> tokenize(std::string_view html) {
  return HTMLTokenStream(html).materialize();
}

} // namespace HTMLTokenizer

} // namespace zarodido
