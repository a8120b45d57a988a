/*
 * Reads an XML property list in one forward pass and builds its value tree by recursive descent. A
 * single byte position is shared by all the reading steps: each one starts where the last stopped
 * and leaves the position just after what it consumed, so their order is the grammar. A tag is
 * read first and then handed to the value reader, which consumes everything up to and including
 * the matching closing tag. The first problem throws, and no partial tree is returned.
 */
#include "Auth/PropertyList.h"

#include <cctype>
#include <string_view>

namespace zarodido {
namespace {

// Bounds the recursion, so that deeply nested input ends in an error before it can exhaust the
// stack. The outermost value has depth 1, which makes depth 64 the last one accepted.
constexpr int plistMaxDepth = 64;

class PlistXMLReader {
public:
  explicit PlistXMLReader(std::string_view text) : text_(text) {}

  PropertyListValue document() {
    // The byte-order mark is stepped over, not cut off, so offsets in error messages still count
    // from the start of the input.
    if (text_.substr(0, 3) == "\xEF\xBB\xBF")
      pos_ = 3;
    skipMisc();
    PropertyListValue value;
    Tag tag = readTag();
    if (tag.name == "plist") {
      if (tag.selfClosing)
        fail("empty plist element");
      skipMisc();
      value = valueFromTag(readTag(), 1);
      skipMisc();
      expectClose("plist");
    } else {
      // Without a <plist> wrapper the tag just read is already the value's own, so it is passed on
      // instead of reading another.
      value = valueFromTag(tag, 1);
    }
    skipMisc();
    if (pos_ != text_.size())
      fail("content after the property list");
    return value;
  }

private:
  // One tag without its attributes. The name is copied, and "/" sets one of the flags without
  // becoming part of the name.
  struct Tag {
    std::string name;
    bool closing = false;
    bool selfClosing = false;
  };

  // Being marked as never returning, it lets the functions that end in a call to it go without a
  // return value.
  [[noreturn]] void fail(std::string_view what) const {
    throw PropertyListError("property list unreadable at byte " + std::to_string(pos_) + ": " +
                            std::string(what));
  }

  bool startsWith(std::string_view prefix) const {
    return text_.substr(pos_, prefix.size()) == prefix;
  }

  void skipPast(std::string_view terminator) {
    const std::size_t end = text_.find(terminator, pos_);
    if (end == std::string_view::npos)
      fail("unterminated markup");
    pos_ = end + terminator.size();
  }

  void skipSpace() {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_])))
      ++pos_;
  }

  // White space, comments, the XML declaration, processing instructions and the DOCTYPE.
  void skipMisc() {
    // Loops because these pieces may follow one another in any number and order; it stops at the
    // first byte that begins none of them, which may be the end of the text.
    for (;;) {
      skipSpace();
      if (startsWith("<!--")) {
        skipPast("-->");
      } else if (startsWith("<?")) {
        skipPast("?>");
      } else if (startsWith("<!DOCTYPE")) {
        skipPast(">");
      } else {
        return;
      }
    }
  }

  Tag readTag() {
    if (!startsWith("<"))
      fail("expected an element");
    ++pos_;
    Tag tag;
    if (startsWith("/")) {
      tag.closing = true;
      ++pos_;
    }
    const std::size_t start = pos_;
    while (pos_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[pos_])) ||
                                   text_[pos_] == '_' || text_[pos_] == '-' || text_[pos_] == ':'))
      ++pos_;
    tag.name = std::string(text_.substr(start, pos_ - start));
    if (tag.name.empty())
      fail("element without a name");
    // Attributes are skipped; quoted values may hold ">".
    char quote = 0;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (quote) {
        if (c == quote)
          quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        // In "<true/>" the name ends before the "/", which the loop steps over like attribute
        // text, so the byte before ">" tells the two forms apart. A "/" at the end of a quoted
        // value does not count, since the quote then stands before ">".
        tag.selfClosing = pos_ > start && text_[pos_ - 1] == '/';
        ++pos_;
        if (tag.closing && tag.selfClosing)
          fail("malformed closing tag");
        return tag;
      }
      ++pos_;
    }
    fail("unterminated element");
  }

  void expectClose(std::string_view name) {
    const Tag tag = readTag();
    if (!tag.closing || tag.name != name)
      fail("expected </" + std::string(name) + ">");
  }

  // Writes one to four bytes by the size of the scalar. U+20AC takes the three-byte branch and
  // becomes E2 82 AC: the top four bits give 2, the next six 02, the last six 2C. The caller has
  // already excluded surrogates and values above 0x10FFFF.
  static void appendUTF8(std::string& out, uint32_t scalar) {
    if (scalar < 0x80) {
      out += static_cast<char>(scalar);
    } else if (scalar < 0x800) {
      out += static_cast<char>(0xC0 | (scalar >> 6));
      out += static_cast<char>(0x80 | (scalar & 0x3F));
    } else if (scalar < 0x10000) {
      out += static_cast<char>(0xE0 | (scalar >> 12));
      out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (scalar & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (scalar >> 18));
      out += static_cast<char>(0x80 | ((scalar >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (scalar & 0x3F));
    }
  }

  void appendEntity(std::string& out) {
    // The position is still on the "&" here. The distance limit allows a name of at most 11
    // characters, and keeps a stray "&" from being paired with a distant semicolon.
    const std::size_t semicolon = text_.find(';', pos_);
    if (semicolon == std::string_view::npos || semicolon - pos_ > 12)
      fail("malformed entity");
    const std::string_view name = text_.substr(pos_ + 1, semicolon - pos_ - 1);
    if (name == "lt")
      out += '<';
    else if (name == "gt")
      out += '>';
    else if (name == "amp")
      out += '&';
    else if (name == "quot")
      out += '"';
    else if (name == "apos")
      out += '\'';
    else if (name.size() > 1 && name[0] == '#') {
      const bool hex = name[1] == 'x' || name[1] == 'X';
      const std::string_view digits = name.substr(hex ? 2 : 1);
      if (digits.empty())
        fail("malformed character reference");
      uint32_t scalar = 0;
      for (char c : digits) {
        const auto u = static_cast<unsigned char>(c);
        uint32_t digit = 0;
        if (std::isdigit(u))
          digit = static_cast<uint32_t>(u - '0');
        else if (hex && std::isxdigit(u))
          digit = static_cast<uint32_t>(std::tolower(u) - 'a' + 10);
        else
          fail("malformed character reference");
        // For "&#x41;" this gives 4, then 4 * 16 + 1 = 65, the letter "A". Checking the range
        // after each digit also prevents overflow: the value before a multiplication is at most
        // 0x10FFFF, and sixteen times that fits in 32 bits.
        scalar = scalar * (hex ? 16 : 10) + digit;
        if (scalar > 0x10FFFF)
          fail("character reference out of range");
      }
      if (scalar == 0 || (scalar >= 0xD800 && scalar <= 0xDFFF))
        fail("invalid character reference");
      appendUTF8(out, scalar);
    } else {
      fail("unknown entity");
    }
    pos_ = semicolon + 1;
  }

  // Character data up to the closing tag of `name`.
  std::string readText(std::string_view name) {
    std::string out;
    for (;;) {
      if (pos_ >= text_.size())
        fail("unterminated element");
      if (startsWith("<![CDATA[")) {
        const std::size_t end = text_.find("]]>", pos_);
        if (end == std::string_view::npos)
          fail("unterminated CDATA");
        // The 9 is the length of "<![CDATA[". The content is appended without decoding, so "&lt;"
        // inside a section stays four characters.
        out.append(text_.substr(pos_ + 9, end - pos_ - 9));
        pos_ = end + 3;
      } else if (startsWith("<!--")) {
        skipPast("-->");
      } else if (text_[pos_] == '<') {
        // Any other "<" has to start the closing tag, so an element nested inside text is an
        // error. Comments are dropped, and the text on both sides of them is joined.
        expectClose(name);
        return out;
      } else if (text_[pos_] == '&') {
        appendEntity(out);
      } else {
        out += text_[pos_++];
      }
    }
  }

  PropertyListValue scalar(const Tag& tag, PropertyListValue::Kind kind) {
    PropertyListValue value;
    value.kind = kind;
    // A self-closing element has no closing tag to read and keeps an empty text. White space
    // inside the others is kept as written.
    if (!tag.selfClosing)
      value.text = readText(tag.name);
    return value;
  }

  PropertyListValue valueFromTag(const Tag& tag, int depth) {
    using Kind = PropertyListValue::Kind;
    // Checked before any content is read, and so before the recursion for arrays and dictionaries
    // goes a level further.
    if (depth > plistMaxDepth)
      fail("nesting too deep");
    if (tag.closing)
      fail("unexpected closing tag");
    if (tag.name == "string")
      return scalar(tag, Kind::string);
    if (tag.name == "integer")
      return scalar(tag, Kind::integer);
    if (tag.name == "real")
      return scalar(tag, Kind::real);
    if (tag.name == "date")
      return scalar(tag, Kind::date);
    if (tag.name == "data")
      return scalar(tag, Kind::data);
    if (tag.name == "true" || tag.name == "false") {
      PropertyListValue value;
      value.kind = Kind::boolean;
      value.boolean = tag.name == "true";
      if (!tag.selfClosing) {
        // Both "<true/>" and "<true></true>" are accepted; only white space, comments and similar
        // markup may stand between the two tags.
        skipMisc();
        expectClose(tag.name);
      }
      return value;
    }
    if (tag.name == "array") {
      PropertyListValue value;
      value.kind = Kind::array;
      if (tag.selfClosing)
        return value;
      for (;;) {
        skipMisc();
        const Tag next = readTag();
        if (next.closing) {
          if (next.name != "array")
            fail("expected </array>");
          return value;
        }
        value.array.push_back(valueFromTag(next, depth + 1));
      }
    }
    if (tag.name == "dict") {
      PropertyListValue value;
      value.kind = Kind::dictionary;
      if (tag.selfClosing)
        return value;
      for (;;) {
        skipMisc();
        const Tag keyTag = readTag();
        if (keyTag.closing) {
          if (keyTag.name != "dict")
            fail("expected </dict>");
          return value;
        }
        if (keyTag.name != "key")
          fail("expected <key> in a dictionary");
        std::string key = keyTag.selfClosing ? std::string() : readText("key");
        skipMisc();
        // A key directly followed by "</dict>" fails in the value reader as an unexpected closing
        // tag, so no key is stored without a value.
        value.dictionary[std::move(key)] = valueFromTag(readTag(), depth + 1);
      }
    }
    fail("unknown element <" + tag.name + ">");
  }

  // A view of the caller's bytes, which must outlive the reader; the finished tree holds its own
  // copies of the text.
  std::string_view text_;
  std::size_t pos_ = 0;
};

} // namespace

PropertyListValue parsePropertyList(std::span<const uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Checked up front so that the binary format gets an error of its own instead of a complaint
  // about a missing element.
  if (text.substr(0, 6) == "bplist")
    throw PropertyListError("binary property lists are not supported");
  return PlistXMLReader(text).document();
}

} // namespace zarodido
