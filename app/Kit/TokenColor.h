#pragma once

// Text drawn in a design token's colour that follows the appearance while the app runs: the
// colour goes into the widget's own style sheet ("color: …"), made again on every change of the
// theme. A colour set in the palette alone did not last: a window's style sheet, set again after
// a switch of appearance, gives its descendants back the palette they had when it was first
// applied (the list title and the search hint stayed near-black on dark). Main thread only.

#include "Desktop/DesignTokens.h"

class QWidget;

namespace brisvane {

/// Draws `widget`'s text (and what its style takes as the text colour) in `token`, now and after
/// every change of appearance, for as long as the widget lives.
void keepTextColor(QWidget* widget, const zarodido::DSColor& token);

} // namespace brisvane
