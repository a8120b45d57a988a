#pragma once

// One provider API account's synthetic IMAP state: per folder path a map that gives provider
// message identifiers stable 32-bit UIDs under a random UIDVALIDITY, stamps every counted change
// with a modification sequence from one account-wide counter, and keeps tombstones of removed
// messages so that they can be reported as vanished. A plain value without locks or I/O; its
// APIAccountMailbox serialises every access and stores it (APIAccountStateCoding.h).

#include "Contracts/FolderStatus.h"
#include "Contracts/IMAPFlagDelta.h"
#include "Contracts/Identifiers.h"
#include "Contracts/MessageFlags.h"
#include "Contracts/UIDSet.h"
#include "Support/Time/Date.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zarodido {

/// One message of a folder.
struct APIMessageEntry {
  /// The provider's message identifier.
  std::string id;
  /// Absent: not known yet (different from known and empty).
  std::optional<MessageFlags> flags;
  /// Of the entry's creation or its last counted flag change.
  uint64_t modSeq = 0;
  /// The received date.
  std::optional<Date> date;
  /// The raw size in bytes.
  std::optional<int64_t> size;

  friend bool operator==(const APIMessageEntry&, const APIMessageEntry&) = default;
};

/// One message as a complete provider listing of a folder shows it.
struct APILiveItem {
  std::string id;
  std::optional<MessageFlags> flags;
  std::optional<Date> date;
  std::optional<int64_t> size;

  friend bool operator==(const APILiveItem&, const APILiveItem&) = default;
};

/// The synthetic IMAP state of one folder path.
struct APIFolderMap {
  /// The provider's identifier of the folder or label behind the path.
  std::string providerID;
  /// Random, never 0.
  uint32_t uidValidity = 1;
  /// The UID the next new message gets; only grows.
  uint32_t uidNext = 1;
  /// The modification sequence of the folder's latest change.
  uint64_t highestModSeq = 0;
  /// UID to message.
  std::map<uint32_t, APIMessageEntry> entries;
  /// Provider identifier to UID: the reverse index of entries.
  std::unordered_map<std::string, uint32_t> idToUID;
  /// UID of a removed message to the modification sequence of its removal.
  std::map<uint32_t, uint64_t> tombstones;
  /// Once tombstones were pruned: the highest modification sequence among the pruned ones.
  std::optional<uint64_t> tombstoneFloor;
  /// The folder was made to match a complete provider listing at least once.
  bool enumerated = false;
  /// The provider's per-folder change cursor (the Graph backend's delta link).
  std::optional<std::string> deltaLink;
  /// When the folder was last refreshed through that cursor.
  std::optional<Date> lastRefresh;

  friend bool operator==(const APIFolderMap&, const APIFolderMap&) = default;
};

/// The whole account. Every operation is synchronous, never fails and changes the state in place;
/// the caller holds the mailbox lock and counts the change (APIAccountMailbox::mutate). Paths and
/// identifiers compare as whole strings. A folder map must exist (ensureFolder) before messages
/// can be recorded in it.
///
/// Counters never wrap: a folder whose uidNext reached 4,294,967,295 is started afresh (new
/// UIDVALIDITY, empty, not enumerated) when one more new identifier arrives, so the engine
/// resynchronises it; the account counter stops at its maximum (2^64 - 1 changes are not reached).
struct APIAccountState {
  /// The flag bits the providers carry: seen, flagged and draft. Answered, deleted and keywords
  /// live only here.
  static constexpr int64_t providerFlagMask = 21;
  /// A folder holding more tombstones than this prunes them, oldest first, to tombstonesKept.
  static constexpr std::size_t tombstoneLimit = 21000;
  static constexpr std::size_t tombstonesKept = 20000;

  /// Format version; 1.
  int version = 1;
  std::map<std::string, APIFolderMap> folders;
  /// The last modification sequence handed out.
  uint64_t modSeq = 1;
  /// The provider's account-wide change cursor (the Gmail backend's history id).
  std::optional<std::string> historyID;
  /// When that cursor was last brought forward.
  std::optional<Date> lastRefresh;

  /// Records a provider message in the folder. A known identifier keeps its UID: a given date or
  /// size replaces the stored one (no modification sequence); given flags that differ from known
  /// flags take one, flags that become known for the first time take none. A new identifier gets
  /// the folder's next UID and a new modification sequence. Absent when the folder has no map.
  std::optional<IMAPUID> upsert(const std::string& path, const std::string& id,
                                std::optional<MessageFlags> flags, std::optional<Date> date,
                                std::optional<int64_t> size);

  /// Takes the identifier out of the folder, leaving a tombstone with a new modification
  /// sequence (pruning as said above). The removed UID; absent when folder or identifier is
  /// unknown (nothing changes then).
  std::optional<IMAPUID> remove(const std::string& path, const std::string& id);

  /// remove in every folder that holds the identifier.
  void removeEverywhere(const std::string& id);

  /// Makes the folder hold exactly the listed identifiers: unlisted ones are removed, then every
  /// item is upserted in list order (new ones get consecutive UIDs in that order), then the folder
  /// is marked enumerated. Nothing when the folder has no map.
  void reconcile(const std::string& path, const std::vector<APILiveItem>& live);

  /// reconcile for listings whose flags carry only what the provider stores: an item's flags for
  /// an identifier whose entry has known flags become the entry's flags with the provider bits
  /// taken from the item (the item's keywords dropped).
  void reconcileProvider(const std::string& path, std::vector<APILiveItem> live);

  /// The provider bits of flags applied to every folder that holds the identifier, each keeping
  /// its own local bits and keywords (an entry with unknown flags takes flags whole).
  void setProviderFlags(const std::string& id, const MessageFlags& flags);

  /// Keeps the folder's map when it exists with this provider identifier; otherwise replaces it
  /// with an empty one under a new random UIDVALIDITY (differing from the old map's), uidNext 1 and
  /// a new modification sequence, not enumerated, without cursors.
  void ensureFolder(const std::string& path, const std::string& providerID);

  /// Forgets the map of path and of every path below it ("path/..."); "pathX" stays. Takes no
  /// modification sequence.
  void dropFolders(const std::string& path);

  /// The folder's numbers: exists counts entries, unseen the entries whose known flags lack seen;
  /// highestModSeq always present, permanentFlags absent. Absent without a map.
  std::optional<FolderStatus> status(const std::string& path) const;

  /// Every UID with an entry, ascending; empty without a map.
  std::vector<IMAPUID> liveUIDs(const std::string& path) const;

  /// The (UID, provider identifier) of every entry whose UID the set names, ascending.
  std::vector<std::pair<IMAPUID, std::string>> ids(const std::string& path,
                                                   const UIDSet& uids) const;

  /// The entry under the UID, if any.
  std::optional<APIMessageEntry> entry(const std::string& path, IMAPUID uid) const;

  /// The folder's entry of a provider identifier, or null; valid until the state changes.
  const APIMessageEntry* entryForID(const std::string& path, const std::string& id) const;
  /// The UID of a provider identifier in the folder, if it has an entry.
  std::optional<IMAPUID> uidForID(const std::string& path, const std::string& id) const;

  /// The provider bits of provider over the entry's known flags (see mergingProviderFlags), or
  /// provider whole when the folder has no entry with known flags for the identifier.
  MessageFlags providerFlagsMerged(const std::string& path, const std::string& id,
                                   const MessageFlags& provider) const;

  /// What changed after since: updates of entries with known flags and a higher modification
  /// sequence (by UID), vanished UIDs of later tombstones (ascending), the folder's
  /// highestModSeq, and vanishedIncomplete when pruned tombstones reach above since. Empty
  /// without a map.
  IMAPFlagDelta changes(const std::string& path, uint64_t since) const;

  /// The UIDs of the folder's entries inside the set, ascending and each once. A range's open end
  /// stands for the highest UID present; a reversed range is read the other way round. Costs
  /// O(log n) plus the UIDs found per range.
  static std::vector<IMAPUID> expand(const UIDSet& uids, const APIFolderMap& folder);

  /// flags' provider bits over the local bits and keywords of stored: how a provider report
  /// merges into an entry whose flags are known.
  static MessageFlags mergingProviderFlags(const MessageFlags& stored, const MessageFlags& provider);

  friend bool operator==(const APIAccountState&, const APIAccountState&) = default;

private:
  uint64_t nextModSeq();
  void pruneTombstones(APIFolderMap& folder);
};

} // namespace zarodido
