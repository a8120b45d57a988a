/*
 * Reads a text as TOML statements in one forward pass and hands each table header, array header
 * and key-value pair to a visitor. A Scanner holds the cursor and the line count; run looks at the
 * first character of a statement and picks the reader for it. Values are read only to find where
 * they end, so a bracket or an equals sign inside a string or an array never starts a statement.
 * Each statement is visited after its line end was checked, and the first fault throws
 * TOMLUnreadable, by which time earlier statements have already been visited.
 */
#include "MCPKit/TOMLLines.h"

#include "Support/Text/Hex.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

namespace mcpkit {
namespace {

// Bounds the recursion of value through array and inlineTable. A top-level value has depth 0, so a
// value inside 64 brackets is still read and one inside 65 is refused.
constexpr int maxNesting = 64;

bool isBareKeyChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// A cursor over the whole text that counts line feeds as it passes them.
class Scanner {
public:
  Scanner(std::string_view text, const std::function<void(const TOMLLine&)>& visit)
      : text_(text), visit_(visit) {
    // A UTF-8 byte order mark is passed over, or it would be taken for the start of a bare key.
    if (text_.starts_with("\xEF\xBB\xBF"))
      pos_ = 3;
  }

  // Each round starts at the beginning of a line, since every branch ends by passing a line end or
  // reaching the end of the text.
  void run() {
    while (true) {
      skipBlanks();
      if (atEnd())
        return;
      const char c = text_[pos_];
      if (c == '\n' || c == '\r') {
        lineEnd();
      } else if (c == '#') {
        skipComment();
        lineEnd();
      } else if (c == '[') {
        header();
      } else {
        keyValue();
      }
    }
  }

private:
  [[noreturn]] void fail(const std::string& what) const { failAt(line_, what); }
  // For what was left open: the line where it began.
  [[noreturn]] void failAt(std::size_t line, const std::string& what) const {
    // line_ counts from 0, the reported number from 1.
    throw TOMLUnreadable(line + 1, what);
  }

  bool atEnd() const { return pos_ >= text_.size(); }
  // Past the end this gives NUL, so callers can look ahead without a bounds check; no syntax
  // character compares equal to it.
  char peek(std::size_t ahead = 0) const {
    return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
  }
  bool looking(std::string_view what) const { return text_.substr(pos_).starts_with(what); }
  // Any step that may pass a line feed must go through here, or later line numbers and line texts
  // would be wrong. Loops that stop before a line feed move pos_ directly.
  void advance() {
    if (text_[pos_] == '\n') {
      ++line_;
      lineStart_ = pos_ + 1;
    }
    ++pos_;
  }

  // The line that starts at begin, without its line feed.
  std::string_view lineAt(std::size_t begin) const {
    const std::size_t end = text_.find('\n', begin);
    return text_.substr(begin, end == std::string_view::npos ? end : end - begin);
  }

  void skipBlanks() {
    while (!atEnd() && (text_[pos_] == ' ' || text_[pos_] == '\t'))
      ++pos_;
  }
  void skipComment() {
    while (!atEnd() && text_[pos_] != '\n')
      ++pos_;
  }
  // Blank space, line ends and comments, as they may stand between the items of an array.
  void skipBlanksAndLines() {
    while (true) {
      skipBlanks();
      if (atEnd())
        return;
      if (peek() == '#')
        skipComment();
      else if (peek() == '\n' || (peek() == '\r' && peek(1) == '\n'))
        advance();
      else
        return;
    }
  }

  // After a statement only blank space and a comment may follow on its line.
  void lineEnd() {
    skipBlanks();
    if (peek() == '#')
      skipComment();
    if (atEnd())
      return;
    // Only a carriage return right before a line feed is accepted; one standing alone fails in the
    // next check.
    if (looking("\r\n"))
      ++pos_;
    if (peek() != '\n')
      fail("unexpected text after a value");
    advance();
  }

  void header() {
    // Taken before reading, because lineEnd moves both fields on to the next line.
    const std::size_t startLine = line_;
    const std::size_t startOfLine = lineStart_;
    const bool array = peek(1) == '[';
    const std::size_t open = pos_ + (array ? 2 : 1);
    pos_ = open;
    std::vector<std::string> parts = key();
    skipBlanks();
    const std::size_t close = pos_;
    if (!looking(array ? "]]" : "]"))
      fail("a table header is not closed");
    pos_ += array ? 2 : 1;
    TOMLLine line;
    line.kind = array ? TOMLLine::Kind::arrayHeader : TOMLLine::Kind::header;
    line.number = startLine;
    line.text = lineAt(startOfLine);
    // The name as written, quotes included, for callers that compare spellings; line.key holds the
    // parts with quotes and escapes resolved.
    line.header =
        zarodido::text::trimmedView(text_.substr(open, close - open), zarodido::text::isWhiteSpace);
    line.key = std::move(parts);
    lineEnd();
    visit_(line);
  }

  // "key = value"; the key's parts.
  std::vector<std::string> pair(int depth) {
    std::vector<std::string> parts = key();
    skipBlanks();
    if (peek() != '=')
      fail("a key is not followed by '='");
    ++pos_;
    value(depth);
    return parts;
  }

  void keyValue() {
    // The value may span lines, so the number and the text are those of the line where the key
    // stands, not of the line where the value ends.
    const std::size_t startLine = line_;
    const std::size_t startOfLine = lineStart_;
    std::vector<std::string> parts = pair(0);
    TOMLLine line;
    line.kind = TOMLLine::Kind::keyValue;
    line.number = startLine;
    line.text = lineAt(startOfLine);
    line.key = std::move(parts);
    // Checked before the visit, so that a pair with stray text after its value is never passed on.
    lineEnd();
    visit_(line);
  }

  // A dotted key: bare, "basic" or 'literal' parts, blank space around the dots.
  std::vector<std::string> key() {
    std::vector<std::string> parts;
    while (true) {
      skipBlanks();
      // Parts past the limit are still read and checked but not stored, so a key with very many
      // dots does not grow the list.
      const bool kept = parts.size() < maxKeptKeyParts;
      if (peek() == '"') {
        std::string part = basicString();
        if (kept)
          parts.push_back(std::move(part));
      } else if (peek() == '\'') {
        std::string part = literalString();
        if (kept)
          parts.push_back(std::move(part));
      } else {
        const std::size_t start = pos_;
        while (!atEnd() && isBareKeyChar(text_[pos_]))
          ++pos_;
        // Also catches an empty part, as in "a..b" or "a." before the equals sign.
        if (pos_ == start)
          fail("a key is missing or holds a character a bare key cannot");
        if (kept)
          parts.emplace_back(text_.substr(start, pos_ - start));
      }
      skipBlanks();
      if (peek() != '.')
        return parts;
      ++pos_;
    }
  }

  void value(int depth) {
    if (depth > maxNesting)
      fail("values are nested too deeply");
    skipBlanks();
    // The triple quotes must be tried before the single ones, or the opening would be read as an
    // empty string followed by stray text.
    if (looking("\"\"\"")) {
      multiLineString('"');
    } else if (looking("'''")) {
      multiLineString('\'');
    } else if (peek() == '"') {
      basicString();
    } else if (peek() == '\'') {
      literalString();
    } else if (peek() == '[') {
      array(depth);
    } else if (peek() == '{') {
      inlineTable(depth);
    } else {
      scalar();
    }
  }

  // Numbers, booleans and dates: read over, not checked. A date may hold one space between its
  // day ("1979-05-27") and its time.
  void scalar() {
    const std::size_t start = pos_;
    while (!atEnd()) {
      const char c = text_[pos_];
      // In "1979-05-27 07:32:00" the space is at offset 10 and a digit follows, so the scan goes
      // on into the time; in "1979-05-27 # note" it ends at the space. The offset test comes first
      // and keeps the two indexed reads inside the text.
      const bool inner = c == ' ' && pos_ - start == 10 && text_[start + 4] == '-' &&
                         text_[start + 7] == '-' && isDigit(peek(1));
      if (!inner && !isBareKeyChar(c) && c != '.' && c != ':' && c != '+')
        break;
      ++pos_;
    }
    if (pos_ == start)
      fail("a value is missing");
  }

  // Called with the cursor on the opening quote; returns the content with its escapes resolved and
  // leaves the cursor after the closing quote.
  std::string basicString() {
    ++pos_;
    std::string out;
    while (true) {
      if (atEnd() || peek() == '\n')
        fail("a string is not closed on its line");
      const char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c != '\\') {
        out += c;
        ++pos_;
        continue;
      }
      escape(out);
    }
  }

  void escape(std::string& out) {
    const char c = peek(1);
    // Steps over the backslash and the letter. If the text or the line ends there, c is NUL or a
    // line break and the default case fails.
    pos_ += 2;
    switch (c) {
    case 'b':
      out += '\b';
      return;
    case 't':
      out += '\t';
      return;
    case 'n':
      out += '\n';
      return;
    case 'f':
      out += '\f';
      return;
    case 'r':
      out += '\r';
      return;
    case '"':
    case '\\':
      out += c;
      return;
    case 'u':
    case 'U': {
      // Eight digits fill a char32_t exactly, so the sum cannot overflow before the range check.
      const std::size_t digits = c == 'u' ? 4 : 8;
      char32_t scalar = 0;
      for (std::size_t i = 0; i < digits; ++i) {
        const int digit = zarodido::text::hexDigitValue(peek());
        if (digit < 0)
          fail("a string holds a bad escape");
        scalar = scalar * 16 + static_cast<char32_t>(digit);
        ++pos_;
      }
      if (scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF))
        fail("a string holds a bad escape");
      zarodido::text::appendScalar(out, scalar);
      return;
    }
    default:
      fail("a string holds a bad escape");
    }
  }

  std::string literalString() {
    ++pos_;
    const std::size_t start = pos_;
    while (!atEnd() && peek() != '\'' && peek() != '\n')
      ++pos_;
    // No escapes exist here, so a backslash is plain content and the next single quote always
    // closes.
    if (peek() != '\'')
      fail("a string is not closed on its line");
    ++pos_;
    return std::string(text_.substr(start, pos_ - 1 - start));
  }

  // """...""" or '''...''': up to two quotes may stand right before the closing three, so the
  // string ends after the last quote of a run of three to five.
  void multiLineString(char quote) {
    const std::size_t startLine = line_;
    pos_ += 3;
    while (true) {
      if (atEnd())
        failAt(startLine, "a multi-line string is not closed");
      const char c = peek();
      // Skips the escaped character unread, so that an escaped quote does not count towards a
      // closing run. Escapes are not checked in these strings. Both steps use advance because the
      // backslash may stand before a line feed.
      if (c == '\\' && quote == '"') {
        advance();
        if (atEnd())
          failAt(startLine, "a multi-line string is not closed");
        advance();
        continue;
      }
      // The opening three were passed already, so an empty string, six quotes in all, shows a run
      // of three here. One or two quotes alone are content.
      if (c == quote && peek(1) == quote && peek(2) == quote) {
        std::size_t run = 0;
        while (peek(run) == quote)
          ++run;
        if (run > 5)
          fail("a multi-line string holds too many quotes in a row");
        pos_ += run;
        return;
      }
      advance();
    }
  }

  // The items of an array or an inline table up to `close`, separated by commas; blank space,
  // line ends and comments may stand between them (inline tables are read leniently across
  // lines), and a comma may follow the last item.
  template <typename Item> void sequence(char close, const char* unclosed, const Item& item) {
    // An array left open often fails only many lines later, so the error names the line of its
    // opening bracket.
    const std::size_t startLine = line_;
    ++pos_;
    while (true) {
      skipBlanksAndLines();
      if (atEnd())
        failAt(startLine, unclosed);
      if (peek() == close) {
        ++pos_;
        return;
      }
      item();
      skipBlanksAndLines();
      // After a comma the loop may meet the closing character, which allows "[1, 2,]". In "[1 2]"
      // neither follows the first item, and it is refused; in "[,]" the item itself fails as a
      // missing value.
      if (peek() == ',')
        ++pos_;
      else if (peek() != close)
        failAt(startLine, unclosed);
    }
  }

  void array(int depth) {
    sequence(']', "an array is not closed", [&] { value(depth + 1); });
  }

  void inlineTable(int depth) {
    // The keys are checked for form and then dropped: the visitor never sees pairs inside an
    // inline table.
    sequence('}', "an inline table is not closed", [&] { (void)pair(depth + 1); });
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_ = 0;
  std::size_t lineStart_ = 0;
  // A reference, so the visitor must outlive the scanner; visitTOMLLines runs the scanner within a
  // single call.
  const std::function<void(const TOMLLine&)>& visit_;
};

} // namespace

TOMLUnreadable::TOMLUnreadable(std::size_t line, const std::string& what)
    : std::runtime_error("line " + std::to_string(line) + ": " + what), line_(line) {}

void visitTOMLLines(std::string_view text, const std::function<void(const TOMLLine&)>& visit) {
  Scanner(text, visit).run();
}

} // namespace mcpkit
