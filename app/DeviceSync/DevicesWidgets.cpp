/*
 * Stateless factories for small widgets, each returning a new object that belongs to the parent it
 * was given. Labels come from tokenLabel, and plain buttons and dividers from SettingsBlocks; the
 * primary and secondary buttons are sized here and named through ax. Rows and columns give back
 * two things, the widget as the result and its layout through the pointer, and the caller then
 * fills that layout.
 */
#include "DeviceSync/DevicesWidgets.h"

#include "Kit/AX.h"
#include "Kit/Buttons.h"
#include "Onboarding/OnboardingWidgets.h"
#include "Settings/SettingsBlocks.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace brisvane {

QLabel* DevicesWidgets::text(const std::string& text, double points, zarodido::DSFontWeight weight,
                             zarodido::DSColor color, QWidget* parent, bool wrap) {
  return tokenLabel(q(text), points, weight, color, parent, wrap);
}

QLabel* DevicesWidgets::mono(const std::string& text, double points, zarodido::DSFontWeight weight,
                             zarodido::DSColor color, QWidget* parent) {
  auto* label = tokenLabel(q(text), points, weight, color, parent);
  // font() gives a copy, so the changes take effect only through the setFont below. The style hint
  // guides Qt to another monospaced face when the named family is not installed.
  QFont font = label->font();
  font.setStyleHint(QFont::Monospace);
  font.setFamily("DejaVu Sans Mono");
  label->setFont(font);
  return label;
}

QPushButton* DevicesWidgets::plain(const QString& title, zarodido::DSColor color, const QString& id,
                                   const QString& label, QWidget* parent, double points) {
  return SettingsBlocks::textButton(title, color, id, label, parent, points);
}

// The enabled state is set twice, once for PrimaryButton's own style and once as Qt's switch that
// stops clicks. A caller holding the returned QAbstractButton can later reach only the second.
QAbstractButton* DevicesWidgets::primary(const QString& title, bool enabled, int width, const QString& id,
                                         const QString& label, QWidget* parent) {
  auto* button = new PrimaryButton(title, parent);
  button->setStyleEnabled(enabled);
  button->setEnabled(enabled);
  button->setFixedWidth(width);
  ax(button, id, label);
  return button;
}

QAbstractButton* DevicesWidgets::secondary(const QString& title, int width, const QString& id, const QString& label,
                                           QWidget* parent) {
  auto* button = new SecondaryButton(title, parent);
  button->setFixedWidth(width);
  ax(button, id, label);
  return button;
}

QWidget* DevicesWidgets::row(QHBoxLayout** layout, int horizontal, int vertical, int spacing, QWidget* parent) {
  auto* widget = new QWidget(parent);
  auto* box = new QHBoxLayout(widget);
  // Margins go left, top, right, bottom, so 18 and 12 give 18, 12, 18, 12.
  box->setContentsMargins(horizontal, vertical, horizontal, vertical);
  if (spacing >= 0) box->setSpacing(spacing);
  *layout = box;
  return widget;
}

QWidget* DevicesWidgets::column(QVBoxLayout** layout, int horizontal, int vertical, int spacing, QWidget* parent) {
  auto* widget = new QWidget(parent);
  auto* box = new QVBoxLayout(widget);
  box->setContentsMargins(horizontal, vertical, horizontal, vertical);
  // A negative spacing means the style's default; 0 really packs the items without a gap.
  if (spacing >= 0) box->setSpacing(spacing);
  *layout = box;
  return widget;
}

QWidget* DevicesWidgets::divider(QWidget* parent) { return SettingsBlocks::line(zarodido::DS::rowDivider, parent); }

} // namespace brisvane
