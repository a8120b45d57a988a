/*
 * Looks up colours and fonts in the shared theme at the moment of the call.
 */
#include "Body/ViewText.h"

#include "Kit/Theme.h"
#include "Kit/TokenColor.h"

#include <QLabel>

namespace brisvane {

QString css(const zarodido::DSColor& token) { return Theme::shared().color(token).name(QColor::HexArgb); }

QLabel* textLabel(const QString& text, QWidget* parent, double size, zarodido::DSFontWeight weight,
                  const zarodido::DSColor& color, bool wrap) {
  auto* label = new QLabel(text, parent);
  // QLabel detects rich text by default, so text holding HTML tags would be rendered as markup
  // without this.
  label->setTextFormat(Qt::PlainText);
  label->setFont(Theme::font(size, weight));
  keepTextColor(label, color);
  label->setWordWrap(wrap);
  return label;
}

} // namespace brisvane
