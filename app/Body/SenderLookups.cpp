/*
 * Fetches one sender's photo, brand logo or site icon and hands it back as picture bytes, keeping
 * no results itself. Downloads for brands and icons pass through ScreenedFetching, which the core
 * finders call, while photos go straight to their fetcher. A brand runs in two stages: the DNS and
 * logo search in brand(), then judged(), which decides whether the logo can be drawn and whether a
 * certificate vouches for it. Photo and icon bytes are returned as downloaded; brand logos are
 * redrawn as PNG. The three fetchers are shared by successive calls, but byte allowances and DNS
 * failure state are made anew.
 */
#include "Body/SenderLookups.h"

#include "Body/RemoteImageCache.h"
#include "Body/RemoteImageFetcher.h"
#include "Body/SenderLogos.h"
#include "Platform/Crypto/MarkCertificate.h"
#include "Platform/DNS/DNSLookup.h"
#include "Rendering/BrandIndicators.h"
#include "Rendering/BrandIndicatorsLookup.h"
#include "Rendering/RemoteContentPolicy.h"
#include "Rendering/SiteIconFinder.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <chrono>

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
  // Holds the fetcher by reference, so the fetcher must outlive this object; here each one lives
  // only for a single look-up.
  ScreenedFetching(const RemoteImageFetcher& fetcher, int64_t limit) : fetcher_(fetcher), limit_(limit) {}
  std::optional<Response> get(const std::string& url) override {
    if (!zarodido::RemoteContentPolicy::isFetchable(url, false)) return std::nullopt;
    ByteBudget budget(limit_);
    auto body = fetcher_.fetch(url, budget);
    if (!body) return std::nullopt;
    // The address reported is the one asked for, whatever the fetcher did to reach the body.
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
  // Never goes back to false, so one object must serve one domain only; brand() makes a new one
  // per call.
  bool failed = false;
};

} // namespace

// Returns PNG bytes of a square image, or nothing when the SVG does not parse or has no usable
// size.
std::optional<QByteArray> NetworkSenderLookups::rasterisedLogo(const std::vector<uint8_t>& svg) {
  QSvgRenderer renderer(QByteArray(reinterpret_cast<const char*>(svg.data()), static_cast<qsizetype>(svg.size())));
  if (!renderer.isValid()) return std::nullopt;
  const QSizeF size = renderer.defaultSize();
  // Written as "not greater than zero" so that NaN is refused too; a zero size would otherwise
  // divide by zero in the scale.
  if (!(size.width() > 0) || !(size.height() > 0)) return std::nullopt;
  // Scaled to fit the square with its proportions kept, and centred.
  const double side = logoSide;
  // The longer side fills the square. A 200 by 100 drawing gets scale side/200, so it is drawn
  // side wide and side/2 high, with side/4 left empty above and below.
  const double scale = side / std::max(size.width(), size.height());
  const QSizeF drawn(scale * size.width(), scale * size.height());
  QImage image(logoSide, logoSide, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds uninitialised memory, so without this the margins and see-through parts
  // would show garbage.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  renderer.render(&painter, QRectF(QPointF((side - drawn.width()) * 0.5, (side - drawn.height()) * 0.5), drawn));
  // Painting must be finished before the image is read for encoding.
  painter.end();
  return SenderLogos::pngData(image);
}

// The fetchers differ in the content types they ask for. The brand one lists both SVG and PEM
// because brand() uses it for the logo and for its certificate.
NetworkSenderLookups::NetworkSenderLookups(Anchors anchors)
    : anchors_(std::move(anchors)), images_(std::make_unique<RemoteImageFetcher>(withAccept(RemoteImageFetcher::imageAccept))),
      pages_(std::make_unique<RemoteImageFetcher>(withAccept("text/html"))),
      brands_(std::make_unique<RemoteImageFetcher>(withAccept("image/svg+xml,application/x-pem-file,*/*;q=0.1"))) {}

NetworkSenderLookups::~NetworkSenderLookups() = default;

// The address is hashed exactly as given, so a difference in case or spacing yields another hash
// and misses the photo.
std::optional<QByteArray> NetworkSenderLookups::photo(const std::string& address) {
  // With "d=404" the service answers an unknown address with an error instead of a default
  // picture, which would otherwise pass for the sender's own photo.
  const std::string url = std::string("https://") + avatarHost + "/avatar/" + sha256Hex(address) + "?d=404&s=128";
  ByteBudget budget(photoLimit);
  auto body = images_->fetch(url, budget);
  if (!body) return std::nullopt;
  QByteArray bytes(body->data(), static_cast<qsizetype>(body->size()));
  // Checks only the leading signature, which keeps out replies such as an HTML page; whether the
  // picture decodes is not tested here.
  if (!SenderLogos::isBitmap(bytes)) return std::nullopt;
  return bytes;
}

// Nothing means the answer is unknown because DNS failed; an empty Brand means the search ended
// without a logo. Keep the two apart, or a resolver outage would be taken for a domain that
// publishes none.
std::optional<SenderLookups::Brand> NetworkSenderLookups::brand(const std::string& domain) {
  TXTRecords dns;
  ScreenedFetching fetching(*brands_, logoLimit);
  auto found = zarodido::BrandIndicatorsLookup::find(domain, true, dns, fetching);
  if (!found && dns.failed) return std::nullopt;
  if (!found) return Brand();
  // Same fetcher as the logo, but with the certificate's own size limit.
  ScreenedFetching certificates(*brands_, certificateLimit);
  auto fetchCertificate = [&certificates](const std::string& url) -> std::optional<std::vector<uint8_t>> {
    auto response = certificates.get(url);
    if (!response) return std::nullopt;
    return std::move(response->body);
  };
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return judged(*found, domain, fetchCertificate, anchors_, now.count());
}

namespace {

bool isSVG(const std::vector<uint8_t>& bytes) {
  const std::string_view head(reinterpret_cast<const char*>(bytes.data()), std::min<std::size_t>(bytes.size(), 1024));
  if (!zarodido::text::isValidUTF8(head)) return false;
  return zarodido::text::lowercased(head).find("<svg") != std::string::npos;
}

// The view points into `bytes` and must not outlive it. For " <a>\n" the first kept index is 1 and
// the last 3, giving length 3; blank input gives an empty view.
std::string_view trimmed(const std::vector<uint8_t>& bytes) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const auto first = text.find_first_not_of(" \t\n\r");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\n\r") - first + 1);
}

} // namespace

// Takes the clock, the anchors and the certificate download as arguments, so it reaches neither
// network nor system time by itself. A logo without a valid certificate is still returned, only
// unverified.
SenderLookups::Brand NetworkSenderLookups::judged(const zarodido::BrandLogo& found, const std::string& domain,
                                                  const CertificateFetch& fetchCertificate, const Anchors& anchors,
                                                  int64_t now) {
  Brand brand;
  std::vector<uint8_t> svg = found.bytes;
  if (auto inflated = zarodido::crypto::MarkCertificate::gunzipIfNeeded(svg)) svg = std::move(*inflated);
  // Measured after inflating, since a small compressed download can unpack to far more than the
  // limit.
  if (svg.size() > static_cast<std::size_t>(logoLimit) || !isSVG(svg)) return brand;
  bool verified = false;
  if (found.authority) {
    if (auto pem = fetchCertificate(*found.authority)) {
      const std::string org = zarodido::BrandIndicators::organizationalDomain(domain);
      auto embedded = zarodido::crypto::MarkCertificate::verifiedLogo(*pem, domain, org, anchors, now);
      // The certificate must carry this very drawing: the published SVG has to match the embedded
      // one byte for byte, apart from white space at the ends.
      verified = embedded && trimmed(*embedded) == trimmed(svg);
    }
  }
  brand.logo = rasterisedLogo(svg);
  // A logo that cannot be drawn is never reported as verified, even when its certificate matched.
  brand.verified = verified && brand.logo.has_value();
  return brand;
}

const NetworkSenderLookups::Anchors& NetworkSenderLookups::shippedAnchors() {
  // The mark authorities the app trusts, read once from its resources; none shipped means no logo
  // is ever shown as verified.
  static const Anchors anchors = [] {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    const QDir folder(":/BIMIRoots");
    for (const QString& name : folder.entryList(QDir::Files)) {
      QFile file(folder.filePath(name));
      if (!file.open(QIODevice::ReadOnly)) continue;
      const QByteArray bytes = file.readAll();
      files.emplace_back(name.toStdString(), std::vector<uint8_t>(bytes.begin(), bytes.end()));
    }
    // A file that could not be opened has been skipped above, so the remaining anchors still load.
    return zarodido::crypto::MarkCertificate::anchorsFromFiles(files);
  }();
  return anchors;
}

// Nothing is returned both when no icon qualifies and when the downloads fail; callers cannot tell
// these apart.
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
  // Doubles as the finder's filter: a 32 by 32 icon gets no size because siteIcon wants 48 pixels
  // on the shorter side, while a 64 by 64 one that passes the other checks reports 64 by 64.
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
