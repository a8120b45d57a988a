#pragma once

// A guard against networks that rewrite DNS answers for the built-in sync relay: whenever the
// network path becomes usable, the relay's host is resolved twice, by the system resolver and by a
// public DNS-over-HTTPS resolver (its JSON interface), and when the resolver answered with
// addresses that the system's answer shares none of, encrypted name resolution is switched on for
// the rest of the run: from then on the app's own HTTPS requests look names up with DNS over HTTPS at that
// resolver (libcurl's, through the HTTP layer's process-wide setting), reaching the resolver at
// its four fixed addresses. Name look-ups of other libraries are not changed. The log line "This
// network rewrites DNS for <host>; using encrypted DNS" is written once. Nothing is shown to the
// user.
//
// The checks run on a thread of their own, one at a time; path updates that come while one runs
// start none. Once on, it stays on and no check runs again. Thread-safe.
//
// Only the built-in relay's host is checked, and nothing before the user has set device sync up:
// the guard starts when this computer is paired through the built-in relay
// (DeviceSyncModel::guardedRelayHost). A relay that the user or BRISVANE_SYNC_RELAY named is never
// looked up: a self-hosted relay's name stays off the public resolver, and a network whose inside
// and outside answers for it differ keeps the system's resolver for the inside servers' names. A
// reserved ".invalid" host never resolves and is never looked up.

#include "Platform/HTTP/HTTPClient.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace zarodido {
class ReachabilityProviding;
template <class T>
class Channel;
} // namespace zarodido

namespace brisvane {

class EncryptedDNS {
public:
  /// An answer: each address as its raw bytes (4 for IPv4, 16 for IPv6).
  using Answer = std::set<std::vector<uint8_t>>;
  using SystemLookup = std::function<Answer(const std::string& host)>;

  /// A DNS-over-HTTPS service in its two forms.
  struct Resolver {
    /// Its JSON query interface ("?name=...&type=..." is added).
    std::string queryURL;
    /// What the process resolves through once switched on.
    zarodido::http::EncryptedResolution resolution;
    /// The HTTP client's options for the check's queries (tests add their authority).
    zarodido::http::ClientOptions client;
  };
  /// The public resolver the app uses.
  static Resolver publicResolver();

  EncryptedDNS(std::string host, Resolver resolver, SystemLookup system = &EncryptedDNS::systemAddresses);
  /// Stops watching and waits for a check under way.
  ~EncryptedDNS();
  EncryptedDNS(const EncryptedDNS&) = delete;
  EncryptedDNS& operator=(const EncryptedDNS&) = delete;

  /// The process-wide guard (it checks the host the last start() gave it).
  static EncryptedDNS& shared();
  /// Device sync uses the built-in relay, on `host`: the process-wide guard checks that host from
  /// now on and, on the first call, starts watching the machine's network path. Nothing for an
  /// empty host or one under ".invalid".
  static void start(const std::string& host);
  /// Whether a host is one to look up at all (not empty, not under the reserved ".invalid").
  static bool checkable(const std::string& host);
  /// The host later checks resolve.
  void setHost(const std::string& host);

  /// Watches a path: each update to usable runs a check unless one runs or the switch is on. Only
  /// the first call watches; later ones do nothing.
  void watch(std::shared_ptr<zarodido::ReachabilityProviding> reachability);
  /// A path update: usable runs a check on the guard's thread unless one runs or the switch is on.
  void pathChanged(bool usable);
  /// Waits until no check runs (tests).
  void waitForCheck();

  /// One check on the calling thread (see the file comment); does nothing once on or while
  /// another check runs.
  void check();
  bool enabled() const;
  /// Checks that ran to their comparison (tests).
  int checksRun() const;

  /// The resolver's answer for the host: the addresses of the "A" and "AAAA" queries that were
  /// answered (status 200, a JSON object; CNAME and other records skipped); none when neither was.
  /// At most 8 s per query; both queries run at once. Never throws.
  std::optional<Answer> trustedAddresses(const std::string& host) const;
  /// The system's own answer (getaddrinfo); empty when the look-up fails.
  static Answer systemAddresses(const std::string& host);

private:
  void runCheck();
  void enable(const std::string& host);

  std::string host_;
  Resolver resolver_;
  SystemLookup system_;
  mutable std::mutex mutex_;
  bool enabled_ = false;
  bool checking_ = false;
  int checksRun_ = 0;
  std::shared_ptr<zarodido::ReachabilityProviding> reachability_;
  std::shared_ptr<zarodido::Channel<bool>> updates_;
  std::thread watcher_;
  std::thread checker_;
};

} // namespace brisvane
