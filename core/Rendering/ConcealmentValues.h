#pragma once

// The value readers that the concealment verdicts share (Concealment.cpp, ConcealmentPaint.cpp).
// Every reader is one forward pass over a short token-form value.

#include "Rendering/SheetStyleIndex.h"
#include "Rendering/StyleLonghands.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace zarodido::Concealment::values {

/// One function call of a value: "scale(0.5, 1)" gives the name "scale" and the arguments "0.5"
/// and "1" (split at commas and blanks outside inner parentheses).
struct Call {
  std::string_view name;
  std::vector<std::string_view> args;
};

std::optional<Call> readCall(std::string_view piece);
// The readers below evaluate math functions as the browser does (calc(), min(), max(), clamp(),
// nested at most 16 deep, at most 512 bytes: ConcealmentMath.cpp); nothing when the piece is
// longer, deeper, of the wrong type or not a quantity at all.
std::optional<double> readNumber(std::string_view piece);
/// A number, or a percentage as a fraction (50% is 0.5).
std::optional<double> readFactor(std::string_view piece);
/// A length in CSS pixels with its sign (a bare number as pixels, a percentage of 600 pixels).
std::optional<double> readSignedLength(std::string_view piece);
/// An angle in radians (a bare 0 is one).
std::optional<double> readAngle(std::string_view piece);
/// Offsets this far move a box where the reader does not look (Concealment::farUpOrLeft and
/// farDownOrRight).
bool isFar(double offset);

} // namespace zarodido::Concealment::values

// What masks, a picture's position in its box, and padding and borders conceal
// (ConcealmentPaint.cpp).
namespace zarodido::Concealment::paint {

/// Whether the browser keeps value for longhand, for the longhands read here; absent for others.
std::optional<bool> accepts(StyleLonghand longhand, std::string_view value);

/// A mask that lets nothing through: every mask image layer a gradient whose colours are all fully
/// transparent, every layer sized to nothing, or a mask border of such a gradient.
bool masksEverything(const StyleVariant& style);

/// The picture of a replaced element (an img) is drawn where its box does not show it: its
/// object-position pushes it far out (or past the right or bottom edge of a box of known size),
/// its padding and borders push it far, or they take the whole of a fixed border-box size.
bool pictureOutside(const StyleVariant& style, std::optional<int64_t> width,
                    std::optional<int64_t> height);

/// Padding and borders push what is inside (and an img's picture) far right or far down.
bool contentPushedFar(const StyleVariant& style);

/// Some layer of a background (or background-size) value is drawn at most clippedToNothing
/// pixels wide or high (or under a tenth of its box), which shows nothing of a picture.
bool anyLayerTiny(std::string_view value);
/// Some layer of a background (or background-position) value sits far outside its box.
bool anyLayerMoved(std::string_view value);

/// Whether the pictures an element's declarations carry in url() calls are drawn where the reader
/// cannot see them. declarations are every (lower-case name, token-form value) that applies to
/// the element, whichever wins; variants its cascaded style. Hidden: a picture in a property
/// that shows none (a cursor, a mask, a list marker, generated content) or that is not read here;
/// a background layer drawn under another image layer, sized to next to nothing or placed far
/// away; a border image on a box without a visible border.
bool picturesHidden(const std::vector<std::pair<std::string_view, std::string_view>>& declarations,
                    const std::vector<StyleVariant>& variants);

} // namespace zarodido::Concealment::paint
