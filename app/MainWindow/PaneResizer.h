#pragma once

// The drag handle between two panes: a 6-point strip across the split (column-resize pointer for
// side-by-side panes, row-resize for stacked ones) that sets a stored size while dragged, clamped
// to its range, starting from the clamped stored value; a double click restores the default. The
// size is written to the defaults on every change, so it outlives the window. Main thread only.

#include <QWidget>

#include <functional>
#include <optional>
#include <string>

namespace brisvane {

class Defaults;

class PaneResizer final : public QWidget {
  Q_OBJECT
public:
  PaneResizer(bool vertical, Defaults& defaults, std::string key, double lower, double upper, double defaultSize,
              QWidget* parent = nullptr);
  /// The stored size as it is (unclamped), or the default when none is stored.
  double stored() const;
  /// The size drawn: the stored size clamped to the range.
  double drawn() const;
  /// A drag moved by `translation` points from where it began (the first call begins it).
  void dragBy(double translation);
  void endDrag() { start_.reset(); }
  void restoreDefault();
  std::function<void()> onChange;

protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
  void write(double size);
  bool vertical_;
  Defaults& defaults_;
  std::string key_;
  double lower_;
  double upper_;
  double default_;
  std::optional<double> start_;
  std::optional<double> pressAt_;
};

} // namespace brisvane
