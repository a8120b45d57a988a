#include "Shell/MoveUndo.h"

#include "Bridge/EngineDriver.h"
#include "Shell/AppStore.h"

#include <map>
#include <set>

namespace brisvane {

MoveUndo::Report MoveUndo::report(int64_t id, std::string from) const {
  moves_->rows.emplace_back(id, std::move(from));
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
    AppStore& store = *moves->store;
    std::map<std::string, std::set<int64_t>> byBox;
    for (const auto& [id, from] : moves->rows) byBox[from].insert(id);
    if (store.hasEngine())
      for (const auto& [box, ids] : byBox) store.driver().putBack(ids, box);
    for (const auto& [ids, from] : std::exchange(moves->reported, {})) store.engineRestore(ids, from);
  };
}

} // namespace brisvane
