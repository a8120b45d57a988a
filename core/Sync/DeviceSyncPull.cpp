// Pulling the mailbox's records, opening one record, reading a conflicting record, and the
// bookkeeping of deleted accounts, vanished records and skipped records.

#include "Sync/DeviceSync.h"

#include "Sync/Base64URL.h"
#include "Sync/CanonicalJSON.h"
#include "Sync/DeviceSyncActor.h"
#include "Sync/SyncEnvelope.h"

#include "Support/JSON/Coding.h"

#include <algorithm>

namespace zarodido {

using namespace devicesync;

namespace {

std::string_view textOfBytes(const crypto::Bytes& bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

} // namespace

// ---- Pulling ----------------------------------------------------------------------------------

void DeviceSync::pull(const std::map<std::string, SyncAccountRecord>& localChanges) {
  // Each turn of the loop reads one page, applies its records to state_, and then moves lastSeq
  // forward. Without a mailbox or a relay address nothing is read and state_ stays as it is.
  const auto relay = stateRelayURL();
  if (!state_.mailbox || !relay)
    return;
  const RelayClient client = relayClient(*relay);
  const std::string mailbox = *state_.mailbox;
  // Kept apart from lastSeq, which moves during the loop. The comparison with dropped at the end
  // needs the position this pull began from.
  const int64_t start = state_.lastSeq;
  bool broughtBack = false;
  bool reread = false;
  // The highest sequence number handled by the first pass, 0 until a reread begins. Records at or
  // below it are not counted in rejected again.
  int64_t boundary = 0;
  int64_t dropped = 0;
  int64_t since = state_.lastSeq;
  while (true) {
    const RelayRecordsPage page = awaiting([&] { return client.records(mailbox, since, keys_); });
    dropped = std::max(dropped, page.droppedSeq);
    // Keyrings go first so that a new epoch's key is held before records of the same page sealed
    // under it are opened. Both groups keep the page's order, and the pointers are good only while
    // this page lives.
    std::vector<const RelayRecord*> ordered;
    for (const RelayRecord& record : page.records)
      if (startsWith(record.key, "keyring."))
        ordered.push_back(&record);
    for (const RelayRecord& record : page.records)
      if (!startsWith(record.key, "keyring."))
        ordered.push_back(&record);

    bool heldBack = false;
    int64_t heldSeq = 0;
    for (const RelayRecord* record : ordered) {
      // Noted before the record is opened, so a refused or skipped record leaves its version too.
      // retireVanishedAccounts reads this map to tell which accounts the relay once held.
      state_.versions[record->key] = record->version;
      try {
        if (startsWith(record->key, "keyring.")) {
          const bool readmitted = acceptKeyring(*record);
          // Leaving here keeps lastSeq where it was before this page and skips the search for
          // vanished accounts.
          if (state_.revoked)
            return;
          broughtBack = broughtBack || readmitted;
          continue;
        }
        const SyncEnvelope envelope = SyncEnvelope::decode(record->blob);
        // Three outcomes for a key not held. With state_.epoch 4, a record of epoch 5 is held back
        // for a later pull, unless epoch 5 is in refused, when its key is listed as skipped. A
        // record of epoch 2 whose key is missing is passed over.
        if (envelope.epoch > state_.epoch || !epochKeys_.count(envelope.epoch)) {
          const bool refusedEpoch =
              state_.refused &&
              std::any_of(state_.refused->begin(), state_.refused->end(),
                          [&](const SyncRefusedKeyring& r) { return r.epoch == envelope.epoch; });
          if (refusedEpoch) {
            markSkipped(record->key, true);
          } else if (envelope.epoch > state_.epoch) {
            // The lowest held number counts, because records are not visited strictly by sequence.
            // Held records 17 and 12 give heldSeq 12.
            heldSeq = heldBack ? std::min(heldSeq, record->seq) : record->seq;
            heldBack = true;
          }
          continue;
        }
        // Committing moves the replay guard, so opening the same envelope again gives no
        // plaintext.
        const auto plaintext = openEnvelope(envelope, record->key, mailbox, true);
        if (!plaintext)
          continue;
        markSkipped(record->key, false);
        if (record->key == "settings") {
          const auto remote =
              json::decode<SyncSettingsDocument>(json::parse(textOfBytes(*plaintext)));
          // The merge keeps this device's own settings in play, while settingsOnRelay holds the
          // relay's copy unmerged. pushSettings compares the two to decide whether a write is
          // needed.
          state_.settings = state_.settings.merged(remote);
          state_.settingsOnRelay = remote;
        } else if (startsWith(record->key, "account.")) {
          const auto account =
              json::decode<SyncAccountRecord>(json::parse(textOfBytes(*plaintext)));
          // The id inside the sealed text must lead back to the record's key. Otherwise one
          // account's content could be merged from another account's slot.
          if (accountKey(account.syncId) != record->key)
            throw SyncError::tampered("syncId");
          const auto local = localChanges.find(account.syncId);
          mergeRemoteAccount(account,
                             local == localChanges.end()
                                 ? std::nullopt
                                 : std::optional<SyncAccountRecord>(local->second),
                             record->version);
        } else if (startsWith(record->key, SyncAccountMarker::keyPrefix)) {
          const SyncAccountMarker marker = SyncAccountMarker::decode(textOfBytes(*plaintext));
          if (marker.key() != record->key)
            throw SyncError::tampered("syncId");
          const SyncAccountMarker* stored = nullptr;
          if (state_.markers)
            if (const auto found = state_.markers->find(marker.syncId);
                found != state_.markers->end())
              stored = &found->second;
          // The later updatedAt wins, and on a tie the greater device id, so the order of arrival
          // does not matter. With equal times, device "b" replaces "a", but "a" never replaces
          // "b".
          const bool newer =
              !stored || stored->updatedAt < marker.updatedAt ||
              (stored->updatedAt == marker.updatedAt && stored->device < marker.device);
          if (newer) {
            if (!state_.markers)
              state_.markers.emplace();
            (*state_.markers)[marker.syncId] = marker;
            // The epoch is stored whenever the marker is, so that it stays the epoch the stored
            // marker was sealed under.
            if (!state_.markerEpochs)
              state_.markerEpochs.emplace();
            (*state_.markerEpochs)[marker.syncId] = envelope.epoch;
          }
        }
      } catch (const SyncError& error) {
        // These two cases concern a single record, so the loop goes on to the next one. Another
        // SyncError ends the pull before this page's lastSeq is set.
        if (!error.is(SyncError::Case::tampered) && !error.is(SyncError::Case::replayed))
          throw;
        // In a reread, records accepted earlier come back as replayed. The boundary keeps them
        // from raising the count.
        if (record->seq > boundary)
          state_.rejected += 1;
      }
    }

    if (heldBack) {
      // Stops just short of the first held record: with heldSeq 12, lastSeq becomes 11 and the
      // next pull starts from there.
      state_.lastSeq = heldSeq - 1;
      break;
    }
    const int64_t before = state_.lastSeq;
    for (const RelayRecord& record : page.records)
      state_.lastSeq = std::max(state_.lastSeq, record.seq);
    // The reread flag limits this to one extra pass per pull, and the pass waits for the last page
    // so that boundary covers the whole mailbox.
    if (!reread && !page.more && broughtBack) {
      // A keyring of an epoch this device had refused was adopted: read the mailbox once more
      // from the start so that the records of that epoch open now.
      boundary = state_.lastSeq;
      state_.lastSeq = 0;
      reread = true;
      since = 0;
      continue;
    }
    // A page that says "more" but moves nothing forward would be asked for again forever.
    if (!page.more || (state_.lastSeq == before && page.records.empty()) || state_.lastSeq <= since)
      break;
    since = state_.lastSeq;
  }
  // With start 40 and dropped 55, the relay's dropped mark lies past what this device had read.
  // Absent records can then only be found by listing the mailbox in full.
  if (start < dropped)
    retireVanishedAccounts(client, mailbox);
}

std::optional<crypto::Bytes> DeviceSync::openEnvelope(const SyncEnvelope& envelope,
                                                      const std::string& key,
                                                      const std::string& mailbox, bool commit) {
  if (envelope.key != key)
    throw SyncError::tampered("key");
  const std::string seen = seenKey(envelope.device, key);
  const auto seenEntry = state_.seen.find(seen);
  // A writer and key pair not seen before counts as 0, so the first accepted counter must be at
  // least 1.
  const int64_t accepted = seenEntry == state_.seen.end() ? 0 : seenEntry->second;
  const bool own = envelope.device == selfId();
  // This device's own envelope coming back is normal, so it yields nullopt and no error. With
  // accepted at 7, an own counter of 7 ends here, while another member's 7 is thrown as replayed
  // further down.
  if (own && envelope.ctr <= accepted)
    return std::nullopt;
  const SyncDeviceEntry* writer = member(envelope.device);
  const auto signKey = writer ? Base64URL::decode(writer->signKey) : std::nullopt;
  if (!signKey)
    throw SyncError::tampered("untrusted device");
  // The caller must have checked that the epoch's key is held: at() throws std::out_of_range
  // otherwise, which the SyncError handlers of pull and readConflicting do not catch.
  crypto::Bytes plaintext = envelope.open(key, mailbox, epochKeys_.at(envelope.epoch), *signKey);
  if (envelope.ctr <= accepted)
    throw SyncError::replayed();
  // readConflicting passes false, so a later pull can still open the same record without it
  // counting as a replay.
  if (commit)
    state_.seen[seen] = envelope.ctr;
  // An own envelope with a higher counter than state_ remembers raises ctr, even without commit,
  // so that ctr does not lag behind a number already used.
  if (own)
    state_.ctr = std::max(state_.ctr, envelope.ctr);
  return plaintext;
}

DeviceSync::ConflictRead DeviceSync::readConflicting(const RelayRecord& record,
                                                     const std::string& key) {
  if (!state_.mailbox) {
    state_.rejected += 1;
    return {ConflictRead::Kind::unreadable, {}};
  }
  SyncEnvelope envelope;
  try {
    envelope = SyncEnvelope::decode(record.blob);
  } catch (const SyncError&) {
    state_.rejected += 1;
    return {ConflictRead::Kind::unreadable, {}};
  }
  // Reported apart from unreadable and not counted as rejected, since the key may still arrive.
  // pushSettings answers it with a pull, buryResurrected by giving up on that account.
  if (envelope.epoch > state_.epoch || !epochKeys_.count(envelope.epoch))
    return {ConflictRead::Kind::missingKey, {}};
  try {
    auto plaintext = openEnvelope(envelope, key, *state_.mailbox, false);
    if (!plaintext)
      return {ConflictRead::Kind::unreadable, {}};
    return {ConflictRead::Kind::opened, std::move(*plaintext)};
  } catch (const SyncError& error) {
    if (!error.is(SyncError::Case::tampered) && !error.is(SyncError::Case::replayed))
      throw;
    state_.rejected += 1;
    return {ConflictRead::Kind::unreadable, {}};
  }
}

// ---- Tombstones -------------------------------------------------------------------------------

void DeviceSync::rememberDeletion(const SyncAccountRecord& record, int64_t version) {
  // Only a deletion with a known relay version is kept, because isResurrection compares versions.
  // A newer entry replaces the old one and starts with vanished unset.
  if (!record.deleted || version <= 0)
    return;
  if (!state_.deletedAccounts)
    state_.deletedAccounts.emplace();
  (*state_.deletedAccounts)[record.syncId] =
      SyncDeletedAccount{record.clock, record.device, version, now(), std::nullopt};
}

void DeviceSync::forgetDeletion(const std::string& syncId) {
  if (!state_.deletedAccounts)
    return;
  state_.deletedAccounts->erase(syncId);
  if (state_.deletedAccounts->empty())
    state_.deletedAccounts.reset();
}

bool DeviceSync::isResurrection(const SyncAccountRecord& record, int64_t version) const {
  if (record.deleted || !state_.deletedAccounts)
    return false;
  const auto tombstone = state_.deletedAccounts->find(record.syncId);
  if (tombstone == state_.deletedAccounts->end())
    return false;
  // With a tombstone at version 6, a live record at version 6 or lower is a resurrection, and one
  // at 7 is a later, genuine write. Once the key has vanished from the relay, versions no longer
  // decide and a live record counts whatever its number.
  return tombstone->second.vanished == true || tombstone->second.version >= version;
}

void DeviceSync::buryResurrected() {
  if (!state_.resurrected)
    return;
  // A copy is walked because entries are erased from state_.resurrected inside the loop. Each is
  // erased before its write, so an account given up on does not stay in the list.
  const std::map<std::string, int64_t> entries = *state_.resurrected;
  for (const auto& [syncId, resurrectedClock] : entries) {
    if (state_.resurrected)
      state_.resurrected->erase(syncId);
    if (!state_.deletedAccounts || !state_.deletedAccounts->count(syncId))
      continue;
    const SyncDeletedAccount tombstone = state_.deletedAccounts->at(syncId);
    // The new deletion must outrank every clock known here. A tombstone at 12, a resurrected clock
    // of 15 and a highest record of 20 give 25.
    int64_t base = std::max(tombstone.clock, resurrectedClock);
    for (const auto& [id, record] : state_.accountRecords)
      base = std::max(base, record.clock);
    SyncAccountRecord record{syncId, base + 5, selfId(), true, std::nullopt, std::nullopt};
    const std::string key = accountKey(syncId);
    for (int puts = 1;; ++puts) {
      json::Value value;
      to_json(value, record);
      const RelayPutResult result = put(key, CanonicalJSON::encode(value), deletionRetentionDays);
      if (result.isStored()) {
        state_.accountRecords[syncId] = record;
        const auto version = state_.versions.find(key);
        rememberDeletion(record, version == state_.versions.end() ? 0 : version->second);
        break;
      }
      const auto& current = result.conflictValue()->current;
      if (!current || puts >= maxRecordWrites)
        break;
      const ConflictRead read = readConflicting(*current, key);
      if (read.kind == ConflictRead::Kind::missingKey)
        break;
      if (read.kind == ConflictRead::Kind::opened) {
        SyncAccountRecord relayCopy;
        try {
          relayCopy = json::decode<SyncAccountRecord>(json::parse(textOfBytes(read.plaintext)));
        } catch (const json::DecodeError&) {
          break;
        }
        // A relay copy that is no longer a resurrection is a genuine newer record, so it is left
        // alone. Otherwise the clock is lifted past it, 25 against a relay clock of 30 becoming
        // 35, and the write is tried again.
        if (!isResurrection(relayCopy, current->version))
          break;
        record.clock = std::max(record.clock, relayCopy.clock + 5);
      }
    }
  }
  if (state_.resurrected && state_.resurrected->empty())
    state_.resurrected.reset();
}

void DeviceSync::pruneDeletedAccounts() {
  if (!state_.deletedAccounts)
    return;
  const Date cutoff = now().addingTimeInterval(-tombstoneAge);
  std::vector<std::pair<std::string, SyncDeletedAccount>> kept;
  for (const auto& [syncId, tombstone] : *state_.deletedAccounts)
    if (tombstone.at > cutoff)
      kept.emplace_back(syncId, tombstone);
  // Beyond the limit the newest deletions stay. The sort is only for this cut, as the map built
  // below orders by sync id again.
  if (kept.size() > maxTombstones) {
    std::stable_sort(kept.begin(), kept.end(),
                     [](const auto& a, const auto& b) { return a.second.at > b.second.at; });
    kept.resize(maxTombstones);
  }
  if (kept.empty())
    state_.deletedAccounts.reset();
  else
    state_.deletedAccounts = std::map<std::string, SyncDeletedAccount>(kept.begin(), kept.end());
}

void DeviceSync::retireVanishedAccounts(const RelayClient& client, const std::string& mailbox) {
  std::set<std::string> keys;
  int64_t since = 0;
  while (true) {
    const RelayRecordsPage page = awaiting([&] { return client.records(mailbox, since, keys_); });
    int64_t highest = since;
    for (const RelayRecord& record : page.records) {
      keys.insert(record.key);
      highest = std::max(highest, record.seq);
    }
    // The listing also ends when a page brings no higher number, which would otherwise repeat the
    // same request endlessly. lastSeq is not touched by this walk.
    if (!page.more || page.records.empty() || highest <= since)
      break;
    since = highest;
  }
  for (const auto& [syncId, localId] : state_.accountMap) {
    const std::string key = accountKey(syncId);
    const auto version = state_.versions.find(key);
    // An account without a version of at least 1 was not known to be on the relay, so its absence
    // there does not make it vanished.
    if (keys.count(key) || version == state_.versions.end() || version->second < 1)
      continue;
    const auto stored = state_.accountRecords.find(syncId);
    if (stored != state_.accountRecords.end() && stored->second.deleted)
      continue;
    if (!state_.retired)
      state_.retired.emplace();
    (*state_.retired)[syncId] = stored != state_.accountRecords.end() && stored->second.config
                                    ? stored->second.config->email
                                    : std::string();
  }
  // Walked as a copy, so that forgetPending may change state_.pending during the loop.
  const auto pendingIds = state_.pending;
  for (const auto& [syncId, record] : pendingIds)
    if (!keys.count(accountKey(syncId)))
      forgetPending(syncId);
  if (state_.approvals) {
    std::erase_if(*state_.approvals,
                  [&](const auto& entry) { return !keys.count(accountKey(entry.first)); });
    if (state_.approvals->empty())
      state_.approvals.reset();
  }
  if (state_.deletedAccounts)
    for (auto& [syncId, tombstone] : *state_.deletedAccounts)
      if (!keys.count(accountKey(syncId)))
        tombstone.vanished = true;
}

void DeviceSync::markSkipped(const std::string& key, bool skipped) {
  std::vector<std::string> list = state_.skipped.value_or(std::vector<std::string>{});
  // Removing the key first keeps it in the list at most once, and marking it again moves it to the
  // end.
  std::erase(list, key);
  if (skipped)
    list.push_back(key);
  if (list.empty())
    state_.skipped.reset();
  else
    state_.skipped = std::move(list);
}

} // namespace zarodido
