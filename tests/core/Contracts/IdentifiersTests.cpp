/*
 * Pins the behaviour shared by the strongly typed identifiers: ordering, description, equality and
 * hashing, generation, JSON and SQL binding. Some rules are checked at compile time, so breaking
 * them stops the build instead of failing a test. At run time each identifier acts as a thin
 * wrapper around its raw value, and the raw type's sign and width decide how it sorts, which JSON
 * numbers it accepts and how it reaches SQL.
 */
#include "Contracts/Identifiers.h"

#include "Support/JSON/Coding.h"

#include <gtest/gtest.h>

#include <concepts>
#include <limits>
#include <unordered_set>

namespace zarodido {
namespace {

// Which identifiers are ordered and which bind to SQL is part of their contract.
static_assert(std::totally_ordered<FolderID> && std::totally_ordered<MessageID> &&
              std::totally_ordered<ThreadID> && std::totally_ordered<IMAPUID> &&
              std::totally_ordered<ModSeq>);
// Giving one of these types the relational operators would break the build here.
static_assert(!std::totally_ordered<UIDValidity> && !std::totally_ordered<AccountID> &&
              !std::totally_ordered<DraftID> && !std::totally_ordered<SecretKey>);
// Secret keys are kept from being bound as SQL values; adding sqlValue support to that type would
// trip this check.
static_assert(SQLBindable<DraftID> && SQLBindable<OutboxItemID> && SQLBindable<UIDValidity> &&
              SQLBindable<ThreadID> && !SQLBindable<SecretKey>);
// No implicit conversion from a raw value.
static_assert(!std::is_convertible_v<std::string, AccountID> &&
              !std::is_convertible_v<int, FolderID>);
// Different identifier types cannot be mixed up.
static_assert(!std::is_convertible_v<AccountID, DraftID> &&
              !std::is_convertible_v<FolderID, MessageID>);

TEST(Identifiers, OrderingUsesSignednessOfTheRawType) {
  EXPECT_LT(FolderID(-1), FolderID(0));
  EXPECT_LT(MessageID(std::numeric_limits<int64_t>::min()), MessageID(0));
  // Compared as signed 64-bit numbers, 9223372036854775808 would wrap to the lowest value and sort
  // first.
  EXPECT_GT(ModSeq(9223372036854775808ULL), ModSeq(9223372036854775807ULL));
  EXPECT_GT(IMAPUID(4294967295U), IMAPUID(2147483648U));
  // Taken as signed 32-bit, 4294967295 would be -1 and sort below 0.
  EXPECT_LT(IMAPUID(0), IMAPUID(4294967295U));
}

TEST(Identifiers, DescriptionIsTheBareRawValue) {
  EXPECT_EQ(UIDValidity(5).description(), "5");
  EXPECT_EQ(MessageID(-12).description(), "-12");
  // The largest 64-bit value must print in full, with no detour through a signed or floating type.
  EXPECT_EQ(ModSeq(std::numeric_limits<uint64_t>::max()).description(), "18446744073709551615");
  EXPECT_EQ(IMAPUID(4294967295U).description(), "4294967295");
  EXPECT_EQ(AccountID("").description(), "");
  EXPECT_EQ(SecretKey("ai.key").description(), "ai.key");
}

TEST(Identifiers, TextEqualityIsExactAndHashFollowsIt) {
  EXPECT_EQ(AccountID(""), AccountID(""));
  EXPECT_NE(AccountID(""), AccountID(" "));
  EXPECT_NE(AccountID("abc"), AccountID("ABC"));
  // Three insertions leave two entries: the repeated "abc" is dropped, while "ABC" is a different
  // identifier.
  std::unordered_set<AccountID> set{AccountID("abc"), AccountID("ABC"), AccountID("abc")};
  EXPECT_EQ(set.size(), 2u);
  EXPECT_EQ(std::hash<FolderID>{}(FolderID(42)), std::hash<FolderID>{}(FolderID(42)));
}

TEST(Identifiers, GenerateGivesFreshCanonicalVersion4UUIDs) {
  // One set is shared by all three identifier types, so a value repeated across types is caught as
  // well.
  std::unordered_set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string raw = i % 3 == 0   ? AccountID::generate().rawValue()
                      : i % 3 == 1 ? DraftID::generate().rawValue()
                                   : OutboxItemID::generate().rawValue();
    // An ASSERT, because the indexing below reads up to position 23 and must not run on a shorter
    // string.
    ASSERT_EQ(raw.size(), 36u) << raw;
    for (size_t p = 0; p < raw.size(); ++p) {
      // Groups of 8, 4, 4, 4 and 12 digits put the hyphens at 8, 13, 18 and 23; the digits between
      // must be upper case.
      if (p == 8 || p == 13 || p == 18 || p == 23) {
        EXPECT_EQ(raw[p], '-') << raw;
      } else {
        EXPECT_TRUE((raw[p] >= '0' && raw[p] <= '9') || (raw[p] >= 'A' && raw[p] <= 'F')) << raw;
      }
    }
    // Position 14 opens the third group and holds the version digit.
    EXPECT_EQ(raw[14], '4') << raw;
    // Position 19 opens the fourth group. Its top two bits are fixed to binary 10 by the UUID
    // variant, which leaves only 8, 9, A or B.
    EXPECT_NE(std::string_view("89AB").find(raw[19]), std::string_view::npos) << raw;
    EXPECT_TRUE(seen.insert(raw).second) << "repeated " << raw;
  }
}

TEST(Identifiers, EncodeAsBareJSONValues) {
  // The value is written bare, with no object around it; the decoding test below refuses the
  // {"rawValue":...} form in turn.
  EXPECT_EQ(json::write(json::Value(IMAPUID(7))), "7");
  EXPECT_EQ(json::write(json::Value(DraftID("d/1"))), "\"d\\/1\"");
  EXPECT_EQ(json::write(json::Value(FolderID(-1))), "-1");
  EXPECT_EQ(json::write(json::Value(ModSeq(18446744073709551615ULL))), "18446744073709551615");
  EXPECT_EQ(json::write(json::Value(SecretKey("k"))), "\"k\"");
}

TEST(Identifiers, DecodeAcceptsOnlyTheRawTypeAndRange) {
  // The upper bound itself is accepted; 4294967296, one more, is among the failing cases.
  EXPECT_EQ(json::decode<IMAPUID>(json::parse("4294967295")), IMAPUID(4294967295U));
  EXPECT_EQ(json::decode<IMAPUID>(json::parse("0")), IMAPUID(0));
  EXPECT_EQ(json::decode<FolderID>(json::parse("-9")), FolderID(-9));
  EXPECT_EQ(json::decode<ModSeq>(json::parse("18446744073709551615")),
            ModSeq(18446744073709551615ULL));
  EXPECT_EQ(json::decode<AccountID>(json::parse("\"A\"")), AccountID("A"));

  struct Case {
    const char* text;
    // Type erasure lets one table hold decoders for different identifier types.
    std::function<void(const json::Value&)> decode;
  };
  // Each text is well-formed JSON, so the refusal comes from decoding. Numbers fail for sign,
  // range or a fraction, quoted digits are not converted to numbers, a number is not converted to
  // text, and null is not an empty identifier.
  const Case failing[] = {
      {"-1", [](const json::Value& v) { json::decode<IMAPUID>(v); }},
      {"4294967296", [](const json::Value& v) { json::decode<IMAPUID>(v); }},
      {"7.5", [](const json::Value& v) { json::decode<IMAPUID>(v); }},
      {"\"7\"", [](const json::Value& v) { json::decode<UIDValidity>(v); }},
      {"\"1\"", [](const json::Value& v) { json::decode<FolderID>(v); }},
      {"9223372036854775808", [](const json::Value& v) { json::decode<MessageID>(v); }},
      {"-1", [](const json::Value& v) { json::decode<ModSeq>(v); }},
      {"5", [](const json::Value& v) { json::decode<AccountID>(v); }},
      {"{\"rawValue\":\"a\"}", [](const json::Value& v) { json::decode<DraftID>(v); }},
      {"null", [](const json::Value& v) { json::decode<OutboxItemID>(v); }},
  };
  for (const auto& c : failing) {
    EXPECT_THROW(c.decode(json::parse(c.text)), json::DecodeError) << c.text;
  }
}

TEST(Identifiers, BindToSQLAsTheirRawValue) {
  // SQL integers are signed 64-bit, so a ModSeq above 9223372036854775807 is clamped to that
  // value, not wrapped to a negative one. Two different large values can therefore bind alike, as
  // the last two rows show. A 32-bit UID fits unchanged.
  const std::pair<SQLValue, SQLValue> cases[] = {
      {AccountID("a").sqlValue(), SQLValue::text("a")},
      {OutboxItemID("").sqlValue(), SQLValue::text("")},
      {FolderID(-3).sqlValue(), SQLValue::int_(-3)},
      {IMAPUID(4294967295U).sqlValue(), SQLValue::int_(4294967295LL)},
      {UIDValidity(1).sqlValue(), SQLValue::int_(1)},
      {ModSeq(9223372036854775807ULL).sqlValue(), SQLValue::int_(9223372036854775807LL)},
      {ModSeq(9223372036854775808ULL).sqlValue(), SQLValue::int_(9223372036854775807LL)},
      {ModSeq(18446744073709551615ULL).sqlValue(), SQLValue::int_(9223372036854775807LL)},
  };
  for (const auto& [actual, expected] : cases)
    EXPECT_EQ(actual, expected);
}

} // namespace
} // namespace zarodido
