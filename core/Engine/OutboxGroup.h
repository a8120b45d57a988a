#pragma once

// The plain values of the outbox's grouped execution (one outbox item bound to its message's
// server location, the key that decides which items share one IMAP command, what a group's IMAP
// work reports) and the small helpers the operations code shares. Internal to the engine: only
// its operations' .cpp files include it.

#include "Engine/DefaultMailEngine.h"

#include "Contracts/IMAPUIDMapping.h"
#include "Contracts/OutboxItem.h"
#include "Support/Concurrency/Cancellation.h"
#include "Support/Concurrency/LockLevels.h"

#include <condition_variable>
#include <exception>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido {

/// One outbox item bound to the server location of its message.
struct DefaultMailEngine::ResolvedOp {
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
struct DefaultMailEngine::GroupKey {
  OutboxOperation::Kind kind = OutboxOperation::Kind::setFlags;
  FolderID folder;
  std::optional<FolderID> destination;
  std::optional<FlagOperation> flagOperation;
  std::optional<MessageFlags> flags;
  friend bool operator==(const GroupKey&, const GroupKey&) = default;
};

/// What a group's IMAP work reports.
struct DefaultMailEngine::GroupResult {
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

/// One send being queued, which later sends of the same draft wait for.
struct DefaultMailEngine::SendFlight {
  LeafMutex lock;
  std::condition_variable_any finishedSignal;
  bool finished = false;
  std::optional<OutboxItemID> result;
  std::exception_ptr error;
};

namespace engine {

/// Runs a bookkeeping write whose failure the caller ignores: even when the current task was
/// cancelled (the write records what already happened), and swallowing what it throws.
template <class Body> void quietly(Body&& body) noexcept {
  Uninterruptible bookkeeping;
  try {
    body();
  } catch (...) {
  }
}

/// body's answer, or fallback when it throws.
template <class T, class Body> T orFallback(T fallback, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return fallback;
  }
}

/// The message reference of a queued operation, taken from the message as stored before the
/// change: its id, folder, UID and Message-ID.
OutboxMessageRef messageRef(const StoredMessage& message);

/// The first folder with the role, in the order given (the store's: by folder id).
std::optional<FolderRecord> firstWithRole(const std::vector<FolderRecord>& folders, FolderRole role);

/// The account's first stored folder with the role; none when it has none or the store cannot
/// list its folders. Never fails.
std::optional<FolderRecord> storedRoleFolder(MailStore& store, const AccountID& accountID,
                                             FolderRole role);

/// Whether the provider files sent mail on the server itself ("gmail", "outlook"; exact).
bool providerFilesSentMail(std::string_view providerKey);

/// Whether the item is a send that may have reached the server already: its submission got as
/// far as the end of the data, or was accepted (phase committing, unverified or delivered), in
/// whatever state the item is now.
bool mayHaveReachedServer(const OutboxItem& item);

/// Whether two sends carry the same message: the same draft, or the same Message-ID (by
/// normalizedKey).
bool sameMessage(const OutboxSend& a, const OutboxSend& b);

/// The most candidates of a Message-ID search whose headers are read to confirm them.
inline constexpr std::size_t messageIDCandidateLimit = 200;

/// The UIDs of the selected mailbox whose Message-ID header carries exactly messageID (compared
/// by InternetMessageID::normalizedKey). The server's header search matches substrings, so each
/// candidate's header is read before it is trusted; at most messageIDCandidateLimit candidates
/// (the lowest UIDs) are read. Ascending. Throws the session's errors.
std::vector<IMAPUID> exactMessageIDMatches(IMAPSession& session, const InternetMessageID& messageID);

/// Whether the engine's reachability service reports the device online (true without one).
inline bool deviceOnline(const EngineDependencies& dependencies) {
  return dependencies.reachability ? dependencies.reachability->isOnline() : true;
}

/// Emits outboxChanged, republishes the account list (for an account with a runtime) and, when
/// kick is set, wakes the account's outbox worker. Never fails.
void announceOutboxChange(DefaultMailEngine& engine, const AccountID& accountID, bool kick);

} // namespace engine

} // namespace zarodido
