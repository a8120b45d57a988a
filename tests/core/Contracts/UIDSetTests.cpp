/*
 * Checks how UIDSet builds, prints, compares and serialises lists of UID ranges. fromUIDs sorts,
 * drops duplicates and joins neighbours into closed ranges, whereas the constructors keep the
 * ranges they are given. Most tests compare the IMAP text, in which * marks an open upper end.
 */
#include "Contracts/UIDSet.h"

#include "Support/JSON/Coding.h"

#include <gtest/gtest.h>

#include <set>
#include <unordered_set>

namespace zarodido {
namespace {

// Keeps order and duplicates, leaving sorting and merging to the code under test.
std::vector<IMAPUID> uids(std::initializer_list<uint32_t> raw) {
  std::vector<IMAPUID> out;
  for (uint32_t r : raw)
    out.push_back(IMAPUID(r));
  return out;
}

TEST(UIDSet, FromUIDsSortsDeduplicatesAndMergesRuns) {
  struct Case {
    std::vector<IMAPUID> input;
    std::string imap;
    size_t rangeCount;
  };
  // The first input sorts to 3, 4, 4, 5, 9, 10, 12 and gives three runs. 4294967295 is the highest
  // 32-bit value, and one more would wrap to 0, so with 0 and 1 it must still give two ranges and
  // not join the top to the bottom.
  const Case cases[] = {
      {uids({5, 3, 4, 4, 9, 10, 12}), "3:5,9:10,12", 3},
      {{}, "", 0},
      {uids({7}), "7", 1},
      {uids({7, 7, 7}), "7", 1},
      {uids({4294967295U, 4294967294U}), "4294967294:4294967295", 1},
      {uids({4294967295U, 0, 1}), "0:1,4294967295", 2},
      {uids({1, 3, 5}), "1,3,5", 3},
  };
  for (const auto& c : cases) {
    UIDSet set = UIDSet::fromUIDs(c.input);
    EXPECT_EQ(set.imapString(), c.imap);
    EXPECT_EQ(set.ranges.size(), c.rangeCount) << c.imap;
    EXPECT_EQ(set.isEmpty(), c.rangeCount == 0);
    // Even a lone UID needs its upper bound, since an absent one means open-ended.
    for (const auto& range : set.ranges)
      EXPECT_TRUE(range.upper.has_value()) << c.imap;
  }
}

TEST(UIDSet, FromUIDsAcceptsAnyRangeOfUIDs) {
  std::set<IMAPUID> ordered{IMAPUID(2), IMAPUID(1)};
  EXPECT_EQ(UIDSet::fromUIDs(ordered).imapString(), "1:2");
}

TEST(UIDSet, RangeText) {
  // Equal ends print as one number, and the reversed 9:3 is neither swapped nor refused.
  const std::pair<UIDRange, std::string> cases[] = {
      {UIDRange::from(IMAPUID(7)), "7:*"},
      {UIDRange(IMAPUID(7)), "7"},
      {UIDRange(IMAPUID(7), IMAPUID(7)), "7"},
      {UIDRange(IMAPUID(9), IMAPUID(3)), "9:3"},
      {UIDRange(IMAPUID(1), IMAPUID(4294967295U)), "1:4294967295"},
  };
  for (const auto& [range, text] : cases)
    EXPECT_EQ(range.imapString(), text);
}

TEST(UIDSet, ExplicitRangesAreKeptExactly) {
  UIDSet set({UIDRange(IMAPUID(10), IMAPUID(12)), UIDRange(IMAPUID(1), IMAPUID(2)),
              UIDRange::from(IMAPUID(20))});
  EXPECT_EQ(set.imapString(), "10:12,1:2,20:*");
  EXPECT_EQ(UIDSet(IMAPUID(3)).imapString(), "3");
}

TEST(UIDSet, EqualityIsOverTheRangeListNotTheCoveredUIDs) {
  // Both cover UIDs 1 and 2, but one holds two single ranges and the other holds 1:2. Equality
  // therefore cannot tell whether two sets cover the same UIDs.
  UIDSet split({UIDRange(IMAPUID(1)), UIDRange(IMAPUID(2))});
  UIDSet merged = UIDSet::fromUIDs(uids({1, 2}));
  EXPECT_NE(split, merged);
  EXPECT_EQ(merged, UIDSet({UIDRange(IMAPUID(1), IMAPUID(2))}));
  EXPECT_NE(UIDRange::from(IMAPUID(1)), UIDRange(IMAPUID(1)));
  std::unordered_set<UIDSet> sets{split, merged, UIDSet::fromUIDs(uids({2, 1}))};
  EXPECT_EQ(sets.size(), 2u);
}

TEST(UIDSet, JSONForms) {
  // An open range leaves upper out when written, though reading also accepts null.
  EXPECT_EQ(json::write(json::Value(UIDRange::from(IMAPUID(7)))), R"({"lower":7})");
  EXPECT_EQ(json::write(json::Value(
                UIDSet({UIDRange(IMAPUID(3), IMAPUID(5)), UIDRange::from(IMAPUID(9))}))),
            R"({"ranges":[{"lower":3,"upper":5},{"lower":9}]})");
  EXPECT_EQ(json::write(json::Value(UIDSet())), R"({"ranges":[]})");

  EXPECT_EQ(json::decode<UIDRange>(json::parse(R"({"lower":7})")), UIDRange::from(IMAPUID(7)));
  EXPECT_EQ(json::decode<UIDRange>(json::parse(R"({"lower":7,"upper":null})")),
            UIDRange::from(IMAPUID(7)));
  EXPECT_EQ(json::decode<UIDSet>(json::parse(R"({"ranges":[{"lower":9,"upper":3}]})")),
            UIDSet({UIDRange(IMAPUID(9), IMAPUID(3))}));

  // lower is required and must be a non-negative number; 4294967296 is one more than 32 bits hold.
  const char* const invalid[] = {R"({"upper":7})", R"({"lower":-1})", R"({"lower":"7"})",
                                 R"({"lower":1,"upper":4294967296})"};
  for (const char* text : invalid) {
    EXPECT_THROW(json::decode<UIDRange>(json::parse(text)), json::DecodeError) << text;
  }
  // An empty object is not an empty set, and one bad range fails the whole set.
  EXPECT_THROW(json::decode<UIDSet>(json::parse("{}")), json::DecodeError);
  EXPECT_THROW(json::decode<UIDSet>(json::parse(R"({"ranges":[{}]})")), json::DecodeError);
}

} // namespace
} // namespace zarodido
