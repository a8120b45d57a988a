#pragma once

// The toasts on screen: at most one ordinary toast (a newer one replaces it at once) beside any
// number of toasts that stand for a send held in its undo window, which nothing replaces. An
// undoable toast that a newer one replaced leaves the screen but not the undo history: until its
// own time is up, Undo Last Action reaches it once everything newer was undone, so two actions in a
// row are undone one after the other. A plain value; AppStore publishes it and times each entry
// (ToastController).

#include "Contracts/Email.h"

#include <QUuid>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brisvane {

struct ToastEntry {
  QUuid id = QUuid::createUuid();
  std::string text;
  /// The message list to put back on undo.
  std::optional<std::vector<zarodido::Email>> snap;
  /// The e-mail id to select on undo (absent: the selection as it is then).
  std::optional<int64_t> sel;
  /// Run on undo, after the snapshot is restored.
  std::function<void()> action;
  /// The toast of a send held in its undo window; later toasts do not replace it.
  bool holdsSend = false;
  /// Where the entry came in the order of pushes (set by push).
  uint64_t order = 0;
  /// A button other than Undo, for a toast that reports an error: its title ("Retry", "Sign in",
  /// "Open outbox", "Details") and what it does. Never set together with an undo.
  std::string buttonTitle;
  std::function<void()> button;

  bool undoable() const { return snap.has_value() || static_cast<bool>(action); }
};

struct ToastQueue {
  /// On screen, oldest first.
  std::vector<ToastEntry> entries;
  /// Undoable toasts that a newer toast took off the screen, oldest first: still undone by Undo
  /// Last Action until their time is up.
  std::vector<ToastEntry> replaced;
  /// How many entries were pushed.
  uint64_t pushes = 0;

  /// Takes every entry that does not hold a send off the screen (the undoable ones into
  /// `replaced`), appends `entry`; returns its id and the ids of the entries gone altogether
  /// (neither on screen nor in `replaced`), oldest first.
  std::pair<QUuid, std::vector<QUuid>> push(ToastEntry entry);
  /// Sets the text of the entry on screen with that id; false when there is none.
  bool update(const QUuid& id, const std::string& text);
  /// Removes the entry with that id, on screen or replaced.
  void remove(const QUuid& id);
  /// Whether an entry with that id is on screen or replaced.
  bool holds(const QUuid& id) const;
  /// The entry an undo of `id` reverses: with an id, that toast when it is on screen and
  /// undoable; without, lastUndoable.
  const ToastEntry* undoable(const std::optional<QUuid>& id) const;
  /// The newest undoable entry, on screen or replaced; none when there is none.
  const ToastEntry* lastUndoable() const;
};

} // namespace brisvane
