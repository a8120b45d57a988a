// Masks, a picture's place in its box, and padding that pushes content away: the ways a style can
// keep what an element paints from the reader while the element itself stays in place.
// Every reader is a forward pass over the value's pieces (StyleLonghands::pieces); a gradient's
// colour stops nest at most one call deep (-webkit-gradient's from(), to() and color-stop()).

#include "Rendering/Concealment.h"
#include "Rendering/ConcealmentValues.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace zarodido::Concealment::paint {
namespace {

using namespace values;

bool oneOf(std::string_view value, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), value) != words.end();
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// A piece that reads as a length, a percentage or a plain number (a stop position, an offset).
bool isMeasure(std::string_view piece) {
  if (piece.ends_with('%')) {
    return readFactor(piece).has_value();
  }
  return readSignedLength(piece).has_value() || readNumber(piece).has_value();
}

bool isAngle(std::string_view piece) {
  for (std::string_view unit : {"deg", "grad", "rad", "turn"}) {
    if (piece.ends_with(unit) && readNumber(piece.substr(0, piece.size() - unit.size()))) {
      return true;
    }
  }
  return false;
}

// The words of a gradient that are not colours: directions, shapes, sizes, interpolation.
bool isGradientWord(std::string_view piece) {
  return oneOf(piece, {"to", "at", "from", "in", "left", "right", "top", "bottom", "center",
                       "circle", "ellipse", "closest-side", "closest-corner", "farthest-side",
                       "farthest-corner", "contain", "cover", "linear", "radial", "srgb",
                       "srgb-linear", "display-p3", "a98-rgb", "prophoto-rgb", "rec2020", "lab",
                       "oklab", "xyz", "xyz-d50", "xyz-d65", "hsl", "hwb", "lch", "oklch",
                       "shorter", "longer", "increasing", "decreasing", "hue"});
}

bool isColourFunction(std::string_view name) {
  return oneOf(name, {"rgb", "rgba", "hsl", "hsla", "hwb", "lab", "lch", "oklab", "oklch", "color"});
}

// The alpha of a colour function: after a "/" at its top level, or the fourth of four
// comma-separated arguments of the legacy forms. Absent when it has none (opaque).
std::optional<std::string_view> colourAlpha(std::string_view piece) {
  std::size_t open = piece.find('(');
  std::string_view inner = piece.substr(open + 1, piece.size() - open - 2);
  std::size_t slash = inner.rfind('/');
  if (slash != std::string_view::npos) {
    std::string_view alpha = inner.substr(slash + 1);
    while (alpha.starts_with(' ')) {
      alpha.remove_prefix(1);
    }
    while (alpha.ends_with(' ')) {
      alpha.remove_suffix(1);
    }
    return alpha;
  }
  std::vector<std::string_view> commaArgs = StyleLonghands::pieces(inner, ",");
  if (commaArgs.size() == 4) {
    std::string_view alpha = commaArgs[3];
    while (alpha.starts_with(' ')) {
      alpha.remove_prefix(1);
    }
    while (alpha.ends_with(' ')) {
      alpha.remove_suffix(1);
    }
    return alpha;
  }
  return std::nullopt;
}

enum class Paint { none, clear, shows };

// What one piece of a gradient's arguments paints: nothing (a position, a direction or another
// word of the syntax), a fully transparent colour, or a colour that may show (a named colour,
// currentcolor, a colour mix, anything unknown).
Paint piecePaint(std::string_view piece);

// The colours of a list of gradient arguments: clear only when there is at least one and all are.
Paint stopsPaint(const std::vector<std::string_view>& args) {
  Paint paint = Paint::none;
  for (std::string_view arg : args) {
    switch (piecePaint(arg)) {
    case Paint::shows:
      return Paint::shows;
    case Paint::clear:
      paint = Paint::clear;
      break;
    case Paint::none:
      break;
    }
  }
  return paint;
}

Paint piecePaint(std::string_view piece) {
  if (piece == "transparent") {
    return Paint::clear;
  }
  if (piece.starts_with('#')) {
    std::string_view digits = piece.substr(1);
    bool hex = std::all_of(digits.begin(), digits.end(), isHexDigit);
    if (hex && digits.size() == 4 && digits[3] == '0') {
      return Paint::clear;
    }
    if (hex && digits.size() == 8 && digits.ends_with("00")) {
      return Paint::clear;
    }
    return Paint::shows;
  }
  if (isMeasure(piece) || isAngle(piece) || isGradientWord(piece)) {
    return Paint::none;
  }
  std::optional<Call> call = readCall(piece);
  if (!call) {
    return Paint::shows;
  }
  if (isColourFunction(call->name)) {
    std::optional<std::string_view> alpha = colourAlpha(piece);
    std::optional<double> amount = alpha ? readFactor(*alpha) : std::nullopt;
    return amount && *amount <= 0 ? Paint::clear : Paint::shows;
  }
  if (oneOf(call->name, {"from", "to", "color-stop"})) {
    // The old gradient syntax's stops: only the colour counts, one level deep.
    Paint paint = Paint::none;
    for (std::string_view arg : call->args) {
      if (readCall(arg) && !isColourFunction(readCall(arg)->name)) {
        return Paint::shows;
      }
      Paint one = piecePaint(arg);
      if (one == Paint::shows) {
        return one;
      }
      paint = one == Paint::clear ? one : paint;
    }
    return paint;
  }
  if (oneOf(call->name, {"calc", "min", "max", "clamp"})) {
    return Paint::none;
  }
  return Paint::shows;
}

bool isGradient(std::string_view name) {
  if (name.starts_with("-webkit-")) {
    name.remove_prefix(8);
  }
  if (name.starts_with("repeating-")) {
    name.remove_prefix(10);
  }
  return oneOf(name, {"linear-gradient", "radial-gradient", "conic-gradient", "gradient"});
}

// The image of one mask layer (of "mask-image", of the "mask" shorthand, of a mask border):
// "none", an image call, or empty when the layer names none.
std::string_view layerImage(std::string_view layer) {
  for (std::string_view piece : StyleLonghands::pieces(layer)) {
    if (piece == "none") {
      return piece;
    }
    std::size_t open = piece.find('(');
    if (open != std::string_view::npos && piece.ends_with(')') && open > 0) {
      std::string_view name = piece.substr(0, open);
      if (isGradient(name) || oneOf(name, {"url", "image", "element", "cross-fade", "paint"})) {
        return piece;
      }
    }
  }
  return {};
}

// A gradient whose every colour is fully transparent.
bool clearGradient(std::string_view image) {
  std::optional<Call> call = readCall(image);
  return call && isGradient(call->name) && stopsPaint(call->args) == Paint::clear;
}

// The layers of a list, split at commas outside parentheses.
std::vector<std::string_view> layers(std::string_view value) {
  return StyleLonghands::pieces(value, ",");
}

// Whether every layer's image shows nothing, with at least one image that is not "none".
bool imagesClear(std::string_view value) {
  bool anyImage = false;
  for (std::string_view layer : layers(value)) {
    std::string_view image = layerImage(layer);
    if (image.empty() || image == "none") {
      continue;
    }
    anyImage = true;
    if (!clearGradient(image)) {
      return false;
    }
  }
  return anyImage;
}

// The size pieces of one mask layer: what follows a "/" at its top level (the shorthand), or the
// whole layer when it is nothing but sizes (the longhand); empty (auto) otherwise.
std::vector<std::string_view> layerSize(std::string_view layer) {
  int depth = 0;
  for (std::size_t i = 0; i < layer.size(); ++i) {
    char c = layer[i];
    depth += c == '(' ? 1 : (c == ')' && depth > 0 ? -1 : 0);
    if (c == '/' && depth == 0) {
      std::vector<std::string_view> after = StyleLonghands::pieces(layer.substr(i + 1));
      if (after.size() > 2) {
        after.resize(2);
      }
      return after;
    }
  }
  std::vector<std::string_view> whole = StyleLonghands::pieces(layer);
  bool sizes = !whole.empty() && whole.size() <= 2 &&
               std::all_of(whole.begin(), whole.end(), [](std::string_view piece) {
                 return oneOf(piece, {"auto", "cover", "contain"}) || isMeasure(piece);
               });
  return sizes ? whole : std::vector<std::string_view>{};
}

bool zeroMeasure(std::string_view piece) {
  std::optional<double> amount =
      piece.ends_with('%') ? readFactor(piece) : readSignedLength(piece);
  return amount && *amount <= 0;
}

// Every layer of the size list has a side of no length.
bool sizesEmpty(std::string_view value) {
  std::vector<std::string_view> all = layers(value);
  return !all.empty() && std::all_of(all.begin(), all.end(), [](std::string_view layer) {
    std::vector<std::string_view> size = layerSize(layer);
    return std::any_of(size.begin(), size.end(), zeroMeasure);
  });
}

bool hasImage(std::string_view value) {
  for (std::string_view layer : layers(value)) {
    std::string_view image = layerImage(layer);
    if (!image.empty() && image != "none") {
      return true;
    }
  }
  return false;
}

// Only what a mask value can hold: words, numbers, calls, "#", "/", commas; parentheses balanced.
bool acceptsMaskValue(std::string_view value) {
  int depth = 0;
  for (char c : value) {
    bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                   std::string_view(" #%.,()/+-").find(c) != std::string_view::npos;
    if (!allowed) {
      return false;
    }
    depth += c == '(' ? 1 : (c == ')' ? -1 : 0);
    if (depth < 0) {
      return false;
    }
  }
  return depth == 0;
}

// A length in pixels that is not a percentage (percentages of the containing block are unknown).
std::optional<double> pixelLength(std::string_view piece) {
  return piece.ends_with('%') ? std::nullopt : readSignedLength(piece);
}

// The width of one border side, from a width longhand or a side shorthand, given its style: no
// border draws when the style is none or hidden (the initial style).
double borderWidth(std::string_view widthValue, std::string_view styleValue) {
  std::string_view style = "none";
  for (std::string_view piece : StyleLonghands::pieces(styleValue)) {
    if (oneOf(piece, {"none", "hidden", "dotted", "dashed", "solid", "double", "groove", "ridge",
                      "inset", "outset"})) {
      style = piece;
    }
  }
  if (style == "none" || style == "hidden") {
    return 0;
  }
  double width = 3; // medium
  for (std::string_view piece : StyleLonghands::pieces(widthValue)) {
    if (piece == "thin") {
      width = 1;
    } else if (piece == "thick") {
      width = 5;
    } else if (std::optional<double> length = pixelLength(piece)) {
      width = *length;
    }
  }
  return width;
}

double padding(std::string_view value) {
  std::optional<double> length = pixelLength(value);
  return length ? std::max(*length, 0.0) : 0;
}

// The picture's offsets along each axis (x, y) from object-position: one or two offsets, or
// keyword and offset pairs; an offset from the right or bottom edge counts against the axis.
std::pair<std::optional<double>, std::optional<double>> objectOffsets(std::string_view value) {
  std::optional<double> x;
  std::optional<double> y;
  std::string_view edge;
  std::size_t index = 0;
  for (std::string_view piece : StyleLonghands::pieces(value)) {
    if (oneOf(piece, {"left", "right", "top", "bottom", "center"})) {
      edge = piece;
      ++index;
      continue;
    }
    std::optional<double> offset = pixelLength(piece);
    if (!offset) {
      ++index;
      continue;
    }
    if (edge == "left" || edge == "right") {
      x = edge == "right" ? -*offset : *offset;
    } else if (edge == "top" || edge == "bottom") {
      y = edge == "bottom" ? -*offset : *offset;
    } else if (index == 0) {
      x = offset;
    } else {
      y = offset;
    }
    edge = {};
    ++index;
  }
  return {x, y};
}

// The room padding and borders take on each side of a box.
struct Edges {
  double top = 0;
  double right = 0;
  double bottom = 0;
  double left = 0;
};

Edges boxEdges(const StyleVariant& style) {
  auto side = [&](StyleLonghand pad, StyleLonghand width, StyleLonghand borderStyle) {
    return padding(style[pad]) + borderWidth(style[width], style[borderStyle]);
  };
  return Edges{
      side(StyleLonghand::paddingTop, StyleLonghand::borderTopWidth,
           StyleLonghand::borderTopStyle),
      side(StyleLonghand::paddingRight, StyleLonghand::borderRightWidth,
           StyleLonghand::borderRightStyle),
      side(StyleLonghand::paddingBottom, StyleLonghand::borderBottomWidth,
           StyleLonghand::borderBottomStyle),
      side(StyleLonghand::paddingLeft, StyleLonghand::borderLeftWidth,
           StyleLonghand::borderLeftStyle),
  };
}

} // namespace

std::optional<bool> accepts(StyleLonghand longhand, std::string_view value) {
  switch (longhand) {
  case StyleLonghand::maskImage:
  case StyleLonghand::maskSize:
  case StyleLonghand::maskBorder:
    return acceptsMaskValue(value);
  case StyleLonghand::objectPosition: {
    std::vector<std::string_view> all = StyleLonghands::pieces(value);
    return !all.empty() && all.size() <= 4 &&
           std::all_of(all.begin(), all.end(), [](std::string_view piece) {
             return oneOf(piece, {"left", "right", "top", "bottom", "center"}) ||
                    isMeasure(piece);
           });
  }
  case StyleLonghand::boxSizing:
    return oneOf(value, {"content-box", "border-box"});
  case StyleLonghand::paddingTop:
  case StyleLonghand::paddingRight:
  case StyleLonghand::paddingBottom:
  case StyleLonghand::paddingLeft:
    return !value.starts_with('-') && isMeasure(value);
  case StyleLonghand::borderTopWidth:
  case StyleLonghand::borderRightWidth:
  case StyleLonghand::borderBottomWidth:
  case StyleLonghand::borderLeftWidth:
  case StyleLonghand::borderTopStyle:
  case StyleLonghand::borderRightStyle:
  case StyleLonghand::borderBottomStyle:
  case StyleLonghand::borderLeftStyle: {
    std::vector<std::string_view> all = StyleLonghands::pieces(value);
    return !all.empty() && all.size() <= 3 &&
           std::count_if(all.begin(), all.end(), [](std::string_view piece) {
             return pixelLength(piece).has_value();
           }) <= 1;
  }
  default:
    return std::nullopt;
  }
}

bool masksEverything(const StyleVariant& style) {
  std::string_view images = style[StyleLonghand::maskImage];
  if (imagesClear(images)) {
    return true;
  }
  if (hasImage(images) && sizesEmpty(style[StyleLonghand::maskSize])) {
    return true;
  }
  std::string_view border = layerImage(style[StyleLonghand::maskBorder]);
  return !border.empty() && clearGradient(border);
}

bool pictureOutside(const StyleVariant& style, std::optional<int64_t> width,
                    std::optional<int64_t> height) {
  auto [x, y] = objectOffsets(style[StyleLonghand::objectPosition]);
  auto outside = [](std::optional<double> offset, std::optional<int64_t> size) {
    return offset &&
           (isFar(*offset) || (size && *size > 0 && *offset >= static_cast<double>(*size)));
  };
  if (outside(x, width) || outside(y, height) || contentPushedFar(style)) {
    return true;
  }
  if (style[StyleLonghand::boxSizing] != "border-box") {
    return false;
  }
  Edges edges = boxEdges(style);
  double across = edges.left + edges.right;
  double down = edges.top + edges.bottom;
  return (width && across > 0 && across >= static_cast<double>(*width)) ||
         (height && down > 0 && down >= static_cast<double>(*height));
}

bool contentPushedFar(const StyleVariant& style) {
  Edges edges = boxEdges(style);
  return edges.left >= farDownOrRight || edges.top >= farDownOrRight;
}

bool anyLayerTiny(std::string_view value) {
  for (std::string_view layer : layers(value)) {
    for (std::string_view piece : layerSize(layer)) {
      std::optional<double> amount =
          piece.ends_with('%') ? readFactor(piece) : readSignedLength(piece);
      if (amount && *amount <= (piece.ends_with('%') ? visibleFraction
                                                     : static_cast<double>(clippedToNothing))) {
        return true;
      }
    }
  }
  return false;
}

bool anyLayerMoved(std::string_view value) {
  for (std::string_view layer : layers(value)) {
    // The position is what comes before a "/" (the size follows it in the shorthand).
    int depth = 0;
    std::size_t end = layer.size();
    for (std::size_t i = 0; i < layer.size(); ++i) {
      depth += layer[i] == '(' ? 1 : (layer[i] == ')' && depth > 0 ? -1 : 0);
      if (layer[i] == '/' && depth == 0) {
        end = i;
        break;
      }
    }
    for (std::string_view piece : StyleLonghands::pieces(layer.substr(0, end))) {
      if (piece.ends_with(')')) {
        continue;
      }
      std::optional<double> offset = piece.ends_with('%') ? std::nullopt : readSignedLength(piece);
      if (offset && isFar(*offset)) {
        return true;
      }
    }
  }
  return false;
}

namespace {

// A side of the box draws a border an image can be drawn in.
bool hasVisibleBorder(const StyleVariant& style) {
  constexpr std::pair<StyleLonghand, StyleLonghand> sides[] = {
      {StyleLonghand::borderTopWidth, StyleLonghand::borderTopStyle},
      {StyleLonghand::borderRightWidth, StyleLonghand::borderRightStyle},
      {StyleLonghand::borderBottomWidth, StyleLonghand::borderBottomStyle},
      {StyleLonghand::borderLeftWidth, StyleLonghand::borderLeftStyle}};
  return std::any_of(std::begin(sides), std::end(sides), [&](const auto& side) {
    return borderWidth(style[side.first], style[side.second]) >
           static_cast<double>(clippedToNothing);
  });
}

// Some layer that carries a picture lies under another image layer (the first layer is drawn on
// top), which may cover it whole.
bool layerCovered(std::string_view value) {
  bool imageAbove = false;
  for (std::string_view layer : layers(value)) {
    bool picture = layer.find("url(") != std::string_view::npos;
    if (picture && imageAbove) {
      return true;
    }
    std::string_view image = layerImage(layer);
    imageAbove = imageAbove || (!image.empty() && image != "none");
  }
  return false;
}

} // namespace

bool picturesHidden(const std::vector<std::pair<std::string_view, std::string_view>>& declarations,
                    const std::vector<StyleVariant>& variants) {
  bool pictures = false;
  bool borderPicture = false;
  for (const auto& [name, value] : declarations) {
    bool carries = value.find("url(") != std::string_view::npos;
    pictures = pictures || carries;
    std::string_view base = name.starts_with("-webkit-") ? name.substr(8) : name;
    if (base == "background" || base == "background-image") {
      if (carries && layerCovered(value)) {
        return true;
      }
    } else if (base.starts_with("border-image")) {
      borderPicture = borderPicture || carries;
    } else if (carries) {
      return true;
    }
    if ((base == "background" || base == "background-size") && anyLayerTiny(value)) {
      return true;
    }
    if ((base == "background" || base.starts_with("background-position")) && anyLayerMoved(value)) {
      return true;
    }
  }
  if (!pictures) {
    return false;
  }
  return borderPicture && std::none_of(variants.begin(), variants.end(), hasVisibleBorder);
}

} // namespace zarodido::Concealment::paint
