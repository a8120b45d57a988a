#pragma once

// The pieces the Devices screen's cards are made of: texts in a design-token colour (plain text,
// optionally wrapping or in the monospaced face), the plain, primary and secondary buttons with
// their identifier and label, padded rows and columns, and the row divider. Main thread only.

#include "Desktop/DesignTokens.h"

#include <QString>

#include <string>

class QAbstractButton;
class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace brisvane {

struct DevicesWidgets {
  static QString q(const std::string& text) { return QString::fromStdString(text); }
  /// Plain text at `points`/`weight` in `color`; `wrap` lets it take as many lines as it needs.
  static QLabel* text(const std::string& text, double points, zarodido::DSFontWeight weight, zarodido::DSColor color,
                      QWidget* parent, bool wrap = false);
  /// The same in the monospaced face (codes and comparison numbers).
  static QLabel* mono(const std::string& text, double points, zarodido::DSFontWeight weight, zarodido::DSColor color,
                      QWidget* parent);
  /// A borderless button, 12.5 pt medium unless said otherwise.
  static QPushButton* plain(const QString& title, zarodido::DSColor color, const QString& id, const QString& label,
                            QWidget* parent, double points = 12.5);
  /// The filled main action, `width` points wide; greyed and inert unless `enabled`.
  static QAbstractButton* primary(const QString& title, bool enabled, int width, const QString& id,
                                  const QString& label, QWidget* parent);
  /// The outlined alternative, `width` points wide.
  static QAbstractButton* secondary(const QString& title, int width, const QString& id, const QString& label,
                                    QWidget* parent);
  /// A widget with a horizontal or vertical box inside, padded (left/right, top/bottom).
  static QWidget* row(QHBoxLayout** layout, int horizontal, int vertical, int spacing, QWidget* parent = nullptr);
  static QWidget* column(QVBoxLayout** layout, int horizontal, int vertical, int spacing, QWidget* parent = nullptr);
  /// A one-point line in DS.rowDivider.
  static QWidget* divider(QWidget* parent);
};

} // namespace brisvane
