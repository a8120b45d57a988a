#pragma once

// The signed envelope in which a provider catalog travels from outside the program (a download, or
// the copy kept on disk): the catalog's exact JSON bytes in Base64, an Ed25519 signature over those
// bytes, and the id of the signing key. Opening an envelope checks, in this order, its size, its
// JSON shape and format tag, both Base64 texts, the key id, the signature and only then the
// catalog itself, so that an unsigned or wrongly signed payload is never parsed.
//
// JSON form: one object with the four string members "format", "keyId", "payload" and
// "signature"; readers accept them in any order and ignore other members. Base64 is the standard
// alphabet with padding and without line breaks or white space.
//
// Nothing here holds a key: the caller always passes the trusted keys, and an empty map trusts
// nothing. Every function is pure and may run on any thread at once.

#include "Catalog/ProviderCatalog.h"
#include "Platform/Crypto/Ed25519.h"
#include "Support/JSON/JSON.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace zarodido {

/// Why an envelope was refused. Two failures are equal when their kinds and payloads are equal.
/// what() is a plain description of the kind and its payload, for logs.
class SignedCatalogFailure : public std::exception {
public:
  enum class Kind {
    /// No trusted key is filed under the envelope's key id (always so for an empty key map).
    unknownKey,
    /// The signed payload is not an acceptable catalog.
    catalog,
    /// The catalog's version does not exceed the version it had to exceed.
    notNewer,
    /// The envelope is longer than SignedCatalog::maxBytes.
    tooLarge,
    /// Not a JSON object of four string members, another format tag, or bad Base64.
    malformedEnvelope,
    /// The signature does not verify under the trusted key.
    badSignature,
  };

  static SignedCatalogFailure unknownKey(std::string keyId);
  static SignedCatalogFailure catalog(ProviderCatalogDecodeError error);
  static SignedCatalogFailure notNewer(int64_t offered, int64_t current);
  static SignedCatalogFailure tooLarge();
  static SignedCatalogFailure malformedEnvelope();
  static SignedCatalogFailure badSignature();

  Kind kind() const { return kind_; }
  /// The payload of unknownKey; empty for the other kinds.
  const std::string& keyId() const { return keyId_; }
  /// The payload of catalog; absent for the other kinds.
  const std::optional<ProviderCatalogDecodeError>& catalogError() const { return catalogError_; }
  /// The payload of notNewer; 0 for the other kinds.
  int64_t offered() const { return offered_; }
  int64_t current() const { return current_; }

  /// "unknownKey(<id>)", "catalog(<decode error>)", "notNewer(offered: <n>, current: <n>)",
  /// "tooLarge", "malformedEnvelope" or "badSignature".
  const std::string& description() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

  friend bool operator==(const SignedCatalogFailure& a, const SignedCatalogFailure& b) {
    return a.kind_ == b.kind_ && a.keyId_ == b.keyId_ && a.catalogError_ == b.catalogError_ &&
           a.offered_ == b.offered_ && a.current_ == b.current_;
  }

private:
  explicit SignedCatalogFailure(Kind kind);

  Kind kind_;
  std::string keyId_;
  std::optional<ProviderCatalogDecodeError> catalogError_;
  int64_t offered_ = 0;
  int64_t current_ = 0;
  std::string description_;
};

/// The kind's case name ("unknownKey", ...).
std::string_view toString(SignedCatalogFailure::Kind kind);
std::ostream& operator<<(std::ostream& out, const SignedCatalogFailure& failure);

/// The envelope record, and the functions that make and open envelopes.
struct SignedCatalog {
  using Failure = SignedCatalogFailure;
  /// Trusted keys by key id; an envelope's keyId must equal a map key exactly (case-sensitive).
  using TrustedKeys = std::map<std::string, crypto::Ed25519PublicKey>;

  /// The one format tag this reader opens.
  static constexpr std::string_view formatTag = "provider-catalog-envelope/1";
  /// The largest envelope that is opened, in bytes (one million, not 1 MiB).
  static constexpr std::size_t maxBytes = 1'000'000;

  std::string format;
  std::string keyId;
  /// The catalog JSON bytes in Base64.
  std::string payload;
  /// The Ed25519 signature over the decoded payload bytes, in Base64.
  std::string signature;

  /// The verified, decoded and validated catalog of an envelope. Throws Failure: tooLarge for more
  /// than maxBytes bytes (nothing is parsed); malformedEnvelope for bytes that are not a JSON
  /// object with the four string members, another format tag (compared exactly), or a payload or
  /// signature that is not strict Base64; unknownKey with the envelope's key id when trustedKeys
  /// has none under it; badSignature when the signature (of any length) does not verify over the
  /// decoded payload bytes; catalog with ProviderCatalog::decode's error when the verified payload
  /// is no acceptable catalog. Keeps nothing and has no side effects.
  static ProviderCatalog open(std::string_view envelope, const TrustedKeys& trustedKeys);

  /// open, then the catalog only when its version is greater than newerThan; otherwise throws
  /// Failure notNewer (offered = the catalog's version, current = newerThan). Every failure of
  /// open comes first and unchanged.
  static ProviderCatalog openUpdate(std::string_view envelope, const TrustedKeys& trustedKeys,
                                    int64_t newerThan);

  /// The compact JSON envelope carrying catalogJSON exactly as given, signed with privateKey and
  /// filed under keyId. Throws crypto::CryptoError only if signing fails.
  static std::string seal(std::string_view catalogJSON, std::string_view keyId,
                          const crypto::Ed25519PrivateKey& privateKey);

  /// The key id of a public key: the first 8 bytes of SHA-256 over its 32 raw bytes, as 16
  /// lower-case hexadecimal digits.
  static std::string keyIdFor(const crypto::Ed25519PublicKey& publicKey);

  /// Trusted keys from key ids and the strict Base64 text of raw 32-byte public keys. An entry
  /// whose text is not strict Base64 or does not decode to exactly 32 bytes is dropped silently.
  static TrustedKeys keys(const std::map<std::string, std::string>& encodedKeys);

  friend bool operator==(const SignedCatalog&, const SignedCatalog&) = default;
};

// JSON: the four members as strings. Reading throws json::DecodeError for a missing, null or
// non-string member and ignores other members; writing writes exactly the four.
void to_json(json::Value& value, const SignedCatalog& envelope);
void from_json(const json::Value& value, SignedCatalog& envelope);

} // namespace zarodido
