#pragma once

// Text drawn in a design token's colour that follows the appearance while the app runs: the
// colour goes into the widget's own style sheet ("color: …"), made again on every change of the
// theme. A colour set in the palette alone did not last: a window's style sheet, set again after
// a switch of appearance, gives its descendants back the palette they had when it was first
// applied (the list title and the search hint stayed near-black on dark). Main thread only.

#include "Desktop/DesignTokens.h"

#include <functional>

#include <string>

class QLabel;
class QString;
class QWidget;

namespace brisvane {

/// Draws `widget`'s text (and what its style takes as the text colour) in `token`, now and after
/// every change of appearance, for as long as the widget lives.
void keepTextColor(QWidget* widget, const zarodido::DSColor& token);

/// Gives `widget` the style sheet `make` writes from the theme's colours, now and after every
/// change of appearance, for as long as the widget lives.
void keepStyleSheet(QWidget* widget, std::function<QString()> make);

/// Fills `widget`'s background with `token`, now and after every change of appearance; every
/// other colour of its palette (and its children's: fields, scroll bars) follows the app's. A
/// widget's palette copied whole and given back with one colour changed would hold every other
/// colour of the appearance it was made in, and hand them to its children for good.
void keepBackground(QWidget* widget, const zarodido::DSColor& token);

/// Gives `widget` (and so its children: a scroll area's bars) the palette of its parent again after
/// every change of appearance. Qt passes a parent's new palette over a child styled through a
/// style sheet (a scroll area whose viewport has one), which then keeps the old colours.
void keepPaletteInStep(QWidget* widget);

/// Shows the symbol `name` in `token`'s colour, `points` high at `scale` pixels a point, as
/// `label`'s picture, drawn again after every change of appearance.
void keepSymbol(QLabel* label, const std::string& name, const zarodido::DSColor& token, double points, double scale);

} // namespace brisvane
