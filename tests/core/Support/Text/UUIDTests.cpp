/*
 * Checks that UUIDs are made, read and written in one textual shape, upper case on output and
 * either case on input, and that JSON carries the same text.
 */
#include "Support/Text/UUID.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <set>

namespace zarodido {
namespace {

TEST(UUID, RandomIsVersion4InCanonicalUpperCaseForm) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const std::string s = UUID::random().uuidString();
    ASSERT_EQ(s.size(), 36u);
    for (std::size_t p = 0; p < s.size(); ++p) {
      if (p == 8 || p == 13 || p == 18 || p == 23) {
        EXPECT_EQ(s[p], '-') << s;
      } else {
        EXPECT_TRUE((s[p] >= '0' && s[p] <= '9') || (s[p] >= 'A' && s[p] <= 'F')) << s;
      }
    }
    EXPECT_EQ(s[14], '4') << s;                                          // version
    // The variant's top bits are 10, so this digit runs from binary 1000 to 1011, which is 8 to B.
    EXPECT_NE(std::string("89AB").find(s[19]), std::string::npos) << s;  // variant
    seen.insert(s);
  }
  // A repeat among the 64 would make the set smaller.
  EXPECT_EQ(seen.size(), 64u);
}

TEST(UUID, ParsesOnlyTheCanonicalShapeInEitherCase) {
  const std::string upper = "4D43544D-0000-4000-8000-0000000004D2";
  const auto parsed = UUID::parse(upper);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->uuidString(), upper);
  EXPECT_EQ(parsed->bytes[15], 0xD2);
  EXPECT_EQ(UUID::parse("4d43544d-0000-4000-8000-0000000004d2"), parsed);
  // The last two have the full 36 characters, so length alone can't refuse them: one has an
  // underscore for a hyphen, the other a hyphen one place late.
  for (const char* bad :
       {"", "4D43544D00004000800000000000004D2", "{4D43544D-0000-4000-8000-0000000004D2}",
        "4D43544D-0000-4000-8000-0000000004DG", "4D43544D-0000-4000-8000_0000000004D2",
        "4D43544D-00004-000-8000-0000000004D2"}) {
    EXPECT_FALSE(UUID::parse(bad)) << bad;
  }
}

TEST(UUID, CodesAsItsTextInJSON) {
  const UUID id = *UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  json::Value v = id;
  EXPECT_EQ(v, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  EXPECT_EQ(json::Value("e621e1f8-c36c-495a-93fc-0c247a3e6e5f").get<UUID>(), id);
  // A wrong JSON type and a malformed string fail with the same exception.
  EXPECT_THROW(json::Value(7).get<UUID>(), json::DecodeError);
  EXPECT_THROW(json::Value("nope").get<UUID>(), json::DecodeError);
}

}  // namespace
}  // namespace zarodido
