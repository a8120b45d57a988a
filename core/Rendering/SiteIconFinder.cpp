/*
 * Finds a sender's icon through a chain of early returns: one helper fetches and checks a single
 * address, and the search hands it addresses until one passes. The home page is requested only
 * after the conventional addresses have failed. No state is kept between calls.
 */
#include "Rendering/SiteIconFinder.h"

#include "Rendering/BrandIndicators.h"
#include "Rendering/ImageSniffer.h"
#include "Rendering/SiteIcon.h"

namespace zarodido::SiteIconFinder {

namespace {

std::optional<FoundSiteIcon> finderTryIcon(const std::string& url, SiteIconFetching& fetcher,
                                           const IconMeasuring& measure) {
  auto response = fetcher.get(url);
  // Bytes that do not sniff as an image never reach the decoder behind measure.
  if (!response || !ImageSniffer::mimeType(std::span<const uint8_t>(response->body)))
    return std::nullopt;
  const auto size = measure(response->body);
  if (!size || size->width < SiteIcon::minSide || size->height < SiteIcon::minSide)
    return std::nullopt;
  return FoundSiteIcon{url, std::move(response->body)};
}

} // namespace

std::optional<FoundSiteIcon> find(std::string_view domain, SiteIconFetching& fetcher,
                                  const IconMeasuring& measure) {
  if (domain.empty() || SiteIcon::isPersonalMail(domain) ||
      SiteIcon::isPersonalMail(BrandIndicators::organizationalDomain(domain)))
    return std::nullopt;
  for (const auto& url : SiteIcon::wellKnown(domain))
    if (auto icon = finderTryIcon(url, fetcher, measure))
      return icon;
  const auto page = fetcher.get("https://" + std::string(domain) + "/");
  if (!page)
    return std::nullopt;
  const std::string_view html(reinterpret_cast<const char*>(page->body.data()), page->body.size());
  // The page's own reported address is the base, so relative hrefs resolve correctly after a
  // redirect.
  for (const auto& url : SiteIcon::declared(html, page->url))
    if (auto icon = finderTryIcon(url, fetcher, measure))
      return icon;
  return std::nullopt;
}

} // namespace zarodido::SiteIconFinder
