// Membership: revoking devices, the device check with its removal notices, leaving, resolving
// account conflicts, and key rotation.

#include "Sync/DeviceSync.h"

#include "Sync/Base64URL.h"
#include "Sync/DeviceSyncActor.h"

#include <algorithm>
#include <mutex>

namespace zarodido {

using namespace devicesync;

// ---- Revoking ---------------------------------------------------------------------------------

void DeviceSync::revoke(const std::string& deviceId) {
  // The public methods take mutex_ and enter exclusively(). The Locked variants rely on both being
  // held, which is why revokeLocked() calls leaveLocked() and not leave().
  std::lock_guard lock(mutex_);
  exclusively([&] { revokeLocked(deviceId); });
}

// Removes a device in a fixed order: off the relay, out of the local list, then a rotation to a
// key it does not receive. Naming this device itself means leaving the group.
void DeviceSync::revokeLocked(const std::string& deviceId) {
  const auto relay = stateRelayURL();
  if (!state_.mailbox || state_.revoked || !relay)
    throw SyncError::notPaired();
  if (deviceId == selfId()) {
    leaveLocked();
    return;
  }
  const std::string mailbox = *state_.mailbox;
  const RelayDeviceList list =
      awaiting([&, client = relayClient(*relay)] { return client.devices(mailbox, keys_); });
  // An unknown device on the relay's list may have been approved by another member. Pulling first
  // gives its keyring a chance to arrive; otherwise the rotation would leave that device out.
  const bool unknownListed = std::any_of(
      list.devices.begin(), list.devices.end(), [&](const RelayDeviceList::Member& listed) {
        return listed.deviceId != deviceId && !member(listed.deviceId);
      });
  if (unknownListed) {
    pull({});
    // The pull can also reveal that this device was removed itself. That state is saved before the
    // error goes out.
    if (state_.revoked) {
      saveState();
      throw SyncError::revoked();
    }
  }
  const RelayClient client = relayClient(*relay);
  // The relay comes first because other members refuse a keyring that leaves out a device still
  // listed there. If this call throws, the local member list has not changed.
  awaiting([&] { client.removeDevice(mailbox, deviceId, keys_); });
  // The name comes from the member list, so the entry is noted before the device is erased.
  if (const SyncDeviceEntry* entry = member(deviceId))
    noteRemoval(SyncRemovalEntry{deviceId, entry->name, selfId(), state_.deviceName, now()});
  std::erase_if(state_.devices,
                [&](const SyncDeviceEntry& device) { return device.deviceId == deviceId; });
  if (state_.unlisted)
    std::erase(*state_.unlisted, deviceId);
  // Saved before the rotation, so the removal stays on record even if rotate() throws.
  saveState();
  rotate({deviceId});
  // The device is out by now, so a failure of this extra check must not make the whole revocation
  // look failed.
  try {
    checkDevices(true);
  } catch (...) {
  }
  saveState();
}

// ---- Device checks and removal notices ----------------------------------------------------------

bool DeviceSync::removalVerifies(const RelayRemoval& removal, const std::string& signKey) const {
  // A key that does not decode, or a missing mailbox or relay, gives false, so callers treat the
  // notice as unproven.
  const auto key = Base64URL::decode(signKey);
  if (!key || !state_.mailbox || !state_.relay)
    return false;
  // The remover signed the full request path, the relay base URL's own path included.
  const std::string prefix = RelayClient(*state_.relay, transport_).basePath();
  return removal.verify(*state_.mailbox, *key, prefix);
}

// Compares the relay's list with the members in both directions. Listed devices that are not
// members can be taken in through vouches, and members no longer listed are rotated out if a
// signed notice backs it. Nothing happens while the current epoch's key is missing.
void DeviceSync::checkDevices(bool force) {
  const auto relay = stateRelayURL();
  if (!state_.mailbox || state_.revoked || !relay || !epochKeys_.count(state_.epoch))
    return;
  // Taken once, so the vouch window, the check interval and the removal grace are all measured
  // from the same moment.
  const Date current = now();
  const auto rotationIsRecent = [&] {
    return state_.lastRotation && state_.lastRotation->epoch == state_.epoch &&
           current.timeIntervalSince(state_.lastRotation->at) < vouchWindow;
  };
  // Open questions override the interval: a refused keyring, an unlisted member, or vouches within
  // the window after a rotation make the check due at once.
  const bool pending = (state_.refused && !state_.refused->empty()) ||
                       (state_.unlisted && !state_.unlisted->empty()) ||
                       (rotationIsRecent() && state_.vouched && !state_.vouched->empty());
  const bool due = !state_.lastDeviceCheck || pending || force ||
                   current.timeIntervalSince(*state_.lastDeviceCheck) >= deviceCheckInterval_;
  if (!due)
    return;
  const std::string mailbox = *state_.mailbox;
  const RelayClient client = relayClient(*relay);
  const RelayDeviceList list = awaiting([&] { return client.devices(mailbox, keys_); });
  // Set only after the relay has answered, so a failed request does not postpone the next check.
  state_.lastDeviceCheck = current;
  std::set<std::string> listed;
  for (const auto& entry : list.devices)
    listed.insert(entry.deviceId);

  if (rotationIsRecent()) {
    // A copy, because the pull below may change the state it was read from.
    const std::vector<std::string> known = state_.lastRotation->known;
    const auto isKnown = [&](const std::string& id) {
      return std::find(known.begin(), known.end(), id) != known.end();
    };
    // A listed device that is no member, was not part of the rotation and has no vouch is a reason
    // to pull once more for a keyring that names it.
    const bool unaccounted = std::any_of(listed.begin(), listed.end(), [&](const std::string& id) {
      return !member(id) && !isKnown(id) && !(state_.vouched && state_.vouched->count(id));
    });
    if (unaccounted) {
      pull({});
      // If the pull moved to another epoch, the known list belongs to a rotation that no longer
      // counts, and this pass ends.
      if (state_.revoked || !state_.lastRotation || state_.lastRotation->epoch != state_.epoch)
        return;
    }
    // To be taken in, a vouched device must still be on the relay's list and must not be marked
    // gone. The entries are copied out first because the loop below erases them from
    // state_.vouched.
    std::vector<SyncDeviceEntry> candidates;
    if (state_.vouched)
      for (const auto& [id, entry] : *state_.vouched)
        if (listed.count(entry.deviceId) && !member(entry.deviceId) && !isKnown(entry.deviceId) &&
            !(state_.gone && state_.gone->count(entry.deviceId)))
          candidates.push_back(entry);
    if (!candidates.empty() && epochKeys_.count(state_.epoch)) {
      std::sort(candidates.begin(), candidates.end(),
                [](const auto& a, const auto& b) { return a.deviceId < b.deviceId; });
      for (const SyncDeviceEntry& candidate : candidates) {
        state_.devices.push_back(candidate);
        state_.vouched->erase(candidate.deviceId);
      }
      if (state_.vouched->empty())
        state_.vouched.reset();
      const crypto::SymmetricKey key = epochKeys_.at(state_.epoch);
      // The new members get the key of the current epoch, so taking them in needs no rotation.
      writeKeyring(state_.epoch, key, false);
      saveState();
    }
  }

  // While a keyring of a newer epoch stands refused, missing members are only reported. At epoch
  // 4, a refusal for 5 blocks removals and one for 4 does not.
  bool mayApply = true;
  if (state_.refused)
    for (const SyncRefusedKeyring& refused : *state_.refused)
      mayApply = mayApply && refused.epoch <= state_.epoch;
  std::set<std::string> removed;
  std::vector<std::string> unlisted;
  const std::vector<SyncDeviceEntry> members = state_.devices;
  const std::vector<RelayRemoval> notices = list.removed.value_or(std::vector<RelayRemoval>{});
  for (const SyncDeviceEntry& device : members) {
    if (device.deviceId == selfId() || listed.count(device.deviceId))
      continue;
    bool verified = false;
    for (const RelayRemoval& notice : notices) {
      if (notice.deviceId != device.deviceId)
        continue;
      // A device that left by itself may no longer be trusted for anything else, but its own entry
      // still supplies the key that proves its notice.
      const SyncDeviceEntry* signer =
          notice.removedBy == device.deviceId ? &device : member(notice.removedBy);
      if (!signer || !removalVerifies(notice, signer->signKey))
        continue;
      // A device's own departure applies at once. A removal by another member waits for
      // removalGrace_, which leaves time for that member's own rotation to arrive. Until then the
      // device is neither removed nor reported as unlisted.
      verified = true;
      if (!mayApply) {
        unlisted.push_back(device.deviceId);
      } else if (notice.removedBy == device.deviceId ||
                 current.timeIntervalSince(notice.date()) >= removalGrace_) {
        removed.insert(device.deviceId);
        std::optional<std::string> byName;
        if (const SyncDeviceEntry* remover = member(notice.removedBy))
          byName = remover->name;
        noteRemoval(SyncRemovalEntry{device.deviceId, device.name, notice.removedBy, byName,
                                     notice.date()});
      }
      break;
    }
    // Missing from the relay's list is not enough to remove a member. Without a verified notice it
    // is only marked as unlisted, which also makes the next check due.
    if (!verified)
      unlisted.push_back(device.deviceId);
  }
  if (unlisted.empty())
    state_.unlisted.reset();
  else
    state_.unlisted = unlisted;
  if (removed.empty())
    return;
  // One rotation covers all the devices collected, and their removal entries are saved before it
  // starts.
  saveState();
  rotate(removed);
}

// Keeps one entry per device with the newest at the end, so cutting from the front drops the
// oldest ones.
void DeviceSync::noteRemoval(const SyncRemovalEntry& entry) {
  std::vector<SyncRemovalEntry> removals =
      state_.removals.value_or(std::vector<SyncRemovalEntry>{});
  std::erase_if(removals,
                [&](const SyncRemovalEntry& old) { return old.deviceId == entry.deviceId; });
  removals.push_back(entry);
  if (removals.size() > maxRemovalEntries)
    removals.erase(removals.begin(), removals.end() - maxRemovalEntries);
  state_.removals = std::move(removals);
}

// Asks the relay who removed this device. A notice counts only if it names this device and
// verifies with a known member's key. An insecure relay gives no notice, while a failed request
// still throws.
std::optional<SyncRemovalNotice> DeviceSync::fetchRemovalNotice() {
  const auto relay = stateRelayURL();
  if (!state_.mailbox || !relay)
    return std::nullopt;
  try {
    requireSecureRelay(*relay);
  } catch (const SyncError&) {
    return std::nullopt;
  }
  const std::string mailbox = *state_.mailbox;
  const RelayClient client(*relay, transport_);
  const auto notice = awaiting([&] { return client.removalNotice(mailbox, keys_); });
  if (!notice || notice->deviceId != selfId())
    return std::nullopt;
  const SyncDeviceEntry* remover = member(notice->removedBy);
  if (!remover || !removalVerifies(*notice, remover->signKey))
    return std::nullopt;
  return SyncRemovalNotice{remover->deviceId, remover->name, notice->date()};
}

// ---- Leaving and conflicts --------------------------------------------------------------------

SyncLeaveResult DeviceSync::leave() {
  std::lock_guard lock(mutex_);
  return exclusively([&] { return leaveLocked(); });
}

// The local state is reset whether or not the relay can be reached. A relay error is reported in
// the result and does not stop the device from leaving. A revoked device sends no request.
SyncLeaveResult DeviceSync::leaveLocked() {
  SyncLeaveResult result;
  const auto relay = stateRelayURL();
  if (state_.mailbox && relay && !state_.revoked) {
    const std::string mailbox = *state_.mailbox;
    try {
      const RelayClient client = relayClient(*relay);
      awaiting([&] { client.removeDevice(mailbox, selfId(), keys_); });
    } catch (const std::exception& error) {
      result.relayNotified = false;
      result.relayError = errorText(error);
    }
  }
  state_ = freshState();
  setEpochKeys({});
  saveState();
  dismissLostPairing();
  return result;
}

void DeviceSync::resolveConflict(const std::string& id, bool useCopy) {
  std::lock_guard lock(mutex_);
  exclusively([&] { resolveConflictLocked(id, useCopy); });
}

void DeviceSync::resolveConflictLocked(const std::string& id, bool useCopy) {
  const auto found = std::find_if(state_.conflicts.begin(), state_.conflicts.end(),
                                  [&](const SyncConflict& conflict) { return conflict.id == id; });
  if (found == state_.conflicts.end())
    return;
  // A copy, because erasing the conflict from the list invalidates the iterator.
  const SyncConflict conflict = *found;
  std::erase_if(state_.conflicts, [&](const SyncConflict& c) { return c.id == id; });
  if (!useCopy) {
    saveState();
    return;
  }
  SyncAccountRecord record = conflict.record;
  // With a new clock and this device as the author, the chosen copy goes out as a fresh edit and
  // not as the old record it came from.
  record.clock = nextAccountClock(state_.accountRecords);
  record.device = selfId();
  applyRemoteAccount(record, false);
  state_.accountRecords[conflict.syncId] = record;
  pushAccount(record, conflict.syncId);
  saveState();
}

// ---- Key rotation -----------------------------------------------------------------------------

void DeviceSync::rotate(const std::set<std::string>& removing) {
  // Until the rotation ends, no keyring written meanwhile may take these devices back in.
  leaving_.insert(removing.begin(), removing.end());
  // The destructor takes the ids out of leaving_ on each way out, exceptions included. After a
  // successful rotation state_.gone already holds them, so knownRemoved() still reports them.
  struct Forget {
    DeviceSync& self;
    const std::set<std::string>& ids;
    ~Forget() {
      for (const std::string& id : ids)
        self.leaving_.erase(id);
    }
  } forget{*this, removing};

  // Ends up as the removed devices plus the remaining members, and is rebuilt for each attempt
  // because a pull can change the member list.
  std::vector<std::string> known;
  const auto takeOut = [&] {
    std::erase_if(state_.devices,
                  [&](const SyncDeviceEntry& device) { return removing.count(device.deviceId); });
    std::set<std::string> ids(removing.begin(), removing.end());
    for (const SyncDeviceEntry& device : state_.devices)
      ids.insert(device.deviceId);
    known.assign(ids.begin(), ids.end());
  };
  takeOut();
  for (int attempt = 0;; ++attempt) {
    // The new number goes past each keyring epoch seen on the relay, not just the current one. At
    // epoch 4 with a keyring for 5 in state_.versions, the next one is 6.
    int64_t highest = state_.epoch;
    for (const auto& [key, version] : state_.versions)
      if (const auto epoch = keyringEpoch(key))
        highest = std::max(highest, *epoch);
    const int64_t next = highest + 1;
    const crypto::SymmetricKey key = crypto::SymmetricKey::random(32);
    auto keys = epochKeys_;
    keys.insert_or_assign(next, key);
    setEpochKeys(std::move(keys));
    if (writeKeyring(next, key, true)) {
      // The epoch moves only once the relay has stored the keyring, so a lost race leaves it
      // unchanged.
      state_.epoch = next;
      auto gone = state_.gone.value_or(std::map<std::string, int64_t>{});
      for (const std::string& id : removing)
        gone[id] = next;
      state_.gone = trimmed(gone, maxGoneDevices);
      state_.lastRotation = SyncRotation{next, known, now()};
      state_.vouched.reset();
      saveState();
      resealRecords();
      // The old keys go only after the records have been sealed again. If resealRecords() throws,
      // they are still there.
      std::map<int64_t, crypto::SymmetricKey> only;
      only.emplace(next, key);
      setEpochKeys(std::move(only));
      saveState();
      return;
    }
    // Another keyring already holds this epoch number, so the key made for it here is dropped
    // before the pull.
    auto without = epochKeys_;
    without.erase(next);
    setEpochKeys(std::move(without));
    pull({});
    if (state_.revoked)
      throw SyncError::revoked();
    if (!std::any_of(state_.devices.begin(), state_.devices.end(),
                     [&](const SyncDeviceEntry& d) { return removing.count(d.deviceId); }))
      return;
    // The third lost race, at attempt 2, ends the rotation with the conflict error.
    if (attempt == 2)
      throw SyncError::relay(409, "version_conflict");
    takeOut();
  }
}

// Pushes the settings and accounts again so that they are sealed under the new epoch. Skipped
// records and retired accounts are left alone.
void DeviceSync::resealRecords() {
  const std::vector<std::string> skipped = state_.skipped.value_or(std::vector<std::string>{});
  const auto isSkipped = [&](const std::string& key) {
    return std::find(skipped.begin(), skipped.end(), key) != skipped.end();
  };
  if ((state_.settingsOnRelay || !state_.settings.fields.empty()) && !isSkipped("settings"))
    pushSettings(true);
  // The loop runs over a copy, so a change pushAccount() makes to the stored records cannot
  // disturb it.
  const auto records = state_.accountRecords;
  for (const auto& [syncId, record] : records) {
    if (isSkipped(accountKey(syncId)) || (state_.retired && state_.retired->count(syncId)))
      continue;
    pushAccount(record, syncId);
  }
}

} // namespace zarodido
