#pragma once

// The pieces the Agent access screen's cards share: the settings card look, a card header (title
// over subtitle), a group label, a list row (a divider over a padded row), a full-width divider,
// the capsule "pill" buttons of the client card and the small teal switch. Every text is plain
// text in a design-token colour that follows the theme. Main thread only.

#include "Desktop/DesignTokens.h"

#include "Kit/ToggleSwitch.h"

#include <QAbstractButton>
#include <QString>
#include <QWidget>

class QHBoxLayout;
class QVBoxLayout;

namespace brisvane {

/// A card: the content on a rounded rectangle of radius 10 in DS.card with a faint shadow and a
/// one-point DS.cardBorder outline. `body()` is its column (no spacing, no margins).
QWidget* panelCard(QWidget* parent, QVBoxLayout** body);

/// Title (15 pt semibold, text) over subtitle (12.5 pt, text3), padded 20 / 18 / 20 / 12.
QWidget* cardHeader(const QString& title, const QString& subtitle, QWidget* parent);

/// A group's name as given (12 pt semibold, text3), padded 20 / 6 / 20 / 8.
QWidget* groupLabel(const QString& text, QWidget* parent);

/// A full-width one-point line in DS.rowDivider.
QWidget* rowDivider(QWidget* parent);

/// A list row: a divider, then a row padded 20 by 10 whose layout is returned in `row`.
QWidget* listRow(QWidget* parent, QHBoxLayout** row, int spacing = 12);

/// A plain button drawn as a capsule 30 points high: filled (onAccent on tealFill) or not
/// (text on card, outlined in fieldBorder). Its identifier is "agents.button." + id.
class PillButton final : public QAbstractButton {
  Q_OBJECT
public:
  PillButton(const QString& title, bool filled, const QString& id, QWidget* parent = nullptr);
  bool filled() const { return filled_; }
  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  bool filled_;
};

/// The lists' switch: small (30 by 18), checked when `on`.
ToggleSwitch* smallSwitch(bool on, QWidget* parent);

} // namespace brisvane
