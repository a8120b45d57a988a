/*
 * Tests joining the UID mappings reported by several commands into one. The join gives a result
 * only if there is at least one part, every part is present and all share a validity.
 */
#include "Contracts/IMAPUIDMapping.h"

#include <gtest/gtest.h>

namespace zarodido {
namespace {

// Builds a mapping from plain numbers; source and destination UIDs pair up by position, so the
// order given is kept.
IMAPUIDMapping mapping(uint32_t validity, std::vector<uint32_t> from, std::vector<uint32_t> to) {
  IMAPUIDMapping result{UIDValidity(validity), {}, {}};
  for (auto uid : from)
    result.sourceUIDs.push_back(IMAPUID(uid));
  for (auto uid : to)
    result.destinationUIDs.push_back(IMAPUID(uid));
  return result;
}

TEST(IMAPUIDMapping, JoinsOnlyCompleteMappingsUnderOneValidity) {
  using Parts = std::vector<std::optional<IMAPUIDMapping>>;
  struct Case {
    const char* name;
    Parts parts;
    std::optional<IMAPUIDMapping> joined;
  };
  // Joining {1,2}→{50,51} with {7}→{52} gives {1,2,7}→{50,51,52}. One absent part voids the whole,
  // and an append has destinations but no sources.
  const Case cases[] = {
      {"single", Parts{mapping(9, {1, 2}, {50, 51})}, mapping(9, {1, 2}, {50, 51})},
      {"twoCommandsInOrder", Parts{mapping(9, {1, 2}, {50, 51}), mapping(9, {7}, {52})},
       mapping(9, {1, 2, 7}, {50, 51, 52})},
      {"secondReportedNone", Parts{mapping(9, {1, 2}, {50, 51}), std::nullopt}, std::nullopt},
      {"firstReportedNone", Parts{std::nullopt, mapping(9, {7}, {52})}, std::nullopt},
      {"validitiesDiffer", Parts{mapping(9, {1}, {50}), mapping(10, {2}, {51})}, std::nullopt},
      {"noCommands", Parts{}, std::nullopt},
      {"append", Parts{mapping(9, {}, {77})}, mapping(9, {}, {77})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IMAPUIDMapping::joined(c.parts), c.joined) << c.name;
  }
}

} // namespace
} // namespace zarodido
