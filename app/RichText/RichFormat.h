#pragma once

// The attribute keys and value types of the rich-text document model, as RichTextEditor.h maps
// them onto QTextDocument: the paragraph-style name and the list kind of a block, the signature
// mark of a character, the editor's base attributes (system font 14 pt, the DS.text colour, line
// spacing 4) and the two small value types the controller publishes. Main thread only (the base
// colour follows the current appearance).

#include <QColor>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextFormat>

#include <optional>
#include <string>
#include <string_view>

namespace brisvane {

/// The style of a paragraph; the raw value is what a block carries under RichFormat::styleKey.
enum class RichParagraphStyle { body, heading, subheading };
/// The list formatting of a paragraph (the NSTextList of the model).
enum class RichListKind { none, bullets, numbers };

std::string_view toString(RichParagraphStyle style);
/// The case of an exact, case-sensitive raw value ("Body", "Heading", "Subheading"); none else.
std::optional<RichParagraphStyle> richParagraphStyle(std::string_view raw);
/// 14, 22 or 17 points.
double pointSize(RichParagraphStyle style);

struct RichFormat {
  /// Block property: the paragraph-style raw value (QString); absent reads as body text.
  static constexpr int styleKey = QTextFormat::UserProperty + 101;
  /// Character property: true on every character of the signature block.
  static constexpr int signatureKey = QTextFormat::UserProperty + 102;
  /// Block property: the list kind of a list paragraph (int: 1 bullets, 2 numbers).
  static constexpr int listKey = QTextFormat::UserProperty + 103;

  /// The base text colour: DS.text of the current appearance.
  static QColor baseColor();
  /// The system font at 14 points, regular, in baseColor.
  static QTextCharFormat baseCharFormat();
  /// Font sizes are kept as CSS pixels (the "points" of the mail model: 14 is the body size).
  /// The size of a run: its pixel size, else its point size in pixels (96 per inch), else 14.
  static double fontSize(const QTextCharFormat& format);
  static void setFontSize(QTextCharFormat& format, double size);
  /// A paragraph with line spacing 4 and every other value at its default.
  static QTextBlockFormat baseBlockFormat();
  /// The block format of a list item: line spacing at least 4, first-line indent 0, head indent
  /// 48, tab stops at 24 and 48, and the list kind (none: every list value cleared).
  static QTextBlockFormat listBlockFormat(QTextBlockFormat format, RichListKind kind);
  /// The list kind a block format carries.
  static RichListKind listKind(const QTextBlockFormat& format);

  /// The head indent (leftMargin) and first-line head indent (leftMargin + textIndent) of a block
  /// format, in points, and the way back.
  static double headIndent(const QTextBlockFormat& format) { return format.leftMargin(); }
  static double firstLineHeadIndent(const QTextBlockFormat& format) {
    return format.leftMargin() + format.textIndent();
  }
  static void setIndents(QTextBlockFormat& format, double head, double firstLine);

  /// The list marker at the start of a paragraph's text (tab, "•", tab; or tab, ASCII digits,
  /// ".", tab): its length in UTF-16 units, whether it is numbered, and the number (0 when it
  /// does not fit 64 bits).
  struct ListMarker {
    int length = 0;
    bool numbered = false;
    int64_t number = 0;
  };
  static std::optional<ListMarker> listMarker(const QString& text);
  /// Line spacing in points (the added distance between lines); 0 when none is set.
  static double lineSpacing(const QTextBlockFormat& format);
  static void setLineSpacing(QTextBlockFormat& format, double points);
};

} // namespace brisvane
