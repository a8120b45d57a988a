// Mail text as one plain line: the bidirectional controls out, everything else kept byte for
// byte, and the cut counted in user-perceived characters; text a painter draws in a right-to-left
// window keeps its own direction.

#include "Kit/ElidedLabel.h"
#include "Kit/MailText.h"

#include <QImage>
#include <QPainter>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace brisvane {
namespace {

TEST(MailText, BidiControlsAreTakenOutAndNothingElse) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"right-to-left override", "Invoice \u202Efdp.exe", "Invoice fdp.exe"},
      {"every embedding and override", "\u202Aa\u202Bb\u202Cc\u202Dd\u202Ee", "abcde"},
      {"every isolate", "\u2066a\u2067b\u2068c\u2069", "abc"},
      {"neighbours stay", "\u2029\u202F\u2065\u206A\u200F", "\u2029\u202F\u2065\u206A\u200F"},
      {"right-to-left text stays", "\u05E9\u05DC\u05D5\u05DD.pdf", "\u05E9\u05DC\u05D5\u05DD.pdf"},
      {"invalid UTF-8 stays", "a\xE2\x80", "a\xE2\x80"},
      {"a lone lead byte before a control", "\xE2\xE2\x80\xAE!", "\xE2!"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plainMailLine(c.in), c.out) << c.name;
    EXPECT_EQ(plainMailLine(QString::fromUtf8(c.in)), QString::fromUtf8(plainMailLine(c.in))) << c.name;
  }
}

TEST(MailText, ShortLinesAreCutByCharactersWithAnEllipsis) {
  EXPECT_EQ(shortMailLine("abc", 3), "abc");
  EXPECT_EQ(shortMailLine("abcd", 3), "ab\u2026");
  EXPECT_EQ(shortMailLine("a\u202Ebc", 3), "abc") << "controls do not count";
  EXPECT_EQ(shortMailLine("e\u0301e\u0301e\u0301e\u0301", 3), "e\u0301e\u0301\u2026");
  EXPECT_EQ(shortMailLine(std::string(10000, 'x'), 200), std::string(199, 'x') + "\u2026");
  EXPECT_EQ(shortMailLine("abc", 0), "");
  // What the screens show: a subject of any length is one line of at most longestMailLine.
  EXPECT_EQ(mailLine("Invoice \u202Efdp.exe"), QString("Invoice fdp.exe"));
  EXPECT_EQ(mailLine(std::string(5000, 'x')), QString(static_cast<qsizetype>(longestMailLine - 1), 'x') + QChar(0x2026));
}

// A cut line's tooltip holds the whole line; a tooltip guesses rich text from its content, so mail
// text that looks like markup must still read as the text it is.
TEST(MailText, ACutLinesTooltipShowsItsMarkupAsText) {
  const QString line = "<b>Bold</b> <img src=\"file:///etc/hostname\"> & <a href=\"x\">link</a> " + QString(300, 'x');
  ElidedLabel label(line);
  label.resize(80, 20);
  label.show();
  ASSERT_TRUE(label.elided());
  QTextDocument shown;
  shown.setHtml(label.toolTip());
  EXPECT_EQ(shown.toPlainText(), line);
  EXPECT_TRUE(plainToolTip("").isEmpty());
}

/// `text` drawn from the same point by a painter laid out in `direction`.
QImage drawn(const QString& text, Qt::LayoutDirection direction) {
  QImage image(240, 30, QImage::Format_ARGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setLayoutDirection(direction);
  painter.setPen(Qt::black);
  painter.drawText(QPoint(20, 20), text);
  return image;
}

TEST(MailText, APaintedTextKeepsItsOwnDirectionInARightToLeftWindow) {
  const struct {
    QString text;
    Qt::LayoutDirection reads;  // the direction the text reads in wherever it is drawn
  } cases[] = {
      {"3:06 PM", Qt::LeftToRight},          // not "PM 3:06"
      {"Hello, world.", Qt::LeftToRight},    // the full stop at its end
      {"(12) new", Qt::LeftToRight},
      {"ann@example.com", Qt::LeftToRight},
      {"42", Qt::LeftToRight},
      {QString::fromUtf8("\u05E9\u05DC\u05D5\u05DD, 3:06"), Qt::RightToLeft},
      {QString::fromUtf8("\u0645\u0631\u062D\u0628\u0627!"), Qt::RightToLeft},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    const QImage expected = drawn(c.text, c.reads);
    EXPECT_EQ(drawn(ownDirection(c.text), Qt::RightToLeft), expected);
    EXPECT_EQ(drawn(ownDirection(c.text), Qt::LeftToRight), expected);
  }
  // Only the two invisible controls are added.
  EXPECT_EQ(ownDirection("3:06 PM"), QString(QChar(0x2068)) + "3:06 PM" + QChar(0x2069));
  EXPECT_TRUE(ownDirection("").isEmpty());
}

} // namespace
} // namespace brisvane
