/*
 * Covers a block of mail header fields that keeps its fields in order and allows a name to repeat.
 * Lookups ignore case, while equality compares names, values and order exactly. The tests also
 * check that a block built at once matches one built by appending, and that both survive the
 * change to JSON and back.
 */
#include "Contracts/MessageHeaders.h"

#include "Support/JSON/Coding.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zarodido {
namespace {

// The order matters to the lookups: the two Received fields differ in case and are separated by
// another field, and the name with a trailing blank comes before the real Subject, so trimming
// would return the wrong value.
const MessageHeaders messageHeadersLookupBlock{{
    {"Received", "from a"},
    {"Subject ", "trailing blank in the name"},
    {"received", "from b"},
    {"message-id", "<m@example.com>"},
    {"Subject", "Hello"},
    {"\xC3\x84rger", "umlaut name"},  // "Ärger"
    {"X-\xFF", "invalid UTF-8 in the name"},
}};

// A lookup for the first match returns nullopt when nothing fits, and the one for all matches
// returns an empty list, otherwise the values in block order. The name with the invalid byte still
// matches with its letter in the other case, but "X-" alone does not, so the byte may not be
// dropped before comparing.
TEST(MessageHeaders, LookupsMatchWholeNamesIgnoringCase) {
  struct Row {
    const char* name;
    std::optional<std::string> first;
    std::vector<std::string> all;
  };
  const Row rows[] = {
      {"RECEIVED", "from a", {"from a", "from b"}},
      {"received", "from a", {"from a", "from b"}},
      {"Message-ID", "<m@example.com>", {"<m@example.com>"}},
      // "Subject " is a different name: no trimming on either side.
      {"subject", "Hello", {"Hello"}},
      {"Subject ", "trailing blank in the name", {"trailing blank in the name"}},
      // No prefix matching.
      {"Subj", std::nullopt, {}},
      {"Received-SPF", std::nullopt, {}},
      {"X-Missing", std::nullopt, {}},
      {"", std::nullopt, {}},
      // Non-ASCII names compare under Unicode case folding.
      {"\xC3\xA4RGER", "umlaut name", {"umlaut name"}},  // "äRGER"
      {"x-\xFF", "invalid UTF-8 in the name", {"invalid UTF-8 in the name"}},
      {"X-", std::nullopt, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(messageHeadersLookupBlock.first(row.name), row.first);
    EXPECT_EQ(messageHeadersLookupBlock.all(row.name), row.all);
  }
}

// Equality is stricter than lookup. Names that differ only in case make fields unequal, and the
// same fields in another order make a different block.
TEST(MessageHeaders, FieldEqualityIsCaseSensitive) {
  EXPECT_NE((HeaderField{"Subject", "x"}), (HeaderField{"subject", "x"}));
  EXPECT_NE((MessageHeaders{{{"A", "1"}, {"B", "2"}}}), (MessageHeaders{{{"B", "2"}, {"A", "1"}}}));
}

// The fields share one text: where one field ends and the next begins is part of each field, so
// lists whose names and values run together into the same bytes are different blocks.
TEST(MessageHeaders, FieldsKeepTheirBoundaries) {
  using Fields = std::vector<HeaderField>;
  // For example, the lists with "a", "bc", "d" and with "a", "b", "cd" both run together as "abcd"
  // and have two fields each, so only the stored boundaries tell them apart. The last list ends in
  // a wholly empty field, which must still count.
  const Fields lists[] = {
      {},
      {{"ab", ""}},
      {{"a", "b"}},
      {{"a", "bc"}, {"d", ""}},
      {{"a", "b"}, {"cd", ""}},
      {{"a", "b"}, {"c", "d"}},
      {{"a", ""}, {"", "b"}, {"c", "d"}},
      {{"a", "b"}, {"c", "d"}, {"", ""}},
  };
  for (std::size_t i = 0; i < std::size(lists); ++i) {
    SCOPED_TRACE(i);
    const MessageHeaders headers(lists[i]);
    EXPECT_EQ(headers.owned(), lists[i]);
    // This is an ASSERT because the loop below indexes both sides; going on with different sizes
    // could read past the end of the list.
    ASSERT_EQ(headers.size(), lists[i].size());
    for (std::size_t k = 0; k < headers.size(); ++k) {
      EXPECT_EQ(headers[k].name, lists[i][k].name);
      EXPECT_EQ(headers[k].value, lists[i][k].value);
    }
    // Appending one field at a time must give the same block as the constructor, including fields
    // with an empty name or value.
    MessageHeaders appended;
    for (const HeaderField& field : lists[i]) appended.append(field.name, field.value);
    EXPECT_EQ(appended, headers);
    for (std::size_t j = 0; j < std::size(lists); ++j) {
      if (j != i) {
        EXPECT_NE(MessageHeaders(lists[j]), headers) << j;
      }
    }
  }
}

TEST(MessageHeaders, JSONFormAndRoundTrip) {
  const MessageHeaders headers{{{"X-Tag", "a/b"}, {"x-tag", ""}}};
  const std::string text = json::write(json::Value(headers));
  // Fields are written as an array of objects, which keeps their order and allows names that
  // differ only in case. The slash is written as \/ in the text and must come back as a plain
  // slash.
  EXPECT_EQ(text, R"({"fields":[{"name":"X-Tag","value":"a\/b"},{"name":"x-tag","value":""}]})");
  EXPECT_EQ(json::decode<MessageHeaders>(json::parse(text)), headers);
}

// Name and value are both required, and a number is not accepted as a value. A block without its
// fields key is refused rather than read as empty.
TEST(MessageHeaders, DecodingFailsWithoutARequiredKey) {
  for (const char* text : {R"({"name":"A"})", R"({"value":"1"})", R"({"name":"A","value":1})"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(json::decode<HeaderField>(json::parse(text)), json::DecodeError);
  }
  EXPECT_THROW(json::decode<MessageHeaders>(json::parse("{}")), json::DecodeError);
}

}  // namespace
}  // namespace zarodido
