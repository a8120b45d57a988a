#pragma once

// Accessibility identifiers and labels. The identifier of a control is its objectName (tests find
// widgets by it); the label is what screen readers speak. Identifiers are dotted texts that begin
// with the screen ("settings.account.save"); `slug` turns a visible label into the last segment.

#include <QString>

#include <string>
#include <string_view>

class QWidget;

namespace brisvane {

struct AX {
  /// Words are maximal runs of letters and numbers (Unicode); the first word lower-cased, every
  /// later one with its first character upper-cased and the rest lower-cased, joined with nothing.
  /// "Show sender photos" gives "showSenderPhotos"; a label without letters or digits gives "".
  static std::string slug(std::string_view label);
  static QString slug(const QString& label);
};

/// Sets the widget's identifier (objectName) and its accessible label.
void ax(QWidget* widget, const QString& identifier, const QString& label);
/// The same for a widget that groups its children: they stay reachable one by one inside it.
void axContainer(QWidget* widget, const QString& identifier, const QString& label);
/// "settings." + kind + "." + slug(label), with the label as the accessible label.
void axRowControl(QWidget* widget, const QString& kind, const QString& rowLabel);

} // namespace brisvane
