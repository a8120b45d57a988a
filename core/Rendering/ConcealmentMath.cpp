// The numbers, fractions, lengths and angles of concealment values, math functions included:
// "opacity:calc(0)" hides as "opacity:0" does, and "margin-left:calc(-1 * 9999px)" moves as far
// as "-9999px". One recursive-descent pass over a short token-form value, depth and length bounded,
// each quantity typed as the browser types it (a number times a length is a length, a length
// plus a number is nothing).

#include "Rendering/ConcealmentValues.h"

#include "Rendering/CSSLength.h"
#include "Rendering/HTML/DecimalNumber.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zarodido::Concealment::values {
namespace {

// Beyond these a value is not read (it is then not evaluated, and the pipeline treats it so).
constexpr std::size_t longestMathText = 512;
// Parentheses, calc, min, max and clamp all count as one level each, through nested(). Sixteen
// levels are read and a seventeenth makes the whole value unreadable, which bounds the recursion
// of sum(), product() and factor().
constexpr int deepestMathNesting = 16;

// A percentage stays a dimension of its own because its meaning depends on the reader:
// readFactor() takes it as a fraction, readSignedLength() as a share of the reference box.
enum class Dimension { number, length, percentage, angle };

// The value is held in one unit per dimension: pixels for a length, radians for an angle, and the
// written figure for a percentage, so 50% is 50 and not 0.5.
struct Quantity {
  double value = 0;
  Dimension dimension = Dimension::number;
};

// A percentage read as a length is of the reference box of CSSLength (600 pixels), as the
// declaration filter reads it.
constexpr double pixelsPerPercent = 6;

// Precedence comes from the call chain: sum() reads products, product() reads factors, and
// factor() reads a literal, a function or a parenthesised sum. All share the cursor at_, which
// each leaves just after what it consumed. A failure ends the whole reading, so neither the cursor
// nor the depth is restored, and a reader serves for one pass only.
class MathReader {
public:
  explicit MathReader(std::string_view text) : text_(text) {}

  std::optional<Quantity> whole() {
    std::optional<Quantity> value = sum();
    blanks();
    // Leftover text refuses the value, so "1 2" is not read as 1. The finiteness test catches
    // products that overflow, which the steps before it let through.
    if (!value || at_ != text_.size() || !std::isfinite(value->value)) {
      return std::nullopt;
    }
    return value;
  }

private:
  void blanks() {
    while (at_ < text_.size() && text_[at_] == ' ') {
      ++at_;
    }
  }

  bool next(char c) {
    blanks();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }

  // Equal dimensions add directly, so 20% + 30% stays a percentage. Mixed ones must both convert
  // to pixels: 10px + 5% is 10 + 30 = 40 pixels, while 10px + 5 gives nothing.
  static std::optional<Quantity> add(Quantity a, Quantity b, double sign) {
    if (a.dimension != b.dimension) {
      // A length and a percentage add up to a length (the percentage read against the box).
      auto asLength = [](Quantity q) -> std::optional<Quantity> {
        if (q.dimension == Dimension::percentage) {
          return Quantity{q.value * pixelsPerPercent, Dimension::length};
        }
        return q.dimension == Dimension::length ? std::optional<Quantity>(q) : std::nullopt;
      };
      std::optional<Quantity> la = asLength(a);
      std::optional<Quantity> lb = asLength(b);
      if (!la || !lb) {
        return std::nullopt;
      }
      a = *la;
      b = *lb;
    }
    return Quantity{a.value + sign * b.value, a.dimension};
  }

  // Folding each term into the running value groups from the left, so 10 - 4 - 3 is 3. A sign met
  // here is an operator; one at the start of a term is left to literal(), so 1 - -2 is 3.
  std::optional<Quantity> sum() {
    std::optional<Quantity> value = product();
    while (value) {
      blanks();
      if (at_ >= text_.size() || (text_[at_] != '+' && text_[at_] != '-')) {
        break;
      }
      double sign = text_[at_] == '+' ? 1 : -1;
      ++at_;
      std::optional<Quantity> rhs = product();
      if (!rhs) {
        return std::nullopt;
      }
      value = add(*value, *rhs, sign);
    }
    return value;
  }

  std::optional<Quantity> product() {
    std::optional<Quantity> value = factor();
    while (value) {
      blanks();
      if (at_ >= text_.size() || (text_[at_] != '*' && text_[at_] != '/')) {
        break;
      }
      bool times = text_[at_] == '*';
      ++at_;
      std::optional<Quantity> rhs = factor();
      if (!rhs) {
        return std::nullopt;
      }
      if (times) {
        // At least one side must be a plain number, since no dimension here stands for a squared
        // length or angle. The result takes the other side's dimension.
        if (value->dimension != Dimension::number && rhs->dimension != Dimension::number) {
          return std::nullopt;
        }
        Dimension dimension =
            value->dimension == Dimension::number ? rhs->dimension : value->dimension;
        value = Quantity{value->value * rhs->value, dimension};
      } else {
        // The divisor must be a plain number, so 10px / 2px gives nothing, and zero is refused
        // before it can produce an infinity.
        if (rhs->dimension != Dimension::number || rhs->value == 0) {
          return std::nullopt;
        }
        value = Quantity{value->value / rhs->value, value->dimension};
      }
    }
    return value;
  }

  std::optional<Quantity> factor() {
    blanks();
    if (at_ >= text_.size()) {
      return std::nullopt;
    }
    if (text_[at_] == '(') {
      ++at_;
      return nested([&] { return sum(); });
    }
    if ((text_[at_] >= 'a' && text_[at_] <= 'z')) {
      return function();
    }
    return literal();
  }

  // The caller has already consumed the opening parenthesis; this runs the inner reader and then
  // requires the closing one. The depth drops again after each group, so it measures nesting and
  // not the number of groups side by side.
  template <class Read> std::optional<Quantity> nested(Read read) {
    if (++depth_ > deepestMathNesting) {
      return std::nullopt;
    }
    std::optional<Quantity> value = read();
    --depth_;
    if (!value || !next(')')) {
      return std::nullopt;
    }
    return value;
  }

  std::optional<Quantity> function() {
    std::size_t start = at_;
    while (at_ < text_.size() && ((text_[at_] >= 'a' && text_[at_] <= 'z') || text_[at_] == '-')) {
      ++at_;
    }
    std::string_view name = text_.substr(start, at_ - start);
    // The parenthesis must follow the name at once, so a bare word such as "auto" gives nothing.
    if (at_ >= text_.size() || text_[at_] != '(') {
      return std::nullopt;
    }
    ++at_;
    if (name == "calc") {
      return nested([&] { return sum(); });
    }
    if (name != "min" && name != "max" && name != "clamp") {
      return std::nullopt;
    }
    return nested([&]() -> std::optional<Quantity> {
      std::vector<Quantity> args;
      while (true) {
        std::optional<Quantity> arg = sum();
        // Arguments are compared by their raw values, so they must all share the first one's
        // dimension. Unlike add(), nothing is converted here: min(10px, 5%) gives nothing.
        if (!arg || (!args.empty() && arg->dimension != args.front().dimension)) {
          return std::nullopt;
        }
        args.push_back(*arg);
        if (!next(',')) {
          break;
        }
      }
      if (name == "clamp") {
        if (args.size() != 3) {
          return std::nullopt;
        }
        // The lower bound is applied last and so wins when the bounds cross: clamp(5, 3, 2) takes
        // min(3, 2) = 2, then max(5, 2) = 5.
        return Quantity{std::max(args[0].value, std::min(args[1].value, args[2].value)),
                        args[0].dimension};
      }
      Quantity best = args.front();
      for (const Quantity& arg : args) {
        best.value = name == "min" ? std::min(best.value, arg.value) : std::max(best.value, arg.value);
      }
      return best;
    });
  }

  std::optional<Quantity> literal() {
    std::size_t start = at_;
    if (text_[at_] == '+' || text_[at_] == '-') {
      ++at_;
    }
    auto digits = [&] {
      std::size_t from = at_;
      while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
        ++at_;
      }
      return at_ - from;
    };
    std::size_t count = digits();
    if (at_ < text_.size() && text_[at_] == '.') {
      ++at_;
      count += digits();
    }
    // At least one digit is needed before or after the point, which refuses a lone sign or "." as
    // well as a sign in front of a parenthesis.
    if (count == 0) {
      return std::nullopt;
    }
    // An "e" starts an exponent only when a digit, or a sign and a digit, follows. "1e2" is thus a
    // number, while "2em" keeps its "e" for the unit.
    if (at_ + 1 < text_.size() && text_[at_] == 'e' &&
        ((text_[at_ + 1] >= '0' && text_[at_ + 1] <= '9') ||
         ((text_[at_ + 1] == '+' || text_[at_ + 1] == '-') && at_ + 2 < text_.size() &&
          text_[at_ + 2] >= '0' && text_[at_ + 2] <= '9'))) {
      at_ += 2;
      digits();
    }
    std::optional<double> number = DecimalNumber::parse(text_.substr(start, at_ - start));
    if (!number) {
      return std::nullopt;
    }
    if (at_ < text_.size() && text_[at_] == '%') {
      ++at_;
      return Quantity{*number, Dimension::percentage};
    }
    std::size_t unitStart = at_;
    while (at_ < text_.size() && text_[at_] >= 'a' && text_[at_] <= 'z') {
      ++at_;
    }
    std::string_view unit = text_.substr(unitStart, at_ - unitStart);
    if (unit.empty()) {
      return Quantity{*number, Dimension::number};
    }
    // Factors to radians, the unit std::cos and std::sin expect: 180deg and 200grad both come to
    // pi.
    constexpr std::pair<std::string_view, double> angles[] = {
        {"deg", std::numbers::pi / 180}, {"grad", std::numbers::pi / 200},
        {"rad", 1.0}, {"turn", 2 * std::numbers::pi}};
    for (const auto& [name, radians] : angles) {
      if (unit == name) {
        return Quantity{*number * radians, Dimension::angle};
      }
    }
    for (const CSSLength::UnitFactor& factor : CSSLength::unitPx) {
      if (factor.unit == unit) {
        return Quantity{*number * factor.pixels, Dimension::length};
      }
    }
    return std::nullopt;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  int depth_ = 0;
};

// The length is checked before any parsing, so an overlong text costs nothing to refuse.
std::optional<Quantity> readQuantity(std::string_view piece) {
  if (piece.empty() || piece.size() > longestMathText) {
    return std::nullopt;
  }
  return MathReader(piece).whole();
}

} // namespace

std::optional<double> readNumber(std::string_view piece) {
  std::optional<Quantity> quantity = readQuantity(piece);
  if (!quantity || quantity->dimension != Dimension::number) {
    return std::nullopt;
  }
  return quantity->value;
}

// 50% and 0.5 both give 0.5. The result is not limited to 0...1 and may be negative, so callers
// apply their own range.
std::optional<double> readFactor(std::string_view piece) {
  std::optional<Quantity> quantity = readQuantity(piece);
  if (!quantity) {
    return std::nullopt;
  }
  switch (quantity->dimension) {
  case Dimension::number:
    return quantity->value;
  case Dimension::percentage:
    return quantity->value / 100;
  case Dimension::length:
  case Dimension::angle:
    break;
  }
  return std::nullopt;
}

// The sign survives, so -10% gives -60 pixels.
std::optional<double> readSignedLength(std::string_view piece) {
  std::optional<Quantity> quantity = readQuantity(piece);
  if (!quantity) {
    return std::nullopt;
  }
  switch (quantity->dimension) {
  case Dimension::length:
  case Dimension::number: // a bare number counts as pixels, as the declaration filter reads it
    return quantity->value;
  case Dimension::percentage:
    return quantity->value * pixelsPerPercent;
  case Dimension::angle:
    break;
  }
  return std::nullopt;
}

// The result is in radians. Zero is the one number accepted without a unit; "90" gives nothing.
std::optional<double> readAngle(std::string_view piece) {
  std::optional<Quantity> quantity = readQuantity(piece);
  if (!quantity) {
    return std::nullopt;
  }
  if (quantity->dimension == Dimension::angle) {
    return quantity->value;
  }
  if (quantity->dimension == Dimension::number && quantity->value == 0) {
    return 0.0;
  }
  return std::nullopt;
}


// Each direction has its own threshold, and an offset exactly on either one counts as far.
bool isFar(double offset) { return offset <= -farUpOrLeft || offset >= farDownOrRight; }

} // namespace zarodido::Concealment::values
