// Keyrings: accepting the keyrings other members publish (with the vouches and removal entries
// they imply), creating the group's mailbox, writing keyrings, and keeping the epoch keys.

#include "Sync/DeviceSync.h"

#include "Sync/Base64URL.h"
#include "Sync/DeviceSyncActor.h"

#include <algorithm>

namespace zarodido {

using namespace devicesync;

// Three sources can say that a device is gone: leaving_, which rotate() fills while it runs,
// state_.gone, which maps a device to the epoch that dropped it, and the removal entries. One
// match is enough. writeKeyring() asks here before it takes over an entry from another member's
// keyring.
bool DeviceSync::knownRemoved(const std::string& deviceId) const {
  if (leaving_.count(deviceId) || (state_.gone && state_.gone->count(deviceId)))
    return true;
  return state_.removals &&
         std::any_of(state_.removals->begin(), state_.removals->end(),
                     [&](const SyncRemovalEntry& entry) { return entry.deviceId == deviceId; });
}

// ---- Accepting keyrings -----------------------------------------------------------------------

bool DeviceSync::acceptKeyring(const RelayRecord& record) {
  if (!state_.mailbox)
    return false;
  const SyncKeyring keyring = SyncKeyring::decode(record.blob);
  // The signed epoch must match the key the record was stored under, so a keyring for epoch 4
  // cannot pass as the record of epoch 5.
  if (record.key != keyringKey(keyring.epoch))
    throw SyncError::tampered("keyring key");
  // A keyring of an older epoch changes neither the members nor the keys. It may still name a
  // device admitted just before a rotation, so noteVouches() gets a look at it.
  if (keyring.epoch < state_.epoch) {
    noteVouches(keyring);
    return false;
  }
  // The highest accepted counter is kept per signer and record key, so the counters of two members
  // who write the same epoch are not compared with each other.
  const std::string seen = seenKey(keyring.device, record.key);
  const auto seenEntry = state_.seen.find(seen);
  const int64_t accepted = seenEntry == state_.seen.end() ? 0 : seenEntry->second;
  // This device's own keyring coming back is normal and is skipped quietly. With 7 already
  // accepted, its own 7 returns false here, while a 7 from another member counts as a replay
  // below.
  if (keyring.device == selfId() && keyring.ctr <= accepted)
    return false;
  // The signing key comes from the current member list and not from the keyring itself, so a
  // stranger's keyring cannot vouch for its own signer.
  const SyncDeviceEntry* signer = member(keyring.device);
  const auto signKey = signer ? Base64URL::decode(signer->signKey) : std::nullopt;
  if (!signKey || !keyring.verify(*signKey))
    throw SyncError::tampered("keyring signature");
  if (keyring.ctr <= accepted)
    throw SyncError::replayed();
  std::set<std::string> memberIds;
  for (const SyncDeviceEntry& entry : keyring.devices)
    memberIds.insert(entry.deviceId);

  // Only a newer epoch is held against state_.gone. Within the current epoch a listed device is
  // cleared from that map further down, because a member may have paired it again.
  if (keyring.epoch > state_.epoch) {
    std::vector<std::string> broughtBack;
    for (const SyncDeviceEntry& entry : keyring.devices)
      if (entry.deviceId != selfId() && state_.gone && state_.gone->count(entry.deviceId))
        broughtBack.push_back(entry.name);
    if (!broughtBack.empty()) {
      refuseKeyring(keyring, {}, std::move(broughtBack));
      return false;
    }
  }

  std::vector<SyncDeviceEntry> leftOut;
  for (const SyncDeviceEntry& entry : state_.devices)
    if (!memberIds.count(entry.deviceId))
      leftOut.push_back(entry);
  std::vector<RelayRemoval> notices;
  // revokeLocked() takes a device off the relay before it rotates. A keyring that leaves out a
  // device the relay still lists therefore does not fit a finished removal and is refused. The
  // relay is asked only when somebody is left out.
  if (const auto relay = stateRelayURL(); !leftOut.empty() && relay) {
    const RelayClient client = relayClient(*relay);
    const std::string mailbox = *state_.mailbox;
    const RelayDeviceList list = awaiting([&] { return client.devices(mailbox, keys_); });
    std::set<std::string> listed;
    for (const auto& entry : list.devices)
      listed.insert(entry.deviceId);
    std::vector<std::string> stillListed;
    for (const SyncDeviceEntry& entry : leftOut)
      if (listed.count(entry.deviceId))
        stillListed.push_back(entry.deviceId == selfId() ? state_.deviceName : entry.name);
    // The refusal comes before the seen counter is raised, so the same keyring can be judged again
    // later, once the relay no longer lists these devices.
    if (!stillListed.empty()) {
      refuseKeyring(keyring, std::move(stillListed), std::nullopt);
      return false;
    }
    notices = list.removed.value_or(std::vector<RelayRemoval>{});
  }
  if (!state_.mailbox)
    return false;
  const std::string mailbox = *state_.mailbox;

  // From here the keyring counts as accepted. The counter is raised before the key is unwrapped,
  // so a keyring without a key for this device is not taken a second time either.
  state_.seen[seen] = keyring.ctr;
  // An own keyring ahead of the local counter lifts it: with 5 stored and 8 in the keyring, the
  // next write uses 9 and does not repeat a number already signed.
  if (keyring.device == selfId())
    state_.ctr = std::max(state_.ctr, keyring.ctr);
  bool wasRefused = false;
  // Accepting an epoch settles the refusals for it and for older ones. With refusals for 4, 5 and
  // 7, accepting 5 leaves 7 and sets wasRefused.
  if (state_.refused) {
    wasRefused = std::any_of(state_.refused->begin(), state_.refused->end(),
                             [&](const SyncRefusedKeyring& r) { return r.epoch == keyring.epoch; });
    std::erase_if(*state_.refused,
                  [&](const SyncRefusedKeyring& r) { return r.epoch <= keyring.epoch; });
    if (state_.refused->empty())
      state_.refused.reset();
  }
  // emplace() keeps the first value, so a name already known here wins over the one in the new
  // keyring.
  std::map<std::string, std::string> names;
  for (const SyncDeviceEntry& entry : state_.devices)
    names.emplace(entry.deviceId, entry.name);
  for (const SyncDeviceEntry& entry : keyring.devices)
    names.emplace(entry.deviceId, entry.name);
  // When exactly one device is missing, the signer is named as its remover unless a verified
  // notice says otherwise. With two or more missing the remover stays open.
  const std::optional<std::string> fallback =
      leftOut.size() == 1 ? std::optional<std::string>(keyring.device) : std::nullopt;
  // This runs while state_.devices still holds the old members, because removalEntry() needs their
  // signing keys to check the notices.
  for (const SyncDeviceEntry& entry : leftOut)
    if (entry.deviceId != selfId())
      noteRemoval(removalEntry(entry, notices, names, fallback));

  // When no key can be unwrapped, this device cannot read the epoch, and that is taken as its own
  // removal. The old epoch, member list and keys stay as they were.
  const auto key = keyring.unwrap(mailbox, keys_);
  if (!key) {
    state_.revoked = true;
    state_.lastError.reset();
    SyncRemovalNotice notice{keyring.device, signer ? std::optional(signer->name) : std::nullopt,
                             std::nullopt};
    // The time, when the relay has it, comes from the remover's own signed request.
    for (const RelayRemoval& removal : notices) {
      if (removal.deviceId != selfId())
        continue;
      const SyncDeviceEntry* remover =
          removal.removedBy == selfId() ? member(selfId()) : member(removal.removedBy);
      if (remover && removalVerifies(removal, remover->signKey))
        notice.at = removal.date();
      break;
    }
    state_.removal = notice;
    return false;
  }

  // A new epoch marks the devices it drops: going from 3 to 4 without a device stores 4 for it. A
  // keyring of the same epoch does the reverse and clears the marks of the devices it lists.
  auto gone = state_.gone.value_or(std::map<std::string, int64_t>{});
  if (keyring.epoch > state_.epoch) {
    for (const SyncDeviceEntry& entry : leftOut)
      if (entry.deviceId != selfId())
        gone[entry.deviceId] = keyring.epoch;
    // Vouches were gathered against this device's own last rotation, which is no longer the
    // current epoch.
    state_.vouched.reset();
  } else {
    for (const std::string& id : memberIds)
      gone.erase(id);
  }
  if (gone.empty())
    state_.gone.reset();
  else
    state_.gone = trimmed(gone, maxGoneDevices);

  auto keys = epochKeys_;
  keys.insert_or_assign(keyring.epoch, *key);
  state_.epoch = keyring.epoch;
  state_.devices = keyring.devices;
  if (state_.unlisted)
    std::erase_if(*state_.unlisted, [&](const std::string& id) { return memberIds.count(id); });
  // The previous epoch's key is kept as well, so records not yet sealed again stay readable.
  // Accepting epoch 5 keeps 4 and 5 and drops 3.
  std::map<int64_t, crypto::SymmetricKey> kept;
  for (auto& [epoch, value] : keys)
    if (epoch >= keyring.epoch - 1)
      kept.emplace(epoch, value);
  setEpochKeys(std::move(kept));
  // True means that a keyring refused earlier for this epoch has now been accepted. An ordinary
  // acceptance returns false, just like a refused or ignored keyring.
  return wasRefused;
}

// Collects devices that another member admitted under the old epoch while this device was rotating
// away from it. It applies only if the current epoch came from this device's own rotation, and
// only to the epoch directly before: at 6, a keyring for 5 counts and one for 4 does not.
// checkDevices() later turns the vouches into members.
void DeviceSync::noteVouches(const SyncKeyring& keyring) {
  if (!state_.lastRotation || state_.lastRotation->epoch != state_.epoch ||
      keyring.epoch != state_.epoch - 1)
    return;
  const SyncDeviceEntry* signer = member(keyring.device);
  const auto signKey = signer ? Base64URL::decode(signer->signKey) : std::nullopt;
  if (!signKey || !keyring.verify(*signKey))
    return;
  auto vouched = state_.vouched.value_or(std::map<std::string, SyncDeviceEntry>{});
  // The known list holds the removed devices as well as the remaining ones, so the old keyring
  // cannot vouch a device back in that the rotation just took out.
  const auto& known = state_.lastRotation->known;
  for (const SyncDeviceEntry& entry : keyring.devices)
    if (std::find(known.begin(), known.end(), entry.deviceId) == known.end() &&
        !member(entry.deviceId))
      vouched[entry.deviceId] = entry;
  if (vouched.empty())
    state_.vouched.reset();
  else
    state_.vouched = std::move(vouched);
}

// A repeated refusal of the same signer and epoch replaces the earlier one, so polling does not
// pile up copies. The lists carry device names rather than ids, and broughtBack is set only when
// that was the reason for the refusal.
void DeviceSync::refuseKeyring(const SyncKeyring& keyring, std::vector<std::string> leftOut,
                               std::optional<std::vector<std::string>> broughtBack) {
  auto refused = state_.refused.value_or(std::vector<SyncRefusedKeyring>{});
  std::erase_if(refused, [&](const SyncRefusedKeyring& r) {
    return r.signer == keyring.device && r.epoch == keyring.epoch;
  });
  const SyncDeviceEntry* signer = member(keyring.device);
  refused.push_back(SyncRefusedKeyring{keyring.device, signer ? signer->name : std::string(),
                                       keyring.epoch, std::move(leftOut), now(),
                                       std::move(broughtBack)});
  if (refused.size() > maxRefusedKeyrings)
    refused.erase(refused.begin(), refused.end() - maxRefusedKeyrings);
  state_.refused = std::move(refused);
}

// The first notice for this device whose signature verifies supplies the remover and the time.
// Without one, the entry keeps the fallback remover and the current time.
SyncRemovalEntry DeviceSync::removalEntry(const SyncDeviceEntry& device,
                                          const std::vector<RelayRemoval>& notices,
                                          const std::map<std::string, std::string>& names,
                                          const std::optional<std::string>& fallbackBy) const {
  std::map<std::string, std::string> signKeys;
  for (const SyncDeviceEntry& entry : state_.devices)
    signKeys.emplace(entry.deviceId, entry.signKey);
  SyncRemovalEntry entry{device.deviceId, device.name, fallbackBy, std::nullopt, now()};
  for (const RelayRemoval& notice : notices) {
    if (notice.deviceId != device.deviceId)
      continue;
    std::string key;
    // A device that left by itself signed with its own key, taken from the entry passed in. Any
    // other remover must be in the current member list, or the notice is skipped.
    if (notice.removedBy == device.deviceId) {
      key = device.signKey;
    } else if (const auto found = signKeys.find(notice.removedBy); found != signKeys.end()) {
      key = found->second;
    } else {
      continue;
    }
    if (!removalVerifies(notice, key))
      continue;
    entry.byDeviceId = notice.removedBy;
    entry.at = notice.date();
    break;
  }
  if (entry.byDeviceId)
    if (const auto name = names.find(*entry.byDeviceId); name != names.end())
      entry.byName = name->second;
  return entry;
}

// ---- The mailbox and keyring writes -----------------------------------------------------------

void DeviceSync::createMailbox(const std::string& relay) {
  const std::string mailbox = Base64URL::encode(randomBytes(16));
  const RelayClient client = relayClient(relay);
  // The state is filled in only after the relay has accepted the mailbox, so a failure here leaves
  // this device without a group.
  awaiting([&] { client.createMailbox(mailbox, keys_); });
  state_.mailbox = mailbox;
  state_.relay = relay;
  state_.epoch = 1;
  state_.revoked = false;
  // The group starts with one member that vouches for itself. No keyring is written yet;
  // approvePairing() does that once the second device is in the list.
  state_.devices = {SyncDeviceEntry{selfId(), state_.deviceName, state_.platform, keys_.signKey(),
                                    keys_.boxKey(), selfId()}};
  std::map<int64_t, crypto::SymmetricKey> keys;
  keys.emplace(1, crypto::SymmetricKey::random(32));
  setEpochKeys(std::move(keys));
  saveState();
  dismissLostPairing();
}

// Publishes state_.devices for an epoch and returns true once stored. With fresh set, the record
// must not exist yet, and a conflict returns false so that rotate() can pick another number.
// Otherwise a conflict merges the other keyring's devices and tries again, up to maxRecordWrites
// times.
bool DeviceSync::writeKeyring(int64_t epoch, const crypto::SymmetricKey& key, bool fresh) {
  const std::string recordKey = keyringKey(epoch);
  for (int attempt = 0;; ++attempt) {
    const auto relay = stateRelayURL();
    if (!state_.mailbox || !relay)
      throw SyncError::notPaired();
    const std::string mailbox = *state_.mailbox;
    state_.ctr += 1;
    // The counter is on disk before any record carries it, so a crash never reuses it.
    saveState();
    const int64_t ctr = state_.ctr;
    const SyncKeyring keyring = SyncKeyring::make(mailbox, epoch, key, state_.devices, ctr, keys_);
    const RelayClient client = relayClient(*relay);
    const std::string blob = keyring.encoded();
    int64_t expected = 0;
    if (!fresh)
      if (const auto known = state_.versions.find(recordKey); known != state_.versions.end())
        expected = known->second;
    const RelayPutResult result = awaiting(
        [&] { return client.putRecord(mailbox, recordKey, blob, expected, std::nullopt, keys_); });
    if (const auto* stored = result.storedValue()) {
      state_.versions[recordKey] = stored->version;
      state_.seen[seenKey(selfId(), recordKey)] = ctr;
      return true;
    }
    const auto& current = result.conflictValue()->current;
    // The relay's version is noted on a conflict too. If 3 was expected and the relay holds 5, the
    // next attempt sends 5. rotate() also reads these keys to find epoch numbers already taken.
    state_.versions[recordKey] = current ? current->version : 0;
    if (fresh)
      return false;
    if (current) {
      try {
        const SyncKeyring theirs = SyncKeyring::decode(current->blob);
        const SyncDeviceEntry* signer = member(theirs.device);
        const auto signKey = signer ? Base64URL::decode(signer->signKey) : std::nullopt;
        const auto seen = state_.seen.find(seenKey(theirs.device, recordKey));
        // Learn only from a member's keyring newer than any of its keyrings seen for this epoch
        // (a replayed old one would bring back devices removed since), and never take back a
        // device this device knows was removed.
        const bool fresher = seen == state_.seen.end() || theirs.ctr > seen->second;
        // The merge only adds devices. A member missing from the other keyring stays in the list
        // here.
        if (theirs.device != selfId() && signKey && theirs.verify(*signKey) && fresher)
          for (const SyncDeviceEntry& entry : theirs.devices)
            if (!member(entry.deviceId) && !knownRemoved(entry.deviceId))
              state_.devices.push_back(entry);
      } catch (const SyncError&) {
      }
    }
    if (attempt + 1 >= maxRecordWrites)
      throw SyncError::relay(409, "version_conflict");
  }
}

} // namespace zarodido
