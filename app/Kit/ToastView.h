#pragma once

// The bubble that shows the app's newest toast near the bottom of the main window: the message
// and, for an action that can be reversed, an Undo button. It only draws what it is given; the
// queue, timing and undo belong to the app state. The message is plain text (it may come from
// mail).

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
  QString text() const;
  bool hasUndo() const;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  void restyle();
  QLabel* label_;
  QPushButton* undo_;
  std::function<void()> onUndo_;
};

} // namespace brisvane
