/*
 * Names widgets for tests and screen readers, and derives identifiers from visible labels. The
 * slug is made in two passes, first cutting the label into words, then joining them with changed
 * case. For example, "Wi-Fi 2 go" is cut into Wi, Fi, 2 and go, and becomes "wiFi2Go".
 */
#include "Kit/AX.h"

#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <QWidget>

#include <vector>

namespace brisvane {

std::string AX::slug(std::string_view label) {
  std::vector<std::string> words;
  std::string current;
  for (std::string_view character : zarodido::text::characters(label)) {
    const std::u32string scalars = zarodido::text::decodeScalars(character);
    // The first scalar decides for the whole character, so a letter followed by a combining accent
    // stays in its word.
    const bool wordCharacter = !scalars.empty() &&
                               (zarodido::text::isLetter(scalars.front()) || zarodido::text::isNumber(scalars.front()));
    if (wordCharacter) {
      current += character;
    } else if (!current.empty()) {
      words.push_back(current);
      current.clear();
    }
  }
  // A label that ends in a letter or number has no separator after it to store the last word.
  if (!current.empty()) words.push_back(current);
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i == 0) {
      out += zarodido::text::lowercased(words[i]);
      continue;
    }
    const auto first = zarodido::text::prefixCharacters(words[i], 1);
    out += zarodido::text::uppercased(first);
    out += zarodido::text::lowercased(words[i].substr(first.size()));
  }
  return out;
}

QString AX::slug(const QString& label) {
  // The temporary std::string lives until the full expression ends, so the view into it stays
  // valid during the call.
  return QString::fromStdString(slug(std::string_view(label.toStdString())));
}

void ax(QWidget* widget, const QString& identifier, const QString& label) {
  widget->setObjectName(identifier);
  widget->setAccessibleName(label);
}

void axContainer(QWidget* widget, const QString& identifier, const QString& label) {
  ax(widget, identifier, label);
  widget->setAccessibleDescription(label);
}

void axRowControl(QWidget* widget, const QString& kind, const QString& rowLabel) {
  // Rows of the same kind whose labels differ only in punctuation, spacing between the same words,
  // or similar get equal identifiers.
  ax(widget, "settings." + kind + "." + AX::slug(rowLabel), rowLabel);
}

} // namespace brisvane
