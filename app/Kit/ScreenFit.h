#pragma once

// Windows and popups that fit the screen they open on: a window's first size is the size it asks
// for, cut to the screen's available area (the desktop's panels left out) less the window
// manager's frame round it; its minimum size is cut to that area too, so a small laptop screen
// (1024 × 768) never gets a window larger than itself; it opens centred in that area. Before a
// window first shows, its frame is not known: it is fitted for a common desktop's frame, and
// when it shows in a larger one, it is moved (and if need be shrunk) back inside. The tray popup's place next to its icon, for a tray on any edge of
// the screen, is worked out here too. Main thread only.

#include <QPoint>
#include <QRect>
#include <QSize>

#include <functional>

class QWidget;
class QScreen;

namespace brisvane {

/// The available area of the screen `widget` is on (its parent window's screen when it has one,
/// else the primary screen); an empty rectangle when there is no screen at all.
QRect availableArea(const QWidget* widget);
/// The available area of `screen` (the desktop's panels left out); empty without a screen.
QRect workArea(const QScreen* screen);
/// Where availableArea reads a screen's work area: unset, the screen's own available geometry;
/// a test sets it to put a desktop panel on a platform that has none (the offscreen one).
std::function<QRect(const QScreen&)>& workAreaSource();

/// `wanted` cut to `room` less the frame with a margin, and the current minimum size kept where
/// `room` holds it with its frame, else cut the same way; the window resized to the larger of the
/// two and centred, frame and all, in `room`; a window not yet shown is brought back inside
/// `room` on its first show should its real frame be larger. Leaves a window whose minimum
/// cannot shrink (a fixed size wider than the screen) at the screen's size.
void fitWindowToScreen(QWidget* window, QSize wanted, QRect room);
/// As above on the window's own screen.
void fitWindowToScreen(QWidget* window, QSize wanted);

/// The largest height a sheet or dialog over `parent` may take on its screen (the available
/// height less its frame and a margin above and below).
int sheetHeightLimit(const QWidget* parent);

/// Where a popup of `size` opens for a tray icon at `icon` (invalid when the tray does not say;
/// then next to `pointer`) on a screen whose available area is `room`: below a tray at the top,
/// above one at the bottom, beside one on the left or right edge, always inside `room`.
QPoint trayPopupPosition(QRect icon, QPoint pointer, QSize size, QRect room);

} // namespace brisvane
