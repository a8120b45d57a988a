#pragma once

// The square tile that stands for an attachment's type: the short type label the caller gives
// (it derives nothing from a file name), 9.5-point semibold in `avatarFg` on `chatBubble`, 32 by 32,
// corner radius 7. A long label is clipped to the tile.

#include <QString>
#include <QWidget>

namespace brisvane {

class FileTypeBadge final : public QWidget {
  Q_OBJECT
public:
  explicit FileTypeBadge(const QString& kind, QWidget* parent = nullptr);
  QString kind() const { return kind_; }
  QSize sizeHint() const override { return {32, 32}; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  QString kind_;
};

} // namespace brisvane
