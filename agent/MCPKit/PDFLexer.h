#pragma once

// PDF's tokens read from bytes handed over in pieces, as a stream's decoder gives them: each token
// is handed on as it completes and only the one in hand is kept (at most maxTextBytes of a name or
// a keyword; a string is counted, not kept). So a stream of any length is read in constant memory
// and in one pass, whatever it holds. The token rules are those of the PDF library's lexer: white
// space and the delimiters ( ) < > [ ] { } / % end a token; "#" and two hexadecimal digits in a
// name stand for a byte; "%" starts a comment to the line's end; "(" a string with nested
// parentheses and "\" escapes; "<" a hexadecimal string, "<<" and ">>" a dictionary's ends. In a
// content stream, the data of an inline image (after the operator "ID") is skipped up to the
// first "EI", as the library resumes there.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace mcpkit {

struct PDFToken {
  enum class Kind {
    number,
    name,
    string,
    arrayOpen,
    arrayClose,
    dictionaryOpen,
    dictionaryClose,
    keyword
  };
  Kind kind = Kind::keyword;
  /// A name without its "/" (its "#xx" escapes read as the bytes they stand for), a keyword or a
  /// number as written, cut to PDFLexer::maxTextBytes; empty for the other kinds. Valid during
  /// the call that hands it on.
  std::string_view text;
  /// A number written without a point, when it fits 64 bits.
  std::optional<int64_t> integer;
  /// A string's bytes as written between its delimiters (a hexadecimal string's digits, halved).
  uint64_t stringBytes = 0;
  /// Where the token starts, in bytes from the first byte fed.
  uint64_t offset = 0;
};

class PDFLexer {
public:
  static constexpr std::size_t maxTextBytes = 127;
  enum class Mode { objects, content };
  using Sink = std::function<void(const PDFToken&)>;

  explicit PDFLexer(Mode mode) : mode_(mode) {}

  /// Reads bytes, handing each token that completes to sink. Never fails.
  void feed(std::string_view bytes, const Sink& sink);
  /// Hands on a token the end of the input completes (a number or a keyword running to the end).
  void finish(const Sink& sink);

private:
  enum class State {
    space,
    comment,
    regular,
    name,
    literal,
    hex,
    lessThan,
    greaterThan,
    inlineData
  };

  enum class NameEscape { none, first, second };

  void begin(State state, uint64_t offset);
  void addText(char c);
  void emit(PDFToken::Kind kind, const Sink& sink);
  void emitRegular(const Sink& sink);
  void step(unsigned char c, const Sink& sink);

  Mode mode_;
  State state_ = State::space;
  std::string text_;
  uint64_t position_ = 0;
  uint64_t start_ = 0;
  uint64_t stringBytes_ = 0;
  int parentheses_ = 0;
  bool escaped_ = false;
  NameEscape nameEscape_ = NameEscape::none;
  unsigned char escapeValue_ = 0;
  unsigned char previous_ = 0;
};

} // namespace mcpkit
