#include "Shell/MoveUndo.h"

#include "Shell/AppStore.h"

namespace brisvane {

MoveUndo::Report MoveUndo::report() const {
  return [moves = moves_](std::vector<zarodido::MessageID> ids, zarodido::FolderID from) {
    if (ids.empty()) return;
    if (!moves->undone) {
      moves->reported.emplace_back(std::move(ids), from);
      return;
    }
    // Reported after the user undid: back at once.
    if (moves->store) moves->store->engineRestore(ids, from);
  };
}

std::function<void()> MoveUndo::operation(std::function<void()> before) const {
  return [moves = moves_, before = std::move(before)] {
    if (!moves->store || moves->undone) return;
    if (before) before();
    moves->undone = true;
    for (const auto& [ids, from] : std::exchange(moves->reported, {})) {
      if (moves->store) moves->store->engineRestore(ids, from);
    }
  };
}

} // namespace brisvane
