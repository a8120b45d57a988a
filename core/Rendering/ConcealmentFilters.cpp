// Filters as the colour transforms they are (the filter functions' matrices and transfer
// functions, each result clamped as the engine clamps it), run over a few sample colours: a list
// that maps them all close together (brightness(0) then invert(1), contrast(0) then
// brightness(10), invert(0.5)) leaves a flat box whose visibility depends on what lies behind it.

#include "Rendering/Concealment.h"
#include "Rendering/ConcealmentValues.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace zarodido::Concealment {
namespace {

using namespace values;

using Colour = std::array<double, 3>;

// Blurs up to this radius (CSS pixels) leave a picture readable whatever its size.
constexpr double readableBlur = 4;

double clamped(double value) { return std::clamp(value, 0.0, 1.0); }

Colour multiplied(const std::array<double, 9>& matrix, const Colour& c) {
  Colour out{};
  for (std::size_t row = 0; row < 3; ++row) {
    out[row] = clamped(matrix[row * 3] * c[0] + matrix[row * 3 + 1] * c[1] + matrix[row * 3 + 2] * c[2]);
  }
  return out;
}

// The amount of a function with at most one argument (absent: 1), clamped to 0...1 where the
// function clamps it.
std::optional<double> amount(const Call& call, bool clampToOne) {
  if (call.args.empty()) {
    return 1.0;
  }
  if (call.args.size() != 1) {
    return std::nullopt;
  }
  std::optional<double> value = readFactor(call.args[0]);
  if (!value || *value < 0) {
    return std::nullopt;
  }
  return clampToOne ? std::min(*value, 1.0) : *value;
}

// One filter function applied to a colour; nothing when the function is not read.
std::optional<Colour> applied(const Call& call, const Colour& c) {
  std::string_view name = call.name;
  if (name == "opacity" || name == "drop-shadow") {
    return name == "opacity" && !amount(call, true) ? std::nullopt : std::optional<Colour>(c);
  }
  if (name == "blur") {
    if (call.args.empty()) {
      return c;
    }
    std::optional<double> radius = call.args.size() == 1 ? readSignedLength(call.args[0]) : std::nullopt;
    return radius && *radius >= 0 && *radius <= readableBlur ? std::optional<Colour>(c) : std::nullopt;
  }
  if (name == "hue-rotate") {
    std::optional<double> angle = call.args.empty() ? 0.0 : readAngle(call.args[0]);
    if (!angle || call.args.size() > 1) {
      return std::nullopt;
    }
    double cs = std::cos(*angle);
    double sn = std::sin(*angle);
    return multiplied({0.213 + cs * 0.787 - sn * 0.213, 0.715 - cs * 0.715 - sn * 0.715,
                       0.072 - cs * 0.072 + sn * 0.928, 0.213 - cs * 0.213 + sn * 0.143,
                       0.715 + cs * 0.285 + sn * 0.140, 0.072 - cs * 0.072 - sn * 0.283,
                       0.213 - cs * 0.213 - sn * 0.787, 0.715 - cs * 0.715 + sn * 0.715,
                       0.072 + cs * 0.928 + sn * 0.072},
                      c);
  }
  bool clampToOne = name == "grayscale" || name == "sepia" || name == "invert";
  std::optional<double> a = amount(call, clampToOne);
  if (!a) {
    return std::nullopt;
  }
  if (name == "brightness") {
    return Colour{clamped(c[0] * *a), clamped(c[1] * *a), clamped(c[2] * *a)};
  }
  if (name == "contrast") {
    auto f = [&](double v) { return clamped((v - 0.5) * *a + 0.5); };
    return Colour{f(c[0]), f(c[1]), f(c[2])};
  }
  if (name == "invert") {
    auto f = [&](double v) { return clamped(*a * (1 - v) + (1 - *a) * v); };
    return Colour{f(c[0]), f(c[1]), f(c[2])};
  }
  if (name == "grayscale" || name == "sepia") {
    // The identity moved towards the function's full effect by the amount.
    constexpr std::array<double, 9> gray{0.2126, 0.7152, 0.0722, 0.2126, 0.7152,
                                         0.0722, 0.2126, 0.7152, 0.0722};
    constexpr std::array<double, 9> sepia{0.393, 0.769, 0.189, 0.349, 0.686,
                                          0.168, 0.272, 0.534, 0.131};
    const std::array<double, 9>& full = name == "grayscale" ? gray : sepia;
    std::array<double, 9> matrix{};
    for (std::size_t i = 0; i < 9; ++i) {
      matrix[i] = (1 - *a) * (i % 4 == 0 ? 1 : 0) + *a * full[i];
    }
    return multiplied(matrix, c);
  }
  if (name == "saturate") {
    double s = *a;
    return multiplied({0.213 + 0.787 * s, 0.715 - 0.715 * s, 0.072 - 0.072 * s,
                       0.213 - 0.213 * s, 0.715 + 0.285 * s, 0.072 - 0.072 * s,
                       0.213 - 0.213 * s, 0.715 - 0.715 * s, 0.072 + 0.928 * s},
                      c);
  }
  return std::nullopt;
}

} // namespace

bool filterKeepsPicture(std::string_view value) {
  if (value == "none") {
    return true;
  }
  std::vector<Call> calls;
  for (std::string_view piece : StyleLonghands::pieces(value)) {
    std::optional<Call> call = readCall(piece);
    if (!call) {
      return false;
    }
    calls.push_back(std::move(*call));
  }
  if (calls.empty()) {
    return false;
  }
  constexpr std::array<Colour, 9> samples{{{0, 0, 0}, {1, 1, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1},
                                          {1, 1, 0}, {0, 1, 1}, {1, 0, 1}, {0.5, 0.5, 0.5}}};
  std::array<Colour, 9> out = samples;
  for (const Call& call : calls) {
    for (Colour& colour : out) {
      std::optional<Colour> next = applied(call, colour);
      if (!next) {
        return false;
      }
      colour = *next;
    }
  }
  double spread = 0;
  for (const Colour& a : out) {
    for (const Colour& b : out) {
      for (std::size_t channel = 0; channel < 3; ++channel) {
        spread = std::max(spread, std::abs(a[channel] - b[channel]));
      }
    }
  }
  return spread >= visibleFraction;
}

} // namespace zarodido::Concealment
