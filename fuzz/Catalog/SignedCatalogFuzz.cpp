// libFuzzer target: signed catalog envelopes. The input is opened as an envelope under one fixed
// trusted key (seeds sealed with that key reach the catalog behind the signature), and is sealed
// as a payload with that key and opened again. Checks that opening fails only with the envelope's
// own failure, that nothing opens without a trusted key, that an opened catalog is the decoded
// payload, and that a sealed payload opens exactly as the payload decodes.

#include "Catalog/SignedCatalog.h"
#include "Support/JSON/Coding.h"
#include "Support/Text/Base64.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

using namespace zarodido;

/// The fuzzing key: seed bytes 1 to 32. Seeds in the corpus are sealed with it.
const crypto::Ed25519PrivateKey& fuzzKey() {
  static const crypto::Ed25519PrivateKey key = [] {
    std::array<uint8_t, 32> seed{};
    for (size_t i = 0; i < seed.size(); ++i)
      seed[i] = static_cast<uint8_t>(i + 1);
    return crypto::Ed25519PrivateKey::fromRawRepresentation(seed);
  }();
  return key;
}

const SignedCatalog::TrustedKeys& trustedKeys() {
  static const SignedCatalog::TrustedKeys keys = {
      {SignedCatalog::keyIdFor(fuzzKey().publicKey()), fuzzKey().publicKey()}};
  return keys;
}

std::optional<ProviderCatalog> opened(std::string_view envelope,
                                      const SignedCatalog::TrustedKeys& keys) {
  try {
    return SignedCatalog::open(envelope, keys);
  } catch (const SignedCatalogFailure& failure) {
    if (failure.kind() == SignedCatalogFailure::Kind::tooLarge &&
        envelope.size() <= SignedCatalog::maxBytes)
      std::abort();
    return std::nullopt;
  }
}

void checkEnvelope(std::string_view envelope) {
  if (opened(envelope, {}))
    std::abort(); // no key, no catalog
  const auto catalog = opened(envelope, trustedKeys());
  if (!catalog)
    return;
  // It opened, so it is a JSON envelope whose payload is the catalog's document.
  SignedCatalog record;
  from_json(json::parse(envelope), record);
  const auto payload = base64::decode(record.payload);
  if (!payload)
    std::abort();
  const std::string document(payload->begin(), payload->end());
  if (!(ProviderCatalog::decode(document) == *catalog))
    std::abort();
}

void checkSealedPayload(std::string_view payload) {
  const std::string envelope = SignedCatalog::seal(payload, "fuzz", fuzzKey());
  const SignedCatalog::TrustedKeys keys = {{"fuzz", fuzzKey().publicKey()}};
  std::optional<ProviderCatalog> decoded;
  std::optional<ProviderCatalogDecodeError> decodeError;
  try {
    decoded = ProviderCatalog::decode(payload);
  } catch (const ProviderCatalogDecodeError& error) {
    decodeError = error;
  }
  try {
    const ProviderCatalog catalog = SignedCatalog::open(envelope, keys);
    if (!decoded || !(catalog == *decoded))
      std::abort();
  } catch (const SignedCatalogFailure& failure) {
    if (envelope.size() > SignedCatalog::maxBytes)
      return;
    if (!decodeError || failure.kind() != SignedCatalogFailure::Kind::catalog ||
        !(*failure.catalogError() == *decodeError))
      std::abort();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  checkEnvelope(input);
  checkSealedPayload(input);
  return 0;
}
