#pragma once

// A wrapping layout: children in their natural sizes, left to right, a new line when the next one
// would cross the right edge (only when it is not the first of its line). A child wider than the
// whole line is given the line's width, or its minimum width when that is wider still (then it
// overflows): a card whose name can end in an ellipsis fits a narrow pane. Lines are
// leading-aligned (at the right in a right-to-left layout) and children top-aligned. The
// measuring rule (sizeFor) and the placing rule (setGeometry) are the same, so a layout measured
// at a width breaks at the same children when placed at it.

#include <QLayout>
#include <QList>
#include <QRect>
#include <QSize>

#include <optional>
#include <vector>

namespace brisvane {

class FlowLayout final : public QLayout {
  Q_OBJECT
public:
  FlowLayout(double spacing, double lineSpacing, QWidget* parent = nullptr);
  ~FlowLayout() override;

  /// The measuring rule on plain sizes: the proposed width (or, without one, the widest line) by
  /// the lines' height.
  static QSizeF sizeFor(const std::vector<QSizeF>& children, std::optional<double> width, double spacing,
                        double lineSpacing);
  /// The placing rule: the top-left corner of each child inside `bounds`.
  static std::vector<QPointF> place(const std::vector<QSizeF>& children, const QRectF& bounds, double spacing,
                                    double lineSpacing);

  /// Places `layout` (owned from now on) as one child: a group that breaks onto a new line whole.
  void addLayout(QLayout* layout);
  void addItem(QLayoutItem* item) override;
  int count() const override;
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  void setGeometry(const QRect& rect) override;
  Qt::Orientations expandingDirections() const override { return {}; }

private:
  /// The children's natural sizes, each cut to `width` (not below its minimum) when one is given.
  std::vector<QSizeF> sizes(std::optional<int> width = std::nullopt) const;
  QList<QLayoutItem*> items_;
  double spacing_;
  double lineSpacing_;
};

} // namespace brisvane
