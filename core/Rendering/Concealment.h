#pragma once

// Styles that put an element, or what is inside it, where the reader cannot see it, beyond the
// hidden-content rules (HTMLHidden::styleHides). The display sanitizer treats a remote image that
// the reader cannot see, or a background on such an element, as a tracker: an open-tracking pixel
// loads just as well when it is invisible. Read from the cascaded style of the element (its inline
// style and every rule of the message's style sheet that can match it: SheetStyleIndex), so that
// a class rule, a descendant selector or a media block hides as well as an inline style does.

#include "Rendering/SheetStyleIndex.h"
#include "Rendering/StyleLonghands.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace zarodido::Concealment {

/// Offsets, margins and translations this far up or to the left (CSS pixels, at or beyond) move
/// an element where no scrolling reaches; this far down or to the right, past any screen.
inline constexpr double farUpOrLeft = 1000;
inline constexpr double farDownOrRight = 5000;
/// Opacities, and scales or zooms along an axis, below this show next to nothing.
inline constexpr double visibleFraction = 0.1;
/// A box whose width or height is at most this many pixels and clips its content shows none of it.
inline constexpr int64_t clippedToNothing = 2;

/// Whether the browser keeps a declaration of longhand with value (token form) rather than
/// dropping it as invalid: the cascade passes over values it would drop. CSS-wide keywords are
/// kept everywhere; what this module cannot read is not kept.
bool accepts(StyleLonghand longhand, std::string_view value);

struct Verdict {
  /// The element itself cannot be seen (nor anything inside it): display none; visibility hidden
  /// or collapse; opacity, filter opacity() or zoom below visibleFraction; a transform (the
  /// transform, translate, rotate and scale properties together) that flattens it to nearly
  /// nothing, turns its back with backface-visibility hidden, or moves it far away; a far offset
  /// of a positioned box, or a far top or left margin; a clip or clip-path that leaves nothing; a
  /// mask that lets nothing through (transparent gradients, layers sized to nothing).
  bool self = false;
  /// What is inside cannot be seen: content-visibility hidden, a far text-indent, or a box at most
  /// clippedToNothing pixels wide or high that clips its content (overflow other than visible, or
  /// paint containment), padding and borders that push it far.
  bool content = false;
  /// The picture of a replaced element (an img's image) is drawn outside its box: pushed out by
  /// object-position, or left no room by the padding and borders of a fixed border-box.
  bool picture = false;

  friend bool operator==(const Verdict&, const Verdict&) = default;
};

/// Whether a filter list (token form) leaves a picture seen: every function is read, and together
/// they keep sample colours apart (a list that maps every colour close to one, such as
/// brightness(0) invert(1) or contrast(0) brightness(10), flattens the picture into a box whose
/// visibility depends on what lies behind it; a blur above a few pixels smears it away).
bool filterKeepsPicture(std::string_view value);

/// Whether a transform list (or a translate value) moves the box where the check does not follow
/// it: any translation, or a function it cannot read.
bool transformMoves(std::string_view value);

/// The verdict for one variant of an element's cascaded style, whose box is width by height CSS
/// pixels (absent when not known). Pure; linear in the values.
Verdict judge(const StyleVariant& style, std::optional<int64_t> width,
              std::optional<int64_t> height);

} // namespace zarodido::Concealment
