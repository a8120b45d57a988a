/*
 * Checks the bit values and set operations of SummaryFetchOptions.
 */
#include "Contracts/SummaryFetchOptions.h"

#include <gtest/gtest.h>

namespace zarodido {
namespace {

TEST(SummaryFetchOptions, ListSyncIsEverythingButBodyStructure) {
  using O = SummaryFetchOptions;
  EXPECT_EQ(O::listSync.rawValue, 47);
  EXPECT_EQ(O::listSync, O::flags | O::internalDate | O::size | O::headers | O::modSeq);
  EXPECT_FALSE(O::listSync.contains(O::bodyStructure));
  EXPECT_TRUE(O::listSync.contains(O::headers | O::modSeq));
  // contains() needs every given bit; headers alone is not enough.
  EXPECT_FALSE(O::listSync.contains(O::headers | O::bodyStructure));
  EXPECT_EQ(O::flagsOnly, O::flags);
  EXPECT_EQ((O::listSync | O::bodyStructure).rawValue, 63);
  // Removing an absent option changes nothing, so only flags goes: 47 - 1 = 46.
  EXPECT_EQ(O::listSync.subtracting(O::flags | O::bodyStructure).rawValue, 46);
  EXPECT_TRUE(O().isEmpty());
}

} // namespace
} // namespace zarodido
