/*
 * Pins the text that storage values are written as, the errors raised when stored text cannot be
 * read back, and the mapping of arbitrary exceptions to MailError. Encoding checks compare exact
 * strings, so a change of key order, escaping or number form shows up here. Decoding runs through
 * parameter tables whose entries carry the input text, a type-erased decoder and the type name
 * expected in the message. Message identifiers are the lenient case: text that does not parse
 * gives an empty list, not an error. The last table feeds exception pointers to the normaliser.
 */
#include "Storage/StorageCodec.h"

#include "Contracts/AccountConfig.h"
#include "Contracts/InternetMessageID.h"
#include "Contracts/MailAddress.h"
#include "Storage/StorageErrors.h"
#include "StorageTestSupport.h"
#include "Support/Concurrency/Cancellation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace zarodido {
namespace {

using storage_test::thrownMailError;

TEST(StorageCodec, WritesCompactJSONWithSortedKeysAndEscapedSlashes) {
  std::vector<MailAddress> addresses(2);
  addresses[0].name = "Ann";
  addresses[0].email = "ann@example.org/x";
  addresses[1].email = "bo@example.org";
  // The second address has no name, and its key is left out altogether, not written as null.
  EXPECT_EQ(StorageCodec::encodeString(addresses),
            R"([{"email":"ann@example.org\/x","name":"Ann"},{"email":"bo@example.org"}])");
}

// The direct writers must give the general encoder's bytes: stored rows written by either are
// read back and compared as text.
TEST(StorageCodec, DirectListWritersGiveTheEncodersBytesForHostileText) {
  // The nul byte is appended as a string of its own, because a literal converted to std::string
  // would end at the first nul.
  const std::vector<std::string> texts = {
      "",
      "plain",
      "quote \" and backslash \\ and slash /",
      std::string("control \x01\x02\x1f nul ") + std::string(1, '\0') + " tab\t lf\n cr\r bs\b ff\f",
      "non-ASCII Zoë 日本語 \xF0\x9F\x98\x80",
      "ill-formed \xC3 \xFF\xFE \xED\xA0\x80 \xF4\x90\x80\x80 end",
      "\x7f del and \u2028 line separator",
  };
  // Each text is used twice, with and without a name, so seven texts give fourteen addresses and
  // both object shapes occur.
  std::vector<MailAddress> addresses;
  for (const std::string& text : texts) {
    MailAddress named;
    named.name = text;
    named.email = text;
    addresses.push_back(named);
    MailAddress bare;
    bare.email = text;
    addresses.push_back(bare);
  }
  // Every prefix is compared, from the empty list up, so separators and brackets are checked at
  // each length and the first failing n points to the entry that introduced the difference.
  for (std::size_t n = 0; n <= addresses.size(); ++n) {
    const std::vector<MailAddress> list(addresses.begin(),
                                        addresses.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_EQ(StorageCodec::encodeAddresses(list), StorageCodec::encodeString(list)) << n;
  }
  for (std::size_t n = 0; n <= texts.size(); ++n) {
    const std::vector<std::string> list(texts.begin(),
                                        texts.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_EQ(StorageCodec::encodeStrings(list, [](const std::string& t) { return t; }),
              StorageCodec::encodeString(list))
        << n;
  }
}

// The reference date lies 978307200 seconds after 1970, so Unix second 1 becomes 1 - 978307200 =
// -978307199. Whole seconds are written without a fraction.
TEST(StorageCodec, WritesDatesAsSecondsSince2001) {
  // One second after 1970 is far before 2001: the stored number is negative.
  EXPECT_EQ(StorageCodec::encodeString(Date::fromUnixSeconds(1)), "-978307199");
  EXPECT_EQ(StorageCodec::encodeString(Date(0.25)), "0.25");
}

// JSON has no NaN, so encoding must throw a storage error instead of writing text that could not
// be read back.
TEST(StorageCodec, ValueWithoutAJSONFormFailsToEncode) {
  EXPECT_EQ(thrownMailError([] {
              StorageCodec::encodeString(std::numeric_limits<double>::quiet_NaN());
            }),
            MailError::storage(StorageFailureKind::other, "encode failed"));
}

TEST(StorageCodec, MailErrorRoundTripsThroughStoredBytes) {
  const MailError error = MailError::network(NetworkFailureKind::outcomeUnknown, "smtp-committing");
  const std::vector<uint8_t> bytes = StorageCodec::encode(error);
  EXPECT_EQ(StorageCodec::decode<MailError>(bytes), error);
}

// The decoder is held as a std::function so that one table can mix target types. The label becomes
// part of the test name, so it must be unique and made of characters GoogleTest accepts there.
struct UndecodableCase {
  const char* label;
  std::string text;
  std::function<void(std::string_view)> decode;
  const char* typeName;
};

class StorageCodecUndecodable : public testing::TestWithParam<UndecodableCase> {};

TEST_P(StorageCodecUndecodable, FailsAsCorruptedNamingTheType) {
  const UndecodableCase& c = GetParam();
  EXPECT_EQ(thrownMailError([&] { c.decode(c.text); }),
            MailError::storage(StorageFailureKind::corrupted,
                               std::string("stored value is not decodable as ") + c.typeName));
}

template <class T>
std::function<void(std::string_view)> decoderOf() {
  // The decoded value is dropped, since only the thrown error matters to these cases.
  return [](std::string_view text) { StorageCodec::decode<T>(text); };
}

// Three kinds of failure are mixed: text that is no JSON at all, valid JSON of the wrong shape,
// and a valid value followed by more text, as in "[] x".
INSTANTIATE_TEST_SUITE_P(
    Texts, StorageCodecUndecodable,
    testing::Values(
        UndecodableCase{"notJSON", "not json", decoderOf<std::vector<MailAddress>>(),
                        "Array<MailAddress>"},
        UndecodableCase{"empty", "", decoderOf<std::vector<std::string>>(), "Array<String>"},
        UndecodableCase{"addressWithoutEmail", R"([{"name":"A"}])",
                        decoderOf<std::vector<MailAddress>>(), "Array<MailAddress>"},
        UndecodableCase{"numberInStringList", "[1]", decoderOf<std::vector<std::string>>(),
                        "Array<String>"},
        UndecodableCase{"errorWithTwoCases", R"({"cancelled":{},"offline":{}})",
                        decoderOf<MailError>(), "MailError"},
        UndecodableCase{"accountMissingFields", R"({"id":"a1"})", decoderOf<AccountConfig>(),
                        "AccountConfig"},
        UndecodableCase{"trailingGarbage", "[] x", decoderOf<std::vector<std::string>>(),
                        "Array<String>"}),
    [](const testing::TestParamInfo<UndecodableCase>& info) {
      return std::string(info.param.label);
    });

// The expected list holds normalised values in input order: " <x@y> " loses its spaces and angle
// brackets and becomes "x@y".
struct MessageIDsCase {
  const char* label;
  std::string text;
  std::vector<std::string> expected;
};

class StorageCodecMessageIDs : public testing::TestWithParam<MessageIDsCase> {};

TEST_P(StorageCodecMessageIDs, KeepsOnlyTheIdentifiersThatNormalise) {
  const MessageIDsCase& c = GetParam();
  std::vector<std::string> values;
  for (const InternetMessageID& id : StorageCodec::messageIDs(c.text)) values.push_back(id.value());
  EXPECT_EQ(values, c.expected);
}

// A string that does not normalise is dropped alone, but an element that is not a string costs the
// whole list: ["a@b", 1] gives nothing, although "a@b" is valid.
INSTANTIATE_TEST_SUITE_P(
    Texts, StorageCodecMessageIDs,
    testing::Values(
        MessageIDsCase{"notJSON", "<a@b>", {}}, MessageIDsCase{"notAList", R"({"a":1})", {}},
        MessageIDsCase{"listWithANumber", R"(["a@b", 1])", {}},
        MessageIDsCase{"oneValidOneInvalid", R"(["<a@b>", "has space@b"])", {"a@b"}},
        MessageIDsCase{"orderKept", R"([" <x@y> ", "", "z@w"])", {"x@y", "z@w"}}),
    [](const testing::TestParamInfo<MessageIDsCase>& info) {
      return std::string(info.param.label);
    });

// ---- StorageErrors -----------------------------------------------------------------------------

struct NormalizeCase {
  const char* label;
  std::exception_ptr error;
  MailError expected;
};

class StorageErrorsNormalize : public testing::TestWithParam<NormalizeCase> {};

TEST_P(StorageErrorsNormalize, TurnsAnyErrorIntoAMailError) {
  EXPECT_EQ(StorageErrors::normalize(GetParam().error), GetParam().expected);
}

// A MailError passes through with kind and detail intact, and a cancellation becomes the cancelled
// case. Anything else turns into a storage error of kind other whose detail is a type name; the
// exception's own message, such as "bad", is not carried over. The thrown int shows that values
// not derived from std::exception are accepted too.
INSTANTIATE_TEST_SUITE_P(
    Errors, StorageErrorsNormalize,
    testing::Values(
        NormalizeCase{"mailError",
                      std::make_exception_ptr(MailError::storage(StorageFailureKind::notFound, "x")),
                      MailError::storage(StorageFailureKind::notFound, "x")},
        NormalizeCase{"networkMailError",
                      std::make_exception_ptr(MailError::network(NetworkFailureKind::timeout, "t")),
                      MailError::network(NetworkFailureKind::timeout, "t")},
        NormalizeCase{"cancellation", std::make_exception_ptr(CancellationError()),
                      MailError::cancelled()},
        NormalizeCase{"decodeError", std::make_exception_ptr(json::DecodeError("bad")),
                      MailError::storage(StorageFailureKind::other, "DecodeError")},
        NormalizeCase{"runtimeError", std::make_exception_ptr(std::runtime_error("x")),
                      MailError::storage(StorageFailureKind::other, "RuntimeError")},
        NormalizeCase{"notAnException", std::make_exception_ptr(42),
                      MailError::storage(StorageFailureKind::other, "UnknownError")}),
    [](const testing::TestParamInfo<NormalizeCase>& info) {
      return std::string(info.param.label);
    });

}  // namespace
}  // namespace zarodido
