#pragma once

// The small helpers every reader and body view uses for text: a design colour as a style-sheet
// colour, and a plain-text label (mail text is never read as rich text) in a size, weight and
// colour of the design tokens. Main thread only.

#include "Desktop/DesignTokens.h"

#include <QString>

class QLabel;
class QWidget;

namespace brisvane {

/// The colour of the token in the current appearance, as "#AARRGGBB".
QString css(const zarodido::DSColor& token);
/// A label that shows `text` as plain text.
QLabel* textLabel(const QString& text, QWidget* parent, double size, zarodido::DSFontWeight weight,
                  const zarodido::DSColor& color, bool wrap = false);

} // namespace brisvane
