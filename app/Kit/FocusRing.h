#pragma once

// The keyboard focus mark every control shows: while a control has the focus it got from the
// keyboard (Tab, Shift-Tab, a shortcut, a pane that handed it back after a rebuild), a rounded
// ring in the theme's accent colour is drawn on its edge, over whatever the control paints itself
// (custom buttons, toggle switches, link rows, segment controls and cards draw no focus state of
// their own). A click gives focus without the ring, as on the web's :focus-visible. One ring for
// the whole app; install once after the application object exists. Main thread only.

#include <QObject>
#include <QPointer>
#include <QString>

#include <initializer_list>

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
/// objectName) after, with the ring when the old one showed it.
struct KeptFocus {
  QString name;
  bool ringed = false;
  /// What has the focus inside any of `roots` (none when the focus is elsewhere or unnamed).
  static KeptFocus take(std::initializer_list<const QWidget*> roots);
  /// Gives the focus to the first widget named so under `roots`; nothing when none is.
  void restore(std::initializer_list<QWidget*> roots) const;
};

} // namespace brisvane
