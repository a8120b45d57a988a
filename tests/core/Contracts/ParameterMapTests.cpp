/*
 * Checks a small map of parameter texts that iterates in byte order of its names. Entries come in
 * by assign, where the last value for a name wins, or by a braced list, where the first one does.
 * The tests read the map back as plain pairs through iteration, so order and content are checked
 * together, and then look names up one by one.
 */
#include "Contracts/ParameterMap.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace zarodido {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs pairsOf(const ParameterMap& map) {
  Pairs out;
  for (const auto& [name, value] : map) out.emplace_back(name, value);
  return out;
}

// Parameters are assigned in the given order, as a map of strings keeps them: sorted by name in
// byte order, a name assigned again taking its new value.
TEST(ParameterMap, KeepsNamesSortedWithTheirLastAssignedValue) {
  struct Case {
    const char* name;
    Pairs assigned;
    Pairs expected;
  };
  // Order is by unsigned byte: the two-byte name starts with C3, which is above "z" at 7A.
  // Compared as signed chars it would be negative and sort first. The empty name is a valid key
  // and sorts before all others.
  const std::vector<Case> cases = {
      {"none", {}, {}},
      {"in order", {{"a", "1"}, {"b", "2"}}, {{"a", "1"}, {"b", "2"}}},
      {"reversed", {{"c", "3"}, {"b", "2"}, {"a", "1"}}, {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
      {"into the middle", {{"a", "1"}, {"c", "3"}, {"b", "2"}}, {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
      {"a prefix sorts first", {{"ab", ""}, {"a", "x"}}, {{"a", "x"}, {"ab", ""}}},
      {"bytes above ASCII sort last", {{"\xC3\xA4", "1"}, {"z", "2"}}, {{"z", "2"}, {"\xC3\xA4", "1"}}},
      {"assigned again", {{"a", "1"}, {"b", "2"}, {"a", "long value"}},
       {{"a", "long value"}, {"b", "2"}}},
      {"the empty name", {{"b", "2"}, {"", "e"}}, {{"", "e"}, {"b", "2"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ParameterMap map;
    for (const auto& [name, value] : c.assigned) map.assign(name, value);
    EXPECT_EQ(pairsOf(map), c.expected);
    EXPECT_EQ(map.size(), c.expected.size());
    for (const auto& [name, value] : c.expected) {
      const auto found = map.find(name);
      // Stops the test if the name is missing, since the next lines dereference the iterator and
      // end() must not be dereferenced.
      ASSERT_NE(found, map.end()) << name;
      EXPECT_EQ(found->first, name);
      EXPECT_EQ(found->second, value);
    }
    EXPECT_EQ(map.find("missing"), map.end());
    // "a-" falls between "a" and "ab" or "b", so a sorted search ends beside a real entry; the
    // whole name must match, not just a prefix.
    EXPECT_FALSE(map.contains("a-"));
  }
}

TEST(ParameterMap, ListsKeepTheFirstValueAndCompareByContent) {
  // "b" is listed as 2 and then 3, and keeps 2. With assign it would end as 3.
  const ParameterMap listed{{"b", "2"}, {"a", "1"}, {"b", "3"}};
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(pairsOf(listed), (Pairs{{"a", "1"}, {"b", "2"}}));
  // The same parameters reached another way (a value replaced) are equal.
  ParameterMap assigned;
  assigned.assign("a", "old");
  assigned.assign("b", "2");
  assigned.assign("a", "1");
  EXPECT_EQ(assigned, listed);
  EXPECT_NE((ParameterMap{{"a", "1"}}), listed);
  EXPECT_NE((ParameterMap{{"a", "1"}, {"b", "22"}}), listed);
  // Name and value joined give "a1" on both sides, so equality has to keep the boundary between
  // them.
  EXPECT_NE((ParameterMap{{"a1", ""}, {"b", "2"}}), (ParameterMap{{"a", "1"}, {"b", "2"}}));
  assigned.clear();
  EXPECT_TRUE(assigned.empty());
  EXPECT_EQ(assigned, ParameterMap{});
}

}  // namespace
}  // namespace zarodido
