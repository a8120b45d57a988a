/*
 * Turns the rich-text model's paragraph styles, sizes, indents and list kinds into Qt character
 * and block formats, and reads them back. Each setter has a reader that undoes its encoding, so
 * the two must change together: sizes travel as whole pixels, line spacing as an added distance,
 * and the list kind as a number under listKey. The functions keep no state of their own, but
 * baseColor asks the shared theme on every call.
 */
#include "RichText/RichFormat.h"

#include "Kit/Theme.h"

#include <QFontDatabase>
#include <QList>
#include <QTextOption>

#include <cmath>

namespace brisvane {

std::string_view toString(RichParagraphStyle style) {
  switch (style) {
  case RichParagraphStyle::heading:
    return "Heading";
  case RichParagraphStyle::subheading:
    return "Subheading";
  case RichParagraphStyle::body:
    // Body leaves the switch for the final return, which also serves a value outside the
    // enumeration.
    break;
  }
  return "Body";
}

std::optional<RichParagraphStyle> richParagraphStyle(std::string_view raw) {
  if (raw == "Body") return RichParagraphStyle::body;
  if (raw == "Heading") return RichParagraphStyle::heading;
  if (raw == "Subheading") return RichParagraphStyle::subheading;
  return std::nullopt;
}

double pointSize(RichParagraphStyle style) {
  switch (style) {
  case RichParagraphStyle::heading:
    return 22;
  case RichParagraphStyle::subheading:
    return 17;
  case RichParagraphStyle::body:
    break;
  }
  return 14;
}

std::optional<RichFormat::ListMarker> RichFormat::listMarker(const QString& text) {
  if (text.size() < 3 || text[0] != '\t') return std::nullopt;
  if (text[1] == QChar(0x2022) && text[2] == '\t') return ListMarker{3, false, 0};
  qsizetype i = 1;
  while (i < text.size() && text[i].isDigit() && text[i].unicode() < 128) ++i;
  // With a tab, "12." and a tab, i stops at 3 on the dot and the tab sits at 4, so the length is 5
  // and the number 12.
  if (i == 1 || i + 1 >= text.size() || text[i] != '.' || text[i + 1] != '\t') return std::nullopt;
  bool ok = false;
  const int64_t number = text.mid(1, i - 1).toLongLong(&ok);
  return ListMarker{static_cast<int>(i + 2), true, ok ? number : 0};
}

QColor RichFormat::baseColor() { return Theme::shared().color(zarodido::DS::text); }

QTextCharFormat RichFormat::baseCharFormat() {
  QTextCharFormat format;
  setFontSize(format, 14);
  format.setFontWeight(QFont::Normal);
  format.setFontItalic(false);
  format.setForeground(baseColor());
  return format;
}

double RichFormat::fontSize(const QTextCharFormat& format) {
  if (format.hasProperty(QTextFormat::FontPixelSize) && format.intProperty(QTextFormat::FontPixelSize) > 0)
    return format.intProperty(QTextFormat::FontPixelSize);
  if (format.fontPointSize() > 0) return format.fontPointSize() * 96.0 / 72.0;
  return 14;
}

void RichFormat::setFontSize(QTextCharFormat& format, double size) {
  // One size property stays, so a point size left over from an import can't disagree with the
  // pixels.
  format.clearProperty(QTextFormat::FontPointSize);
  format.setProperty(QTextFormat::FontPixelSize, static_cast<int>(std::lround(size)));
}

QTextBlockFormat RichFormat::baseBlockFormat() {
  QTextBlockFormat format;
  setLineSpacing(format, 4);
  return format;
}

double RichFormat::lineSpacing(const QTextBlockFormat& format) {
  // Other height types hold a percentage or a fixed height in the same field, which would be
  // misread as a distance.
  if (format.lineHeightType() != QTextBlockFormat::LineDistanceHeight) return 0;
  return format.lineHeight();
}

void RichFormat::setLineSpacing(QTextBlockFormat& format, double points) {
  format.setLineHeight(points, QTextBlockFormat::LineDistanceHeight);
}

void RichFormat::setIndents(QTextBlockFormat& format, double head, double firstLine) {
  format.setLeftMargin(head);
  format.setTextIndent(firstLine - head);
}

QTextBlockFormat RichFormat::listBlockFormat(QTextBlockFormat format, RichListKind kind) {
  // This runs for none as well, so leaving a list still keeps spacing of at least 4.
  setLineSpacing(format, std::max(lineSpacing(format), 4.0));
  if (kind == RichListKind::none) {
    setIndents(format, 0, 0);
    format.clearProperty(QTextFormat::TabPositions);
    format.clearProperty(listKey);
    return format;
  }
  setIndents(format, 48, 0);
  format.setTabPositions({QTextOption::Tab(24, QTextOption::LeftTab), QTextOption::Tab(48, QTextOption::LeftTab)});
  format.setProperty(listKey, kind == RichListKind::bullets ? 1 : 2);
  return format;
}

RichListKind RichFormat::listKind(const QTextBlockFormat& format) {
  switch (format.intProperty(listKey)) {
  case 1:
    return RichListKind::bullets;
  case 2:
    return RichListKind::numbers;
  // An absent property reads as 0 and lands here.
  default:
    return RichListKind::none;
  }
}

} // namespace brisvane
