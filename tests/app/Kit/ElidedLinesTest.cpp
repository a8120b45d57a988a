// A label that wraps to a few lines and ends the last in an ellipsis, and a card that cuts what it
// holds at its rounded outline.

#include "Kit/ElidedLabel.h"
#include "Kit/RoundedClip.h"

#include <QImage>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

namespace brisvane {
namespace {

// Reads the tooltip as HTML and returns its visible text, so a tooltip that escapes "<b>end</b>"
// compares equal to the label's text, while one that left the tags live would lose them and fail.
QString tooltipText(const QString& tooltip) {
  QTextDocument shown;
  shown.setHtml(tooltip);
  return shown.toPlainText();
}

TEST(ElidedLabel, WrapsToItsLinesAndCutsTheLastWithTheWholeTextAsTooltip) {
  struct Case {
    const char* name;
    QString text;
    int lines;    // lines shown
    bool cut;
  };
  // The trailing space gives repeated copies a place to break; the label is made one copy wide, so
  // two copies fill exactly two lines.
  const QString word = "Restart the client to pick up the change ";
  const Case cases[] = {
      {"short", "Connected", 1, false},
      {"two lines", word + word, 2, false},
      {"more than two", word.repeated(6) + "<b>end</b>", 2, true},
      {"one long word", QString(400, 'x'), 2, true},
      {"line breaks, the rest fits the last line", "first\nsecond\nthird", 2, false},
      {"line breaks, the rest does not fit", "first\nsecond\n" + word + word, 2, true},
  };
  for (const auto& c : cases) {
    QWidget holder;
    auto* column = new QVBoxLayout(&holder);
    auto* label = new ElidedLabel(c.text, &holder);
    label->setMaxLines(2);
    column->addWidget(label);
    // Measured in the label's own font, so the expected line counts hold whichever font is
    // installed; the margins are added below because the layout takes them from the holder's
    // width.
    const int width = label->fontMetrics().horizontalAdvance(word) + 10;
    holder.setFixedWidth(width + column->contentsMargins().left() + column->contentsMargins().right());
    holder.show();
    holder.adjustSize();
    // The label's text carries its wrapping as newlines, so one newline means two lines shown.
    EXPECT_EQ(label->text().count('\n') + 1, c.lines) << c.name << ": " << label->text().toStdString();
    EXPECT_EQ(label->elided(), c.cut) << c.name;
    EXPECT_EQ(label->height(), label->heightForWidth(label->width())) << c.name << ": the layout gives it its lines";
    for (const QString& line : label->text().split('\n'))
      EXPECT_LE(label->fontMetrics().horizontalAdvance(line), label->contentsRect().width()) << c.name;
    if (c.cut) {
      EXPECT_TRUE(label->text().endsWith(QChar(0x2026))) << c.name;
      EXPECT_EQ(tooltipText(label->toolTip()), c.text) << c.name;
    } else {
      EXPECT_TRUE(label->toolTip().isEmpty()) << c.name;
    }
  }
}

TEST(RoundedClip, ACardsChildShowsInsideTheOutlineOnly) {
  QWidget window;
  window.setAutoFillBackground(true);
  window.setPalette(QPalette(Qt::white));
  window.resize(200, 120);
  auto* card = new QWidget(&window);
  card->setGeometry(20, 20, 160, 80);
  clipToRoundedShape(card, 10);
  auto* fill = new QWidget(card);
  fill->setAutoFillBackground(true);
  fill->setPalette(QPalette(Qt::red));
  // Covers the card right into its corners, so without the clip the corner pixels below would be
  // red.
  fill->setGeometry(card->rect());
  window.show();
  const QImage image = window.grab().toImage();
  const QRgb red = QColor(Qt::red).rgb();
  EXPECT_EQ(image.pixel(100, 60), red) << "the middle shows";
  // The card's outermost pixels in window coordinates: 20 + 160 - 1 = 179 across and 20 + 80 - 1 =
  // 99 down.
  for (const QPoint corner : {QPoint(20, 20), QPoint(179, 20), QPoint(20, 99), QPoint(179, 99)})
    EXPECT_NE(image.pixel(corner), red) << corner.x() << "," << corner.y();
  // The fill keeps its 160 by 80 size, so it still covers the new corner at (119, 79), which lay
  // well inside the old outline; a clip left at the old size would show red there.
  card->resize(100, 60);
  EXPECT_NE(window.grab().toImage().pixel(20 + 99, 20 + 59), red) << "the cut follows a resize";
}

} // namespace
} // namespace brisvane
