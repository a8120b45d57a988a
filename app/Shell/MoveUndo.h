#pragma once

// The undo of one user action that moved messages through the engine (a move of the selected
// conversation, a bulk move of the picked ones): each engine move reports the messages it moved
// and the folder they left, and the undo puts every reported group back. The move back of each
// row takes its place among the row's moves when the user undoes (EngineDriver::engineUndoMove):
// it runs once the move it undoes has been handed to the engine, however long that takes, and
// before any move of the row the user makes later. A move that fails reports nothing and has
// nothing to put back. Whether or not the engine has made the moves yet, the rows are listed where
// they were the moment the user undoes, and stay there while the moves and the moves back run
// (EngineDriver::putBack). Main thread only.

#include "Contracts/Identifiers.h"

#include <QPointer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace brisvane {

class AppStore;

class MoveUndo {
public:
  using Report = std::function<void(std::vector<zarodido::MessageID>, zarodido::FolderID)>;

  explicit MoveUndo(AppStore& store) : moves_(std::make_shared<Moves>(Moves{&store, false, {}, {}})) {}
  /// The completion to hand the engine move of the row `id`, listed in the box `from` before it.
  Report report(int64_t id, std::string from) const;
  /// The user undoes the action: `before` runs (when given), then every group goes back (later
  /// calls do nothing). Nothing happens once the app state is gone.
  std::function<void()> operation(std::function<void()> before = nullptr) const;

private:
  struct Moves {
    QPointer<AppStore> store;
    bool undone = false;
    /// What the engine move of each row took, and the folder it took it from, by row.
    std::map<int64_t, std::pair<std::vector<zarodido::MessageID>, zarodido::FolderID>> reported;
    /// Each moved row and the box it was listed in.
    std::vector<std::pair<int64_t, std::string>> rows;
  };
  std::shared_ptr<Moves> moves_;
};

} // namespace brisvane
