#pragma once

#include "Contracts/IMAPFlagDelta.h"
#include "Contracts/Identifiers.h"
#include "Contracts/InternetMessageID.h"
#include "Contracts/LocalUIDEntry.h"
#include "Contracts/MessageFlags.h"
#include "Contracts/MessageListRow.h"
#include "Contracts/MessageQuery.h"
#include "Contracts/StoredMessage.h"
#include "Support/Time/Date.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace zarodido {

/// The store's message index: synchronisation writes, reads and lists, and the local changes
/// shown before the server has them. Every operation blocks and throws MailError.
class MessageStore {
public:
  virtual ~MessageStore() = default;

  // Synchronisation writes.

  /// Inserts or updates one row per summary, assigning threads to new rows; one result per
  /// summary, in input order.
  virtual std::vector<MessageUpsertResult>
  upsertMessages(const std::vector<MessageIndexFields>& summaries) = 0;
  /// Applies the server's flag changes in one folder; answers the messages whose flags were
  /// rewritten.
  virtual std::vector<MessageID>
  applyServerFlags(const FolderID& folderID, const std::vector<IMAPFlagDelta::Update>& updates) = 0;
  /// Removes the folder's messages with these UIDs; answers the ids removed.
  virtual std::vector<MessageID> removeMessages(const FolderID& folderID,
                                                const std::vector<IMAPUID>& uids) = 0;
  virtual void removeMessages(const std::vector<MessageID>& ids) = 0;
  /// What applyServerChanges changed: the messages whose flags were rewritten, then those removed.
  struct ServerChangesApplied {
    std::vector<MessageID> flagChanged;
    std::vector<MessageID> removed;
  };
  /// A folder's change report: applyServerFlags with the updates, then removeMessages with the
  /// vanished UIDs, in one transaction where the store has them (this default makes two).
  virtual ServerChangesApplied applyServerChanges(const FolderID& folderID,
                                                  const std::vector<IMAPFlagDelta::Update>& updates,
                                                  const std::vector<IMAPUID>& vanished) {
    ServerChangesApplied applied;
    if (!updates.empty()) applied.flagChanged = applyServerFlags(folderID, updates);
    if (!vanished.empty()) applied.removed = removeMessages(folderID, vanished);
    return applied;
  }
  /// Removes the account's messages dated before the instant; answers the ids removed.
  virtual std::vector<MessageID> pruneMessages(const AccountID& accountID, Date before) = 0;
  /// The folder's server copies with a UID at least uidAtLeast (all for none), ascending UID.
  virtual std::vector<LocalUIDEntry> localEntries(const FolderID& folderID,
                                                  const std::optional<IMAPUID>& uidAtLeast) = 0;
  /// Messages of the folder whose body is not stored, one page of them.
  virtual std::vector<MessageID> messagesMissingBody(const FolderID& folderID, int64_t limit,
                                                     int64_t offset) = 0;
  /// How many of the folder's messages have a server copy.
  virtual int64_t localServerCount(const FolderID& folderID) = 0;
  /// Whether a row a move or delete put in the folder waits there for its copy (pending move).
  virtual bool holdsMovedInRows(const FolderID& folderID) = 0;

  // Reads.

  /// None when no row has this id.
  virtual std::optional<StoredMessage> message(const MessageID& id) = 0;
  /// In the order of the ids given; ids without a row are left out.
  virtual std::vector<StoredMessage> messages(const std::vector<MessageID>& ids) = 0;
  /// Every stored copy of that message in the account, lowest row id first.
  virtual std::vector<StoredMessage> messages(const AccountID& accountID,
                                              const InternetMessageID& internetMessageID) = 0;
  /// One page of a list.
  virtual MessageListPage list(const MessageQuery& query) = 0;
  /// Every message of the thread, oldest first.
  virtual std::vector<StoredMessage> thread(const ThreadID& id) = 0;

  // Local changes.

  /// Answers the ids whose stored flags changed, in the order given.
  virtual std::vector<MessageID> applyLocalFlags(const std::vector<MessageID>& ids,
                                                 FlagOperation operation,
                                                 const MessageFlags& flags) = 0;
  /// Moves the messages to the folder locally (pending move, no UID).
  virtual void relocate(const std::vector<MessageID>& ids, const FolderID& to) = 0;
  virtual void markPendingDelete(const std::vector<MessageID>& ids) = 0;
  /// Binds the message to its server place (synced, the folder, the UID or none).
  virtual void bindServerLocation(const MessageID& id, const FolderID& folder,
                                  const std::optional<IMAPUID>& uid) = 0;
  /// Takes a local change back: the same effect as bindServerLocation, and with a UID the
  /// folder's next sync checks that the server still holds the message there (the count its
  /// last pass saw is taken as one more, so the folder is neither taken as unchanged nor spared
  /// the look for expunges). The change's command may have reached the server: the row must
  /// not outlive a copy the server moved away. One transaction.
  virtual void revertLocalChange(const MessageID& id, const FolderID& folder,
                                 const std::optional<IMAPUID>& uid) = 0;
  /// Binds a message that a move (or a delete into Trash) put in `folder` to the server's copy
  /// there, as bindServerLocation does, unless a move or delete of it is queued: a row moved on
  /// (or deleted) locally meanwhile keeps its place, and the moves and deletes of it queued or in
  /// flight that start from `folder` without a UID take `uid`. One transaction. Answers whether
  /// the row was bound.
  /// Refuses an unknown message as bindServerLocation does.
  virtual bool bindMovedMessage(const MessageID& id, const FolderID& folder,
                                const std::optional<IMAPUID>& uid) = 0;
  /// For a move or delete whose UID a reset of its source folder cleared (another client
  /// renumbered it): where the folder's sync has listed the message's copy at `uid` anew as a row
  /// of its own, the one row bound to a copy with the message's Message-ID there, unchanged
  /// locally, named by no other item and telling of the same message, that row is dropped and
  /// the item takes `uid`. One transaction. Answers the row dropped, none where nothing was taken.
  virtual std::optional<MessageID> takeCopyListedAfterReset(const OutboxItemID& item,
                                                            const IMAPUID& uid) = 0;
};

} // namespace zarodido
