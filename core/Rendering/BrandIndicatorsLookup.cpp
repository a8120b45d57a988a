/*
 * Looks up the logo of a sender's domain in DNS and fetches it. find goes on only while each step
 * succeeds: DMARC passed, an enforcing DMARC record, a BIMI record with a logo, a non-empty
 * download. Both records are sought at the domain itself first, then at its organizational domain.
 */
#include "Rendering/BrandIndicatorsLookup.h"

#include "Rendering/BrandIndicators.h"
#include "Support/Text/Unicode.h"

namespace zarodido::BrandIndicatorsLookup {

namespace {

// The one record at name that parses; none when none or several do.
template <class Record, class Parse>
std::optional<Record> lookupSingleRecord(BrandRecordSource& dns, const std::string& name,
                                         Parse parse, bool& several) {
  std::optional<Record> found;
  for (const auto& text : dns.txtRecords(name)) {
    if (auto record = parse(text)) {
      // Texts that do not parse are skipped, but a second one that parses makes the answer
      // ambiguous. several tells the caller this apart from finding none.
      if (found) {
        several = true;
        return std::nullopt;
      }
      found = std::move(record);
    }
  }
  return found;
}

} // namespace

std::optional<BrandLogo> find(std::string_view authorDomain, bool dmarcPassed,
                              BrandRecordSource& dns, SiteIconFetching& fetcher) {
  if (!dmarcPassed)
    return std::nullopt;
  std::string domain = text::lowercased(authorDomain);
  while (!domain.empty() && domain.front() == '.')
    domain.erase(domain.begin());
  while (!domain.empty() && domain.back() == '.')
    domain.pop_back();
  if (domain.empty())
    return std::nullopt;
  const std::string organizational = BrandIndicators::organizationalDomain(domain);

  bool several = false;
  bool subdomain = false;
  auto dmarc = lookupSingleRecord<BrandIndicators::DMARCRecord>(
      dns, "_dmarc." + domain, BrandIndicators::parseDMARC, several);
  // Ambiguous records stop the fallback. For mail.example.com the record of example.com is tried,
  // and subdomain then makes its "sp" tag count.
  if (!dmarc && !several && organizational != domain) {
    subdomain = true;
    dmarc = lookupSingleRecord<BrandIndicators::DMARCRecord>(dns, "_dmarc." + organizational,
                                                             BrandIndicators::parseDMARC, several);
  }
  if (!dmarc || !dmarc->isEnforcing(subdomain))
    return std::nullopt;

  // several is still false here: an ambiguous DMARC answer leaves dmarc empty and has returned
  // above.
  auto bimi = lookupSingleRecord<BrandIndicators::BIMIRecord>(dns, "default._bimi." + domain,
                                                              BrandIndicators::parseBIMI, several);
  if (!bimi && !several && organizational != domain)
    bimi = lookupSingleRecord<BrandIndicators::BIMIRecord>(dns, "default._bimi." + organizational,
                                                           BrandIndicators::parseBIMI, several);
  // A record with only an authority is not declined, yet has no logo to fetch.
  if (!bimi || bimi->isDeclined() || !bimi->logo)
    return std::nullopt;

  auto response = fetcher.get(*bimi->logo);
  if (!response || response->body.empty())
    return std::nullopt;
  return BrandLogo{*bimi->logo, std::move(response->body), bimi->authority};
}

} // namespace zarodido::BrandIndicatorsLookup
