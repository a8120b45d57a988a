#pragma once

// The site-icon lookup of the sender-logo code: skip personal mailbox providers, try the
// conventional icon addresses of the sender's domain, then the icons its home page declares, and
// accept the first picture that sniffs as an image and measures at least SiteIcon::minSide on
// both sides. The network and the image decoder are injected, so the lookup itself is pure logic.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido {

/// Fetches a resource over https for the logo and icon lookups. Implementations enforce their
/// own size caps and time-outs and refuse addresses that are not https.
class SiteIconFetching {
public:
  struct Response {
    /// The address the body came from (after redirects, when the fetcher follows any).
    std::string url;
    std::vector<uint8_t> body;
  };
  virtual ~SiteIconFetching() = default;
  /// The resource at url; none when it cannot be had (any failure, any non-success status).
  virtual std::optional<Response> get(const std::string& url) = 0;
};

struct IconPixelSize {
  int64_t width = 0;
  int64_t height = 0;
  friend bool operator==(const IconPixelSize&, const IconPixelSize&) = default;
};

/// The pixel size of decoded image bytes; none when they do not decode.
using IconMeasuring = std::function<std::optional<IconPixelSize>(std::span<const uint8_t>)>;

struct FoundSiteIcon {
  std::string url;
  std::vector<uint8_t> bytes;
  friend bool operator==(const FoundSiteIcon&, const FoundSiteIcon&) = default;
};

namespace SiteIconFinder {

/// The icon of a sender's web site, or none: none for personal mailbox domains (the domain or its
/// organizational domain), otherwise the first acceptable picture among SiteIcon::wellKnown(domain)
/// and then SiteIcon::declared on the home page "https://" + domain + "/" (the page's final
/// address as base). At most 2 + 1 + 3 fetches. Never throws for fetch failures; they count as
/// "no icon there".
std::optional<FoundSiteIcon> find(std::string_view domain, SiteIconFetching& fetcher,
                                  const IconMeasuring& measure);

} // namespace SiteIconFinder

} // namespace zarodido
