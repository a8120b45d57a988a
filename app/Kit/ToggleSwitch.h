#pragma once

// A switch: a checkable button drawn as a rounded track with a white knob, teal when on and
// text4 when off, in the current theme. Main thread only.

#include <QAbstractButton>

namespace brisvane {

class ToggleSwitch final : public QAbstractButton {
  Q_OBJECT
public:
  /// The settings cards' switch is 34 by 20; the agent-access lists use the small one, 30 by 18.
  explicit ToggleSwitch(QWidget* parent = nullptr, QSize size = {34, 20});
  QSize sizeHint() const override { return size_; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  QSize size_;
};

} // namespace brisvane
