/*
 * Checks that a catalog sealed into a signed JSON envelope opens again under a trusted key, and
 * that damaged, foreign or outdated envelopes fail with the expected kind of failure. The tests
 * generate their signing keys, apart from one fixed public key with a known id, so envelopes are
 * built while a test runs and not stored as text. Most refusals sit in one table whose rows follow
 * the stages of opening: envelope form, key lookup, signature, then catalog decoding. The
 * remaining tests cover the size limit, the version rule of openUpdate, the reading of trusted
 * keys from text and the comparison of failures.
 */
#include "Catalog/SignedCatalog.h"
#include "Platform/Crypto/HMAC.h"
#include "Platform/Crypto/SHA256.h"
#include "SignedCatalogFixtures.h"
#include "Support/JSON/Coding.h"
#include "Support/Text/Base64.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace zarodido {
namespace {

using catalog_test::catalogDocument;
using catalog_test::changeEnvelope;
using catalog_test::signedCatalogFailureOf;
using catalog_test::TestSigner;
using Failure = SignedCatalog::Failure;

// The decoded optional is dereferenced without a check, so the member has to hold well-formed
// Base64, as it does in an envelope that came straight from seal.
std::vector<uint8_t> envelopeMemberBytes(const std::string& envelope, const char* member) {
  return *base64::decode(json::parse(envelope)[member].get<std::string>());
}

TEST(SignedCatalog, SealedEnvelopeOpensUnderItsKeyId) {
  const TestSigner signer;
  const std::string document = catalogDocument(7);

  const ProviderCatalog opened = SignedCatalog::open(signer.seal(document), signer.trusted());

  // The expected value comes from decoding the same text directly, so the trip through the
  // envelope may neither add nor lose anything.
  EXPECT_EQ(opened, ProviderCatalog::decode(document));
  EXPECT_EQ(opened.version, 7);
}

TEST(SignedCatalog, SealWritesFourStringMembersAndKeepsThePayloadBytesExactly) {
  const TestSigner signer;
  // Unusual spacing, an escaped slash and non-ASCII text must survive byte for byte: the
  // signature covers these bytes, not a re-encoding of the catalog.
  json::Value document = json::parse(catalogDocument(3));
  document["providers"][0]["name"] = "Ex\xC3\xA4mple / Mail";
  // The outer spaces and the final newline carry no JSON meaning. They would vanish if seal parsed
  // and rewrote the document, so the exact comparison below would catch that.
  const std::string text = "  " + json::write(document) + "\n";

  const std::string envelope = signer.seal(text);
  const json::Value value = json::parse(envelope);

  ASSERT_TRUE(value.is_object());
  EXPECT_EQ(value.size(), 4u);
  EXPECT_EQ(value["format"], "provider-catalog-envelope/1");
  EXPECT_EQ(value["keyId"], signer.id);
  const std::vector<uint8_t> payload = envelopeMemberBytes(envelope, "payload");
  EXPECT_EQ(std::string(payload.begin(), payload.end()), text);
  // An Ed25519 signature is 64 bytes long.
  EXPECT_EQ(envelopeMemberBytes(envelope, "signature").size(), 64u);
  // The envelope stays on one line even though the payload ends in a newline, because the payload
  // is stored as Base64.
  EXPECT_EQ(envelope.find('\n'), std::string::npos);
  EXPECT_EQ(SignedCatalog::open(envelope, signer.trusted()).providers[0].name,
            "Ex\xC3\xA4mple / Mail");
}

TEST(SignedCatalog, KeyIdIsTheFirstEightDigestBytesInLowerCaseHex) {
  // The public key of RFC 8032's first test vector; the id was worked out with a separate
  // SHA-256 tool.
  const std::vector<uint8_t> raw = *base64::decode("11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=");
  // Eight digest bytes at two hex digits each give the 16 digits expected here.
  EXPECT_EQ(SignedCatalog::keyIdFor(crypto::Ed25519PublicKey::fromRawRepresentation(raw)),
            "21fe31dfa154a261");
}

// One row of the refusal table. The envelope is a function because it needs the signer that the
// running test has just generated. The name becomes part of the GoogleTest name, so it has to be
// unique and made of letters and digits.
struct RefusedEnvelopeCase {
  const char* name;
  std::function<std::string(const TestSigner&)> envelope;
  Failure expected;
};

std::string sealEnvelopeOf(const TestSigner& signer, std::string_view document) {
  return signer.seal(document);
}

// The member is replaced after sealing and nothing is signed again, so the old signature stays in
// place. Version 2 matters to some rows, which rebuild the same payload with catalogDocument(2).
std::string envelopeWithMember(const TestSigner& signer, const char* member,
                               json::Value replacement) {
  return changeEnvelope(signer.sealVersion(2),
                        [&](json::Value& value) { value[member] = replacement; });
}

std::string envelopeWithSignatureBytes(const TestSigner& signer,
                                       const std::vector<uint8_t>& bytes) {
  return envelopeWithMember(signer, "signature", base64::encode(bytes));
}

// Holds two separate faults, a port of 0 and an unknown auth kind, so that a test can tell a full
// problem list from one that stops at the first. The text is still valid JSON and gets a genuine
// signature, which leaves the catalog check as the stage that refuses it.
std::string validatorRefusedDocument() {
  json::Value document = json::parse(catalogDocument(2));
  document["providers"][0]["imap"]["port"] = 0;
  document["providers"][0]["auth"] = "carrier-pigeon";
  return json::write(document);
}

// Supplies the expected error from the decoder itself, so the rows check that open hands the
// decoder's error on unchanged and do not repeat its wording. It runs while the table's values are
// built, before the first test starts. The last return follows a recorded failure and is there to
// give the function a result.
ProviderCatalogDecodeError catalogDecodeErrorOf(std::string_view document) {
  try {
    ProviderCatalog::decode(document);
  } catch (const ProviderCatalogDecodeError& error) {
    return error;
  }
  ADD_FAILURE() << "the document decoded";
  return ProviderCatalogDecodeError::malformed("");
}

// Has the form of a real key id, 16 lower-case hex digits, so a refusal comes from the lookup and
// not from the way the id is written.
const std::string untrustedKeyId = "0123456789abcdef";

class SignedCatalogRefusal : public testing::TestWithParam<RefusedEnvelopeCase> {};

// Each row gets a new signer, and the trusted map holds that one key. A row therefore has to build
// its envelope from the signer it is given.
TEST_P(SignedCatalogRefusal, FailsAsExpected) {
  const TestSigner signer;
  const std::string envelope = GetParam().envelope(signer);
  EXPECT_EQ(signedCatalogFailureOf([&] { SignedCatalog::open(envelope, signer.trusted()); }),
            GetParam().expected);
}

// The expected failure also shows which check comes first. A changed payload gives badSignature
// and not a catalog error, so the signature is verified before the catalog is read. Rows that
// expect a catalog failure must therefore carry a genuine signature, which is why they seal their
// faulty document instead of editing a sealed envelope.
INSTANTIATE_TEST_SUITE_P(
    Cases, SignedCatalogRefusal,
    testing::Values(
        RefusedEnvelopeCase{"NotJSON", [](const TestSigner&) { return std::string("envelope"); },
                            Failure::malformedEnvelope()},
        RefusedEnvelopeCase{"AnArray",
                            [](const TestSigner& s) { return "[" + s.sealVersion(2) + "]"; },
                            Failure::malformedEnvelope()},
        RefusedEnvelopeCase{"NoSignature",
                            [](const TestSigner& s) {
                              return changeEnvelope(s.sealVersion(2), [](json::Value& value) {
                                value.erase("signature");
                              });
                            },
                            Failure::malformedEnvelope()},
        RefusedEnvelopeCase{"KeyIdIsANumber",
                            [](const TestSigner& s) { return envelopeWithMember(s, "keyId", 42); },
                            Failure::malformedEnvelope()},
        RefusedEnvelopeCase{
            "PayloadIsNull",
            [](const TestSigner& s) { return envelopeWithMember(s, "payload", nullptr); },
            Failure::malformedEnvelope()},
        RefusedEnvelopeCase{"FormatOfAnotherVersion",
                            [](const TestSigner& s) {
                              return envelopeWithMember(s, "format", "provider-catalog-envelope/2");
                            },
                            Failure::malformedEnvelope()},
        RefusedEnvelopeCase{"FormatInOtherLetterCase",
                            [](const TestSigner& s) {
                              // The format text is compared exactly, so a difference in letter
                              // case counts as another format.
                              return envelopeWithMember(s, "format", "Provider-Catalog-Envelope/1");
                            },
                            Failure::malformedEnvelope()},
        RefusedEnvelopeCase{"PayloadWithALineBreak",
                            [](const TestSigner& s) {
                              return changeEnvelope(s.sealVersion(2), [](json::Value& value) {
                                std::string payload = value["payload"];
                                // The break falls after eight characters, between two groups of
                                // four, so a decoder that skips line breaks would read the payload
                                // without trouble. The row holds the decoder to the strict form.
                                value["payload"] = payload.substr(0, 8) + "\n" + payload.substr(8);
                              });
                            },
                            Failure::malformedEnvelope()},
        RefusedEnvelopeCase{"SignatureInURLSafeBase64",
                            [](const TestSigner& s) {
                              // Bytes of 0xff encode to '/' in standard Base64 and to '_' in the
                              // URL-safe alphabet, so the text is sure to differ from the standard
                              // form. The length of 64 bytes is right, which leaves the alphabet
                              // as the point under test.
                              return envelopeWithMember(s, "signature",
                                                        base64::encodeURL(std::string(64, '\xff')));
                            },
                            Failure::malformedEnvelope()},
        // Both Base64 texts are checked before the key id is looked up.
        RefusedEnvelopeCase{"DamagedSignatureUnderAnUnknownKey",
                            [](const TestSigner& s) {
                              return changeEnvelope(s.sealVersion(2), [](json::Value& value) {
                                value["keyId"] = untrustedKeyId;
                                value["signature"] = "not base64!";
                              });
                            },
                            Failure::malformedEnvelope()},
        RefusedEnvelopeCase{
            "UnknownKeyId",
            [](const TestSigner& s) { return envelopeWithMember(s, "keyId", untrustedKeyId); },
            Failure::unknownKey(untrustedKeyId)},
        RefusedEnvelopeCase{"OnePayloadByteChanged",
                            [](const TestSigner& s) {
                              std::string document = catalogDocument(2);
                              const std::string envelope = s.seal(document);
                              // A change of one letter keeps the length and the JSON syntax
                              // intact. The new payload is properly encoded below, while the
                              // signature still belongs to the old bytes.
                              document[document.find("alpha")] = 'A';
                              return changeEnvelope(envelope, [&](json::Value& value) {
                                value["payload"] = base64::encode(document);
                              });
                            },
                            Failure::badSignature()},
        RefusedEnvelopeCase{"SignedByAnotherKeyUnderTheSameId",
                            [](const TestSigner& s) {
                              const TestSigner other;
                              // The id leads to the public key of s, but the signature was made
                              // with the other private key. Finding the id in the trusted map is
                              // thus not enough to open the envelope.
                              return SignedCatalog::seal(catalogDocument(2), s.id, other.key);
                            },
                            Failure::badSignature()},
        RefusedEnvelopeCase{"SignatureCutShort",
                            [](const TestSigner& s) {
                              std::vector<uint8_t> bytes =
                                  envelopeMemberBytes(s.sealVersion(2), "signature");
                              // Leaves 63 bytes, which are encoded again as proper Base64. A wrong
                              // signature length therefore counts as a bad signature and not as a
                              // malformed envelope.
                              bytes.pop_back();
                              return envelopeWithSignatureBytes(s, bytes);
                            },
                            Failure::badSignature()},
        RefusedEnvelopeCase{
            "EmptySignature",
            [](const TestSigner& s) { return envelopeWithMember(s, "signature", ""); },
            Failure::badSignature()},
        // Signatures of other schemes over the same payload: a signature over the payload's
        // digest instead of its bytes, and a keyed hash.
        RefusedEnvelopeCase{"SignatureOverTheDigest",
                            [](const TestSigner& s) {
                              const crypto::SHA256Digest digest =
                                  crypto::sha256(catalogDocument(2));
                              // Made with the trusted private key and of the right length; only
                              // the signed message differs. The digest matches the envelope's
                              // payload because catalogDocument(2) gives the same text on both
                              // calls.
                              const crypto::Ed25519Signature signature = s.key.signature(digest);
                              return envelopeWithSignatureBytes(
                                  s, std::vector<uint8_t>(signature.begin(), signature.end()));
                            },
                            Failure::badSignature()},
        RefusedEnvelopeCase{"KeyedHashAsSignature",
                            [](const TestSigner& s) {
                              const crypto::SHA256Digest tag =
                                  crypto::hmacSHA256(s.key.publicKey().rawRepresentation(),
                                                     crypto::bytesOf(catalogDocument(2)));
                              std::vector<uint8_t> bytes(tag.begin(), tag.end());
                              // The tag has 32 bytes, so it is appended twice to reach the 64 of a
                              // signature. That way the row is not refused for its length.
                              bytes.insert(bytes.end(), tag.begin(), tag.end());
                              return envelopeWithSignatureBytes(s, bytes);
                            },
                            Failure::badSignature()},
        RefusedEnvelopeCase{"SignedPayloadThatIsNoCatalog",
                            [](const TestSigner& s) { return sealEnvelopeOf(s, "[1, 2]"); },
                            Failure::catalog(catalogDecodeErrorOf("[1, 2]"))},
        RefusedEnvelopeCase{"SignedCatalogOfAnotherSchema",
                            [](const TestSigner& s) {
                              json::Value document = json::parse(catalogDocument(2));
                              // Changed before sealing, so the signature is genuine and the
                              // refusal comes from the catalog decoder.
                              document["schemaVersion"] = 2;
                              return sealEnvelopeOf(s, json::write(document));
                            },
                            Failure::catalog(ProviderCatalogDecodeError::unsupportedSchema(2))},
        RefusedEnvelopeCase{
            "SignedCatalogTheValidatorRefuses",
            [](const TestSigner& s) { return sealEnvelopeOf(s, validatorRefusedDocument()); },
            Failure::catalog(catalogDecodeErrorOf(validatorRefusedDocument()))}),
    [](const testing::TestParamInfo<RefusedEnvelopeCase>& info) { return info.param.name; });

TEST(SignedCatalog, KeyIdIsCaseSensitive) {
  const TestSigner signer;
  std::string upper = signer.id;
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Make sure the id has letters at all, so that the upper-case form differs.
  if (upper == signer.id)
    GTEST_SKIP() << "key id without letters";
  // seal writes the id as it is given and does not compare it with the key. The key and signature
  // are right here, so the lookup by exact text is what fails.
  const std::string envelope = SignedCatalog::seal(catalogDocument(2), upper, signer.key);
  EXPECT_EQ(signedCatalogFailureOf([&] { SignedCatalog::open(envelope, signer.trusted()); }),
            Failure::unknownKey(upper));
}

TEST(SignedCatalog, InvalidCatalogCarriesTheValidatorsWholeList) {
  const TestSigner signer;
  const Failure failure = signedCatalogFailureOf(
      [&] { SignedCatalog::open(signer.seal(validatorRefusedDocument()), signer.trusted()); });
  // Stops the test when the failure carries no catalog error, since the lines below dereference
  // it.
  ASSERT_TRUE(failure.catalogError());
  EXPECT_EQ(failure.catalogError()->kind(), ProviderCatalogDecodeError::Kind::invalid);
  // The document has two faults, so at least two problems must arrive. The bound leaves room for a
  // validator that reports more than one problem for a fault.
  EXPECT_GE(failure.catalogError()->problems().size(), 2u);
}

TEST(SignedCatalog, EmptyTrustedKeysRefuseEveryEnvelopeAsUnknownKey) {
  const TestSigner signer;
  // The failure names the id found in the envelope, even though there is no key to compare it
  // with.
  EXPECT_EQ(signedCatalogFailureOf([&] { SignedCatalog::open(signer.sealVersion(2), {}); }),
            Failure::unknownKey(signer.id));
}

TEST(SignedCatalog, ExtraMembersAndMemberOrderDoNotMatter) {
  const TestSigner signer;
  const json::Value sealed = json::parse(signer.sealVersion(4));
  // Built by hand to control the member order. The slash in the format is written as \/, which
  // JSON reads as a plain slash, so the format has to be compared after parsing and not as raw
  // text.
  const std::string reordered =
      "{\"signature\":" + json::write(sealed["signature"]) +
      ",\"comment\":{\"x\":[1]},\"payload\":" + json::write(sealed["payload"]) +
      ",\"keyId\":" + json::write(sealed["keyId"]) +
      ",\"format\":\"provider-catalog-envelope\\/1\"}";
  EXPECT_EQ(SignedCatalog::open(reordered, signer.trusted()).version, 4);
}

TEST(SignedCatalog, SizeLimitIsOneMillionBytesBeforeAnyParsing) {
  const TestSigner signer;
  const std::string sealed = signer.sealVersion(5);
  // Guards the subtraction below: the sizes are unsigned, so an envelope above the limit would
  // wrap round to a huge padding length.
  ASSERT_LT(sealed.size(), SignedCatalog::maxBytes);
  // Trailing white space is valid JSON, so the padded envelope still opens when it is allowed in.
  const std::string atLimit = sealed + std::string(SignedCatalog::maxBytes - sealed.size(), ' ');
  // The limit is inclusive: an envelope of exactly maxBytes opens, and one more space makes it too
  // large.
  EXPECT_EQ(SignedCatalog::open(atLimit, signer.trusted()).version, 5);
  EXPECT_EQ(signedCatalogFailureOf([&] { SignedCatalog::open(atLimit + " ", signer.trusted()); }),
            Failure::tooLarge());
  // Nothing is parsed past the limit: garbage fails as too large, not as malformed.
  EXPECT_EQ(signedCatalogFailureOf(
                [&] { SignedCatalog::open(std::string(SignedCatalog::maxBytes + 1, '{'), {}); }),
            Failure::tooLarge());
}

TEST(SignedCatalog, OpenUpdateNeedsAGreaterVersion) {
  const TestSigner signer;
  const std::string envelope = signer.sealVersion(9);
  // An equal version is refused as well, so offering the catalog already in use is reported as not
  // newer. With version 9 on offer, a current version of 9 or 12 fails and 8 passes.
  EXPECT_EQ(
      signedCatalogFailureOf([&] { SignedCatalog::openUpdate(envelope, signer.trusted(), 9); }),
      Failure::notNewer(9, 9));
  EXPECT_EQ(
      signedCatalogFailureOf([&] { SignedCatalog::openUpdate(envelope, signer.trusted(), 12); }),
      Failure::notNewer(9, 12));
  EXPECT_EQ(SignedCatalog::openUpdate(envelope, signer.trusted(), 8).version, 9);
}

TEST(SignedCatalog, OpenUpdatePassesOpenFailuresOnFirst) {
  const TestSigner signer;
  // The envelope has two faults, an unknown key and version 1 against a current 100. The key
  // failure has to win, so a version is not judged before the envelope has passed open.
  EXPECT_EQ(
      signedCatalogFailureOf([&] { SignedCatalog::openUpdate(signer.sealVersion(1), {}, 100); }),
      Failure::unknownKey(signer.id));
}

// Entries that cannot be used are left out without an error, so one bad key does not cost the
// others. The short and long rows are proper Base64 of 31 and 33 bytes and fail on length alone,
// while the lineBreak row holds the right key with a break between two groups of four characters.
TEST(SignedCatalog, KeysKeepOnlyStrictBase64OfThirtyTwoBytes) {
  const TestSigner signer;
  const std::string good = base64::encode(signer.key.publicKey().rawRepresentation());
  const std::map<std::string, std::string> encoded = {
      {"good", good},
      {"short", base64::encode(std::string(31, 'k'))},
      {"long", base64::encode(std::string(33, 'k'))},
      {"notBase64", "this is not base64"},
      {"lineBreak", good.substr(0, 20) + "\n" + good.substr(20)},
      {"urlSafe", base64::encodeURL(signer.key.publicKey().rawRepresentation())},
      {"empty", ""},
  };

  const SignedCatalog::TrustedKeys keys = SignedCatalog::keys(encoded);

  // Stops here on a wrong count, before at() looks up the entry that should remain.
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys.at("good"), signer.key.publicKey());
  EXPECT_TRUE(SignedCatalog::keys({}).empty());
}

// The key takes the way it would as configured text: encoded to Base64, read by keys, then used to
// open an envelope that its private half sealed.
TEST(SignedCatalog, KeysFromTextOpenWhatTheKeySealed) {
  const TestSigner signer;
  const auto keys = SignedCatalog::keys(
      {{signer.id, base64::encode(signer.key.publicKey().rawRepresentation())}});
  EXPECT_EQ(SignedCatalog::open(signer.sealVersion(3), keys).version, 3);
}

TEST(SignedCatalog, FailuresCompareByKindAndPayload) {
  const ProviderCatalogDecodeError schema = ProviderCatalogDecodeError::unsupportedSchema(2);
  // No two entries are equal. Pairs of the same kind differ in their payload, and notNewer(1, 2)
  // beside notNewer(2, 1) shows that the two versions are not interchangeable.
  const std::vector<Failure> distinct = {
      Failure::unknownKey("a"), Failure::unknownKey("b"),
      Failure::catalog(schema), Failure::catalog(ProviderCatalogDecodeError::unsupportedSchema(3)),
      Failure::notNewer(1, 2),  Failure::notNewer(2, 1),
      Failure::tooLarge(),      Failure::malformedEnvelope(),
      Failure::badSignature(),
  };
  for (size_t i = 0; i < distinct.size(); ++i) {
    // Compares every pair in both directions, including each entry with itself, so equality has to
    // hold on the diagonal and nowhere else.
    for (size_t j = 0; j < distinct.size(); ++j)
      EXPECT_EQ(distinct[i] == distinct[j], i == j) << distinct[i] << " vs " << distinct[j];
  }
  // The first argument is the offered version and the second the current one, an order that is
  // easy to swap since both are plain numbers.
  EXPECT_EQ(Failure::notNewer(3, 5).description(), "notNewer(offered: 3, current: 5)");
  EXPECT_EQ(Failure::unknownKey("abc").description(), "unknownKey(abc)");
}

} // namespace
} // namespace zarodido
