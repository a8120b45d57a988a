/*
 * Pins the two launch policies, their order and the exact texts they are read from and written to.
 */
#include "Contracts/HeldSendLaunchPolicy.h"

#include <gtest/gtest.h>

namespace zarodido {
namespace {

TEST(HeldSendLaunchPolicy, TwoCasesSendFirstWithTheirTextValues) {
  ASSERT_EQ(allHeldSendLaunchPolicies.size(), 2u);
  EXPECT_EQ(allHeldSendLaunchPolicies[0], HeldSendLaunchPolicy::send);
  EXPECT_EQ(allHeldSendLaunchPolicies[1], HeldSendLaunchPolicy::keepAsDraft);
  EXPECT_EQ(toString(HeldSendLaunchPolicy::keepAsDraft), "keepAsDraft");
  EXPECT_EQ(fromString<HeldSendLaunchPolicy>("send"), HeldSendLaunchPolicy::send);
  EXPECT_EQ(fromString<HeldSendLaunchPolicy>("keepAsDraft"), HeldSendLaunchPolicy::keepAsDraft);
  // Near misses in wording, case or separator, and the empty text, give nullopt; none falls back
  // to the first policy.
  for (const char* text : {"draft", "Send", "keep_as_draft", ""}) {
    EXPECT_EQ(fromString<HeldSendLaunchPolicy>(text), std::nullopt) << text;
  }
}

} // namespace
} // namespace zarodido
