#pragma once

// A guard against networks that rewrite DNS answers for the sync relay: whenever the network
// becomes usable, the relay's host is resolved twice, by the system resolver and by a public
// DNS-over-HTTPS resolver, and when the answers share no address the guard turns encrypted name
// resolution on for the rest of the run. Linux has no process-wide switch for this: what the
// guard turns on is `dohURL()`, which the app's own HTTPS requests to the relay use as their
// resolver (libcurl's per-request DNS-over-HTTPS); name look-ups of other libraries are not
// changed. The check runs off the main thread; the log line "This network rewrites DNS for <host>;
// using encrypted DNS" is written once.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace brisvane {

class EncryptedDNS {
public:
  /// An answer: each address as its raw bytes (4 for IPv4, 16 for IPv6).
  using Answer = std::set<std::vector<uint8_t>>;
  /// None when the resolver did not answer.
  using TrustedLookup = std::function<std::optional<Answer>(const std::string& host)>;
  using SystemLookup = std::function<Answer(const std::string& host)>;

  /// The process-wide guard (real lookups); start() is idempotent.
  static EncryptedDNS& shared();
  static void start();

  EncryptedDNS(std::string host, TrustedLookup trusted, SystemLookup system);

  /// One check, on the calling thread: turns encrypted resolution on when the resolver answered
  /// with addresses and the system's answer has none of them. Does nothing once on, or while
  /// another check runs.
  void check();
  bool enabled() const;
  /// The DNS-over-HTTPS address to use while enabled.
  std::optional<std::string> dohURL() const;

  static constexpr const char* resolverURL = "https://dns.quad9.net/dns-query";
  /// The system's own answer (getaddrinfo); empty when the look-up fails.
  static Answer systemAddresses(const std::string& host);

private:
  std::string host_;
  TrustedLookup trusted_;
  SystemLookup system_;
  mutable std::mutex mutex_;
  bool enabled_ = false;
  bool checking_ = false;
};

} // namespace brisvane
