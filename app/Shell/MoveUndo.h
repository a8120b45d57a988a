#pragma once

// The undo of one user action that moved messages through the engine (a move of the selected
// conversation, a bulk move of the picked ones): each engine move reports the messages it moved
// and the folder they left, and the undo puts every reported group back — those reported before
// the user undid at once, those reported later as soon as they report, however long the engine
// takes. A move that fails reports nothing and has nothing to put back. Main thread only.

#include "Contracts/Identifiers.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace brisvane {

class AppStore;

class MoveUndo {
public:
  using Report = std::function<void(std::vector<zarodido::MessageID>, zarodido::FolderID)>;

  explicit MoveUndo(AppStore& store) : moves_(std::make_shared<Moves>(Moves{&store, false, {}})) {}
  /// The completion to hand one engine move of the action.
  Report report() const;
  /// The user undoes the action: `before` runs (when given), then every group goes back (later
  /// calls do nothing). Nothing happens once the app state is gone.
  std::function<void()> operation(std::function<void()> before = nullptr) const;

private:
  struct Moves {
    QPointer<AppStore> store;
    bool undone = false;
    std::vector<std::pair<std::vector<zarodido::MessageID>, zarodido::FolderID>> reported;
  };
  std::shared_ptr<Moves> moves_;
};

} // namespace brisvane
