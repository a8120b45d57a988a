#pragma once

// SyncKeyring: the record "keyring." + epoch that hands an epoch key to every member. It lists the
// members and holds, per member, the epoch key wrapped to that member's X25519 key with HPKE
// (RFC 9180 base mode, DHKEM(X25519, HKDF-SHA256), HKDF-SHA256, ChaCha20-Poly1305), and is signed
// by the member that wrote it. Members it does not know are kept in `unknown`, written back
// unchanged and covered by the signature.
//
// JSON form: the eight known members (ctr, device, devices, epoch, kind, sig, v, wraps), all
// required, plus every unknown member as a SyncJSON value; written as canonical JSON. The signed
// body is the canonical JSON of every member except "sig".
//
// All operations are pure (apart from HPKE's ephemeral keys) and may run on any thread.

#include "Platform/Crypto/CryptoBytes.h"
#include "Sync/SyncDeviceEntry.h"
#include "Sync/SyncDeviceKeys.h"
#include "Sync/SyncJSON.h"

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido {

struct SyncKeyring {
  /// The writer's counter.
  int64_t ctr = 0;
  /// The writer's device identifier.
  std::string device;
  /// The members, in ascending order of deviceId when made by make.
  std::vector<SyncDeviceEntry> devices;
  int64_t epoch = 0;
  /// Always "keyring".
  std::string kind = "keyring";
  /// Base64url of the writer's Ed25519 signature over the signed body.
  std::string sig;
  /// Format version, always 1.
  int64_t v = 1;
  /// Per member identifier: base64url of the HPKE encapsulated key (32 bytes) followed by the
  /// sealed epoch key and its tag (48 bytes): 107 characters.
  std::map<std::string, std::string> wraps;
  /// Members with names outside the eight known ones, as they were read.
  std::map<std::string, SyncJSON> unknown;

  /// Makes and signs the keyring of epoch for the members, wrapping syncKey once per member (a
  /// second entry with the same identifier replaces the first's wrap; both stay in devices). The
  /// writer need not be a member. Throws SyncError tampered("boxKey") for a member whose boxKey is
  /// not base64url, and crypto::CryptoError unchanged for a key that is no X25519 key or a failing
  /// HPKE step or signer.
  static SyncKeyring make(const std::string& mailbox, int64_t epoch,
                          const crypto::SymmetricKey& syncKey,
                          const std::vector<SyncDeviceEntry>& devices, int64_t ctr,
                          const SyncDeviceKeys& keys);

  /// Whether v is 1, kind is "keyring", signer's identifier is device, signer is an Ed25519 key,
  /// sig decodes and the signature verifies over the signed body. Never throws.
  bool verify(crypto::ByteView signer) const;

  /// This device's epoch key, or absent when the keyring holds no wrap for it. Throws SyncError
  /// tampered("wrap") when the wrap is not base64url, has 32 bytes or fewer, or does not open
  /// (another member's, another mailbox's or another epoch's wrap); a malformed encapsulated key
  /// throws crypto::CryptoError unchanged. Checks no signature: verify first.
  std::optional<crypto::SymmetricKey> unwrap(const std::string& mailbox,
                                             const SyncDeviceKeys& keys) const;

  /// The canonical JSON text (the relay record's blob). Never fails.
  std::string encoded() const;

  /// Reads a blob. Throws SyncError tampered("keyring") when it is not a JSON object, a known
  /// member is missing or of the wrong type, or an unknown member is no SyncJSON value (such
  /// as 1.5). Checks no value: kind, v and the signature are checked by verify.
  static SyncKeyring decode(std::string_view text);

  /// The HPKE info of a wrap: "brisvane-keyring-v1", the mailbox, the epoch in decimal and the
  /// recipient's identifier, concatenated without separators.
  static crypto::Bytes info(const std::string& mailbox, int64_t epoch, const std::string& deviceId);

  friend bool operator==(const SyncKeyring&, const SyncKeyring&) = default;
};

std::ostream& operator<<(std::ostream& out, const SyncKeyring& keyring);

} // namespace zarodido
