#include "Rendering/Concealment.h"

#include "Rendering/CSSLength.h"
#include "Rendering/HTML/DecimalNumber.h"
#include "Rendering/RenderText.h"
#include "Support/Text/Unicode.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <vector>

namespace zarodido::Concealment {
namespace {

constexpr double concealedOffset = 1000;
// The properties the rules below read; every other declaration is passed over unread.
constexpr std::array<std::string_view, 19> concealingNames = {
    "display",    "visibility", "opacity",     "transform",  "scale",   "translate", "top",
    "left",       "margin-top", "margin-left", "clip",       "width",   "max-width", "height",
    "max-height", "overflow",   "overflow-x",  "overflow-y", "position"};
constexpr double visibleOpacity = 0.1;

// The value lower-cased, without "!important", trimmed.
std::string concealComparable(std::string_view value) {
  std::string lower = text::lowercased(value);
  if (lower.ends_with("!important")) {
    lower.resize(lower.size() - 10);
  }
  return std::string(RenderText::trimmedLines(lower));
}

// Pieces split at blanks and commas (the arguments of a function, the values of a property).
std::vector<std::string_view> concealPieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find_first_of(" ,\t", at);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    if (end > at) {
      pieces.push_back(text.substr(at, end - at));
    }
    at = end + 1;
  }
  return pieces;
}

// A number with an optional percent sign, as a factor (50% is 0.5); nothing for anything else.
std::optional<double> concealFactor(std::string_view piece) {
  bool percent = piece.ends_with('%');
  if (percent) {
    piece.remove_suffix(1);
  }
  std::optional<double> number = DecimalNumber::parse(piece);
  if (!number) {
    return std::nullopt;
  }
  return percent ? *number / 100 : *number;
}

bool concealIsZero(std::string_view piece) {
  std::optional<double> factor = concealFactor(piece);
  return factor && *factor == 0;
}

// A length at least concealedOffset pixels below zero.
bool concealFarNegative(std::string_view piece) {
  if (!piece.starts_with('-')) {
    return false;
  }
  CSSLength::Result length = CSSLength::evaluate(piece.substr(1));
  const auto* pixels = length.as<CSSLength::Result::Pixels>();
  return pixels && pixels->value >= concealedOffset;
}

// The arguments of every call of one of names in value ("scale(" ... ")").
std::vector<std::vector<std::string_view>>
concealCalls(std::string_view value, std::initializer_list<std::string_view> names) {
  std::vector<std::vector<std::string_view>> calls;
  for (std::string_view name : names) {
    for (std::size_t at = value.find(name); at != std::string_view::npos;
         at = value.find(name, at + 1)) {
      bool partOfLongerName = at > 0 && (std::isalnum(static_cast<unsigned char>(value[at - 1])) ||
                                         value[at - 1] == '-');
      std::size_t close = value.find(')', at);
      if (partOfLongerName || close == std::string_view::npos) {
        continue;
      }
      std::size_t open = at + name.size();
      calls.push_back(concealPieces(value.substr(open, close - open)));
    }
  }
  return calls;
}

bool concealTransform(std::string_view value) {
  for (const auto& args : concealCalls(value, {"scale(", "scale3d("})) {
    // scale(x) scales both axes; scale(x, y) and scale3d(x, y, z) each axis on its own.
    if ((!args.empty() && concealIsZero(args[0])) || (args.size() > 1 && concealIsZero(args[1]))) {
      return true;
    }
  }
  for (const auto& args : concealCalls(value, {"scalex(", "scaley("})) {
    if (!args.empty() && concealIsZero(args[0])) {
      return true;
    }
  }
  for (const auto& args : concealCalls(value, {"translate(", "translate3d("})) {
    if ((!args.empty() && concealFarNegative(args[0])) ||
        (args.size() > 1 && concealFarNegative(args[1]))) {
      return true;
    }
  }
  for (const auto& args : concealCalls(value, {"translatex(", "translatey("})) {
    if (!args.empty() && concealFarNegative(args[0])) {
      return true;
    }
  }
  return false;
}

// rect(top, right, bottom, left) that leaves nothing: its bottom at or above its top, or its right
// edge at or left of its left edge.
bool concealEmptyClip(std::string_view value) {
  for (const auto& sides : concealCalls(value, {"rect("})) {
    if (sides.size() != 4) {
      continue;
    }
    std::vector<double> edges;
    for (std::string_view side : sides) {
      CSSLength::Result length = CSSLength::evaluate(side);
      if (const auto* pixels = length.as<CSSLength::Result::Pixels>()) {
        edges.push_back(pixels->value);
      }
    }
    if (edges.size() == 4 && (edges[2] <= edges[0] || edges[1] <= edges[3])) {
      return true;
    }
  }
  return false;
}

} // namespace

bool conceals(const RenderSanitizer::StyleDeclarations& style) {
  bool zeroWidth = false;
  bool zeroHeight = false;
  bool clipsOverflow = false;
  for (const auto& declaration : style.declarations) {
    const std::string& name = declaration.name;
    if (std::find(concealingNames.begin(), concealingNames.end(), name) == concealingNames.end()) {
      continue;
    }
    std::string value = concealComparable(declaration.value);
    if ((name == "display" && value == "none") ||
        (name == "visibility" && (value == "hidden" || value == "collapse"))) {
      return true;
    }
    if (name == "opacity") {
      std::optional<double> opacity = concealFactor(value);
      if (opacity && *opacity < visibleOpacity) {
        return true;
      }
    }
    if (name == "transform" && concealTransform(value)) {
      return true;
    }
    if (name == "scale") {
      std::vector<std::string_view> factors = concealPieces(value);
      if ((!factors.empty() && concealIsZero(factors[0])) ||
          (factors.size() > 1 && concealIsZero(factors[1]))) {
        return true;
      }
    }
    if (name == "translate") {
      std::vector<std::string_view> offsets = concealPieces(value);
      if ((!offsets.empty() && concealFarNegative(offsets[0])) ||
          (offsets.size() > 1 && concealFarNegative(offsets[1]))) {
        return true;
      }
    }
    if ((name == "top" || name == "left" || name == "margin-top" || name == "margin-left") &&
        concealFarNegative(value)) {
      return true;
    }
    if (name == "clip" && concealEmptyClip(value)) {
      return true;
    }
    auto zero = [&] {
      CSSLength::Result length = CSSLength::evaluate(value);
      const auto* pixels = length.as<CSSLength::Result::Pixels>();
      return pixels && pixels->value == 0;
    };
    if (name == "width" || name == "max-width") {
      zeroWidth = zeroWidth || zero();
    }
    if (name == "height" || name == "max-height") {
      zeroHeight = zeroHeight || zero();
    }
    if ((name == "overflow" || name == "overflow-x" || name == "overflow-y") &&
        (value.starts_with("hidden") || value.starts_with("clip"))) {
      clipsOverflow = true;
    }
  }
  return clipsOverflow && (zeroWidth || zeroHeight);
}

} // namespace zarodido::Concealment
