#include "Kit/TextInputKeys.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>

#include <algorithm>
#include <vector>

namespace brisvane {
namespace {

constexpr Qt::KeyboardModifiers chordModifiers =
    Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

std::vector<QPointer<QAction>>& heldActions() {
  static std::vector<QPointer<QAction>> actions;
  return actions;
}

/// The last key released: its key and the window system's time stamp of the release.
struct Release {
  int key = 0;
  quint64 timestamp = 0;
};
Release& lastRelease() {
  static Release release;
  return release;
}

QKeySequence pressed(const QKeyEvent& event) {
  return QKeySequence(QKeyCombination(event.modifiers() & chordModifiers, static_cast<Qt::Key>(event.key())));
}

/// Whether the key is a shortcut of a held action that `wanted` picks.
bool shortcutOf(const QKeyEvent& event, bool (*wanted)(const QAction&)) {
  if (event.key() == 0 || event.key() == Qt::Key_unknown) return false;
  const QKeySequence keys = pressed(event);
  for (const QPointer<QAction>& action : heldActions()) {
    if (action.isNull() || !wanted(*action)) continue;
    for (const QKeySequence& shortcut : action->shortcuts())
      if (shortcut.matches(keys) == QKeySequence::ExactMatch) return true;
  }
  return false;
}

bool isMoveKey(int key) {
  switch (key) {
  case Qt::Key_Left:
  case Qt::Key_Right:
  case Qt::Key_Up:
  case Qt::Key_Down:
  case Qt::Key_Home:
  case Qt::Key_End:
  case Qt::Key_PageUp:
  case Qt::Key_PageDown: return true;
  default: return false;
  }
}

/// The chords every text field of this desktop uses, whatever the toolkit's key bindings say.
bool desktopChord(const QKeyEvent& event) {
  const Qt::KeyboardModifiers mods = event.modifiers() & chordModifiers;
  const int key = event.key();
  // Moving and selecting: the arrows, Home, End and the page keys, alone or with Shift and Ctrl.
  if (isMoveKey(key)) return (mods & ~(Qt::ShiftModifier | Qt::ControlModifier)) == Qt::NoModifier;
  if (mods == Qt::ControlModifier) {
    switch (key) {
    case Qt::Key_Backspace:  // the word before the caret
    case Qt::Key_Delete:     // the word after it
    case Qt::Key_A:
    case Qt::Key_Z:
    case Qt::Key_Y:
    case Qt::Key_X:
    case Qt::Key_C:
    case Qt::Key_V:
    case Qt::Key_Insert: return true;
    default: return false;
    }
  }
  if (mods == (Qt::ControlModifier | Qt::ShiftModifier)) return key == Qt::Key_Z;
  if (mods == Qt::ShiftModifier) return key == Qt::Key_Insert || key == Qt::Key_Delete || key == Qt::Key_Backspace;
  return false;
}

/// The editing and moving keys as the toolkit binds them on this platform (an emacs-style binding
/// such as Ctrl+E for the end of the line included). Return, Enter, Tab and Escape are left out:
/// they submit, move on or close, and their own shortcuts must still hear them.
bool boundByPlatform(const QKeyEvent& event) {
  static constexpr QKeySequence::StandardKey keys[] = {
      QKeySequence::Undo,
      QKeySequence::Redo,
      QKeySequence::Cut,
      QKeySequence::Copy,
      QKeySequence::Paste,
      QKeySequence::SelectAll,
      QKeySequence::Deselect,
      QKeySequence::Backspace,
      QKeySequence::Delete,
      QKeySequence::DeleteStartOfWord,
      QKeySequence::DeleteEndOfWord,
      QKeySequence::DeleteEndOfLine,
      QKeySequence::DeleteCompleteLine,
      QKeySequence::MoveToNextChar,
      QKeySequence::MoveToPreviousChar,
      QKeySequence::MoveToNextWord,
      QKeySequence::MoveToPreviousWord,
      QKeySequence::MoveToNextLine,
      QKeySequence::MoveToPreviousLine,
      QKeySequence::MoveToNextPage,
      QKeySequence::MoveToPreviousPage,
      QKeySequence::MoveToStartOfLine,
      QKeySequence::MoveToEndOfLine,
      QKeySequence::MoveToStartOfBlock,
      QKeySequence::MoveToEndOfBlock,
      QKeySequence::MoveToStartOfDocument,
      QKeySequence::MoveToEndOfDocument,
      QKeySequence::SelectNextChar,
      QKeySequence::SelectPreviousChar,
      QKeySequence::SelectNextWord,
      QKeySequence::SelectPreviousWord,
      QKeySequence::SelectNextLine,
      QKeySequence::SelectPreviousLine,
      QKeySequence::SelectNextPage,
      QKeySequence::SelectPreviousPage,
      QKeySequence::SelectStartOfLine,
      QKeySequence::SelectEndOfLine,
      QKeySequence::SelectStartOfBlock,
      QKeySequence::SelectEndOfBlock,
      QKeySequence::SelectStartOfDocument,
      QKeySequence::SelectEndOfDocument,
  };
  return std::any_of(std::begin(keys), std::end(keys), [&](QKeySequence::StandardKey key) { return event.matches(key); });
}

} // namespace

void TextInputKeys::install() {
  static QPointer<TextInputKeys> installed;
  if (installed || QApplication::instance() == nullptr) return;
  installed = new TextInputKeys(QApplication::instance());
  QApplication::instance()->installEventFilter(installed);
}

bool TextInputKeys::isWebView(const QWidget* widget) {
  for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
    if (w->inherits("QWebEngineView")) return true;
    // The engine's own render widget, which holds the focus inside the view.
    if (QByteArray(w->metaObject()->className()).contains("RenderWidgetHostView")) return true;
  }
  return false;
}

bool TextInputKeys::isTextInput(const QWidget* widget) {
  for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
    if (qobject_cast<const QLineEdit*>(w) || qobject_cast<const QTextEdit*>(w) ||
        qobject_cast<const QPlainTextEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w))
      return true;
    if (auto* combo = qobject_cast<const QComboBox*>(w); combo && combo->isEditable()) return true;
    // A label the keyboard selects in (a summary's text): its caret moves and it copies.
    if (auto* label = qobject_cast<const QLabel*>(w); label && (label->textInteractionFlags() & Qt::TextSelectableByKeyboard))
      return true;
    if (w->property(takesTypedKeys).toBool()) return true;
  }
  return isWebView(widget);
}

bool TextInputKeys::editingChord(const QKeyEvent& event) { return desktopChord(event) || boundByPlatform(event); }

void TextInputKeys::holdFromTextInputs(QAction* action) {
  auto& held = heldActions();
  held.erase(std::remove_if(held.begin(), held.end(), [](const QPointer<QAction>& a) { return a.isNull(); }), held.end());
  held.emplace_back(action);
}

bool TextInputKeys::heldShortcut(const QKeyEvent& event) {
  return shortcutOf(event, [](const QAction&) { return true; });
}

bool TextInputKeys::repeatedPress(const QKeyEvent& event) {
  if (event.isAutoRepeat()) return true;
  const Release& release = lastRelease();
  return event.timestamp() != 0 && release.key == event.key() && release.timestamp == event.timestamp();
}

bool TextInputKeys::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyRelease) {
    const auto* released = static_cast<QKeyEvent*>(event);
    lastRelease() = Release{released->key(), released->timestamp()};
    return false;
  }
  if (event->type() != QEvent::ShortcutOverride || watched->isWindowType()) return false;
  // A held key's repeats never reach a command that acts once: the key goes on as a key press.
  if (const auto* key = static_cast<QKeyEvent*>(event);
      repeatedPress(*key) && shortcutOf(*key, [](const QAction& action) { return !action.autoRepeat(); })) {
    event->accept();
    return true;
  }
  // The override goes to the focused widget (or, inside a widget that draws a scene of its own,
  // such as the web engine's view, to the scene's focused item), then up its parents; a web view
  // hands a key its page did not use to its parent, which asks the shortcuts again. Each time the
  // focused widget decides; a key sent straight to a text input that is not (or no longer) the
  // focused widget, that input.
  QWidget* focus = QApplication::focusWidget();
  if (watched->isWidgetType()) {
    auto* widget = static_cast<QWidget*>(watched);
    if (focus == nullptr || (widget != focus && !widget->isAncestorOf(focus))) {
      if (!isTextInput(widget)) return false;
      focus = widget;
    }
  }
  if (focus == nullptr || !isTextInput(focus)) return false;
  const auto* key = static_cast<QKeyEvent*>(event);
  if (isWebView(focus)) {
    // A message body keeps the chords its page edits, selects and scrolls with; the engine still
    // hears the override first (it prepares its own editing command for the key press).
    if (!desktopChord(*key)) return false;
    if (watched == focus || !watched->isWidgetType()) watched->event(event);
  } else if (!editingChord(*key) && !heldShortcut(*key)) {
    return false;
  }
  event->accept();
  return true;
}

} // namespace brisvane
