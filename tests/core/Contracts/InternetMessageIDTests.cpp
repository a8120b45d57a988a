/*
 * Covers the path of a message identifier from raw header text to a comparison key. Normalizing
 * strips whitespace and angle brackets and returns nothing if the rest is not a valid value; the
 * key then lowers the domain part for matching. Constructing directly or decoding JSON bypasses
 * that check, so only normalizing vouches for the form.
 */
#include "Contracts/InternetMessageID.h"

#include "Support/JSON/Coding.h"

#include <gtest/gtest.h>

namespace zarodido {
namespace {

TEST(InternetMessageID, Normalizing) {
  // Whitespace goes first, then one bracket at either end, then whitespace inside: "< abc@x >"
  // becomes "abc@x". A lone bracket is tolerated, but "<<abc@x>>" still holds brackets after one
  // pair is removed and is refused. Some literals are split in two because a hex escape would
  // otherwise swallow a following letter such as "c" or "b".
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"<abc@Example.COM>", "abc@Example.COM"},
      {"  \r\n<abc@x>\t", "abc@x"},
      {"< abc@x >", "abc@x"},
      {"<abc@x", "abc@x"},
      {"abc@x>", "abc@x"},
      {"plain-id", "plain-id"},
      {"", std::nullopt},
      {" \t\n", std::nullopt},
      {"<>", std::nullopt},
      {"< >", std::nullopt},
      {"<<abc@x>>", std::nullopt},
      {"<ab c@x>", std::nullopt},
      {"<ab\tc@x>", std::nullopt},
      {"<ab\x01"
       "c@x>",
       std::nullopt},
      {"<a>b@x>", std::nullopt},
      // Internationalised mail (RFC 6532): UTF-8 identifiers read like ASCII ones.
      {"<caf\xC3\xA9@x>", "caf\xC3\xA9@x"},
      {"<jose-1@ex\xC3\xA4mple.org>", "jose-1@ex\xC3\xA4mple.org"},
      {"<\xE9\x82\xAE\xE4\xBB\xB6@\xE4\xBE\x8B\xE5\xAD\x90.\xE4\xB8\xAD\xE5\x9B\xBD>", "\xE9\x82\xAE\xE4\xBB\xB6@\xE4\xBE\x8B\xE5\xAD\x90.\xE4\xB8\xAD\xE5\x9B\xBD"},
      {"<smile-\xF0\x9F\x98\x80@x>", "smile-\xF0\x9F\x98\x80@x"},
      {"<a\xC2\xA0" "b@x>", std::nullopt},             // no-break space
      {"<a\xE2\x80\xA8" "b@x>", std::nullopt},         // line separator
      {"<a\xC2\x85" "b@x>", std::nullopt},              // next line, a C1 control
      {"<a\xE3\x80\x80" "b@x>", std::nullopt},         // ideographic space
      {"<caf\xE9@x>", std::nullopt},                  // Latin-1 byte, not UTF-8
      {"<a\xED\xA0\x80@x>", std::nullopt},          // a surrogate
      {"<a\xC0\xAF@x>", std::nullopt},               // an overlong "/"
  };
  for (const auto& [raw, expected] : cases) {
    auto id = InternetMessageID::normalizing(raw);
    if (expected) {
      // ASSERT guards the dereference on the next line, which must not touch an empty optional.
      ASSERT_TRUE(id.has_value()) << raw;
      EXPECT_EQ(id->value(), *expected) << raw;
    } else {
      EXPECT_FALSE(id.has_value()) << raw;
    }
  }
}

TEST(InternetMessageID, ValidValueBounds) {
  // "!" and "~" are the first and last printable ASCII characters after the space; \x7F, just past
  // them, is refused.
  EXPECT_TRUE(InternetMessageID::isValidValue("!~"));
  EXPECT_FALSE(InternetMessageID::isValidValue(""));
  EXPECT_FALSE(InternetMessageID::isValidValue("a\x7F"));
  EXPECT_FALSE(InternetMessageID::isValidValue("a<"));
  // The explicit length of 3 keeps the NUL inside the string; built from the pointer alone it
  // would end after "a".
  EXPECT_FALSE(InternetMessageID::isValidValue(std::string("a\0b", 3)));
}

TEST(InternetMessageID, NormalizedKeyLowersOnlyAfterTheLastAtSign) {
  const std::pair<const char*, const char*> cases[] = {
      {"AbC@Example.COM", "AbC@example.com"},
      {"No-At-Sign", "No-At-Sign"},
      {"X@Y@Host.ORG", "X@Y@host.org"},
      {"Trail@", "Trail@"},
  };
  for (const auto& [value, key] : cases) {
    EXPECT_EQ(InternetMessageID(value).normalizedKey(), key) << value;
  }
  // A UTF-8 domain is lowered as text, the local part kept as written.
  EXPECT_EQ(InternetMessageID("Jos\xC3\xA9@EX\xC3\x84MPLE.org").normalizedKey(),
            "Jos\xC3\xA9@ex\xC3\xA4mple.org");
  // Equality is exact, so code that looks for the same message under different domain spellings
  // has to compare keys.
  InternetMessageID a("id@HOST"), b("id@host");
  EXPECT_NE(a, b);
  EXPECT_EQ(a.normalizedKey(), b.normalizedKey());
}

TEST(InternetMessageID, FormsAndJSON) {
  InternetMessageID id("a/b@x");
  EXPECT_EQ(id.headerForm(), "<a/b@x>");
  EXPECT_EQ(id.description(), "a/b@x");
  EXPECT_EQ(json::write(json::Value(id)), R"({"value":"a\/b@x"})");
  // Decoding takes the stored text without checking it.
  EXPECT_EQ(json::decode<InternetMessageID>(json::parse(R"({"value":"<not valid>"})")).value(),
            "<not valid>");
  EXPECT_THROW(json::decode<InternetMessageID>(json::parse("{}")), json::DecodeError);
  // The identifier is coded as an object with a value key; a bare string is refused, unlike the
  // simple identifiers.
  EXPECT_THROW(json::decode<InternetMessageID>(json::parse(R"("a@x")")), json::DecodeError);
}

} // namespace
} // namespace zarodido
