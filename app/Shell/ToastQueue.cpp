/*
 * Keeps the visible toasts and the undoable ones they displaced in two lists, with one push
 * counter that orders entries across both. Entries move between the lists whole, so their id and
 * order stay valid for later lookups. A pointer returned by a lookup points into these lists and
 * must not be used after they change.
 */
#include "Shell/ToastQueue.h"

#include <algorithm>

namespace brisvane {

std::pair<QUuid, std::vector<QUuid>> ToastQueue::push(ToastEntry entry) {
  std::vector<QUuid> gone;
  std::vector<ToastEntry> kept;
  for (auto& existing : entries) {
    if (existing.holdsSend) {
      kept.push_back(std::move(existing));
    } else if (existing.undoable()) {
      replaced.push_back(std::move(existing));
    } else {
      gone.push_back(existing.id);
    }
  }
  entry.order = ++pushes;
  const QUuid id = entry.id;
  kept.push_back(std::move(entry));
  entries = std::move(kept);
  return {id, gone};
}

bool ToastQueue::update(const QUuid& id, const std::string& text) {
  for (auto& entry : entries) {
    if (entry.id == id) {
      entry.text = text;
      return true;
    }
  }
  return false;
}

void ToastQueue::remove(const QUuid& id) {
  const auto same = [&](const ToastEntry& e) { return e.id == id; };
  entries.erase(std::remove_if(entries.begin(), entries.end(), same), entries.end());
  replaced.erase(std::remove_if(replaced.begin(), replaced.end(), same), replaced.end());
}

bool ToastQueue::holds(const QUuid& id) const {
  const auto same = [&](const ToastEntry& e) { return e.id == id; };
  return std::any_of(entries.begin(), entries.end(), same) || std::any_of(replaced.begin(), replaced.end(), same);
}

const ToastEntry* ToastQueue::lastUndoable() const {
  const ToastEntry* newest = nullptr;
  for (const auto* list : {&entries, &replaced}) {
    for (const auto& entry : *list) {
      // The push order decides, not the list. If a held send was pushed first and an undoable
      // toast second, and the second was then replaced, the replaced one (order 2) still wins over
      // the visible send (order 1).
      if (entry.undoable() && (newest == nullptr || entry.order > newest->order)) newest = &entry;
    }
  }
  return newest;
}

const ToastEntry* ToastQueue::undoable(const std::optional<QUuid>& id) const {
  if (!id) return lastUndoable();
  for (const auto& entry : entries) {
    if (entry.id == *id) return entry.undoable() ? &entry : nullptr;
  }
  return nullptr;
}

} // namespace brisvane
