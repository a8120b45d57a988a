/*
 * Turns catalog JSON into a signed text envelope and opens such envelopes again. seal signs the
 * catalog bytes, encodes them and writes the record; open undoes this in stages, and the first
 * stage that fails decides which failure is thrown. openUpdate runs open and then compares
 * versions. Both directions go through to_json and from_json, so the member names must stay the
 * same in the two. keys builds the map in which open looks up the envelope's key id. No state is
 * kept between calls.
 */
#include "Catalog/SignedCatalog.h"

#include "Platform/Crypto/SHA256.h"
#include "Support/JSON/Coding.h"
#include "Support/Text/Base64.h"
#include "Support/Text/Hex.h"

#include <utility>
#include <vector>

namespace zarodido {

// ---- Failure -----------------------------------------------------------------------------------

std::string_view toString(SignedCatalogFailure::Kind kind) {
  using Kind = SignedCatalogFailure::Kind;
  switch (kind) {
  case Kind::unknownKey:
    return "unknownKey";
  case Kind::catalog:
    return "catalog";
  case Kind::notNewer:
    return "notNewer";
  case Kind::tooLarge:
    return "tooLarge";
  case Kind::malformedEnvelope:
    return "malformedEnvelope";
  case Kind::badSignature:
    return "badSignature";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast; the switch has no
  // default, so each new kind needs its own case.
  return "unknown";
}

// Starts the description with the bare kind name; the factories that carry a payload append it in
// parentheses, giving for example "notNewer(offered: 3, current: 5)".
SignedCatalogFailure::SignedCatalogFailure(Kind kind)
    : kind_(kind), description_(std::string(toString(kind))) {}

SignedCatalogFailure SignedCatalogFailure::unknownKey(std::string keyId) {
  SignedCatalogFailure failure(Kind::unknownKey);
  // The text is built before keyId is moved away; in the other order it would be built from a
  // moved-from string.
  failure.description_ += "(" + keyId + ")";
  failure.keyId_ = std::move(keyId);
  return failure;
}

SignedCatalogFailure SignedCatalogFailure::catalog(ProviderCatalogDecodeError error) {
  SignedCatalogFailure failure(Kind::catalog);
  failure.description_ += "(" + error.description() + ")";
  failure.catalogError_ = std::move(error);
  return failure;
}

SignedCatalogFailure SignedCatalogFailure::notNewer(int64_t offered, int64_t current) {
  SignedCatalogFailure failure(Kind::notNewer);
  failure.offered_ = offered;
  failure.current_ = current;
  failure.description_ +=
      "(offered: " + std::to_string(offered) + ", current: " + std::to_string(current) + ")";
  return failure;
}

SignedCatalogFailure SignedCatalogFailure::tooLarge() {
  return SignedCatalogFailure(Kind::tooLarge);
}

SignedCatalogFailure SignedCatalogFailure::malformedEnvelope() {
  return SignedCatalogFailure(Kind::malformedEnvelope);
}

SignedCatalogFailure SignedCatalogFailure::badSignature() {
  return SignedCatalogFailure(Kind::badSignature);
}

std::ostream& operator<<(std::ostream& out, const SignedCatalogFailure& failure) {
  return out << failure.description();
}

// ---- JSON --------------------------------------------------------------------------------------

void to_json(json::Value& value, const SignedCatalog& envelope) {
  value = json::Value::object();
  value["format"] = envelope.format;
  value["keyId"] = envelope.keyId;
  value["payload"] = envelope.payload;
  value["signature"] = envelope.signature;
}

// Members are assigned one by one, so a throw part-way leaves the earlier ones already
// overwritten.
void from_json(const json::Value& value, SignedCatalog& envelope) {
  envelope.format = json::decodeField<std::string>(value, "format");
  envelope.keyId = json::decodeField<std::string>(value, "keyId");
  envelope.payload = json::decodeField<std::string>(value, "payload");
  envelope.signature = json::decodeField<std::string>(value, "signature");
}

// ---- Opening -----------------------------------------------------------------------------------

namespace {

SignedCatalog readSignedCatalogEnvelope(std::string_view bytes) {
  // Parsing and member decoding share one try, so a DecodeError from either becomes the same
  // failure; exceptions of other types pass through.
  try {
    return json::decode<SignedCatalog>(json::parse(bytes));
  } catch (const json::DecodeError&) {
    throw SignedCatalogFailure::malformedEnvelope();
  }
}

std::vector<uint8_t> decodeSignedCatalogBase64(std::string_view text) {
  std::optional<std::vector<uint8_t>> bytes = base64::decode(text);
  if (!bytes)
    throw SignedCatalogFailure::malformedEnvelope();
  return std::move(*bytes);
}

} // namespace

ProviderCatalog SignedCatalog::open(std::string_view envelope, const TrustedKeys& trustedKeys) {
  // The cap comes before any parsing, so an oversized download costs no JSON or signature work.
  if (envelope.size() > maxBytes)
    throw Failure::tooLarge();

  const SignedCatalog record = readSignedCatalogEnvelope(envelope);
  if (record.format != formatTag)
    throw Failure::malformedEnvelope();
  // Both texts are decoded before the key lookup, so an envelope with bad Base64 and an unknown
  // key id reports malformedEnvelope.
  const std::vector<uint8_t> payloadBytes = decodeSignedCatalogBase64(record.payload);
  const std::vector<uint8_t> signatureBytes = decodeSignedCatalogBase64(record.signature);

  // The key id is not covered by the signature. It can only select among the caller's keys, and
  // the signature must then verify under the one selected.
  const auto key = trustedKeys.find(record.keyId);
  if (key == trustedKeys.end())
    throw Failure::unknownKey(record.keyId);
  // The signature covers the payload's raw bytes, never its Base64 text or the envelope.
  if (!key->second.isValidSignature(signatureBytes, payloadBytes))
    throw Failure::badSignature();

  try {
    // Decodes the very bytes that were just verified, through a view that payloadBytes keeps alive
    // for the whole call.
    return ProviderCatalog::decode(
        std::string_view(reinterpret_cast<const char*>(payloadBytes.data()), payloadBytes.size()));
  } catch (const ProviderCatalogDecodeError& error) {
    throw Failure::catalog(error);
  }
}

ProviderCatalog SignedCatalog::openUpdate(std::string_view envelope, const TrustedKeys& trustedKeys,
                                          int64_t newerThan) {
  ProviderCatalog catalog = open(envelope, trustedKeys);
  // An equal version is refused too: with newerThan 7, version 7 throws and version 8 is returned.
  if (catalog.version <= newerThan)
    throw Failure::notNewer(catalog.version, newerThan);
  return catalog;
}

// ---- Publishing --------------------------------------------------------------------------------

std::string SignedCatalog::seal(std::string_view catalogJSON, std::string_view keyId,
                                const crypto::Ed25519PrivateKey& privateKey) {
  // The same bytes are signed and encoded; reformatting the JSON in between would make open reject
  // the signature. The limit maxBytes applies to the finished envelope: 750,000 catalog bytes
  // already become 1,000,000 Base64 characters, too many once the other members are added.
  const crypto::ByteView payloadBytes = crypto::bytesOf(catalogJSON);
  const crypto::Ed25519Signature signatureBytes = privateKey.signature(payloadBytes);

  SignedCatalog record;
  record.format = std::string(formatTag);
  record.keyId = std::string(keyId);
  record.payload = base64::encode(payloadBytes);
  record.signature = base64::encode(signatureBytes);

  json::Value value;
  to_json(value, record);
  // Members come out sorted by name, which is also the record's field order. "/" is left
  // unescaped: Base64 is full of them and readers take either form.
  json::WriteOptions options;
  options.escapeSlashes = false;
  return json::write(value, options);
}

std::string SignedCatalog::keyIdFor(const crypto::Ed25519PublicKey& publicKey) {
  const crypto::SHA256Digest digest =
      crypto::sha256(crypto::ByteView(publicKey.rawRepresentation()));
  std::string id;
  id.reserve(16);
  for (std::size_t i = 0; i < 8; ++i) {
    // The shift takes the upper four bits first, so a byte 0x3f contributes "3" and then "f".
    id += text::hexDigit(digest[i] >> 4);
    id += text::hexDigit(digest[i]);
  }
  return id;
}

SignedCatalog::TrustedKeys
SignedCatalog::keys(const std::map<std::string, std::string>& encodedKeys) {
  TrustedKeys trusted;
  for (const auto& [id, text] : encodedKeys) {
    const std::optional<std::vector<uint8_t>> raw = base64::decode(text);
    // The size is checked before the key is built, and the empty optional is ruled out before it
    // is dereferenced. An envelope naming a dropped entry later fails in open with unknownKey.
    if (!raw || raw->size() != crypto::Ed25519PublicKey::size)
      continue;
    trusted.emplace(id, crypto::Ed25519PublicKey::fromRawRepresentation(*raw));
  }
  return trusted;
}

} // namespace zarodido
