#include "Shell/MoveUndo.h"

#include "Bridge/EngineDriver.h"
#include "Shell/AppStore.h"

#include <map>
#include <set>

namespace brisvane {

MoveUndo::Report MoveUndo::report(int64_t id, std::string from) const {
  moves_->rows.emplace_back(id, std::move(from));
  return [moves = moves_, id](std::vector<zarodido::MessageID> ids, zarodido::FolderID from) {
    if (ids.empty()) return;
    moves->reported.insert_or_assign(id, std::make_pair(std::move(ids), from));
  };
}

std::function<void()> MoveUndo::operation(std::function<void()> before) const {
  return [moves = moves_, before = std::move(before)] {
    if (!moves->store || moves->undone) return;
    if (before) before();
    moves->undone = true;
    AppStore& store = *moves->store;
    if (!store.hasEngine()) return;
    std::map<std::string, std::set<int64_t>> byBox;
    for (const auto& [id, from] : moves->rows) byBox[from].insert(id);
    for (const auto& [box, ids] : byBox) store.driver().putBack(ids, box);
    // Each move back takes its place behind the move it undoes, and before anything the user
    // does with the row later; it reads what that move took when its turn comes.
    for (const auto& [id, from] : moves->rows) {
      store.driver().engineUndoMove(id, from, [moves, id = id]() -> std::optional<EngineDriver::Moved> {
        const auto reported = moves->reported.find(id);
        if (reported == moves->reported.end()) return std::nullopt;
        return reported->second;
      });
    }
  };
}

} // namespace brisvane
