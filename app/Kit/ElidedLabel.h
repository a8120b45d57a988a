#pragma once

// A one-line label for text that may not fit (an address, a long header line): it ends in an
// ellipsis and carries the whole text as its tool tip and accessible name. Main thread only.

#include "Desktop/DesignTokens.h"

#include <QLabel>
#include <QString>

namespace brisvane {

/// A one-line plain-text label that ends in an ellipsis when its text does not fit, with the whole
/// text as its tool tip and accessible name. It asks for the room of its whole text but accepts
/// less, so a long address never widens its row.
class ElidedLabel final : public QLabel {
  Q_OBJECT
public:
  ElidedLabel(const QString& text, QWidget* parent = nullptr);
  const QString& fullText() const { return full_; }
  /// Shows another text (cut again to the label's width).
  void setFullText(const QString& text);
  bool elided() const { return elided_; }
  /// Wraps the text over up to `lines` lines at word boundaries and ends the last in an ellipsis
  /// when the text needs more (a status note under a title). 1, the default, is one line.
  void setMaxLines(int lines);
  /// Asks for at least `width` for the text (a column that lines up with the same label of other
  /// rows); it still accepts less. 0 asks for the text's own width.
  void setPreferredWidth(int width);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return maxLines_ > 1; }
  int heightForWidth(int width) const override;

protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

private:
  void refresh();
  /// The text as shown in `width`: its lines (at most maxLines_) joined by line breaks.
  QString fitted(int width, bool& cut) const;
  QString full_;
  int preferredWidth_ = 0;
  int maxLines_ = 1;
  bool elided_ = false;
};

/// An ElidedLabel in a size, weight and colour of the design tokens (header lines: a name, an
/// address).
ElidedLabel* elidedLabel(const QString& text, QWidget* parent, double size, zarodido::DSFontWeight weight,
                         const zarodido::DSColor& color);

/// `text` as a tooltip that shows it as the plain text it is, on one line: a tooltip guesses rich
/// text from its content, and mail text must never be read as markup.
QString plainToolTip(const QString& text);

} // namespace brisvane
