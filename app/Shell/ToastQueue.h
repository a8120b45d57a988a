#pragma once

// The toasts on screen: at most one ordinary toast (a newer one replaces it at once) beside any
// number of toasts that stand for a send held in its undo window, which nothing replaces. A plain
// value; AppStore publishes it and times each entry (ToastController).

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
  /// A button other than Undo, for a toast that reports an error: its title ("Retry", "Sign in",
  /// "Open outbox", "Details") and what it does. Never set together with an undo.
  std::string buttonTitle;
  std::function<void()> button;

  bool undoable() const { return snap.has_value() || static_cast<bool>(action); }
};

struct ToastQueue {
  /// Oldest first.
  std::vector<ToastEntry> entries;

  /// Drops every entry that does not hold a send, appends `entry`; returns its id and the ids
  /// dropped, oldest first.
  std::pair<QUuid, std::vector<QUuid>> push(ToastEntry entry);
  /// Sets the text of the entry with that id; false when there is none.
  bool update(const QUuid& id, const std::string& text);
  void remove(const QUuid& id);
  /// The entry an undo of `id` reverses (none given: the newest undoable); only undoable ones.
  const ToastEntry* undoable(const std::optional<QUuid>& id) const;
  const ToastEntry* lastUndoable() const;
};

} // namespace brisvane
