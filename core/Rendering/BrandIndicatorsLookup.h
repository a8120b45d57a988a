#pragma once

// The verified-logo decision of the sender-logo code: for mail whose author domain passed DMARC
// at the receiving server, the domain (or its organizational domain) must publish an enforcing
// DMARC policy and a BIMI record with a logo; then the logo is fetched. DNS and the network are
// injected, so the decision itself is pure logic.

#include "Rendering/SiteIconFinder.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido {

/// DNS TXT lookups for the logo decision.
class BrandRecordSource {
public:
  virtual ~BrandRecordSource() = default;
  /// The TXT records at name, each with its strings joined; empty when there are none or the
  /// lookup fails.
  virtual std::vector<std::string> txtRecords(const std::string& name) = 0;
};

struct BrandLogo {
  /// The BIMI record's "l" URL (https).
  std::string url;
  std::vector<uint8_t> bytes;
  /// The record's "a" URL (https) of the mark certificate, when it names one.
  std::optional<std::string> authority;
  friend bool operator==(const BrandLogo&, const BrandLogo&) = default;
};

namespace BrandIndicatorsLookup {

/// The brand logo for a message from authorDomain, or none. None unless dmarcPassed; unless
/// exactly one DMARC record stands at "_dmarc." + the domain (or, when the domain has none, at
/// its organizational domain, judged as applied to a subdomain) and it is enforcing; unless a
/// BIMI record at "default._bimi." + the domain (or the organizational domain) gives a logo and is
/// not declined; and unless the logo can be fetched. Several DMARC or BIMI records at one name
/// count as none, as the record formats require.
std::optional<BrandLogo> find(std::string_view authorDomain, bool dmarcPassed,
                              BrandRecordSource& dns, SiteIconFetching& fetcher);

} // namespace BrandIndicatorsLookup

} // namespace zarodido
