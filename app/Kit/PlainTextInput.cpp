#include "Kit/PlainTextInput.h"

#include <QMimeData>

namespace brisvane {

PlainTextInput::PlainTextInput(QWidget* parent) : QPlainTextEdit(parent) { setTabChangesFocus(true); }

PlainTextInput::PlainTextInput(const QString& text, QWidget* parent) : QPlainTextEdit(text, parent) {
  setTabChangesFocus(true);
}

QString PlainTextInput::plainTextOf(const QMimeData* source) {
  // Asked by kind, never by the list of kinds: a clipboard without an owner lists none.
  if (source == nullptr || !source->hasText()) return {};
  return source->text();
}

bool PlainTextInput::canInsertFromMimeData(const QMimeData* source) const { return !plainTextOf(source).isEmpty(); }

void PlainTextInput::insertFromMimeData(const QMimeData* source) {
  if (isReadOnly()) return;
  const QString text = plainTextOf(source);
  if (!text.isEmpty()) insertPlainText(text);
  ensureCursorVisible();
}

} // namespace brisvane
