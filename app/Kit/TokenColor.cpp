/*
 * Ties a widget's style sheet, palette or picture to the theme by running a small closure again on
 * Theme::changed. The widget is the connection's context, so the connection ends with it and the
 * captured pointer is not used afterwards. Null widgets are ignored.
 */
#include "Kit/TokenColor.h"

#include "Kit/Icons.h"
#include "Kit/Theme.h"

#include <QLabel>
#include <QPalette>
#include <QWidget>

namespace brisvane {

void keepTextColor(QWidget* widget, const zarodido::DSColor& token) {
  // HexArgb keeps the token's alpha: white at half opacity becomes #80ffffff.
  keepStyleSheet(widget, [token] { return "color: " + Theme::shared().color(token).name(QColor::HexArgb); });
}

void keepStyleSheet(QWidget* widget, std::function<QString()> make) {
  if (!widget || !make) return;
  // Replaces the widget's whole style sheet, so a second call for the same widget, keepTextColor
  // included, overrides the first.
  const auto apply = [widget, make = std::move(make)] { widget->setStyleSheet(make()); };
  apply();
  QObject::connect(&Theme::shared(), &Theme::changed, widget, apply);
}

void keepBackground(QWidget* widget, const zarodido::DSColor& token) {
  if (!widget) return;
  const auto apply = [widget, token] {
    // Only this one colour set: the rest resolves from the parent and the app palette.
    QPalette palette;
    palette.setColor(QPalette::Window, Theme::shared().color(token));
    widget->setPalette(palette);
  };
  apply();
  QObject::connect(&Theme::shared(), &Theme::changed, widget, apply);
}

void keepSymbol(QLabel* label, const std::string& name, const zarodido::DSColor& token, double points, double scale) {
  if (!label) return;
  const auto paint = [label, name, token, points, scale] {
    label->setPixmap(Icons::pixmap(name, Theme::shared().color(token), points, scale));
  };
  paint();
  QObject::connect(&Theme::shared(), &Theme::changed, label, paint);
}

void keepPaletteInStep(QWidget* widget) {
  if (!widget) return;
  // An empty palette sets no role, so every colour is inherited again.
  QObject::connect(&Theme::shared(), &Theme::changed, widget, [widget] { widget->setPalette(QPalette()); });
}

} // namespace brisvane
