#pragma once

// Clients and mailboxes for tests against the provider API fakes (tests/support/APIFakeHarness.h).
// Time is virtual: the clients' retry waits advance a ManualClock instead of sleeping, and the
// backends' refresh intervals are measured on it.

#include "Providers/APIHTTPClient.h"
#include "Providers/APIMailboxRegistry.h"
#include "Providers/InMemoryAPIAdapterStateStore.h"
#include "Providers/URLSessionAPITransport.h"
#include "support/APIFakeHarness.h"

#include <memory>
#include <string>

namespace zarodido::testsupport {

inline const APIClientPolicy peerPolicy{10.0, 2, 8, 500, 5.0, 0.5, 0.5};

/// A transport that trusts the fake's test authority; idleTimeout in seconds.
inline std::shared_ptr<URLSessionAPITransport> fakeTransport(const APIFakeServer& server,
                                                             double idleTimeout = 60) {
  http::ClientOptions options;
  options.extraTrustAnchorsPEM = {server.authorityPEM()};
  return std::make_shared<URLSessionAPITransport>(idleTimeout, options);
}

struct PeerClock {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(Date(730'000'000));
  std::shared_ptr<AdvancingSleeper> sleeper = std::make_shared<AdvancingSleeper>(clock);
};

/// A signed-in client for the fake (token "token-1" unless said otherwise).
inline std::shared_ptr<APIHTTPClient> fakeClient(const APIFakeServer& server, const PeerClock& time,
                                                 APIClientPolicy policy = peerPolicy,
                                                 std::shared_ptr<APIAccessTokenProviding> tokens = nullptr,
                                                 APIHTTPClient::Headers extra = {},
                                                 std::string token = "token-1") {
  auto client = std::make_shared<APIHTTPClient>(server.baseURL(), fakeTransport(server), std::move(tokens),
                                                policy, std::move(extra), time.sleeper, time.clock);
  client->setUsername("me@example.test");
  client->setToken(std::move(token));
  return client;
}

/// The Prefer header every Graph client sends.
inline APIHTTPClient::Headers graphHeaders() { return {{"Prefer", "IdType=\"ImmutableId\""}}; }

/// A small message with a subject and Message-ID.
inline std::string rawMessage(const std::string& subject, const std::string& messageID,
                              const std::string& date = "Tue, 5 Mar 2024 10:00:00 +0000") {
  return "From: Ann <ann@example.test>\r\nTo: me@example.test\r\nSubject: " + subject +
         "\r\nMessage-ID: <" + messageID + ">\r\nDate: " + date + "\r\n\r\nHello " + subject + "\r\n";
}

} // namespace zarodido::testsupport
