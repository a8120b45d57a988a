#pragma once

// The bubble that shows the app's newest toast near the bottom of the main window: the message
// and, for an action that can be reversed, an Undo button, or, for an error, the error's action
// ("Retry", "Sign in", "Open outbox", "Details"). It only draws what it is given; the queue,
// timing, undo and the actions belong to the app state. The message is plain text (it may come
// from mail or from a server). A message wider than the toast may be wraps onto further lines: the
// toast is at most 640 wide and leaves 24 on each side of the window it shows in (its parent), so
// the longest sentence fits a 1024-wide screen; it fits again when the window is resized.

#include <QFrame>
#include <QString>

#include <functional>

class QLabel;
class QPushButton;

namespace brisvane {

class ToastView final : public QFrame {
  Q_OBJECT
public:
  explicit ToastView(QWidget* parent = nullptr);
  /// Shows `text`, with the Undo button only when `onUndo` is given.
  void display(const QString& text, std::function<void()> onUndo);
  /// Shows `text` with a button titled `title` that runs `onClick`; no button when `onClick` is
  /// empty. The button's identifier is "toast." followed by the title's slug ("toast.undo",
  /// "toast.retry", ...).
  void display(const QString& text, const QString& title, std::function<void()> onClick);
  QString text() const;
  bool hasUndo() const;
  /// The button's title, empty when none is shown.
  QString buttonTitle() const;

  static constexpr int maxWidth = 640;
  static constexpr int sideRoom = 24;

protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void restyle();
  /// Sizes the message for the room the parent leaves: its natural width when that fits, else
  /// wrapped at the widest the toast may be.
  void fit();
  QLabel* label_;
  QPushButton* button_;
  std::function<void()> onClick_;
};

} // namespace brisvane
