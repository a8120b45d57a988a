#pragma once

// Keys pressed in a text input belong to the input. A window's shortcuts are offered a key before
// the focused widget sees it, unless that widget claims the key first (Qt's ShortcutOverride), and
// Qt's own inputs claim only some of what they use: Ctrl+Backspace, the word deletion of every
// text field on this desktop, would otherwise reach Message › Delete. One application-wide filter
// claims for the focused input
//   - every chord a text field here edits or moves with (editingChord): word deletion, select all,
//     undo and redo, cut, copy and paste, the arrows with Shift and Ctrl, Home, End and the page
//     keys with them, and whatever else the platform's key bindings give the standard editing keys;
//   - the shortcuts of the commands held from text inputs (holdFromTextInputs): commands that
//     change mail or the list never fire from a key pressed in an input; the key goes to the input,
//     which does with it what it does (usually nothing).
// A web view (a message body, read only) claims the editing chords only: its selection, copying
// and scrolling keys stay its own, while the commands still answer their shortcuts there. The
// repeats of a held key are claimed from the commands that act once (wherever the focus is), so
// holding a command's shortcut moves one message. Main thread only.

#include <QObject>

class QAction;
class QKeyEvent;
class QWidget;

namespace brisvane {

class TextInputKeys final : public QObject {
  Q_OBJECT
public:
  /// The property a widget of our own sets (true) when it takes typed keys while it has the focus
  /// (a read-only text with a caret and a selection): it counts as a text input.
  static constexpr const char* takesTypedKeys = "takesTypedKeys";

  /// Installs the application-wide filter; later calls do nothing. Needs the application object.
  static void install();

  /// True when `widget` is, or lies inside, something that takes typed text: a line or text edit
  /// (read-only ones too: they move a caret and select), a spin box, an editable combo box, a
  /// label that the keyboard selects in, a widget marked takesTypedKeys, or a web view. False for
  /// none.
  static bool isTextInput(const QWidget* widget);
  /// True when `widget` is, or lies inside, a web view (the engine's render widget takes the focus
  /// inside the view). Recognised by class name: the web engine is a module of its own.
  static bool isWebView(const QWidget* widget);
  /// True for a key a text field of this desktop edits or moves with (Caps Lock and the keypad
  /// flag play no part).
  static bool editingChord(const QKeyEvent& event);
  /// While a text input (not a web view) has the focus, the action's shortcuts go to the input;
  /// an action that does not repeat (QAction::autoRepeat false) answers only the first press of a
  /// held key, never its repeats. The action is held for as long as it exists.
  static void holdFromTextInputs(QAction* action);
  /// Whether the key is a shortcut of an action held from text inputs.
  static bool heldShortcut(const QKeyEvent& event);
  /// Whether a key press repeats a key held down: the toolkit says so, or it comes with the very
  /// time stamp of a release of the same key just before it (how the X server sends a held key;
  /// the toolkit does not always tell those pairs apart from two presses). Needs install().
  static bool repeatedPress(const QKeyEvent& event);

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  explicit TextInputKeys(QObject* parent) : QObject(parent) {}
};

} // namespace brisvane
