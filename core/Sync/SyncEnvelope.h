#pragma once

// SyncEnvelope: the sealed and signed form of every synced record ("settings", "account.",
// "marker." and the app's own records). The plaintext is encrypted with ChaCha20-Poly1305 under the
// group's epoch key, bound through the associated data to the record key, the mailbox, the epoch,
// the writer and its counter, and the envelope is signed with the writer's Ed25519 key. Its
// canonical JSON text is the blob of the relay record. The relay sees only the record key, the
// writer, the epoch, the counter and the signature.
//
// JSON form: exactly the seven members below, written in canonical order
// (ct, ctr, device, epoch, key, sig, v); readers accept any order, require all seven and ignore
// others. Byte values are base64url without padding.
//
// All operations are pure (apart from the random nonce) and may run on any thread.

#include "Platform/Crypto/CryptoBytes.h"
#include "Sync/SyncDeviceKeys.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace zarodido {

struct SyncEnvelope {
  /// The combined box: 12-byte nonce, ciphertext, 16-byte tag.
  std::string ct;
  /// The writer's counter.
  int64_t ctr = 0;
  /// The writer's device identifier.
  std::string device;
  /// The epoch whose key encrypted the plaintext.
  int64_t epoch = 0;
  /// The record key the envelope was sealed for.
  std::string key;
  /// The 64-byte Ed25519 signature (86 characters).
  std::string sig;
  /// The format version, always 1.
  int64_t v = 1;

  /// Seals plaintext for the record key, mailbox and epoch under syncKey with counter ctr, signed
  /// with keys. Two seals of the same input differ (fresh nonce). Throws crypto::CryptoError when
  /// the cipher, the random source or the signer fails.
  static SyncEnvelope seal(crypto::ByteView plaintext, const std::string& key,
                           const std::string& mailbox, int64_t epoch,
                           const crypto::SymmetricKey& syncKey, int64_t ctr,
                           const SyncDeviceKeys& keys);

  /// Checks and opens the envelope found under expectedKey, in this order: version ("version"),
  /// that signer's identifier is `device`, that signer is a key and sig decodes and verifies over
  /// the signed part ("signature"), then decryption with associated data made from the expected
  /// key (not the envelope's), the mailbox, counter, writer, epoch and version ("ciphertext").
  /// The failure is SyncError tampered with the text in parentheses; no plaintext is returned
  /// unless every check passes.
  crypto::Bytes open(const std::string& expectedKey, const std::string& mailbox,
                     const crypto::SymmetricKey& syncKey, crypto::ByteView signer) const;

  /// The canonical JSON text, the relay record's blob. Never fails.
  std::string encoded() const;

  /// Reads a blob. Throws SyncError tampered("envelope") when it is not a JSON object with the
  /// seven members of the right types (a counter, epoch or version with a fraction fails). Checks
  /// no value.
  static SyncEnvelope decode(std::string_view text);

  friend bool operator==(const SyncEnvelope&, const SyncEnvelope&) = default;
};

std::ostream& operator<<(std::ostream& out, const SyncEnvelope& envelope);

} // namespace zarodido
