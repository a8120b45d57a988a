#pragma once

// Small text helpers shared by the header codec's readers (internal to the MIME area): walking
// user-perceived characters, character classes as the readers define them, and integer reading.

#include "Support/Text/Unicode.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido::mimetext {

/// True when no byte of text is above 0x7F.
bool isASCII(std::string_view text);

/// The user-perceived characters of a text, one at a time, each a view into it. ASCII is split
/// without the segmentation engine (between two ASCII bytes there is always a boundary, except
/// inside CR LF); the engine is asked only where a byte above 0x7F follows. So a walk costs time
/// in proportion to the text's bytes and allocates nothing for ASCII text. text must outlive the
/// walk; at most a few walks per thread at once.
class CharacterWalk {
public:
  explicit CharacterWalk(std::string_view text) : text_(text), cursor_(text) {}

  bool done() const { return offset_ >= text_.size(); }
  /// Byte offset of the next character (text.size() at the end).
  std::size_t offset() const { return offset_; }
  /// The next character; the empty view once done.
  std::string_view next() {
    const std::size_t n = text_.size();
    if (offset_ >= n)
      return {};
    const std::size_t start = offset_;
    const auto first = static_cast<unsigned char>(text_[start]);
    if (first < 0x80 && (start + 1 == n || static_cast<unsigned char>(text_[start + 1]) < 0x80)) {
      offset_ = start + (first == '\r' && start + 1 < n && text_[start + 1] == '\n' ? 2 : 1);
      return text_.substr(start, offset_ - start);
    }
    return nextFromCursor();
  }

  /// For range-for loops: for (std::string_view ch : CharacterWalk(text)).
  class Iterator {
  public:
    std::string_view operator*() const { return current_; }
    Iterator& operator++() {
      current_ = walk_->next();
      return *this;
    }
    bool operator!=(const Iterator&) const { return !current_.empty(); }

  private:
    friend class CharacterWalk;
    explicit Iterator(CharacterWalk* walk) : walk_(walk), current_(walk ? walk->next() : "") {}
    CharacterWalk* walk_;
    std::string_view current_;
  };
  Iterator begin() { return Iterator(this); }
  Iterator end() { return Iterator(nullptr); }

private:
  std::string_view nextFromCursor();

  std::string_view text_;
  std::size_t offset_ = 0;
  text::CharacterCursor cursor_;
};

/// Whether the character is exactly c (an ASCII character, not one carrying a combining mark).
inline bool isCharacter(std::string_view character, char c) {
  return character.size() == 1 && character[0] == c;
}

/// Whether the ASCII byte at offset is certainly a character of its own: the bytes on both sides
/// are ASCII (or it stands at an edge), so no combining mark follows it and nothing before it
/// joins it. When false, walk the characters to find out.
inline bool standsAlone(std::string_view text, std::size_t offset) {
  return (offset == 0 || static_cast<unsigned char>(text[offset - 1]) < 0x80) &&
         (offset + 1 == text.size() || static_cast<unsigned char>(text[offset + 1]) < 0x80);
}

/// Follows double-quoted strings (with backslash escapes) through a walk of characters, for the
/// readers that split fields at separators outside quotes.
class QuoteTracker {
public:
  /// Takes the next character; true when it belongs to a quoted string (its quotes included).
  bool take(std::string_view character) {
    if (!quoted_) {
      quoted_ = isCharacter(character, '"');
      return quoted_;
    }
    if (escaped_)
      escaped_ = false;
    else if (isCharacter(character, '\\'))
      escaped_ = true;
    else if (isCharacter(character, '"'))
      quoted_ = false;
    return true;
  }

private:
  bool quoted_ = false;
  bool escaped_ = false;
};

/// The characters of text as a list, for readers that index them (date tokens).
std::vector<std::string_view> characters(std::string_view text);

/// Characters [begin, end) of a list joined back into a string.
std::string join(const std::vector<std::string_view>& characters, std::size_t begin,
                 std::size_t end);

/// Whether the character's first scalar has the Unicode White_Space property.
bool isWhiteSpaceCharacter(std::string_view character);

/// Whether the character's first scalar has a Unicode numeric value (digits of any script,
/// fractions, other numerals).
bool isNumericCharacter(std::string_view character);

/// Whether the scalar has the Unicode White_Space property.
bool isWhiteSpaceScalar(char32_t scalar);

/// Trimmed of white space (Unicode general category Zs and tab) at both ends, scalar by scalar; a
/// view into text. Only edges that are not ASCII consult the Unicode tables.
std::string_view trimWhiteSpace(std::string_view text);

/// Trimmed of white space and line breaks (category Z, U+0009 to U+000D and U+0085) at both ends;
/// a view into text. Only edges that are not ASCII consult the Unicode tables.
std::string_view trimWhiteSpaceAndLineBreaks(std::string_view text);

/// A decimal integer: an optional "+" or "-" and at least one ASCII digit, nothing else. None on
/// any other text or when the value does not fit 64 bits.
std::optional<int64_t> toInt64(std::string_view text);

} // namespace zarodido::mimetext
