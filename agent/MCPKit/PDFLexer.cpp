/*
 * Turns bytes into PDF tokens with a state machine that takes one byte at a time. feed hands each
 * byte to step, which collects it in text_, counts it, or completes a token and passes it to the
 * sink through emit or emitRegular. All progress is kept in members, so a token may be split
 * between two calls of feed at any point. Call finish after the last byte: a number, keyword or
 * name is otherwise completed by the byte that follows it.
 */
#include "MCPKit/PDFLexer.h"

#include "Support/Text/Hex.h"

#include <algorithm>

namespace mcpkit {
namespace {

bool lexerWhiteSpace(unsigned char c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

bool lexerDelimiter(unsigned char c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' ||
         c == '}' || c == '/' || c == '%';
}

// A negative result means that c is no hexadecimal digit; step relies on this.
int hexValue(unsigned char c) {
  return zarodido::text::hexDigitValue(static_cast<char>(c));
}

// A regular token is a number when it is made of a sign, digits and at most one point, with a
// digit among them (as the library reads numbers); anything else is a keyword.
std::optional<std::optional<int64_t>> lexerNumber(std::string_view text) {
  std::size_t at = 0;
  if (at < text.size() && (text[at] == '+' || text[at] == '-'))
    ++at;
  bool digit = false, point = false;
  int64_t value = 0;
  bool fits = true;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    // The limit is tested before multiplying, so value cannot overflow. 9223372036854775807 still
    // fits; one more does not, and fits then stays false.
    if (c >= '0' && c <= '9') {
      digit = true;
      if (value > (INT64_MAX - (c - '0')) / 10)
        fits = false;
      else
        value = value * 10 + (c - '0');
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return std::nullopt;
    }
  }
  if (!digit)
    return std::nullopt;
  // The outer optional says whether the text is a number, the inner one whether it has an integer:
  // "12" gives 12, "1.5" a number without an integer, "1-2" no number.
  if (point || !fits)
    return std::optional<int64_t>();
  return std::optional<int64_t>(text.starts_with('-') ? -value : value);
}

} // namespace

void PDFLexer::begin(State state, uint64_t offset) {
  state_ = state;
  start_ = offset;
  text_.clear();
  stringBytes_ = 0;
  nameEscape_ = NameEscape::none;
}

// Bytes past the limit are dropped, but the token still runs to its real end.
void PDFLexer::addText(char c) {
  if (text_.size() < maxTextBytes)
    text_.push_back(c);
}

void PDFLexer::emit(PDFToken::Kind kind, const Sink& sink) {
  PDFToken token;
  token.kind = kind;
  token.offset = start_;
  if (kind == PDFToken::Kind::name || kind == PDFToken::Kind::keyword ||
      kind == PDFToken::Kind::number)
    token.text = text_;
  token.stringBytes = stringBytes_;
  // Set before the sink runs; a caller that wants another state must set it after emit returns.
  // token.text points into text_, which the next token overwrites.
  state_ = State::space;
  sink(token);
}

void PDFLexer::emitRegular(const Sink& sink) {
  if (const auto value = lexerNumber(text_)) {
    PDFToken token;
    token.kind = PDFToken::Kind::number;
    token.text = text_;
    token.integer = *value;
    token.offset = start_;
    state_ = State::space;
    sink(token);
    return;
  }
  // Only a content stream has inline images; in objects mode "ID" is a plain keyword.
  const bool inlineImage = mode_ == Mode::content && text_ == "ID";
  emit(PDFToken::Kind::keyword, sink);
  if (inlineImage) {
    state_ = State::inlineData;
    previous_ = 0;
  }
}

void PDFLexer::step(unsigned char c, const Sink& sink) {
  const uint64_t here = position_;
  switch (state_) {
  case State::comment:
    if (c == '\r' || c == '\n')
      state_ = State::space;
    return;
  case State::inlineData:
    // previous_ is a member so that an "EI" split between two pieces is still found.
    if (previous_ == 'E' && c == 'I')
      state_ = State::space;
    previous_ = c;
    return;
  case State::literal:
    ++stringBytes_;
    if (escaped_) {
      escaped_ = false;
    } else if (c == '\\') {
      escaped_ = true;
    } else if (c == '(') {
      ++parentheses_;
    } else if (c == ')' && --parentheses_ == 0) {
      // The closing parenthesis was counted above, so it is taken off again: "(a(b)c)" counts 6
      // bytes and reports 5.
      --stringBytes_;
      emit(PDFToken::Kind::string, sink);
    }
    return;
  case State::hex:
    if (c == '>') {
      // An odd last digit makes a byte of its own: "<ABC>" has 3 digits, so (3 + 1) / 2 = 2 bytes.
      stringBytes_ = (stringBytes_ + 1) / 2;
      emit(PDFToken::Kind::string, sink);
    } else if (!lexerWhiteSpace(c)) {
      ++stringBytes_;
    }
    return;
  case State::lessThan:
    if (c == '<') {
      emit(PDFToken::Kind::dictionaryOpen, sink);
      return;
    }
    // The byte after "<" already belongs to the string, so it is read again as hexadecimal; for
    // "<>" it closes an empty one.
    state_ = State::hex;
    step(c, sink);
    return;
  case State::greaterThan:
    if (c == '>') {
      emit(PDFToken::Kind::dictionaryClose, sink);
      return;
    }
    state_ = State::space; // a lone ">" is no token
    break;
  case State::name:
    // "#" and two hexadecimal digits stand for a byte. As the library reads them: the byte after
    // the first digit is taken whatever it is (a delimiter too), and "#" without a digit stays.
    if (nameEscape_ == NameEscape::second) {
      // "#42" gives 4 * 16 + 2, the byte "B"; in "#4G" the G counts as 0 and is used up.
      addText(static_cast<char>(escapeValue_ * 16 + std::max(0, hexValue(c))));
      nameEscape_ = NameEscape::none;
      return;
    }
    if (nameEscape_ == NameEscape::first) {
      nameEscape_ = NameEscape::none;
      if (hexValue(c) >= 0) {
        escapeValue_ = static_cast<unsigned char>(hexValue(c));
        nameEscape_ = NameEscape::second;
        return;
      }
      // c itself is still unread and goes on below, where it may start a new escape: "##41" gives
      // "#A".
      addText('#');
    }
    if (c == '#') {
      nameEscape_ = NameEscape::first;
      return;
    }
    [[fallthrough]];
  case State::regular:
    if (!lexerWhiteSpace(c) && !lexerDelimiter(c)) {
      addText(static_cast<char>(c));
      return;
    }
    if (state_ == State::name)
      emit(PDFToken::Kind::name, sink);
    else
      emitRegular(sink);
    if (state_ == State::inlineData) {
      // The one white-space byte after "ID" belongs to it; the image's data starts after it.
      if (!lexerWhiteSpace(c))
        step(c, sink);
      return;
    }
    // The byte that ended the token may start the next one: in "12/N" the slash completes 12 and
    // then begins the name.
    break;
  case State::space:
    break;
  }
  // Between tokens.
  if (lexerWhiteSpace(c))
    return;
  switch (c) {
  case '%':
    state_ = State::comment;
    return;
  case '/':
    begin(State::name, here);
    return;
  case '(':
    begin(State::literal, here);
    parentheses_ = 1;
    escaped_ = false;
    return;
  case '<':
    begin(State::lessThan, here);
    return;
  case '>':
    begin(State::greaterThan, here);
    return;
  case '[':
    start_ = here;
    emit(PDFToken::Kind::arrayOpen, sink);
    return;
  case ']':
    start_ = here;
    emit(PDFToken::Kind::arrayClose, sink);
    return;
  case '{':
  case '}':
    begin(State::regular, here);
    text_.push_back(static_cast<char>(c));
    emit(PDFToken::Kind::keyword, sink);
    return;
  case ')':
    return; // a stray ")" is no token
  default:
    begin(State::regular, here);
    text_.push_back(static_cast<char>(c));
    return;
  }
}

void PDFLexer::feed(std::string_view bytes, const Sink& sink) {
  for (const char c : bytes) {
    step(static_cast<unsigned char>(c), sink);
    ++position_;
  }
}

void PDFLexer::finish(const Sink& sink) {
  if (state_ == State::name) {
    // An escape cut off by the end is completed as if by a byte that is no digit: "#" stays and
    // "#4" gives the byte 0x40.
    if (nameEscape_ == NameEscape::first)
      addText('#');
    else if (nameEscape_ == NameEscape::second)
      addText(static_cast<char>(escapeValue_ * 16));
    emit(PDFToken::Kind::name, sink);
  } else if (state_ == State::regular) {
    emitRegular(sink);
  }
  // A string or comment still open here is dropped without a token.
  state_ = State::space;
}

} // namespace mcpkit
