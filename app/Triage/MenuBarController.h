#pragma once

// The app's item in the desktop's tray: a QSystemTrayIcon (a StatusNotifierItem over D-Bus where
// the desktop runs a StatusNotifierWatcher, an XEmbed tray icon otherwise) showing the app's mark
// with the number of unread inbox messages painted on it, a tooltip "Mail, N unread", and the
// triage window (MenuBarTriageView) in a frameless popup that opens next to the icon, or under the
// pointer where the tray gives no icon position. A click on the icon opens the window, a second
// click closes it; Escape and a click elsewhere close it too. Hosts that only offer a menu get one
// with the same entries ("Show unread", "Open Mail", "Quit").
//
// The setting "settings.menubar.enabled" (absent or not a switch: on) shows or hides the item;
// each change is applied once, in a later turn of the event loop, through a VisibilityGate. The
// count, tooltip and visibility follow every change of the loaded messages and of the defaults;
// there is no timer. A desktop without any tray: the controller says so (trayAvailable, the log,
// the integrations card's hint) and keeps its state current, so the item shows as soon as a tray
// host starts (watched on the session bus). One controller per process; main thread only.

#include "Desktop/VisibilityGate.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace brisvane {

class AppStore;
class Defaults;
class MenuBarTriageView;

class MenuBarController final : public QObject {
  Q_OBJECT
public:
  static constexpr const char* enabledKey = "settings.menubar.enabled";

  static MenuBarController& shared();
  /// A controller of its own (tests); the app uses shared().
  MenuBarController() = default;
  ~MenuBarController() override;

  /// Once per process (a second call does nothing): makes the tray item over the state and starts
  /// following the state and the defaults. The triage window is made when it first opens.
  void start(AppStore& store);
  bool started() const { return store_ != nullptr; }
  /// Visibility (through the gate), count and tooltip brought up to date.
  void refresh();
  /// Opens the triage window when closed, closes it when open.
  void toggle();
  void close();

  /// Whether the desktop offers a tray (a StatusNotifierItem host or an XEmbed tray).
  static bool trayAvailable();
  /// The count text after the mark: "" below 1, else the count, "99+" from 100 on.
  static QString countText(int64_t count);
  /// "Mail, no unread" or "Mail, " + countText + " unread".
  static QString label(int64_t count);
  /// The stored switch: on unless it holds a switch that is off.
  bool enabled() const;

  QSystemTrayIcon* item() const { return item_; }
  /// The triage window's popup and view; none until it first opened.
  QWidget* window() const { return window_; }
  MenuBarTriageView* triageView() const { return view_; }
  const zarodido::VisibilityGate& gate() const { return gate_; }
  /// The tooltip last set (the tray's accessible text).
  const QString& currentLabel() const { return label_; }
  const QString& currentCount() const { return count_; }

private:
  /// The triage window's view, made on the first call; none once the state is gone.
  MenuBarTriageView* triageWindow();
  void paintIcon();
  void place();
  /// Moves the shown window to where its current size goes beside the anchor it opened at.
  void keepPlaced();

  AppStore* store_ = nullptr;
  Defaults* defaults_ = nullptr;
  QSystemTrayIcon* item_ = nullptr;
  QMenu* menu_ = nullptr;
  QPointer<QWidget> window_;
  MenuBarTriageView* view_ = nullptr;
  /// Where the shown window opened from: the icon (when the tray says), the pointer, the room.
  QRect openedIcon_;
  QPoint openedPointer_;
  QRect openedRoom_;
  zarodido::VisibilityGate gate_;
  QString label_;
  QString count_;
  bool saidNoTray_ = false;
  int defaultsObserver_ = 0;
};

} // namespace brisvane
