/*
 * Turns one CSS length text into a pixel count, a keyword, or one of two kinds of refusal.
 * evaluate trims and lower-cases the text, checks it against the keyword table, then runs a Parser
 * over its characters. The parser computes while it reads: expressions call terms, terms call
 * factors, and a factor is a number, a parenthesis or a function whose arguments are expressions
 * again. The first failure ends the parse, and evaluate then asks the parser which kind it was.
 */
#include "Rendering/CSSLength.h"

#include "Rendering/HTML/DecimalNumber.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zarodido::CSSLength {

namespace {

constexpr std::size_t longestLengthText = 200;
constexpr int deepestLengthNesting = 16;
constexpr double largestLengthPixels = 1'000'000;

// The two outcomes differ for callers: CSSAccount records a suspect size as 0 pixels, while an
// invalid one is dropped and leaves an earlier declaration in force.
enum class LengthFailure { invalid, suspect };

bool isASCIILengthText(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      return false;
    }
  }
  return true;
}

// The user-perceived characters of text. In ASCII every byte is one, except CR LF.
std::vector<std::string_view> lengthCharacters(std::string_view text) {
  if (!isASCIILengthText(text)) {
    return text::characters(text);
  }
  std::vector<std::string_view> characters;
  characters.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // CR LF becomes one element of two bytes, which at() and digitAt() never match because they
    // require a size of 1.
    const std::size_t length =
        (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
    characters.push_back(text.substr(i, length));
    i += length - 1;
  }
  return characters;
}

// The recursive-descent evaluator over the characters of one length text. Each parse function
// returns pixels, or no value after recording the failure.
class Parser {
public:
  // The characters are views, so the text they were cut from must outlive the parser.
  explicit Parser(std::vector<std::string_view> s) : s_(std::move(s)) {}

  // Folds from the left, so "10-4-3" gives 6 and then 3. Units are already converted by then, so a
  // plain number and a length add freely.
  std::optional<double> parseExpr() {
    auto value = parseTerm();
    while (value) {
      skipSpaces();
      if (!at('+') && !at('-')) {
        break;
      }
      const bool add = at('+');
      ++i_;
      const auto rhs = parseTerm();
      if (!rhs) {
        return std::nullopt;
      }
      *value = add ? *value + *rhs : *value - *rhs;
    }
    return value;
  }

  void skipSpaces() {
    while (at(' ')) {
      ++i_;
    }
  }
  bool atEnd() const { return i_ >= s_.size(); }
  LengthFailure failure() const { return failure_; }

private:
  std::optional<double> parseTerm() {
    auto value = parseFactor();
    while (value) {
      skipSpaces();
      if (!at('*') && !at('/')) {
        break;
      }
      const bool multiply = at('*');
      ++i_;
      const auto rhs = parseFactor();
      if (!rhs) {
        return std::nullopt;
      }
      // Refused here because the quotient would be infinite or NaN, and an enclosing min() or
      // clamp() could turn it back into a finite size.
      if (!multiply && *rhs == 0) {
        return fail(LengthFailure::invalid);
      }
      *value = multiply ? *value * *rhs : *value / *rhs;
    }
    return value;
  }

  std::optional<double> parseFactor() {
    skipSpaces();
    if (atEnd()) {
      return fail(LengthFailure::invalid);
    }
    if (at('(')) {
      ++i_;
      // Parentheses and functions share this counter, which bounds the recursion: the 17th open
      // level fails. It is lowered only on success, since a failure abandons the whole parse.
      if (++depth_ > deepestLengthNesting) {
        return fail(LengthFailure::invalid);
      }
      auto value = parseExpr();
      if (!value || !expect(')')) {
        // Records the same failure again, so a suspect result from inside the parentheses is not
        // downgraded to invalid.
        return fail(failure_);
      }
      --depth_;
      return value;
    }
    if (letterAt()) {
      return parseFunction();
    }
    return parseNumber();
  }

  std::optional<double> parseFunction() {
    std::string name;
    while (letterAt() || at('-')) {
      name.append(s_[i_]);
      ++i_;
    }
    if (!at('(')) {
      return fail(LengthFailure::invalid);
    }
    ++i_;
    if (++depth_ > deepestLengthNesting) {
      return fail(LengthFailure::invalid);
    }
    // The name is judged before its arguments are read, so an unknown function is suspect whatever
    // stands inside it. A word without "(" has already failed as invalid.
    if (name != "calc" && name != "min" && name != "max" && name != "clamp") {
      return fail(LengthFailure::suspect);
    }
    std::vector<double> args;
    while (true) {
      const auto arg = parseExpr();
      if (!arg) {
        return std::nullopt;
      }
      args.push_back(*arg);
      skipSpaces();
      if (!at(',')) {
        break;
      }
      ++i_;
    }
    if (!expect(')')) {
      return std::nullopt;
    }
    --depth_;
    if (name == "calc") {
      return args.size() == 1 ? std::optional<double>(args[0]) : fail(LengthFailure::invalid);
    }
    if (name == "clamp") {
      if (args.size() != 3) {
        return fail(LengthFailure::invalid);
      }
      // The lower bound wins when the bounds cross: clamp(30, 5, 20) is max(30, min(5, 20)) = 30.
      return std::max(args[0], std::min(args[1], args[2]));
    }
    // min and max keep the first of equal arguments and replace it only by one strictly beyond.
    double result = args[0];
    for (std::size_t k = 1; k < args.size(); ++k) {
      if (name == "min" ? args[k] < result : result < args[k]) {
        result = args[k];
      }
    }
    return result;
  }

  std::optional<double> parseNumber() {
    std::string number;
    if (at('+') || at('-')) {
      number.append(s_[i_++]);
    }
    std::size_t digits = readDigits(number);
    if (at('.')) {
      number.push_back('.');
      ++i_;
      digits += readDigits(number);
    }
    if (digits == 0) {
      return fail(LengthFailure::invalid);
    }
    // An "e" starts an exponent only if a digit follows, directly or after a sign. "1e3" is
    // therefore 1000, while in "1em" the "e" is left for the unit.
    const bool exponent =
        at('e') && (digitAt(i_ + 1) || ((at('+', i_ + 1) || at('-', i_ + 1)) && digitAt(i_ + 2)));
    if (exponent) {
      number.push_back('e');
      ++i_;
      if (!digitAt(i_)) {
        number.append(s_[i_++]);
      }
      readDigits(number);
    }
    const auto value = DecimalNumber::parse(number);
    if (!value) {
      return fail(LengthFailure::invalid);
    }
    std::string unit;
    if (at('%')) {
      unit = "%";
      ++i_;
    } else {
      while (letterAt()) {
        unit.append(s_[i_]);
        ++i_;
      }
    }
    // A bare number counts as it stands, which also lets it serve as a factor in a product.
    if (unit.empty()) {
      return value;
    }
    for (const auto& factor : unitPx) {
      if (factor.unit == unit) {
        return *value * factor.pixels;
      }
    }
    return fail(LengthFailure::suspect);
  }

  bool expect(char c) {
    skipSpaces();
    if (!at(c)) {
      fail(LengthFailure::invalid);
      return false;
    }
    ++i_;
    return true;
  }

  std::size_t readDigits(std::string& into) {
    std::size_t count = 0;
    while (digitAt(i_)) {
      into.append(s_[i_++]);
      ++count;
    }
    return count;
  }

  // The size test keeps a "(" or digit that carries a combining mark from passing as the plain
  // character. Indexes past the end simply answer false, so lookahead needs no check of its own.
  bool at(char c, std::size_t index) const {
    return index < s_.size() && s_[index].size() == 1 && s_[index][0] == c;
  }
  bool at(char c) const { return at(c, i_); }
  bool digitAt(std::size_t index) const {
    return index < s_.size() && s_[index].size() == 1 && s_[index][0] >= '0' && s_[index][0] <= '9';
  }
  bool letterAt() const {
    return i_ < s_.size() && text::isLetter(text::decodeScalar(s_[i_], 0).scalar);
  }

  std::nullopt_t fail(LengthFailure failure) {
    failure_ = failure;
    return std::nullopt;
  }

  std::vector<std::string_view> s_;
  std::size_t i_ = 0;
  int depth_ = 0;
  LengthFailure failure_ = LengthFailure::invalid;
};

} // namespace

std::ostream& operator<<(std::ostream& out, const Result& result) {
  switch (result.kind()) {
  case Result::Case::pixels:
    return out << "pixels(" << result.as<Result::Pixels>()->value << ')';
  case Result::Case::keyword:
    return out << "keyword";
  case Result::Case::suspect:
    return out << "suspect";
  case Result::Case::invalid:
    return out << "invalid";
  }
  return out;
}

Result evaluate(std::string_view value) {
  const std::string trimmed = text::trimmingWhiteSpaceAndLineBreaks(value);
  const std::string lower =
      isASCIILengthText(trimmed) ? text::asciiLowercased(trimmed) : text::lowercased(trimmed);
  // The limit is counted after trimming, so surrounding blanks do not use it up.
  if (lower.empty() || text::characterCount(lower) > longestLengthText) {
    return Result::invalid();
  }
  if (std::find(keywords.begin(), keywords.end(), lower) != keywords.end()) {
    return Result::keyword();
  }
  Parser parser(lengthCharacters(lower));
  const auto pixels = parser.parseExpr();
  if (!pixels) {
    return parser.failure() == LengthFailure::suspect ? Result::suspect() : Result::invalid();
  }
  parser.skipSpaces();
  // Text left over after a complete expression, as in "10 20", makes the whole value invalid.
  // Overflow to infinity and NaN stop here too, so the comparisons below see only finite numbers.
  if (!parser.atEnd() || !std::isfinite(*pixels)) {
    return Result::invalid();
  }
  // Negative results become 0, so "calc(5 - 8)" yields 0 pixels rather than a failure.
  if (*pixels <= 0) {
    return Result::pixels(0);
  }
  return Result::pixels(std::min(*pixels, largestLengthPixels));
}

} // namespace zarodido::CSSLength
