#pragma once

// The values through which the steps of one sync pass report to each other: what one folder step
// changed (FolderPass) and the new mail of the whole pass (SyncTracker). Plain values, touched by
// one pass on one thread.

#include "Contracts/Identifiers.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace zarodido {

/// What one folder step changed. The lists keep the order in which ids were added.
struct FolderPass {
  /// Messages newly inserted into the store (not those merely updated).
  std::vector<MessageID> inserted;
  /// Messages whose stored flags changed to follow the server.
  std::vector<MessageID> flagChanged;
  /// Messages removed from the store.
  std::vector<MessageID> removed;
  /// Set by the incremental pass when it reset the folder: a first sync must follow.
  bool needsFirstSync = false;
  /// The store's count of the folder's server messages, when the pass read it at its end (the
  /// count check): the unsynced-unread count that follows the step needs no second read.
  std::optional<int64_t> storedServerCount;

  friend bool operator==(const FolderPass&, const FolderPass&) = default;
};

/// The new inbox mail of one pass: per folder step that inserted mail during a normal incremental
/// pass, the folder and the messages in storing order. Entries follow the order of the folders.
struct SyncTracker {
  struct Entry {
    FolderID folderID;
    std::vector<MessageID> messageIDs;

    friend bool operator==(const Entry&, const Entry&) = default;
  };

  std::vector<Entry> entries;

  friend bool operator==(const SyncTracker&, const SyncTracker&) = default;
};

} // namespace zarodido
