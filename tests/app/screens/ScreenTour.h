#pragma once

// A walk through the app's screens as a user takes it: each screen is handed to the tour while it
// shows (visit), each set of screens starts in the tour's first appearance (begin), and where a
// user would switch the appearance while the app runs (the desktop's dark mode, or the setting
// clicked in Settings) the tour does so (switchAppearance) and the walk goes on in the other
// appearance, over the same windows. The screen check measures what it is handed; the
// screenshots program writes it as pictures.

#include "Desktop/DesignTokens.h"
#include "Kit/Theme.h"
#include "app/support/AppTestSupport.h"

#include <QApplication>
#include <QGuiApplication>
#include <QWindow>
#include <QString>
#include <QWidget>

#include <functional>

namespace brisvane::testsupport {

/// Runs what the event loop has queued, and what the app handed to deleteLater, until the screen's
/// layout has settled: a change of a widget's size hint reaches the layout above it one turn of
/// the loop later (a posted layout request), so a content change deep in a page (a card made
/// anew, a text measured at its width) takes a turn for each level up to its window. The loop
/// turns until one passes in which no layout request and no repolish was handled (at least a
/// few turns, so that what the last turn queued runs too); a screen that lays itself out again
/// and again ends the wait after a bounded number of turns, for the check to see it as it is.
inline void settleScreen() {
  class LayoutWatch final : public QObject {
  public:
    bool seen = false;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::PolishRequest ||
          event->type() == QEvent::StyleChange)
        seen = true;
      return false;
    }
  } watch;
  qApp->installEventFilter(&watch);
  for (int turn = 0, quiet = 0; turn < 2000 && quiet < 6; ++turn) {
    watch.seen = false;
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    quiet = watch.seen ? 0 : quiet + 1;
  }
  qApp->removeEventFilter(&watch);
}

/// Makes `window` the active window as the desktop does, and returns once the platform's answer
/// has arrived (false if it never did). An activation asked for comes back as an event on a later
/// turn of the loop: a control handed the keyboard before it arrives takes it for a window that
/// is not yet active (so with no keyboard reason, and no mark), and loses it again when the
/// answer, or a stale one for another window, comes in. Setting the widgets' active window at
/// once, ahead of the platform, leaves the two disagreeing until such an event puts them right
/// the other way. A popup is active while it shows.
inline bool activateAndWait(QWidget& window) {
  const auto platformHas = [&] {
    return window.windowType() == Qt::Popup || QGuiApplication::focusWindow() == window.windowHandle();
  };
  if (window.isActiveWindow() && platformHas()) return true;
  window.activateWindow();
  if (!spinUntil(platformHas)) return false;
  // The platform already had it (the request changed nothing, so no event comes): the widgets
  // follow the platform.
  if (!window.isActiveWindow()) QApplication::setActiveWindow(&window);
  return window.isActiveWindow();
}

class ScreenTour {
public:
  virtual ~ScreenTour() = default;
  /// `window` shows the screen `name` (unique within a set, the same name before and after a
  /// switch).
  virtual void visit(const QString& name, QWidget& window) = 0;
  /// A new set of screens starts: the tour's first appearance is in force.
  virtual void begin() = 0;
  /// The user switches to the other appearance while `window` shows: through `click` when given
  /// (handed the appearance to switch to; the keyboard already on what it clicks), else as the
  /// desktop does. The keyboard focus and every scroll position stay where the user left them.
  virtual void switchAppearance(QWidget& window,
                                const std::function<void(zarodido::DSAppearance)>& click = {}) = 0;
  /// The appearance in force.
  static zarodido::DSAppearance current() { return Theme::shared().appearance(); }
  static zarodido::DSAppearance other(zarodido::DSAppearance appearance) {
    return appearance == zarodido::DSAppearance::dark ? zarodido::DSAppearance::light : zarodido::DSAppearance::dark;
  }
};

inline void showAndVisit(ScreenTour& tour, const QString& name, QWidget& window) {
  window.show();
  settleScreen();
  tour.visit(name, window);
}

/// Visits `name`, switches the appearance while it shows and visits it again: a screen reached
/// before and after a live switch.
inline void visitAcrossSwitch(ScreenTour& tour, const QString& name, QWidget& window) {
  tour.visit(name, window);
  tour.switchAppearance(window);
  settleScreen();
  tour.visit(name, window);
}

} // namespace brisvane::testsupport
