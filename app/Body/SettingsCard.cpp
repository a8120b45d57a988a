/*
 * Builds a settings card as one vertical stack: the constructor lays down the header, then each
 * row or divider is appended in the order the owner adds it. Switch rows go through the same row
 * builder as other controls, so their padding and alignment match.
 */
#include "Body/SettingsCard.h"

#include "Body/ViewText.h"
#include "Kit/AX.h"
#include "Kit/Theme.h"
#include "Kit/ToggleSwitch.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace brisvane {
using namespace zarodido;

namespace {

/// A switch: a checkable button drawn as a rounded track with a knob, teal when on.
using Switch = ToggleSwitch;

class Divider final : public QWidget {
public:
  explicit Divider(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

protected:
  // The colour is read from the theme at each paint, so a repaint after an appearance change picks
  // up the new one.
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Theme::shared().color(DS::rowDivider)); }
};

} // namespace

SettingsCard::SettingsCard(const QString& title, QWidget* parent) : PanelCard(parent) {
  setObjectName("settingsCard");
  body_ = new QVBoxLayout(this);
  body_->setContentsMargins(0, 0, 0, 0);
  body_->setSpacing(0);
  auto* header = textLabel(title, this, 13, DSFontWeight::semibold, DS::text3);
  header->setContentsMargins(18, 14, 18, 6);
  // A hidden label takes no room in the layout, so a card without a title starts at its first row.
  header->setVisible(!title.isEmpty());
  body_->addWidget(header);
}

QLabel* SettingsCard::addRow(const QString& title, const QString& hint, QWidget* control) {
  auto* row = new QWidget(this);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(18, 11, 18, 11);
  line->setSpacing(16);
  auto* column = new QVBoxLayout();
  column->setSpacing(2);
  column->addWidget(textLabel(title, row, 13.5, DSFontWeight::medium, DS::text));
  auto* hintLabel = textLabel(hint, row, 12, DSFontWeight::regular, DS::text3, true);
  // An empty hint leaves its label hidden but still returned; an owner that fills it in later must
  // also show it.
  hintLabel->setVisible(!hint.isEmpty());
  column->addWidget(hintLabel);
  line->addLayout(column, 1);
  line->addSpacing(12);
  control->setParent(row);
  line->addWidget(control, 0, Qt::AlignVCenter);
  body_->addWidget(row);
  return hintLabel;
}

QAbstractButton* SettingsCard::addSwitch(const QString& title, const QString& hint, const QString& identifier, bool on,
                                         std::function<void(bool)> changed) {
  auto* toggle = new Switch(this);
  // Set before the connection below, so the initial value does not call the callback. A later
  // setChecked that changes the value does, because toggled fires for code as well as for clicks.
  toggle->setChecked(on);
  ax(toggle, identifier, title);
  connect(toggle, &QAbstractButton::toggled, this, [changed = std::move(changed)](bool value) { changed(value); });
  addRow(title, hint, toggle);
  return toggle;
}

QAbstractButton* SettingsCard::makeSwitch(QWidget* parent) { return new Switch(parent); }

void SettingsCard::addDivider() { body_->addWidget(new Divider(this)); }

QLabel* SettingsCard::text(const QString& text, double points, bool medium, bool muted, QWidget* parent) {
  return textLabel(text, parent, points, medium ? DSFontWeight::medium : DSFontWeight::regular,
                   muted ? DS::text3 : DS::text, true);
}

} // namespace brisvane
