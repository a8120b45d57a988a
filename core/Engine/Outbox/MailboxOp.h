#pragma once

// The plain values of the outbox's grouped execution: one outbox item bound to its message's
// server location, the key that decides which items share one IMAP command, and what a group's
// IMAP work reports.

#include "Contracts/FolderRecord.h"
#include "Contracts/IMAPUIDMapping.h"
#include "Contracts/OutboxItem.h"

#include <optional>
#include <unordered_map>
#include <vector>

namespace zarodido {

/// One outbox item bound to the server location of its message.
struct ResolvedOp {
  /// The item as claimed (its attempt count includes the attempt under way once claimed).
  OutboxItem item;
  MessageID messageID;
  /// The folder the operation acts in on the server (its source folder).
  FolderRecord folder;
  /// The message's UID in that folder, when known.
  std::optional<IMAPUID> uid;
  /// The message's Message-ID, to find it when its UID cannot be used.
  std::optional<InternetMessageID> internetID;
};

/// Which resolved operations may share one command: equal keys only.
struct GroupKey {
  OutboxOperation::Kind kind = OutboxOperation::Kind::setFlags;
  FolderID folder;
  std::optional<FolderID> destination;
  std::optional<FlagOperation> flagOperation;
  std::optional<MessageFlags> flags;
  friend bool operator==(const GroupKey&, const GroupKey&) = default;
};

/// What a group's IMAP work reports.
struct GroupResult {
  /// Operations whose message the server does not have, in group order.
  std::vector<ResolvedOp> missing;
  /// Where copied or moved messages went, when the server said.
  std::optional<IMAPUIDMapping> mapping;
  /// True when the group's messages were removed from the server for good.
  bool expunged = false;
  /// The Trash folder a delete moved the messages to.
  std::optional<FolderRecord> movedToTrash;
  /// The UID the command used for an operation that was found by its Message-ID, by item.
  std::unordered_map<OutboxItemID, IMAPUID> searchedUIDs;
};

} // namespace zarodido
