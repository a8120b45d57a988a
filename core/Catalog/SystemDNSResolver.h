#pragma once

// Discovery's DNS resolver over the platform's DNS layer: each lookup is one query with its own
// time-out. Names come fully expanded and only answers of the asked type count (an MX query
// answered with a CNAME gives no MX hosts).

#include "Catalog/ProviderDiscovery.h"
#include "Platform/DNS/DNSLookup.h"

#include <optional>
#include <string>
#include <vector>

namespace zarodido {

class SystemDNSResolver final : public DNSResolver {
public:
  using LookupFailed = dns::LookupFailed;

  /// timeout: seconds one lookup waits for its answer. server: "address[:port]" of the DNS
  /// server to ask (a test's local server); empty asks the system's configured servers.
  explicit SystemDNSResolver(double timeout, std::string server = {});

  // Each lookup: a name or its records that do not exist give an empty answer at once; no answer
  // within the time-out gives an empty answer; other failures throw LookupFailed; a cancelled
  // task throws MailError cancelled. Safe from any number of threads.

  /// The exchanges by preference, lowest first; equal preferences keep the response's order. A
  /// null MX gives ".".
  std::vector<std::string> mx(const std::string& domain) const override;
  /// The records in the response's order; a target of the root is ".".
  std::vector<SRVRecord> srv(const std::string& name) const override;
  /// The first alias target, or none.
  std::optional<std::string> cname(const std::string& name) const override;

  double timeout() const { return options_.timeout; }

private:
  dns::LookupOptions options_;
};

} // namespace zarodido
