// Pairing on both sides: the inviting member's invitation, verification and approval, and the new
// device's join, welcome and upload decision.

#include "Sync/DeviceSync.h"

#include "Sync/Base64URL.h"
#include "Sync/DeviceSyncActor.h"

#include <algorithm>
#include <mutex>

namespace zarodido {

using namespace devicesync;

// ---- The inviting side ----------------------------------------------------------------------

PairingPayload DeviceSync::startPairing() {
  std::lock_guard lock(mutex_);
  if (state_.revoked)
    throw SyncError::revoked();
  // An existing group keeps its relay; the default applies only when the state names none.
  std::optional<std::string> relay = stateRelayURL();
  if (!relay)
    relay = defaultRelay_;
  if (!relay)
    throw SyncError::transport("no relay configured");
  const RelayClient client = relayClient(*relay);
  PairingInitiator initiator = PairingInitiator::make(*relay);
  const std::string rid = initiator.payload.ridString();
  const auto key = *initiator.payload.initiatorKey;
  // The room is created before initiator_ is replaced, so a failure here leaves an earlier
  // invitation in place.
  awaiting([&] { client.createRoom(rid, key); });
  PairingPayload payload = initiator.payload;
  initiator_ = std::move(initiator);
  // A join that answered an earlier invitation must not be approved against the new room.
  pendingJoin_.reset();
  return payload;
}

std::optional<PairingRequest> DeviceSync::pollPairing() {
  std::lock_guard lock(mutex_);
  if (!initiator_ || !initiator_->payload.relay)
    return std::nullopt;
  // Once a join has been verified, later polls answer from it without asking the relay, so the
  // code shown for comparison stays the same until the pairing ends.
  if (pendingJoin_)
    return PairingRequest{pendingJoin_->hello.deviceName, pendingJoin_->hello.platform,
                          pendingJoin_->sas};
  const std::string relay = *initiator_->payload.relay;
  const std::string rid = initiator_->payload.ridString();
  const RelayClient client = relayClient(relay);
  const RelayRoom room = awaiting([&] { return client.room(rid); });
  // The invitation is checked again after the wait. If it was dropped or replaced meanwhile, the
  // answer belongs to another room and is ignored.
  if (!room.join || !initiator_ || initiator_->payload.ridString() != rid)
    return std::nullopt;
  try {
    PairingInitiator::Join join =
        initiator_->verifyJoin(room.join->joinerKey, room.join->confirm, room.join->hello);
    pendingJoin_ = std::move(join);
    return PairingRequest{pendingJoin_->hello.deviceName, pendingJoin_->hello.platform,
                          pendingJoin_->sas};
  } catch (...) {
    // A join that fails verification ends the invitation, so a room does not get a second try. The
    // error is held while the room is deleted, and a failed deletion does not replace it.
    const auto error = std::current_exception();
    initiator_.reset();
    awaiting([&] {
      try {
        client.deleteRoom(rid);
      } catch (...) {
      }
    });
    std::rethrow_exception(error);
  }
}

// Admits the verified device step by step: onto the relay, into the keyring, and last the welcome
// that hands it the key. It needs an open invitation and a join accepted by pollPairing().
void DeviceSync::approvePairing() {
  std::lock_guard lock(mutex_);
  if (!initiator_ || !pendingJoin_ || !initiator_->payload.relay)
    throw SyncError::notPaired();
  const std::string pairingRelay = *initiator_->payload.relay;
  const PairingHello hello = pendingJoin_->hello;
  // Both keys must decode to 32 bytes. This is settled before the relay or the state is touched.
  const auto signKey = Base64URL::decode(hello.signKey);
  const auto boxKey = Base64URL::decode(hello.boxKey);
  if (!signKey || signKey->size() != 32 || !boxKey || boxKey->size() != 32)
    throw SyncError::tampered("hello");
  // The first approval is what creates the group, on the relay used for pairing.
  if (!state_.mailbox)
    createMailbox(pairingRelay);
  // The device id is derived from the signing key and not taken from the hello, so the new device
  // cannot claim another one's id. This device is entered as the one that vouches for it.
  const SyncDeviceEntry entry{SyncDeviceKeys::deviceId(*signKey),
                              hello.deviceName,
                              hello.platform,
                              hello.signKey,
                              hello.boxKey,
                              selfId()};
  // Registration comes before the keyring, so no keyring is published for a device the relay has
  // turned down.
  registerDevice(entry);

  if (!state_.mailbox || !epochKeys_.count(state_.epoch))
    throw SyncError::notPaired();
  const std::string mailbox = *state_.mailbox;
  const crypto::SymmetricKey epochKey = epochKeys_.at(state_.epoch);
  // Erasing first means that pairing the same device again replaces its entry and does not list it
  // twice.
  std::erase_if(state_.devices,
                [&](const SyncDeviceEntry& device) { return device.deviceId == entry.deviceId; });
  state_.devices.push_back(entry);
  // An approved pairing overrides an earlier removal, so the device loses its gone mark.
  if (state_.gone) {
    state_.gone->erase(entry.deviceId);
    if (state_.gone->empty())
      state_.gone.reset();
  }
  // The keyring is written for the current epoch: the new device gets the existing key, and
  // nothing has to be sealed again.
  writeKeyring(state_.epoch, epochKey, false);

  if (!state_.relay || !parsedURL(*state_.relay))
    throw SyncError::notPaired();
  PairingWelcome welcome;
  welcome.mailbox = mailbox;
  welcome.relay = *state_.relay;
  welcome.epoch = state_.epoch;
  // The epoch and its key are read after the keyring write, which may have waited on the relay.
  // The copy taken earlier serves only if that epoch has no key.
  welcome.syncKey = Base64URL::encode(
      epochKeys_.count(state_.epoch) ? epochKeys_.at(state_.epoch).bytes() : epochKey.bytes());
  welcome.devices = state_.devices;
  welcome.initiator = selfId();
  // The pairing may have been cancelled during the requests above, and then no welcome is sent.
  if (!initiator_ || !pendingJoin_)
    throw SyncError::notPaired();
  const RelayClient client = relayClient(pairingRelay);
  const PairingMessage message = PairingInitiator::welcomeMessage(welcome, *pendingJoin_);
  const std::string rid = initiator_->payload.ridString();
  awaiting([&] { client.putWelcome(rid, message); });
  // Cleared only after the welcome is stored, so if sending it fails, the invitation and the join
  // are still there.
  initiator_.reset();
  pendingJoin_.reset();
  saveState();
}

// The lambda reads the mailbox and relay afresh on each call, so the second attempt below repeats
// the complete request.
void DeviceSync::registerDevice(const SyncDeviceEntry& entry) {
  auto attempt = [&] {
    if (!state_.mailbox)
      throw SyncError::notPaired();
    const auto relay = stateRelayURL();
    if (!relay)
      throw SyncError::notPaired();
    const RelayClient client = relayClient(*relay);
    const std::string mailbox = *state_.mailbox;
    awaiting([&] { client.addDevice(mailbox, entry.deviceId, entry.signKey, keys_); });
  };
  try {
    attempt();
  } catch (const SyncError& error) {
    // The mailbox is registered again only while this device is the sole member in its list. With
    // other members present, the relay's error is passed on.
    const bool alone =
        std::all_of(state_.devices.begin(), state_.devices.end(),
                    [&](const SyncDeviceEntry& d) { return d.deviceId == selfId(); });
    if (!error.isRelay(404, "no_mailbox") || !alone || !state_.mailbox)
      throw;
    // The relay says it does not know the group's mailbox. Registering the same mailbox again
    // (never a new one) keeps the group whole: a relay that lost it gets it back, and a relay
    // that still has it refuses, so the error reaches the user instead of a silent new group that
    // would leave every record and member of the old one behind.
    const RelayClient client = relayClient(*stateRelayURL());
    const std::string mailbox = *state_.mailbox;
    awaiting([&] { client.createMailbox(mailbox, keys_); });
    attempt();
  }
}

void DeviceSync::cancelPairing() {
  std::lock_guard lock(mutex_);
  // The rooms are noted before the state is cleared, for whichever side this device is on.
  // Cancelling takes effect locally first, and a room that cannot be deleted does not stop it.
  std::vector<std::pair<std::string, std::string>> rooms;
  if (initiator_ && initiator_->payload.relay)
    rooms.emplace_back(*initiator_->payload.relay, initiator_->payload.ridString());
  if (joiner_ && joiner_->payload.relay)
    rooms.emplace_back(*joiner_->payload.relay, joiner_->payload.ridString());
  initiator_.reset();
  pendingJoin_.reset();
  joiner_.reset();
  for (const auto& room : rooms) {
    const std::string rid = room.second;
    try {
      const RelayClient client = relayClient(room.first);
      awaiting([&] { client.deleteRoom(rid); });
    } catch (...) {
    }
  }
}

// ---- The joining side -----------------------------------------------------------------------

std::string DeviceSync::join(const std::string& invitation) {
  // Answers an invitation and returns the code to compare with the inviting device. Joining needs
  // an unpaired device, because pollWelcomeLocked() later replaces the whole state.
  std::lock_guard lock(mutex_);
  if (paired())
    throw SyncError::transport("already paired; leave sync first");
  const PairingPayload payload = PairingPayload::parse(invitation, defaultRelay_);
  if (!payload.relay)
    throw SyncError::transport("no relay configured");
  const RelayClient client = relayClient(*payload.relay);
  const std::string rid = payload.ridString();
  const RelayRoom room = awaiting([&] { return client.room(rid); });
  const auto initiatorKey = Base64URL::decode(room.initiatorKey);
  if (!initiatorKey)
    throw SyncError::tampered("room");
  PairingJoiner joiner = PairingJoiner::make(payload, *initiatorKey);
  const PairingHello hello{state_.deviceName, state_.platform, keys_.signKey(), keys_.boxKey()};
  const PairingMessage message = joiner.joinMessage(hello);
  awaiting([&] { client.putJoin(rid, message); });
  std::string sas = joiner.sas();
  // Kept only after the relay has taken the join message, so a failed attempt leaves no half-open
  // pairing for pollWelcome().
  joiner_ = std::move(joiner);
  return sas;
}

bool DeviceSync::pollWelcome() {
  std::lock_guard lock(mutex_);
  return exclusively([&] { return pollWelcomeLocked(); });
}

// Finishes the join once the inviting device has approved it. False means that no welcome has
// arrived yet and the caller can poll again.
bool DeviceSync::pollWelcomeLocked() {
  if (!joiner_ || !joiner_->payload.relay)
    throw SyncError::notPaired();
  const std::string relay = *joiner_->payload.relay;
  const std::string rid = joiner_->payload.ridString();
  const RelayClient client = relayClient(relay);
  const RelayRoom room = awaiting([&] { return client.room(rid); });
  if (!room.welcome)
    return false;
  if (!joiner_ || joiner_->payload.ridString() != rid)
    throw SyncError::notPaired();
  const PairingWelcome welcome = joiner_->openWelcome(room.welcome->confirm, room.welcome->welcome);
  const auto syncKey = Base64URL::decode(welcome.syncKey);
  // A usable welcome lists both the inviting device and this one, carries a 32-byte key and names
  // a relay URL that parses. These checks come before joiner_ and the state are touched, so a bad
  // welcome changes neither.
  const auto listed = [&](const std::string& id) {
    return std::any_of(welcome.devices.begin(), welcome.devices.end(),
                       [&](const SyncDeviceEntry& d) { return d.deviceId == id; });
  };
  if (!syncKey || syncKey->size() != 32 || !listed(welcome.initiator) || !listed(selfId()) ||
      !parsedURL(welcome.relay))
    throw SyncError::tampered("welcome");
  requireSecureRelay(welcome.relay);
  // The welcome has been read by now, so a failure to delete the room does not matter.
  awaiting([&] {
    try {
      client.deleteRoom(rid);
    } catch (...) {
    }
  });
  joiner_.reset();
  // The whole state starts over, so nothing from earlier use mixes with the group being joined.
  state_ = freshState();
  state_.mailbox = welcome.mailbox;
  state_.relay = welcome.relay;
  state_.epoch = welcome.epoch;
  state_.devices = welcome.devices;
  // The group's settings are to be adopted, while uploading waits for the user's decision in
  // confirmUpload() or declineUpload().
  state_.adoptRemoteSettings = true;
  state_.uploadConfirmed = false;
  // Remembers which accounts were on the device when it joined. If they cannot be read, the list
  // is left empty and the join still succeeds.
  std::vector<std::string> emails;
  try {
    for (const AccountConfig& account : awaiting([&] { return accountHost_->syncAccounts(); }))
      emails.push_back(account.email);
  } catch (...) {
    emails.clear();
  }
  state_.heldEmails = std::move(emails);
  // The new device holds the key of the epoch named in the welcome and none from before.
  std::map<int64_t, crypto::SymmetricKey> keys;
  keys.emplace(welcome.epoch, crypto::SymmetricKey(*syncKey));
  setEpochKeys(std::move(keys));
  saveState();
  dismissLostPairing();
  return true;
}

void DeviceSync::confirmUpload() {
  std::lock_guard lock(mutex_);
  exclusively([&] {
    // Consent also releases the accounts held since joining.
    state_.uploadConfirmed = true;
    state_.heldEmails.reset();
    saveState();
  });
}

void DeviceSync::declineUpload() {
  std::lock_guard lock(mutex_);
  exclusively([&] {
    // heldEmails is left as it is, so the list from joining survives a refusal and a later
    // confirmUpload() can still clear it.
    state_.uploadConfirmed = false;
    saveState();
  });
}

} // namespace zarodido
