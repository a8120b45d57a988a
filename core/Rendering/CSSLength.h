#pragma once

// Evaluation of CSS length texts (declared widths, heights, font sizes, media-query bounds) to CSS
// pixels against one fixed reference context: a 600 by 720 pixel viewport and a 16 pixel font.

#include <array>
#include <ostream>
#include <string_view>
#include <variant>

namespace zarodido::CSSLength {

/// The outcome of evaluating one length text.
class Result {
public:
  /// A length in CSS pixels: finite, at least 0 and at most 1,000,000.
  struct Pixels {
    double value = 0;
    friend bool operator==(const Pixels&, const Pixels&) = default;
  };
  /// The whole text is one of keywords.
  struct Keyword {
    friend bool operator==(const Keyword&, const Keyword&) = default;
  };
  /// The text uses a function or unit outside the known lists (a custom-property reference, say).
  struct Suspect {
    friend bool operator==(const Suspect&, const Suspect&) = default;
  };
  /// Anything else that does not evaluate: empty, too long, malformed, division by zero, trailing
  /// text, a result that is not finite.
  struct Invalid {
    friend bool operator==(const Invalid&, const Invalid&) = default;
  };

  enum class Case { pixels, keyword, suspect, invalid };
  using Payload = std::variant<Pixels, Keyword, Suspect, Invalid>;

  static Result pixels(double value) { return Result(Pixels{value}); }
  static Result keyword() { return Result(Keyword{}); }
  static Result suspect() { return Result(Suspect{}); }
  static Result invalid() { return Result(Invalid{}); }

  Case kind() const { return static_cast<Case>(payload_.index()); }
  const Payload& payload() const { return payload_; }
  /// The payload of case T, or nullptr when the result is another case.
  template <class T> const T* as() const { return std::get_if<T>(&payload_); }

  friend bool operator==(const Result&, const Result&) = default;

private:
  explicit Result(Payload payload) : payload_(payload) {}
  Payload payload_;
};

/// "pixels(10)", "keyword", "suspect" or "invalid", for logs and test output.
std::ostream& operator<<(std::ostream& out, const Result& result);

/// The texts that are keywords rather than lengths.
inline constexpr std::array<std::string_view, 13> keywords = {
    "auto",        "none",        "inherit",      "initial",
    "unset",       "revert",      "revert-layer", "fit-content",
    "min-content", "max-content", "stretch",      "-webkit-fill-available",
    "normal"};

/// Pixels per unit in the reference context; a percentage is taken of 600 pixels.
struct UnitFactor {
  std::string_view unit;
  double pixels = 0;
};
inline constexpr std::array<UnitFactor, 32> unitPx = {{
    {"px", 1},           {"pt", 96.0 / 72.0}, {"pc", 16},     {"in", 96},     {"cm", 96.0 / 2.54},
    {"mm", 96.0 / 25.4}, {"q", 96.0 / 101.6}, {"em", 16},     {"rem", 16},    {"cap", 11},
    {"ic", 16},          {"lh", 24},          {"rlh", 24},    {"vw", 6},      {"svw", 6},
    {"lvw", 6},          {"dvw", 6},          {"vmin", 6},    {"svmin", 6},   {"lvmin", 6},
    {"dvmin", 6},        {"vh", 7.2},         {"svh", 7.2},   {"lvh", 7.2},   {"dvh", 7.2},
    {"vmax", 7.2},       {"svmax", 7.2},      {"lvmax", 7.2}, {"dvmax", 7.2}, {"%", 6},
    {"ex", 8},           {"ch", 8},
}};

/// Evaluates a length text: numbers with units from unitPx (a bare number counts as pixels),
/// + - * /, parentheses and the functions calc, min, max and clamp, spaces (U+0020 only) between
/// tokens. The text is trimmed and lower-cased first. A negative result becomes 0 and one above
/// 1,000,000 becomes 1,000,000. Texts of more than 200 characters and nesting deeper than 16 are
/// invalid, so the work is bounded. Never fails; the first problem met from the left decides
/// between suspect (an unknown function or unit) and invalid (anything else).
Result evaluate(std::string_view value);

} // namespace zarodido::CSSLength
