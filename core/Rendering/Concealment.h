#pragma once

// Styles that put an element, and everything inside it, where the reader cannot see it, beyond
// the hidden-content rules (HTMLHidden::styleHides). The display sanitizer treats a remote image
// that the reader cannot see, or a background on such an element, as a tracker: an open-tracking
// pixel loads just as well when it is invisible.

#include "Rendering/RenderSanitizer.h"

namespace zarodido::Concealment {

/// True when the declarations that survived the filter (so exactly what the browser applies)
/// conceal their element: display none; visibility hidden or collapse; an opacity below 0.1; a
/// transform or scale of zero along either axis; a top or left offset, margin or translation of
/// 1000 px or more up or to the left (where no scrolling reaches); zero width or height together
/// with overflow hidden or clip; or a clip rectangle that leaves nothing. Pure; linear in the
/// declarations.
bool conceals(const RenderSanitizer::StyleDeclarations& style);

} // namespace zarodido::Concealment
