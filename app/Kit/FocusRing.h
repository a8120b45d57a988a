#pragma once

// The keyboard focus mark every control shows: while a control has the focus it got from the
// keyboard (Tab, Shift-Tab, a shortcut, a pane that handed it back after a rebuild), a rounded
// ring in the theme's accent colour, lined inside with the card colour (so that it shows on an
// accent-filled button too), is drawn on its edge, over whatever the control paints itself
// (custom buttons, toggle switches, link rows, segment controls and cards draw no focus state of
// their own). A click gives focus without the ring, as on the web's :focus-visible. One ring for
// the whole app; install once after the application object exists. Main thread only.

#include <QObject>
#include <QPointer>
#include <QString>

#include <initializer_list>
#include <vector>

class QWidget;

namespace brisvane {

class FocusRing final : public QObject {
  Q_OBJECT
public:
  /// Follows the application's focus from now on (again: no effect).
  static void install();
  /// The widget that draws the ring now, or null (tests).
  static QWidget* ring();
  /// Whether `widget` (or the scroll area it is the page of) shows the ring now.
  static bool shownOn(const QWidget* widget);
  /// Hands the focus to `successor`, a control made again in place of the one that had it, with
  /// the ring when that one showed it.
  static void focusAgain(QWidget* successor, bool ringed);

private:
  explicit FocusRing(QObject* parent);
  void focusChanged(QWidget* now, Qt::FocusReason reason);
  bool eventFilter(QObject* watched, QEvent* event) override;
  void place();
  QPointer<QWidget> target_;
  QPointer<QWidget> overlay_;
};

/// The keyboard focus inside a part of a window that is about to be made again: taken before the
/// old widgets go, given back to the successor with the same accessibility identifier (its
/// objectName) after, with the ring when the old one showed it. Given back before the old widgets
/// are hidden, the focus passes straight from the old control to its successor, never through a
/// control elsewhere in the window (where a key typed meanwhile would land). A text input's
/// successor gets its caret and selection too (where its text reaches that far), so the letters
/// typed next go on where the user was typing.
struct KeptFocus {
  QString name;
  bool ringed = false;
  /// The text input's selection as (anchor, caret); (-1, -1) for a control of another kind.
  int anchor = -1;
  int caret = -1;
  /// What has the focus inside any of `roots`, or would have it when their window is active again
  /// (none when the focus is elsewhere or unnamed).
  static KeptFocus take(std::initializer_list<const QWidget*> roots);
  /// Gives the focus to the first widget named so under `roots`; nothing when none is. At once
  /// when the successor is on screen or only waits for its layout to show it (it is shown now),
  /// else once it is shown.
  void restore(std::initializer_list<QWidget*> roots) const;
  void restore(const std::vector<QWidget*>& roots) const;
};

/// Puts the controls under `roots` (in that order, each root's controls depth first in the order
/// of their widgets) one after the other in the Tab order, as if they had been made at once: a
/// part made anew in place of another takes its place in the Tab order too, not the window's end.
void chainTabOrder(const std::vector<QWidget*>& roots);

} // namespace brisvane
