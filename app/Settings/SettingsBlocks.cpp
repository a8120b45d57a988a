/*
 * Builds the cards, rows and controls that the settings panes are put together from. The functions
 * are static and keep no state: a control is created under the given parent, shows the value
 * passed in and hands the user's choice to a callback. Callers that need a control to follow later
 * changes must set it again themselves. Colours are resolved from tokens when something is painted
 * or styled, which lets a control take on a new appearance.
 */
#include "Settings/SettingsBlocks.h"

#include "Kit/AX.h"
#include "Kit/Buttons.h"
#include "Kit/FormControls.h"

#include "Body/ViewText.h"
#include "Kit/Icons.h"
#include "Kit/Theme.h"
#include "Kit/TokenColor.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QLayout>
#include <QPainter>
#include <QWidget>

namespace brisvane {

namespace {

// A widget one point high that fills itself with a colour token. It keeps the token, not the
// colour, and looks it up at each paint; its width comes from the layout that holds it.
class Line final : public QWidget {
public:
  Line(zarodido::DSColor color, QWidget* parent) : QWidget(parent), color_(color) { setFixedHeight(1); }

protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Theme::shared().color(color_)); }

private:
  zarodido::DSColor color_;
};

} // namespace

QWidget* SettingsBlocks::line(zarodido::DSColor color, QWidget* parent) { return new Line(color, parent); }

SettingsCard* SettingsBlocks::card(const QString& title, QWidget* parent) { return new SettingsCard(title, parent); }

void SettingsBlocks::row(SettingsCard* card, const QString& title, const QString& hint, bool divider, QWidget* control,
                         const QString& kind) {
  // An empty kind leaves the control's accessibility as the caller set it, which suits a container
  // whose inner control is already named.
  if (!kind.isEmpty()) axRowControl(control, kind, title);
  card->addRow(title, hint, control);
  if (divider) card->addDivider();
}

QAbstractButton* SettingsBlocks::toggleRow(SettingsCard* card, const QString& title, const QString& hint, bool on,
                                           std::function<void(bool)> changed, bool divider) {
  auto* toggle = card->addSwitch(title, hint, "settings.toggle." + AX::slug(title), on, std::move(changed));
  if (divider) card->addDivider();
  return toggle;
}

PickerField* SettingsBlocks::menu(const SettingsChoices& options, const QString& current,
                                  std::function<void(const QString&)> picked, QWidget* parent) {
  auto* picker = new PickerField(32, 8, 13, parent);
  for (const auto& option : options) picker->addItem(option.label, option.value);
  // Wide enough for the longest choice up to a limit; past it the choice ends in "…".
  picker->fitChoices(200, 280);
  // findData gives -1 for a value that is not among the options, and index -1 leaves the menu
  // blank.
  picker->setCurrentIndex(picker->findData(current));
  // QComboBox emits activated for a user's choice but not for setCurrentIndex, so setting the menu
  // from code does not call picked. Choosing the entry already shown does call it.
  QObject::connect(picker, qOverload<int>(&QComboBox::activated), picker, [picker, picked = std::move(picked)](int index) {
    if (index >= 0) picked(picker->itemData(index).toString());
  });
  return picker;
}

Segment* SettingsBlocks::segment(const SettingsChoices& options, const QString& current, int width,
                                 std::function<void(const QString&)> picked, QWidget* parent) {
  std::vector<std::pair<QString, QString>> pairs;
  // Segment takes the value first and the label second, the reverse of addItem in menu().
  for (const auto& option : options) pairs.emplace_back(option.value, option.label);
  auto* control = new Segment(std::move(pairs), parent);
  control->setFixedWidth(width);
  control->setSelection(current);
  // Connected after the first setSelection, so showing the initial value cannot reach picked.
  QObject::connect(control, &Segment::selectionChanged, control, [picked = std::move(picked)](const QString& value) {
    picked(value);
  });
  return control;
}

QPushButton* SettingsBlocks::capsule(const QString& text, const std::string& symbol, bool filled, int height,
                                     double points, const QString& identifier, const QString& label, QWidget* parent) {
  auto* button = new QPushButton(literalButtonText(text), parent);
  ax(button, identifier, label);
  button->setCursor(Qt::PointingHandCursor);
  button->setFixedHeight(height);
  button->setFont(Theme::font(points, zarodido::DSFontWeight::medium));
  namespace DS = zarodido::DS;
  // Drawn in the appearance's colours, again after every switch.
  const auto paint = [button, symbol, filled, height, points] {
    const QColor ink = Theme::shared().color(filled ? DS::onAccent : DS::teal);
    if (!symbol.empty()) button->setIcon(Icons::icon(symbol, ink, points));
    QColor outline = Theme::shared().color(DS::teal);
    outline.setAlphaF(0.5);
    // The radius is half the height, which rounds the ends fully: 26 gives 13 and 28 gives 14. The
    // outline is written with HexArgb because the plain colour name would drop its 50 % alpha.
    button->setStyleSheet(filled ? QString("QPushButton { background: %1; color: %2; border: none; border-radius: %3px; "
                                           "padding: 0 14px; }")
                                       .arg(css(DS::tealFill), css(DS::onAccent))
                                       .arg(height / 2)
                                 : QString("QPushButton { background: transparent; color: %1; border: 1px solid %2; "
                                           "border-radius: %3px; padding: 0 12px; }")
                                       .arg(css(DS::teal), outline.name(QColor::HexArgb))
                                       .arg(height / 2));
  };
  paint();
  QObject::connect(&Theme::shared(), &Theme::changed, button, paint);
  return button;
}

QPushButton* SettingsBlocks::textButton(const QString& text, zarodido::DSColor color, const QString& identifier,
                                        const QString& label, QWidget* parent, double points) {
  auto* button = new QPushButton(literalButtonText(text), parent);
  ax(button, identifier, label);
  button->setCursor(Qt::PointingHandCursor);
  button->setFlat(true);
  button->setFont(Theme::font(points, zarodido::DSFontWeight::medium));
  // The style sheet is passed as a function, not as finished text, so both colours are looked up
  // when it is called.
  keepStyleSheet(button, [color] {
    return QString("QPushButton { background: transparent; color: %1; border: none; padding: 2px 4px; }"
                   "QPushButton:disabled { color: %2; }")
        .arg(css(color), css(zarodido::DS::text4));
  });
  return button;
}

// Taking item 0 until none is left empties the layout while it is being walked. A nested layout is
// its own layout item, so it is emptied first and then freed by the same delete that frees the
// items of widgets and spacers.
void SettingsBlocks::clear(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      // deleteLater leaves the widget alive until control returns to the event loop, which matters
      // when one of its own signals led here. Hiding it keeps it from showing beside its
      // replacement until then.
      widget->hide();
      widget->deleteLater();
    } else if (QLayout* inner = item->layout()) {
      clear(inner);
    }
    delete item;
  }
}

} // namespace brisvane
