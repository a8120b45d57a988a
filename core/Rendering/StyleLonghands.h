#pragma once

// The CSS properties whose values the display pipeline decides on (sizes, position and everything
// that can put an element where the reader cannot see it), read as the browser reads them: the
// value as tokens, without comments, blanks collapsed and "!important" recognised in any spacing;
// shorthands and the horizontal left-to-right forms of logical properties spread onto the physical
// longhands they set. Pure functions.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido {

enum class StyleLonghand : uint8_t {
  width,
  maxWidth,
  minWidth,
  height,
  maxHeight,
  minHeight,
  display,
  visibility,
  opacity,
  position,
  top,
  right,
  bottom,
  left,
  marginTop,
  marginRight,
  marginBottom,
  marginLeft,
  transform,
  scale,
  translate,
  rotate,
  backfaceVisibility,
  clip,
  clipPath,
  filter,
  zoom,
  overflowX,
  overflowY,
  contain,
  contentVisibility,
  textIndent,
  // Masks: the mask image layers (of "mask-image", or the whole "mask" shorthand, whose image
  // pieces the reader picks out), their sizes (likewise), and a mask border's image.
  maskImage,
  maskSize,
  maskBorder,
  // Where a picture sits in its box, and how much of the box its padding and borders take.
  objectPosition,
  boxSizing,
  paddingTop,
  paddingRight,
  paddingBottom,
  paddingLeft,
  // A side of a "border" shorthand, or its width or style longhand: the reader picks the width
  // (or the style) out of the pieces.
  borderTopWidth,
  borderRightWidth,
  borderBottomWidth,
  borderLeftWidth,
  borderTopStyle,
  borderRightStyle,
  borderBottomStyle,
  borderLeftStyle,
  count
};

inline constexpr std::size_t styleLonghandCount = static_cast<std::size_t>(StyleLonghand::count);

namespace StyleLonghands {

/// A declaration's value as the browser's tokens read it.
struct TokenValue {
  /// Comments removed (each separating tokens as a blank does), ASCII lower-cased, runs of CSS
  /// white space as one blank, trimmed, without a final "!important".
  std::string value;
  /// The value ended in "!" and "important", with any blanks or comments between and around them.
  bool important = false;

  friend bool operator==(const TokenValue&, const TokenValue&) = default;
};

/// The token form of a declaration value. Linear in the value.
TokenValue tokenValue(std::string_view value);

/// Whether the pipeline decides anything on the value of the property name (lower-case): it is one
/// of the longhands above, an alias of one ("-webkit-transform"), a logical form of one
/// ("inline-size") or a shorthand that sets some ("inset", "margin", "overflow").
bool decidesOn(std::string_view name);

/// Calls set for every longhand that the declaration name: value (value in token form) sets, with
/// the part of the value it gets: a shorthand's values spread as CSS spreads one to four sides
/// ("margin:0 -9999px" gives the right and left margins -9999px). Shorthands whose pieces come in
/// any order ("mask", "border-left") give their whole value to each longhand they set,
/// whose reader picks its piece out. Nothing for other properties, or for a shorthand with more
/// values than it takes.
void expand(std::string_view name, std::string_view value,
            const std::function<void(StyleLonghand, std::string_view)>& set);

/// value split at blanks (or the given separators) outside parentheses, empty pieces left out:
/// "translate(1px, 2px) scale(0)" gives two pieces, "1px, 2px" split at ", " two.
std::vector<std::string_view> pieces(std::string_view value,
                                     std::string_view separators = " \t\n\r\f");

} // namespace StyleLonghands
} // namespace zarodido
