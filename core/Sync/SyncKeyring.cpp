/*
 * Builds, signs, reads, checks and opens the record that carries an epoch key to the members. The
 * writer calls make, which wraps the key per member and signs last; a reader goes through decode,
 * then verify, then unwrap. Signing and verifying share signedBody, which rebuilds canonical text
 * from the fields instead of keeping the text that was read. The info bytes tie each wrap to its
 * mailbox, epoch and recipient, so both sides must compute them alike.
 */
#include "Sync/SyncKeyring.h"

#include "Platform/Crypto/CryptoError.h"
#include "Platform/Crypto/HPKE.h"
#include "Sync/Base64URL.h"
#include "Sync/CanonicalJSON.h"
#include "Sync/SyncError.h"

#include "Support/JSON/Coding.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace zarodido {

namespace {

// Names that have fields of their own; decode puts every other name in unknown. A new field needs
// its name here as well as in toJSON and decode, or reading would also file it under unknown.
constexpr std::array<std::string_view, 8> knownKeys = {"ctr",  "device", "devices", "epoch",
                                                       "kind", "sig",    "v",       "wraps"};

bool isKnown(const std::string& name) {
  return std::find(knownKeys.begin(), knownKeys.end(), name) != knownKeys.end();
}

json::Value toJSON(const SyncKeyring& keyring, bool withSignature) {
  json::Value value = json::Value::object();
  // Skipping known names keeps unknown from standing in for a real field. It matters most for sig:
  // in the signed body no later assignment would replace an entry of that name.
  for (const auto& [name, member] : keyring.unknown)
    if (!isKnown(name))
      value[name] = member.toJSON();
  value["ctr"] = keyring.ctr;
  value["device"] = keyring.device;
  value["devices"] = keyring.devices;
  value["epoch"] = keyring.epoch;
  value["kind"] = keyring.kind;
  if (withSignature)
    value["sig"] = keyring.sig;
  value["v"] = keyring.v;
  json::Value wraps = json::Value::object();
  for (const auto& [id, wrap] : keyring.wraps)
    wraps[id] = wrap;
  value["wraps"] = wraps;
  return value;
}

std::string signedBody(const SyncKeyring& keyring) {
  return CanonicalJSON::encode(toJSON(keyring, false));
}

} // namespace

// HPKE opens a wrap only if make and unwrap get identical bytes here. Mailbox "m", epoch 12 and
// device "d" give "brisvane-keyring-v1m12d". Changing this form makes wraps already written
// impossible to open.
crypto::Bytes SyncKeyring::info(const std::string& mailbox, int64_t epoch,
                                const std::string& deviceId) {
  const std::string text = "brisvane-keyring-v1" + mailbox + std::to_string(epoch) + deviceId;
  return crypto::Bytes(text.begin(), text.end());
}

SyncKeyring SyncKeyring::make(const std::string& mailbox, int64_t epoch,
                              const crypto::SymmetricKey& syncKey,
                              const std::vector<SyncDeviceEntry>& devices, int64_t ctr,
                              const SyncDeviceKeys& keys) {
  SyncKeyring keyring;
  for (const SyncDeviceEntry& entry : devices) {
    const auto boxKey = Base64URL::decode(entry.boxKey);
    if (!boxKey)
      throw SyncError::tampered("boxKey");
    const auto recipient = crypto::X25519PublicKey::fromRawRepresentation(*boxKey);
    crypto::hpke::Sender sender(recipient, info(mailbox, epoch, entry.deviceId));
    const crypto::Bytes sealed = sender.seal(syncKey.bytes());
    // The encapsulated key goes first because unwrap splits the bytes at its fixed size.
    crypto::Bytes wrap(sender.encapsulatedKey().begin(), sender.encapsulatedKey().end());
    wrap.insert(wrap.end(), sealed.begin(), sealed.end());
    keyring.wraps[entry.deviceId] = Base64URL::encode(wrap);
  }
  keyring.devices = devices;
  // Sorted before signing, since the array order is part of the signed body. The stable sort keeps
  // entries with equal identifiers in the order given.
  std::stable_sort(
      keyring.devices.begin(), keyring.devices.end(),
      [](const SyncDeviceEntry& a, const SyncDeviceEntry& b) { return a.deviceId < b.deviceId; });
  keyring.ctr = ctr;
  keyring.device = keys.deviceId();
  keyring.epoch = epoch;
  keyring.kind = "keyring";
  keyring.v = 1;
  // Must follow every assignment above: a signed field changed after this point makes verify fail.
  const auto signature = keys.sign.signature(crypto::bytesOf(signedBody(keyring)));
  keyring.sig = Base64URL::encode(signature);
  return keyring;
}

bool SyncKeyring::verify(crypto::ByteView signer) const {
  try {
    if (v != 1 || kind != "keyring")
      return false;
    // Ties the caller's key to the writer the keyring names, so a correct signature by some other
    // device's key does not pass.
    if (SyncDeviceKeys::deviceId(signer) != device)
      return false;
    if (signer.size() != crypto::Ed25519PublicKey::size)
      return false;
    const auto publicKey = crypto::Ed25519PublicKey::fromRawRepresentation(signer);
    const auto signature = Base64URL::decode(sig);
    if (!signature)
      return false;
    // The body is rebuilt from the decoded fields, unknown included, so a member that decode
    // dropped would break the signature.
    return publicKey.isValidSignature(*signature, crypto::bytesOf(signedBody(*this)));
  } catch (...) {
    return false;
  }
}

std::optional<crypto::SymmetricKey> SyncKeyring::unwrap(const std::string& mailbox,
                                                        const SyncDeviceKeys& keys) const {
  const std::string self = keys.deviceId();
  const auto found = wraps.find(self);
  if (found == wraps.end())
    return std::nullopt;
  const auto wrap = Base64URL::decode(found->second);
  // Exactly 32 bytes would leave nothing to open, and fewer would put the subspan calls below out
  // of range.
  if (!wrap || wrap->size() <= crypto::hpke::encapsulatedKeySize)
    throw SyncError::tampered("wrap");
  const crypto::ByteView bytes(*wrap);
  crypto::hpke::Recipient recipient(keys.box, info(mailbox, epoch, self),
                                    bytes.subspan(0, crypto::hpke::encapsulatedKeySize));
  // The try covers opening only, so an error from constructing the recipient above keeps its own
  // type.
  try {
    return crypto::SymmetricKey(recipient.open(bytes.subspan(crypto::hpke::encapsulatedKeySize)));
  } catch (const crypto::CryptoError&) {
    throw SyncError::tampered("wrap");
  }
}

std::string SyncKeyring::encoded() const {
  return CanonicalJSON::encode(toJSON(*this, true));
}

SyncKeyring SyncKeyring::decode(std::string_view text) {
  try {
    const json::Value value = json::parse(text);
    if (!value.is_object())
      throw json::DecodeError("not an object");
    SyncKeyring keyring;
    keyring.ctr = json::decodeField<int64_t>(value, "ctr");
    keyring.device = json::decodeField<std::string>(value, "device");
    keyring.devices = json::decodeField<std::vector<SyncDeviceEntry>>(value, "devices");
    keyring.epoch = json::decodeField<int64_t>(value, "epoch");
    keyring.kind = json::decodeField<std::string>(value, "kind");
    keyring.sig = json::decodeField<std::string>(value, "sig");
    keyring.v = json::decodeField<int64_t>(value, "v");
    keyring.wraps = json::decodeField<std::map<std::string, std::string>>(value, "wraps");
    // A member that SyncJSON cannot hold, such as 1.5, rejects the whole keyring, because leaving
    // it out would change the signed body.
    for (const auto& [name, member] : value.items())
      if (!isKnown(name))
        keyring.unknown.emplace(name, SyncJSON::fromJSON(member));
    return keyring;
  } catch (const json::DecodeError&) {
    throw SyncError::tampered("keyring");
  }
}

std::ostream& operator<<(std::ostream& out, const SyncKeyring& keyring) {
  return out << keyring.encoded();
}

} // namespace zarodido
