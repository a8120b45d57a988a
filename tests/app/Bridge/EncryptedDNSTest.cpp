// The DNS guard's consent rules without a network: which relay hosts it looks up at all, and that
// a check of a host it must not look up resolves nothing, by either resolver.

#include "Bridge/EncryptedDNS.h"

#include <gtest/gtest.h>

namespace brisvane {
namespace {

TEST(EncryptedDNS, OnlyARealRelayHostIsLookedUp) {
  const std::pair<const char*, bool> cases[] = {
      {"relay.example.net", true},         {"relay.brisvane.invalid", false}, {"RELAY.Brisvane.INVALID", false},
      {"relay.brisvane.invalid.", false},  {"invalid", false},                {"", false},
      {"invalid.example.net", true},       {"relay.invalidate.net", true},
  };
  for (const auto& [host, looked] : cases) EXPECT_EQ(EncryptedDNS::checkable(host), looked) << host;
}

TEST(EncryptedDNS, AGuardWithoutARelayInUseResolvesNothing) {
  int lookups = 0;
  EncryptedDNS::Resolver resolver;
  resolver.queryURL = "https://doh.unreachable.invalid/dns-query";
  for (const char* host : {"", "relay.brisvane.invalid"}) {
    EncryptedDNS guard(host, resolver, [&](const std::string&) {
      ++lookups;
      return EncryptedDNS::Answer();
    });
    guard.pathChanged(true);
    guard.waitForCheck();
    guard.check();
    EXPECT_EQ(guard.checksRun(), 0) << host;
    EXPECT_FALSE(guard.enabled());
  }
  EXPECT_EQ(lookups, 0);
}

} // namespace
} // namespace brisvane
