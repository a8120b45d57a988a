/*
 * Checks that each trace direction converts to its enumerator's name and back, and that a name
 * with a different first letter case gives no value.
 */
#include "Contracts/ProtocolTracing.h"

#include <gtest/gtest.h>

namespace zarodido {
namespace {

TEST(ProtocolTraceDirection, RawValuesAreCaseNames) {
  EXPECT_EQ(toString(ProtocolTraceDirection::clientToServer), "clientToServer");
  EXPECT_EQ(toString(ProtocolTraceDirection::serverToClient), "serverToClient");
  for (auto direction :
       {ProtocolTraceDirection::clientToServer, ProtocolTraceDirection::serverToClient}) {
    EXPECT_EQ(fromString<ProtocolTraceDirection>(toString(direction)), direction);
  }
  EXPECT_EQ(fromString<ProtocolTraceDirection>("ClientToServer"), std::nullopt);
}

} // namespace
} // namespace zarodido
