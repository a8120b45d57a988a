// Record writes: the versioned write every sealed record goes through, account records with their
// conflicts, account badges, and the app's own records.

#include "Sync/DeviceSync.h"

#include "Sync/Base64URL.h"
#include "Sync/CanonicalJSON.h"
#include "Sync/DeviceSyncActor.h"
#include "Sync/SyncEnvelope.h"

#include "Support/JSON/Coding.h"

#include <algorithm>
#include <limits>
#include <mutex>

namespace zarodido {

using namespace devicesync;

// Sends one record together with the version this device last knew for its key, and the relay
// either stores it or answers with a conflict. Both outcomes update state_.versions, so a caller
// that simply calls put again sends the version just learned. With 5 known here and 7 on the
// relay, the first call conflicts and notes 7, and the second sends 7. What changes after the
// saveState below stays in memory until the state is next saved.
RelayPutResult DeviceSync::put(const std::string& key, const std::string& plaintext,
                               std::optional<int64_t> expiresInDays) {
  const auto relay = stateRelayURL();
  if (!state_.mailbox || !relay || !epochKeys_.count(state_.epoch))
    throw SyncError::notPaired();
  const std::string mailbox = *state_.mailbox;
  state_.ctr += 1;
  const int64_t ctr = state_.ctr;
  // The counter reaches the disk before a record carries it: after a crash this device never
  // seals a second record with a counter the others have already accepted (they would drop it
  // as a replay).
  saveState();
  const SyncEnvelope envelope =
      SyncEnvelope::seal(crypto::bytesOf(plaintext), key, mailbox, state_.epoch,
                         epochKeys_.at(state_.epoch), ctr, keys_);
  const RelayClient client = relayClient(*relay);
  const std::string blob = envelope.encoded();
  // Zero is sent when this device knows of no record under the key.
  int64_t expected = 0;
  if (const auto known = state_.versions.find(key); known != state_.versions.end())
    expected = known->second;
  const RelayPutResult result = awaiting(
      [&] { return client.putRecord(mailbox, key, blob, expected, expiresInDays, keys_); });
  if (const auto* stored = result.storedValue()) {
    state_.versions[key] = stored->version;
    // The maximum keeps the entry for this device's own records from moving back to a lower
    // counter.
    state_.seen[seenKey(selfId(), key)] = std::max(state_.seen[seenKey(selfId(), key)], ctr);
  } else {
    const auto& current = result.conflictValue()->current;
    // A conflict without a current record means the relay holds nothing under the key, so the next
    // attempt starts from zero again.
    state_.versions[key] = current ? current->version : 0;
  }
  return result;
}

// Writes an account record and settles conflicts in a loop. Each pass ends in a stored record, in
// giving way to the relay's copy, in retiring the account, or in another attempt with a later
// clock and the version that put has just learned.
void DeviceSync::pushAccount(SyncAccountRecord record, const std::string& syncId) {
  const std::string key = accountKey(syncId);
  const auto knownVersion = [&] {
    const auto found = state_.versions.find(key);
    return found == state_.versions.end() ? int64_t(0) : found->second;
  };
  // A deletion of an account with no known relay record has nothing to replace there, so it is
  // only noted locally.
  if (record.deleted && knownVersion() <= 0) {
    state_.accountRecords[syncId] = record;
    return;
  }
  // A retired account is not written back by an ordinary update; a deletion still goes through.
  if (!record.deleted && state_.retired && state_.retired->count(syncId))
    return;
  for (int writes = 1;; ++writes) {
    // Must be read before put, which resets the known version to zero when the record is gone.
    // Afterwards a vanished record would look like one that was never there.
    const bool heldBefore = knownVersion() > 0;
    json::Value value;
    to_json(value, record);
    const RelayPutResult result =
        put(key, CanonicalJSON::encode(value),
            record.deleted ? std::optional<int64_t>(deletionRetentionDays) : std::nullopt);
    if (result.isStored()) {
      state_.accountRecords[syncId] = record;
      // By now put has stored the new version, so knownVersion() is that of the deletion record
      // itself.
      if (record.deleted)
        rememberDeletion(record, knownVersion());
      else
        forgetDeletion(syncId);
      return;
    }
    const std::optional<RelayRecord> current = result.conflictValue()->current;
    if (!current) {
      // The record is already gone from the relay, which is all a deletion wanted.
      if (record.deleted) {
        state_.accountRecords[syncId] = record;
        return;
      }
      if (heldBefore) {
        // The record vanished from the relay: the account is retired from sync.
        std::string email;
        // The address comes from the record being written, else from the last stored copy, and
        // stays empty if neither has a config.
        if (record.config)
          email = record.config->email;
        else if (const auto stored = state_.accountRecords.find(syncId);
                 stored != state_.accountRecords.end() && stored->second.config)
          email = stored->second.config->email;
        if (!state_.retired)
          state_.retired.emplace();
        (*state_.retired)[syncId] = email;
        return;
      }
    } else {
      const ConflictRead read = readConflicting(*current, key);
      if (read.kind == ConflictRead::Kind::missingKey) {
        // After the pull the loop tries again, and put reads the epoch and its key afresh, so the
        // retry is sealed with whatever the pull left in place. A revocation found on the way ends
        // the write.
        pull({});
        if (state_.revoked)
          throw SyncError::revoked();
      } else if (read.kind == ConflictRead::Kind::opened) {
        std::optional<SyncAccountRecord> relayCopy;
        try {
          relayCopy = json::decode<SyncAccountRecord>(json::parse(std::string_view(
              reinterpret_cast<const char*>(read.plaintext.data()), read.plaintext.size())));
        } catch (const json::DecodeError&) {
        }
        // The relay's copy wins only if it decodes, is no resurrection and is newer than the local
        // record. Otherwise the local record is written over it on the next pass.
        if (relayCopy && !isResurrection(*relayCopy, current->version) &&
            isNewerRecord(*relayCopy, record)) {
          // The losing local edit is kept as a conflict before the relay's copy replaces it. A
          // losing deletion leaves no entry.
          if (!record.deleted)
            state_.conflicts.push_back(SyncConflict{
                Base64URL::encode(randomBytes(8)), syncId,
                record.config ? record.config->email : std::string(), record.device, record});
          applyRemoteAccount(*relayCopy, false);
          state_.accountRecords[syncId] = *relayCopy;
          if (relayCopy->deleted)
            rememberDeletion(*relayCopy, current->version);
          else
            forgetDeletion(syncId);
          return;
        }
      }
    }
    // The clock moves on before the retry, so the rewritten record does not carry the one that has
    // just conflicted.
    record.clock = nextAccountClock(state_.accountRecords, record.clock);
    if (writes >= maxRecordWrites)
      throw SyncError::relay(409, "version_conflict");
  }
}

// Makes a single attempt and returns false on a conflict, leaving the local badge and its epoch as
// they were. The epoch noted on success is what lets syncMarkers skip the badge later.
bool DeviceSync::writeMarker(const SyncAccountMarker& marker) {
  const RelayPutResult result = put(marker.key(), marker.encoded(), std::nullopt);
  if (!result.isStored())
    return false;
  if (!state_.markers)
    state_.markers.emplace();
  (*state_.markers)[marker.syncId] = marker;
  if (!state_.markerEpochs)
    state_.markerEpochs.emplace();
  (*state_.markerEpochs)[marker.syncId] = state_.epoch;
  return true;
}

void DeviceSync::syncMarkers() {
  // Iterating over a copy keeps the loop valid if the account map changes during a relay or host
  // call.
  const auto mapped = state_.accountMap;
  for (const auto& [syncId, localId] : mapped) {
    try {
      std::optional<SyncAccountMarker> stored;
      if (state_.markers)
        if (const auto found = state_.markers->find(syncId); found != state_.markers->end())
          stored = found->second;
      const AccountID account(localId);
      const auto app = awaiting([&] { return accountHost_->syncMarker(account); });
      // The stored badge wins ties: with both at 100 it is shown in the app, while an app badge at
      // 101 is written out instead.
      if (stored && (!app || stored->updatedAt >= app->updatedAt)) {
        const AccountMarker badge = stored->marker();
        const bool shown = app ? badge == app->marker : badge.isNone();
        if (!shown)
          awaiting([&] { accountHost_->applySyncedMarker(badge, stored->updatedAt, account); });
        // A badge last written under an earlier epoch is written again, once per epoch as long as
        // the write succeeds.
        const bool writtenNow = state_.markerEpochs && state_.markerEpochs->count(syncId) &&
                                state_.markerEpochs->at(syncId) == state_.epoch;
        if (!writtenNow)
          writeMarker(*stored);
      } else if (app) {
        // With nothing stored, a negative time keeps the app's badge from being published.
        if (!stored && app->updatedAt < 0)
          continue;
        writeMarker(SyncAccountMarker(syncId, app->marker, app->updatedAt, selfId()));
      }
    } catch (...) {
      // A badge that cannot be written or shown now is left for the next round.
    }
  }
}

// Publishes one of the app's own records and returns the epoch, or nothing when unpaired or
// revoked. A conflict is answered by writing again over the version just learned, so the last
// writer wins.
std::optional<int64_t> DeviceSync::publish(const std::string& key, const std::string& plaintext) {
  std::lock_guard lock(mutex_);
  // These keys belong to sync's own records, which the app must not overwrite through this call.
  if (key == "settings" || startsWith(key, "account.") || startsWith(key, "keyring."))
    throw SyncError::tampered("key");
  if (!state_.mailbox || state_.revoked)
    return std::nullopt;
  for (int writes = 1;; ++writes) {
    const RelayPutResult result = put(key, plaintext, std::nullopt);
    if (result.isStored()) {
      saveState();
      return state_.epoch;
    }
    if (writes >= maxPublishWrites) {
      // Saved on failure too, so the versions learned from the conflicts are kept.
      saveState();
      throw SyncError::relay(409, "version_conflict");
    }
  }
}

} // namespace zarodido
