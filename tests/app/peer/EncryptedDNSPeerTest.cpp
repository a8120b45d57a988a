// The DNS-rewriting guard against a DNS-over-HTTPS resolver on loopback (real TLS with a test
// authority): the check compares the resolver's JSON answer with the system's, and once switched
// on, the app's own HTTPS requests find names through the resolver (libcurl's DNS over HTTPS).

#include "Bridge/EncryptedDNS.h"

#include "Platform/HTTP/HTTPClient.h"
#include "Platform/Reachability/ManualReachability.h"
#include "support/DoHServerHarness.h"
#include "support/HTTPSServerHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace brisvane {
namespace {
using namespace zarodido;
using zarodido::testsupport::DoHRecords;
using zarodido::testsupport::DoHServer;

// Each test gives a guard a host, a resolver and a lambda in place of the system look-up, then
// calls check() or reports path changes. The outcome is read from enabled(), checksRun() and the
// setting in http, which outlives the guard. One DoHServer answers both kinds of query and logs
// them apart: "json" for the guard's comparison, "wire" for libcurl's look-ups once the setting is
// on.
EncryptedDNS::Answer answer(std::initializer_list<std::vector<uint8_t>> addresses) { return addresses; }
const std::vector<uint8_t> a1 = {192, 0, 2, 1};
const std::vector<uint8_t> a2 = {192, 0, 2, 2};
const std::vector<uint8_t> rewritten = {10, 0, 0, 9};

/// Turns encrypted resolution off again when the test ends.
struct ResolutionReset {
  // Declared first in each test, so it runs last, even when an ASSERT returns early. Otherwise
  // later requests in the process would still look names up at a server that is gone.
  ~ResolutionReset() { http::setEncryptedResolution(std::nullopt); }
};

EncryptedDNS::Resolver resolverFor(const DoHServer& server) {
  EncryptedDNS::Resolver resolver;
  resolver.queryURL = server.queryURL();
  resolver.resolution.url = "https://doh.test:" + std::to_string(server.port()) + "/dns-query";
  resolver.resolution.servers = {"doh.test:" + std::to_string(server.port()) + ":127.0.0.1"};
  resolver.client.extraTrustAnchorsPEM = {server.authorityPEM()};
  resolver.client.overallTimeout = 8;
  return resolver;
}

TEST(EncryptedDNS, SwitchesOnOnlyWhenTheAnswersShareNothing) {
  ResolutionReset reset;
  DoHServer server({{"relay.example.test", DoHRecords{{"192.0.2.1", "192.0.2.2"}, {}, std::nullopt}},
                    {"v4only.example.test", DoHRecords{{"192.0.2.1"}, {}, std::nullopt}},
                    {"alias.example.test", DoHRecords{{}, {}, std::string("elsewhere.example.test")}}});
  struct Row {
    const char* name;
    std::string host;
    EncryptedDNS::Answer system;
    bool on;
  };
  // Off needs a shared address or an empty resolver answer: {a2, rewritten} shares a2 with {a1,
  // a2}, while {rewritten} and the empty system answer share nothing and switch on. In the last
  // two rows the resolver has no address to compare, so even a rewritten answer changes nothing.
  const std::vector<Row> rows = {
      {"the same answer", "relay.example.test", answer({a1, a2}), false},
      {"one address in common is enough", "relay.example.test", answer({a2, rewritten}), false},
      {"a rewritten answer", "relay.example.test", answer({rewritten}), true},
      {"a failed system look-up", "relay.example.test", {}, true},
      {"only the A answer is compared", "v4only.example.test", answer({a1}), false},
      {"a CNAME alone is an empty answer", "alias.example.test", answer({rewritten}), false},
      {"a name the resolver does not know", "unknown.example.test", answer({rewritten}), false},
  };
  for (const Row& row : rows) {
    // A row that switched on leaves the setting behind, and the check of encryptedResolution()
    // below would then fail for a following row that stays off.
    http::setEncryptedResolution(std::nullopt);
    EncryptedDNS guard(row.host, resolverFor(server), [&](const std::string&) { return row.system; });
    guard.check();
    EXPECT_EQ(guard.enabled(), row.on) << row.name;
    EXPECT_EQ(http::encryptedResolution().has_value(), row.on) << row.name;
    EXPECT_EQ(guard.checksRun(), 1) << row.name;
    guard.check();
    EXPECT_EQ(guard.checksRun(), row.on ? 1 : 2) << row.name << ": once on, no check runs again";
  }
  const auto queries = server.queries();
  EXPECT_NE(std::find(queries.begin(), queries.end(), "json relay.example.test A"), queries.end());
  EXPECT_NE(std::find(queries.begin(), queries.end(), "json relay.example.test AAAA"), queries.end());
}

TEST(EncryptedDNS, AResolverThatDoesNotAnswerChangesNothing) {
  ResolutionReset reset;
  DoHServer failing({{"relay.example.test", DoHRecords{{"192.0.2.1"}, {}, std::nullopt}}},
                    "DNS:doh.test,IP:127.0.0.1", 503);
  // The system answer shares nothing with the record, so the guard would switch on if the 503
  // reply counted as an answer.
  EncryptedDNS guard("relay.example.test", resolverFor(failing), [](const std::string&) { return answer({rewritten}); });
  EXPECT_FALSE(guard.trustedAddresses("relay.example.test"));
  guard.check();
  EXPECT_FALSE(guard.enabled());
  EncryptedDNS::Resolver unreachable = resolverFor(failing);
  unreachable.queryURL = "https://127.0.0.1:1/dns-query";
  EncryptedDNS nobody("relay.example.test", unreachable, [](const std::string&) { return answer({rewritten}); });
  nobody.check();
  EXPECT_FALSE(nobody.enabled());
}

TEST(EncryptedDNS, PathUpdatesStartOneCheckAtATime) {
  ResolutionReset reset;
  DoHServer server({{"relay.example.test", DoHRecords{{"192.0.2.1"}, {}, std::nullopt}}});
  // The first check holds in its system look-up until the test lets it go.
  std::mutex mutex;
  std::condition_variable changed;
  bool held = true;
  int lookups = 0;
  // Runs on a thread of the guard's: on the test's own, pathChanged(true) would never return, as
  // held is still true.
  EncryptedDNS guard("relay.example.test", resolverFor(server), [&](const std::string&) {
    std::unique_lock lock(mutex);
    ++lookups;
    changed.notify_all();
    // Waiting releases the mutex, so the test can read lookups and clear held. Held then stays
    // false, and the second check passes straight through.
    changed.wait(lock, [&] { return !held; });
    return answer({a1});
  });
  guard.pathChanged(true);
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return lookups == 1; }));
  }
  guard.pathChanged(false);
  guard.pathChanged(true); // while the first check runs: none starts
  {
    std::lock_guard lock(mutex);
    held = false;
    changed.notify_all();
  }
  guard.waitForCheck();
  EXPECT_EQ(guard.checksRun(), 1);
  EXPECT_EQ(lookups, 1);

  // A watched path that becomes usable runs a check; a second watch is ignored.
  auto path = std::make_shared<ManualReachability>(false);
  // The path starts unusable, so the second check can come only from set(true).
  guard.watch(path);
  guard.watch(std::make_shared<ManualReachability>(true));
  path->set(true);
  // Polls for up to 12000 × 5 ms = 60 s, so the test doesn't depend on the check having begun when
  // set() returns.
  for (int i = 0; i < 12000 && guard.checksRun() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  guard.waitForCheck();
  EXPECT_EQ(guard.checksRun(), 2);
  EXPECT_FALSE(guard.enabled());
}

TEST(EncryptedDNS, OnceOnTheAppsRequestsFindNamesThroughTheResolver) {
  ResolutionReset reset;
  zarodido::testsupport::HTTPSRoute pong;
  pong.body = "pong";
  zarodido::testsupport::HTTPSServer relay({{"/ping", pong}}, "DNS:relay.example.test");
  DoHServer resolver({{"relay.example.test", DoHRecords{{"127.0.0.1"}, {}, std::nullopt}}});
  http::ClientOptions options;
  // The one client meets two authorities: the relay's for the request, the resolver's for the
  // look-up over HTTPS.
  options.extraTrustAnchorsPEM = {relay.authorityPEM(), resolver.authorityPEM()};
  options.overallTimeout = 20;
  const http::Client client(options);
  http::Request request;
  request.url = "https://relay.example.test:" + std::to_string(relay.port()) + "/ping";
  // Fails before the switch, which shows that the later success is due to the resolver.
  EXPECT_ANY_THROW(client.send(request, 1024)) << "the system's resolver does not know the name";

  EncryptedDNS guard("relay.example.test", resolverFor(resolver), [](const std::string&) { return answer({rewritten}); });
  guard.check();
  ASSERT_TRUE(guard.enabled());
  // The client was built before the switch, so the setting has to reach existing clients too.
  const http::Response response = client.send(request, 1024);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "pong");
  const auto queries = resolver.queries();
  EXPECT_NE(std::find(queries.begin(), queries.end(), "wire relay.example.test A"), queries.end());
}

} // namespace
} // namespace brisvane
