#include "Body/SenderLookups.h"

#include "Body/RemoteImageCache.h"
#include "Body/RemoteImageFetcher.h"
#include "Body/SenderLogos.h"
#include "Platform/DNS/DNSLookup.h"
#include "Rendering/BrandIndicatorsLookup.h"
#include "Rendering/RemoteContentPolicy.h"
#include "Rendering/SiteIconFinder.h"

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

namespace brisvane {
namespace {

RemoteImageFetcher::Options withAccept(std::string accept) {
  RemoteImageFetcher::Options options;
  options.accept = std::move(accept);
  return options;
}

/// The core finders' view of a fetcher: every address is screened again, and each download gets
/// a fresh allowance of `limit` bytes.
class ScreenedFetching final : public zarodido::SiteIconFetching {
public:
  ScreenedFetching(const RemoteImageFetcher& fetcher, int64_t limit) : fetcher_(fetcher), limit_(limit) {}
  std::optional<Response> get(const std::string& url) override {
    if (!zarodido::RemoteContentPolicy::isFetchable(url, false)) return std::nullopt;
    ByteBudget budget(limit_);
    auto body = fetcher_.fetch(url, budget);
    if (!body) return std::nullopt;
    return Response{url, std::vector<uint8_t>(body->begin(), body->end())};
  }

private:
  const RemoteImageFetcher& fetcher_;
  int64_t limit_;
};

/// DNS TXT answers; remembers whether any look-up failed outright, so a failed resolver does not
/// count as "the domain publishes nothing".
class TXTRecords final : public zarodido::BrandRecordSource {
public:
  std::vector<std::string> txtRecords(const std::string& name) override {
    try {
      return zarodido::dns::lookupTXT(name, {});
    } catch (const zarodido::dns::LookupFailed&) {
      failed = true;
      return {};
    }
  }
  bool failed = false;
};

std::optional<QByteArray> rasterisedLogo(const std::vector<uint8_t>& svg) {
  QSvgRenderer renderer(QByteArray(reinterpret_cast<const char*>(svg.data()), static_cast<qsizetype>(svg.size())));
  if (!renderer.isValid()) return std::nullopt;
  QImage image(128, 128, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  renderer.render(&painter, QRectF(0, 0, 128, 128));
  painter.end();
  return SenderLogos::pngData(image);
}

} // namespace

NetworkSenderLookups::NetworkSenderLookups()
    : images_(std::make_unique<RemoteImageFetcher>(withAccept(RemoteImageFetcher::imageAccept))),
      pages_(std::make_unique<RemoteImageFetcher>(withAccept("text/html"))),
      brands_(std::make_unique<RemoteImageFetcher>(withAccept("image/svg+xml,application/x-pem-file,*/*;q=0.1"))) {}

NetworkSenderLookups::~NetworkSenderLookups() = default;

std::optional<QByteArray> NetworkSenderLookups::photo(const std::string& address) {
  const std::string url = std::string("https://") + avatarHost + "/avatar/" + sha256Hex(address) + "?d=404&s=128";
  ByteBudget budget(photoLimit);
  auto body = images_->fetch(url, budget);
  if (!body) return std::nullopt;
  QByteArray bytes(body->data(), static_cast<qsizetype>(body->size()));
  if (!SenderLogos::isBitmap(bytes)) return std::nullopt;
  return bytes;
}

std::optional<SenderLookups::Brand> NetworkSenderLookups::brand(const std::string& domain) {
  TXTRecords dns;
  ScreenedFetching fetching(*brands_, logoLimit);
  auto found = zarodido::BrandIndicatorsLookup::find(domain, true, dns, fetching);
  if (!found && dns.failed) return std::nullopt;
  Brand brand;
  // Mark certificates are not checked here, so no logo counts as verified.
  if (found) brand.logo = rasterisedLogo(found->bytes);
  return brand;
}

std::optional<QByteArray> NetworkSenderLookups::icon(const std::string& organizationalDomain) {
  // Candidates are fetched with the picture allowance; the home page gets the larger one.
  class Split final : public zarodido::SiteIconFetching {
  public:
    Split(const RemoteImageFetcher& images, const RemoteImageFetcher& pages, std::string page)
        : images_(images, photoLimit), pages_(pages, pageLimit), page_(std::move(page)) {}
    std::optional<Response> get(const std::string& url) override {
      return url == page_ ? pages_.get(url) : images_.get(url);
    }

  private:
    ScreenedFetching images_;
    ScreenedFetching pages_;
    std::string page_;
  };
  Split fetching(*images_, *pages_, "https://" + organizationalDomain + "/");
  auto measure = [](std::span<const uint8_t> bytes) -> std::optional<zarodido::IconPixelSize> {
    const QByteArray data(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    auto picture = SenderLogos::siteIcon(data);
    if (!picture) return std::nullopt;
    return zarodido::IconPixelSize{picture->width(), picture->height()};
  };
  auto found = zarodido::SiteIconFinder::find(organizationalDomain, fetching, measure);
  if (!found) return std::nullopt;
  return QByteArray(reinterpret_cast<const char*>(found->bytes.data()), static_cast<qsizetype>(found->bytes.size()));
}

} // namespace brisvane
