#pragma once

// Clips a card and everything inside it to its rounded outline, so a child's square corner (a
// header fill, a highlighted row) never shows past the card's rounded edge. Main thread only.

class QWidget;

namespace brisvane {

/// Keeps `card` and its children clipped to a rounded rectangle of `radius` over the card's
/// rectangle, less `bottomShadow` pixels at the bottom that hold the card's drop shadow (a
/// shadow still shows there, the content does not). Follows every resize of the card.
void clipToRoundedShape(QWidget* card, double radius, int bottomShadow = 0);

} // namespace brisvane
