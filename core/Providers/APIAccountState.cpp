/*
 * Keeps the folder maps that let a provider's string identifiers be served as IMAP UIDs with
 * modification sequences. New, changed and removed messages go through upsert and remove; the
 * reconcile functions, setProviderFlags and removeEverywhere work out which messages are concerned
 * and then call those two. Every stamp comes from nextModSeq, shared by all folders, so changes
 * can answer a "what is new since" question by comparing numbers. The queries at the end only read
 * the maps, and entries and idToUID must stay exact reverses of each other for them to agree.
 */
#include "Providers/APIAccountState.h"

#include <algorithm>
#include <limits>
#include <random>

namespace zarodido {

namespace {

// Draws until the value differs from the one given. An empty optional is unequal to every number,
// so without an old value the first draw is taken. The generator is per thread, so concurrent
// callers share no random state.
uint32_t drawUIDValidity(std::optional<uint32_t> differentFrom) {
  thread_local std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<uint32_t> distribution(1, std::numeric_limits<uint32_t>::max());
  for (;;) {
    const uint32_t value = distribution(generator);
    if (value != differentFrom)
      return value;
  }
}

APIFolderMap freshFolder(const std::string& providerID, std::optional<uint32_t> oldValidity,
                         uint64_t modSeq) {
  APIFolderMap folder;
  folder.providerID = providerID;
  folder.uidValidity = drawUIDValidity(oldValidity);
  folder.uidNext = 1;
  folder.highestModSeq = modSeq;
  return folder;
}

} // namespace

// Returns the raised counter. At the maximum it repeats that value instead of wrapping to 0, which
// would make new changes look older than every earlier one.
uint64_t APIAccountState::nextModSeq() {
  if (modSeq < std::numeric_limits<uint64_t>::max())
    ++modSeq;
  return modSeq;
}

MessageFlags APIAccountState::mergingProviderFlags(const MessageFlags& stored,
                                                   const MessageFlags& provider) {
  MessageFlags merged = stored;
  // The mask 21 is binary 10101. With stored 3 (00011) and provider 20 (10100), the stored side
  // keeps 2, the provider side gives 20, and the result is 22: bit 1 is cleared because the
  // provider no longer reports it.
  merged.system = MessageFlags::System((stored.system.rawValue & ~providerFlagMask) |
                                       (provider.system.rawValue & providerFlagMask));
  return merged;
}

std::optional<IMAPUID> APIAccountState::upsert(const std::string& path, const std::string& id,
                                               std::optional<MessageFlags> flags,
                                               std::optional<Date> date,
                                               std::optional<int64_t> size) {
  auto found = folders.find(path);
  if (found == folders.end())
    return std::nullopt;
  APIFolderMap* folder = &found->second;
  if (auto mapped = folder->idToUID.find(id); mapped != folder->idToUID.end()) {
    if (auto existing = folder->entries.find(mapped->second); existing != folder->entries.end()) {
      APIMessageEntry& entry = existing->second;
      if (date)
        entry.date = date;
      if (size)
        entry.size = size;
      // Absent flags mean the caller knows nothing new, and equal flags are no change; both leave
      // before a modification sequence is spent, so repeating the same listing reports nothing.
      if (!flags || (entry.flags && *entry.flags == *flags))
        return IMAPUID(existing->first);
      const bool wasKnown = entry.flags.has_value();
      entry.flags = std::move(flags);
      // Flags learnt for the first time keep the entry's old modSeq, so changes() does not report
      // the entry to a caller that already passed that number.
      if (wasKnown) {
        entry.modSeq = nextModSeq();
        folder->highestModSeq = entry.modSeq;
      }
      return IMAPUID(existing->first);
    }
  }
  if (folder->uidNext == std::numeric_limits<uint32_t>::max()) {
    // No UID is left under this UIDVALIDITY: start the folder afresh, as a provider change of
    // the folder would, so that the engine resynchronises it.
    const std::string providerID = folder->providerID;
    const uint32_t oldValidity = folder->uidValidity;
    // Entries, index and tombstones all go with the old map. With the account counter at 40 the
    // fresh folder gets 41, and the message being recorded then gets UID 1 and modSeq 42.
    found->second = freshFolder(providerID, oldValidity, nextModSeq());
    folder = &found->second;
  }
  // The check above keeps this increment from wrapping, so the highest UID ever handed out is
  // 4,294,967,294 and every entry's UID stays below uidNext.
  const uint32_t uid = folder->uidNext++;
  APIMessageEntry entry;
  entry.id = id;
  entry.flags = std::move(flags);
  entry.modSeq = nextModSeq();
  entry.date = date;
  entry.size = size;
  folder->highestModSeq = entry.modSeq;
  folder->entries.insert_or_assign(uid, std::move(entry));
  // An index hit whose entry was missing also ends up here; assigning rather than inserting
  // replaces that stale UID with the new one.
  folder->idToUID.insert_or_assign(id, uid);
  return IMAPUID(uid);
}

std::optional<IMAPUID> APIAccountState::remove(const std::string& path, const std::string& id) {
  auto found = folders.find(path);
  if (found == folders.end())
    return std::nullopt;
  APIFolderMap& folder = found->second;
  auto mapped = folder.idToUID.find(id);
  if (mapped == folder.idToUID.end())
    return std::nullopt;
  // Copied before the erase below, which invalidates the iterator it is read through.
  const uint32_t uid = mapped->second;
  folder.idToUID.erase(mapped);
  folder.entries.erase(uid);
  const uint64_t removedAt = nextModSeq();
  // The tombstone and highestModSeq share one number, so a caller that passes the folder's
  // highestModSeq back as since does not see this removal twice.
  folder.tombstones.insert_or_assign(uid, removedAt);
  folder.highestModSeq = removedAt;
  // Pruning starts only above the limit and cuts back to the lower kept count, so after one prune
  // about a thousand removals pass before the next.
  if (folder.tombstones.size() > tombstoneLimit)
    pruneTombstones(folder);
  return IMAPUID(uid);
}

// Drops the tombstones with the lowest removal sequences and remembers the highest one dropped. It
// must be called with more than tombstonesKept tombstones, or the unsigned subtraction below would
// not give a usable count.
void APIAccountState::pruneTombstones(APIFolderMap& folder) {
  std::vector<std::pair<uint64_t, uint32_t>> byModSeq;
  byModSeq.reserve(folder.tombstones.size());
  for (const auto& [uid, removedAt] : folder.tombstones)
    byModSeq.emplace_back(removedAt, uid);
  // With 21,001 tombstones this is 1,001, and nth_element then puts the 1,001 oldest in front
  // without sorting the rest.
  const std::size_t drop = folder.tombstones.size() - tombstonesKept;
  std::nth_element(byModSeq.begin(), byModSeq.begin() + static_cast<std::ptrdiff_t>(drop - 1),
                   byModSeq.end());
  // Starts from the earlier floor so that it never falls; a lower floor would let changes() claim
  // a complete answer for removals already forgotten.
  uint64_t floor = folder.tombstoneFloor.value_or(0);
  for (std::size_t i = 0; i < drop; ++i) {
    folder.tombstones.erase(byModSeq[i].second);
    floor = std::max(floor, byModSeq[i].first);
  }
  folder.tombstoneFloor = floor;
}

// Every folder holding the identifier gets its own tombstone under its own UID and its own
// modification sequence.
void APIAccountState::removeEverywhere(const std::string& id) {
  std::vector<std::string> paths;
  for (const auto& [path, folder] : folders)
    if (folder.idToUID.contains(id))
      paths.push_back(path);
  for (const std::string& path : paths)
    remove(path, id);
}

void APIAccountState::reconcile(const std::string& path, const std::vector<APILiveItem>& live) {
  auto found = folders.find(path);
  if (found == folders.end())
    return;
  std::unordered_map<std::string, bool> listed;
  listed.reserve(live.size());
  for (const APILiveItem& item : live)
    listed.emplace(item.id, true);
  // Collected first because remove erases from idToUID, the very map this loop walks.
  std::vector<std::string> gone;
  for (const auto& [id, uid] : found->second.idToUID)
    if (!listed.contains(id))
      gone.push_back(id);
  for (const std::string& id : gone)
    remove(path, id);
  // An identifier listed twice takes one UID: the second upsert finds the entry the first one
  // made. Absent fields in an item leave the stored values alone.
  for (const APILiveItem& item : live)
    upsert(path, item.id, item.flags, item.date, item.size);
  // upsert may have started the folder afresh; look it up again.
  if (auto again = folders.find(path); again != folders.end())
    again->second.enumerated = true;
}

void APIAccountState::reconcileProvider(const std::string& path, std::vector<APILiveItem> live) {
  auto found = folders.find(path);
  if (found == folders.end())
    return;
  // The merge needs the stored flags, so it runs before reconcile changes any entry. Items without
  // flags stay that way, and upsert then keeps what is stored.
  for (APILiveItem& item : live)
    if (item.flags)
      item.flags = providerFlagsMerged(path, item.id, *item.flags);
  reconcile(path, live);
}

void APIAccountState::setProviderFlags(const std::string& id, const MessageFlags& flags) {
  std::vector<std::string> paths;
  for (const auto& [path, folder] : folders)
    if (folder.idToUID.contains(id))
      paths.push_back(path);
  // Merged separately for each path because the local bits may differ between folders. Where the
  // merged flags equal the stored ones, upsert spends no modification sequence.
  for (const std::string& path : paths)
    upsert(path, id, providerFlagsMerged(path, id, flags), std::nullopt, std::nullopt);
}

void APIAccountState::ensureFolder(const std::string& path, const std::string& providerID) {
  std::optional<uint32_t> oldValidity;
  if (auto found = folders.find(path); found != folders.end()) {
    if (found->second.providerID == providerID)
      return;
    // Passed to the draw so that the replacement cannot reuse this number; with the same
    // UIDVALIDITY, UIDs starting again at 1 would be taken for the old messages.
    oldValidity = found->second.uidValidity;
  }
  const uint32_t validity = drawUIDValidity(oldValidity);
  APIFolderMap folder;
  folder.providerID = providerID;
  folder.uidValidity = validity;
  folder.highestModSeq = nextModSeq();
  folders.insert_or_assign(path, std::move(folder));
}

void APIAccountState::dropFolders(const std::string& path) {
  // The slash limits the prefix match to real children: dropping "Work" also drops "Work/2024" but
  // keeps "Workshop".
  const std::string below = path + "/";
  for (auto it = folders.begin(); it != folders.end();) {
    if (it->first == path || it->first.starts_with(below))
      it = folders.erase(it);
    else
      ++it;
  }
}

std::optional<FolderStatus> APIAccountState::status(const std::string& path) const {
  auto found = folders.find(path);
  if (found == folders.end())
    return std::nullopt;
  const APIFolderMap& folder = found->second;
  FolderStatus status;
  status.uidValidity = UIDValidity(folder.uidValidity);
  status.uidNext = IMAPUID(folder.uidNext);
  status.highestModSeq = ModSeq(folder.highestModSeq);
  status.exists = static_cast<int64_t>(folder.entries.size());
  int64_t unseen = 0;
  // Entries with unknown flags count in exists but not here: one seen, one unseen and one unknown
  // message give exists 3 and unseen 1.
  for (const auto& [uid, entry] : folder.entries)
    if (entry.flags && !entry.flags->isSeen())
      ++unseen;
  status.unseen = unseen;
  return status;
}

std::vector<IMAPUID> APIAccountState::liveUIDs(const std::string& path) const {
  std::vector<IMAPUID> uids;
  auto found = folders.find(path);
  if (found == folders.end())
    return uids;
  uids.reserve(found->second.entries.size());
  for (const auto& [uid, entry] : found->second.entries)
    uids.emplace_back(uid);
  return uids;
}

std::vector<std::pair<IMAPUID, std::string>> APIAccountState::ids(const std::string& path,
                                                                  const UIDSet& uids) const {
  std::vector<std::pair<IMAPUID, std::string>> pairs;
  auto found = folders.find(path);
  if (found == folders.end())
    return pairs;
  // at() cannot miss, because expand returns only UIDs taken from this same entries map.
  for (IMAPUID uid : expand(uids, found->second))
    pairs.emplace_back(uid, found->second.entries.at(uid.rawValue()).id);
  return pairs;
}

std::optional<APIMessageEntry> APIAccountState::entry(const std::string& path, IMAPUID uid) const {
  auto found = folders.find(path);
  if (found == folders.end())
    return std::nullopt;
  auto existing = found->second.entries.find(uid.rawValue());
  if (existing == found->second.entries.end())
    return std::nullopt;
  // A copy, so unlike the pointer from entryForID it stays usable after the state changes.
  return existing->second;
}

const APIMessageEntry* APIAccountState::entryForID(const std::string& path,
                                                   const std::string& id) const {
  auto found = folders.find(path);
  if (found == folders.end())
    return nullptr;
  auto mapped = found->second.idToUID.find(id);
  if (mapped == found->second.idToUID.end())
    return nullptr;
  auto existing = found->second.entries.find(mapped->second);
  return existing == found->second.entries.end() ? nullptr : &existing->second;
}

std::optional<IMAPUID> APIAccountState::uidForID(const std::string& path,
                                                 const std::string& id) const {
  auto found = folders.find(path);
  if (found == folders.end())
    return std::nullopt;
  auto mapped = found->second.idToUID.find(id);
  // An index hit counts only when the entry itself exists, the same rule entryForID applies.
  if (mapped == found->second.idToUID.end() || !found->second.entries.contains(mapped->second))
    return std::nullopt;
  return IMAPUID(mapped->second);
}

MessageFlags APIAccountState::providerFlagsMerged(const std::string& path, const std::string& id,
                                                  const MessageFlags& provider) const {
  const APIMessageEntry* stored = entryForID(path, id);
  if (stored && stored->flags)
    return mergingProviderFlags(*stored->flags, provider);
  return provider;
}

IMAPFlagDelta APIAccountState::changes(const std::string& path, uint64_t since) const {
  IMAPFlagDelta delta;
  auto found = folders.find(path);
  if (found == folders.end())
    return delta;
  const APIFolderMap& folder = found->second;
  // The comparison is strict: with since 10, an entry stamped 10 is already known and one stamped
  // 11 is reported. Entries with unknown flags have nothing to report yet.
  for (const auto& [uid, entry] : folder.entries)
    if (entry.modSeq > since && entry.flags)
      delta.updates.push_back({IMAPUID(uid), *entry.flags, ModSeq(entry.modSeq)});
  for (const auto& [uid, removedAt] : folder.tombstones)
    if (removedAt > since)
      delta.vanished.emplace_back(uid);
  delta.highestModSeq = ModSeq(folder.highestModSeq);
  // With a floor of 500, since 499 may miss a pruned removal and is flagged incomplete; since 500
  // is complete, as every pruned tombstone was stamped 500 or lower.
  delta.vanishedIncomplete = folder.tombstoneFloor && *folder.tombstoneFloor > since;
  return delta;
}

std::vector<IMAPUID> APIAccountState::expand(const UIDSet& uids, const APIFolderMap& folder) {
  std::vector<IMAPUID> result;
  if (folder.entries.empty() || uids.ranges.empty())
    return result;
  const uint32_t highest = folder.entries.rbegin()->first;
  for (const UIDRange& range : uids.ranges) {
    // An open end takes the highest UID present, even when it lies below the start: with highest
    // 3, a range from 5 upwards becomes 3 to 5 and yields UID 3.
    const uint32_t upper = range.upper ? range.upper->rawValue() : highest;
    const uint32_t low = std::min(range.lower.rawValue(), upper);
    const uint32_t high = std::max(range.lower.rawValue(), upper);
    for (auto it = folder.entries.lower_bound(low);
         it != folder.entries.end() && it->first <= high; ++it)
      result.emplace_back(it->first);
  }
  // Several ranges may overlap or come out of order, while a single range already walks the map in
  // ascending order without repeats.
  if (uids.ranges.size() > 1) {
    std::sort(result.begin(), result.end());
    result.erase(std::unique(result.begin(), result.end()), result.end());
  }
  return result;
}

} // namespace zarodido
