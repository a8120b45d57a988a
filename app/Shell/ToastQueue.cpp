#include "Shell/ToastQueue.h"

#include <algorithm>

namespace brisvane {

std::pair<QUuid, std::vector<QUuid>> ToastQueue::push(ToastEntry entry) {
  std::vector<QUuid> replaced;
  std::vector<ToastEntry> kept;
  for (auto& existing : entries) {
    if (existing.holdsSend) kept.push_back(std::move(existing));
    else replaced.push_back(existing.id);
  }
  const QUuid id = entry.id;
  kept.push_back(std::move(entry));
  entries = std::move(kept);
  return {id, replaced};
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
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [&](const ToastEntry& e) { return e.id == id; }),
                entries.end());
}

const ToastEntry* ToastQueue::lastUndoable() const {
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (it->undoable()) return &*it;
  }
  return nullptr;
}

const ToastEntry* ToastQueue::undoable(const std::optional<QUuid>& id) const {
  if (!id) return lastUndoable();
  for (const auto& entry : entries) {
    if (entry.id == *id) return entry.undoable() ? &entry : nullptr;
  }
  return nullptr;
}

} // namespace brisvane
