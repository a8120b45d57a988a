/*
 * Runs MX, SRV and CNAME queries through the dns layer with one stored set of options and reshapes
 * the answers for discovery, letting exceptions pass to the caller.
 */
#include "Catalog/SystemDNSResolver.h"

#include <algorithm>

namespace zarodido {

SystemDNSResolver::SystemDNSResolver(double timeout, std::string server)
    : options_{timeout, std::move(server)} {}

std::vector<std::string> SystemDNSResolver::mx(const std::string& domain) const {
  auto answers = dns::lookupMX(domain, options_);
  // The sort must be stable to keep ties in response order: a at 20, b at 10 and c at 10 come out
  // as b, c, a.
  std::stable_sort(
      answers.begin(), answers.end(),
      [](const dns::MXAnswer& a, const dns::MXAnswer& b) { return a.preference < b.preference; });
  std::vector<std::string> hosts;
  hosts.reserve(answers.size());
  for (auto& answer : answers)
    hosts.push_back(std::move(answer.exchange));
  return hosts;
}

std::vector<SRVRecord> SystemDNSResolver::srv(const std::string& name) const {
  std::vector<SRVRecord> records;
  for (auto& answer : dns::lookupSRV(name, options_))
    records.push_back(
        SRVRecord{answer.priority, answer.weight, answer.port, std::move(answer.target)});
  return records;
}

std::optional<std::string> SystemDNSResolver::cname(const std::string& name) const {
  auto targets = dns::lookupCNAME(name, options_);
  if (targets.empty())
    return std::nullopt;
  return std::move(targets.front());
}

} // namespace zarodido
