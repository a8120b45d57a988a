#pragma once

// The message list's keyboard: Down/Up, End/Home, "j"/"k" move the selection; Ctrl-A picks every
// visible message; Delete, Forward Delete (and Backspace) trash, "e" archives, once per press (a
// held key's repeats triage nothing, TextInputKeys::repeatedPress). An application-wide key
// filter, installed while its widget (the list) sits in a window, that acts only on keys of that
// window and leaves every key alone while the focus is in a text input (TextInputKeys::
// isTextInput: a line or text edit, a spin box, an editable combo box, a web view, ...) or a
// dialog, sheet or popup is open, so typing never triages mail. Main thread only.

#include "Kit/TextInputKeys.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QKeyEvent;

namespace brisvane {

class ListArrowKeys final : public QObject {
  Q_OBJECT
public:
  enum class Triage { archive, trash };
  struct Callbacks {
    std::function<void(int step)> move;
    std::function<void()> selectAll;
    std::function<void(Triage)> triage;
  };

  /// The property a widget of our own sets (true) when it takes typed keys while it has the focus
  /// (a read-only text with a caret and a selection): the list's single keys leave it alone, as
  /// they leave every text input (TextInputKeys::isTextInput).
  static constexpr const char* takesTypedKeys = TextInputKeys::takesTypedKeys;

  /// Watches the keys of `owner`'s window while `owner` is in one.
  ListArrowKeys(QWidget* owner, Callbacks callbacks);
  ~ListArrowKeys() override;
  void setCallbacks(Callbacks callbacks) { callbacks_ = std::move(callbacks); }

  /// The action of a key event with its modifiers (none: the key passes).
  struct Action {
    std::optional<int> step;
    bool selectAll = false;
    std::optional<Triage> triage;
  };
  static std::optional<Action> actionFor(const QKeyEvent& event);
  /// True when keys must reach the focused widget: something editable has the focus, or a
  /// dialog, sheet or popup is open over the owner's window.
  static bool keysBelongElsewhere(QWidget* window);

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  QPointer<QWidget> owner_;
  Callbacks callbacks_;
};

} // namespace brisvane
