#pragma once

// The card look of the settings window's panes, shared by the cards the reader owns: a header in
// 13 pt semibold text3, then rows (a title over a wrapping hint, a flexible space, the control)
// padded 18 by 11 points, with row dividers between them, on the app's card look (PanelCard). Switches are checkable buttons drawn as
// switches, tinted teal when on.

#include "Settings/PanelCard.h"

#include <QString>

#include <functional>

class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace brisvane {

class SettingsCard : public PanelCard {
  Q_OBJECT
public:
  SettingsCard(const QString& title, QWidget* parent = nullptr);
  /// A row with a switch whose identifier is `identifier` and label the title; `changed` gets
  /// each new value the user sets. The switch is returned so the owner can reflect its setting.
  QAbstractButton* addSwitch(const QString& title, const QString& hint, const QString& identifier, bool on,
                             std::function<void(bool)> changed);
  /// A row with any control; returns the hint label (owners may rewrite it).
  QLabel* addRow(const QString& title, const QString& hint, QWidget* control);
  void addDivider();
  /// A switch on its own (for a row that holds more than the switch).
  static QAbstractButton* makeSwitch(QWidget* parent);
  QVBoxLayout* body() const { return body_; }
  /// A text in the card's row padding, for notes and lists.
  static QLabel* text(const QString& text, double points, bool medium, bool muted, QWidget* parent);

private:
  QVBoxLayout* body_;
};

} // namespace brisvane
