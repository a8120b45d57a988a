#pragma once

// The building blocks every settings pane is made of: a card (an optional title over rows, in the
// app's card look), a row (title, wrapping hint, flexible space, trailing control, optional row
// divider), a switch row, and the two choice controls of a row — a 200-point pop-up menu and a
// segmented control. A row's control takes its accessibility from the row: identifier "settings."
// + kind ("toggle", "picker", "segment", "field") + "." + the slug of the row title, label the
// title. Every control reports the user's choice at once; nothing here stores anything. Main
// thread only.

#include "Body/SettingsCard.h"
#include "Desktop/DesignTokens.h"

#include <QString>

#include <functional>
#include <string>
#include <utility>
#include <vector>

class QAbstractButton;
class QLayout;
class QPushButton;
class QWidget;

namespace brisvane {

class PickerField;
class Segment;

/// One option of a choice: the stored value and the label the user sees.
struct SettingsChoice {
  QString value;
  QString label;
};
using SettingsChoices = std::vector<SettingsChoice>;

struct SettingsBlocks {
  /// A card; without a title it starts directly with its rows.
  static SettingsCard* card(const QString& title, QWidget* parent);
  /// A row with `control` at its trailing edge; `kind` (when not empty) gives the control its
  /// row accessibility. The divider, when asked for, follows the row across the card's width.
  static void row(SettingsCard* card, const QString& title, const QString& hint, bool divider, QWidget* control,
                  const QString& kind = {});
  /// A row whose control is a switch (identifier "settings.toggle." + slug of the title).
  static QAbstractButton* toggleRow(SettingsCard* card, const QString& title, const QString& hint, bool on,
                                    std::function<void(bool)> changed, bool divider);
  /// A 200-point pop-up menu over the options, showing `current` (nothing when it matches no
  /// option: a stored value the menu does not know is never rewritten). `picked` hears the value
  /// the user chose.
  static PickerField* menu(const SettingsChoices& options, const QString& current,
                           std::function<void(const QString&)> picked, QWidget* parent);
  /// A segmented control `width` points wide over the options, showing `current`.
  static Segment* segment(const SettingsChoices& options, const QString& current, int width,
                          std::function<void(const QString&)> picked, QWidget* parent);
  /// A capsule button (12.5 pt medium unless `points` says otherwise) with an optional leading
  /// symbol: filled with `DS.tealFill` and `DS.onAccent` text, or outlined in teal at 50 % with
  /// teal text. Identifier and label as given.
  static QPushButton* capsule(const QString& text, const std::string& symbol, bool filled, int height, double points,
                              const QString& identifier, const QString& label, QWidget* parent);
  /// A borderless text button in `color` (12.5 pt medium unless `points` says otherwise).
  static QPushButton* textButton(const QString& text, zarodido::DSColor color, const QString& identifier,
                                 const QString& label, QWidget* parent, double points = 12.5);
  /// A one-point line across its container in a colour token (row dividers, hairlines).
  static QWidget* line(zarodido::DSColor color, QWidget* parent);
  /// Removes and deletes every widget and nested layout of `layout` (a pane rebuilding itself).
  static void clear(QLayout* layout);
};

} // namespace brisvane
