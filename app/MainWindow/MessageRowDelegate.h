#pragma once

// Paints one message row of the list as a four-line card: the sender's avatar; the unread dot,
// sender, message count and time; the subject with the one-time-code and delivery chips, the
// paperclip and the star; the preview; the account line with its marker, name and address and the
// workflow labels. Selected rows are tinted, hovered ones lightly filled. No widget per row: the
// list view asks the delegate for each visible row's size and painting, and for the rectangles of
// the row's own clickable chips. Fonts, metrics and symbol pixmaps are cached, so painting a row
// costs no file or SVG work. Main thread only.

#include "Contracts/Email.h"

#include <QStyledItemDelegate>

#include <optional>
#include <string>

namespace brisvane {

class MessageListModel;

class MessageRowDelegate final : public QStyledItemDelegate {
  Q_OBJECT
public:
  MessageRowDelegate(MessageListModel& model, QObject* parent = nullptr);

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  void setHoveredRow(int row) { hovered_ = row; }
  int hoveredRow() const { return hovered_; }
  /// The clickable chips of a row drawn in `rect`: "unsub" and "otp".
  std::optional<QRect> chipRect(const zarodido::Email& e, const QRect& rect, const std::string& slot) const;
  /// The row's height for a message (it grows when the row carries chips or labels).
  static int rowHeight(const zarodido::Email& e);

private:
  MessageListModel& model_;
  int hovered_ = -1;
};

} // namespace brisvane
