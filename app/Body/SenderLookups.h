#pragma once

// The network side of sender pictures: the avatar-service photo of an address, the brand logo a
// domain publishes (DNS TXT records, then its SVG rasterised to 128 by 128), and the icon of a
// sender's web site. Every download goes through RemoteImageFetcher (https, the CONNECT proxy, no
// redirects, no cookies) with its own byte allowance. Blocking; run off the main thread.

#include "Rendering/BrandIndicatorsLookup.h"

#include <QByteArray>

#include <cstdint>
#include <functional>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brisvane {

class RemoteImageFetcher;

class SenderLookups {
public:
  struct Brand {
    /// PNG of the logo; none when the domain has nothing to show.
    std::optional<QByteArray> logo;
    bool verified = false;
  };
  virtual ~SenderLookups() = default;
  /// The photo's bytes as served (a bitmap), or none (no photo, any failure).
  virtual std::optional<QByteArray> photo(const std::string& address) = 0;
  /// None when the DNS look-ups failed (nothing is recorded then); else the outcome.
  virtual std::optional<Brand> brand(const std::string& domain) = 0;
  /// The site icon's bytes, already accepted as a site icon, or none.
  virtual std::optional<QByteArray> icon(const std::string& organizationalDomain) = 0;
};

/// The real look-ups. The three fetchers differ only in their Accept header. A brand logo counts as
/// verified only when the domain's mark certificate chains to one of the anchors (the mark
/// authorities shipped in the app's resources, folder "BIMIRoots"), names the domain and embeds the
/// same SVG (leading and trailing white space aside).
class NetworkSenderLookups final : public SenderLookups {
public:
  using Anchors = std::vector<std::vector<uint8_t>>;
  using CertificateFetch = std::function<std::optional<std::vector<uint8_t>>(const std::string& url)>;
  /// The avatar service; the look-up relies only on "/avatar/<sha256 hex>?d=404&s=128".
  static constexpr const char* avatarHost = "gravatar.com";
  static constexpr long long photoLimit = 200000;
  static constexpr long long pageLimit = 2097152;
  static constexpr long long logoLimit = 32768;
  static constexpr long long certificateLimit = 65536;
  static constexpr int logoSide = 128;

  /// The SVG drawn into a transparent 128 by 128 square, scaled to fit with its proportions kept
  /// and centred, as PNG; none when it does not draw or has no positive size.
  static std::optional<QByteArray> rasterisedLogo(const std::vector<uint8_t>& svg);
  /// The brand of a fetched logo: none to show unless the logo (gunzipped when it is gzip) is SVG
  /// of at most 32,768 bytes; verified only as the class comment says, the certificate fetched
  /// from the record's authority URL at most once. `now` is in seconds since 1970.
  static Brand judged(const zarodido::BrandLogo& found, const std::string& domain,
                      const CertificateFetch& fetchCertificate, const Anchors& anchors, int64_t now);
  /// The anchors in the app's resources, read once.
  static const Anchors& shippedAnchors();

  explicit NetworkSenderLookups(Anchors anchors = shippedAnchors());
  ~NetworkSenderLookups() override;
  std::optional<QByteArray> photo(const std::string& address) override;
  std::optional<Brand> brand(const std::string& domain) override;
  std::optional<QByteArray> icon(const std::string& organizationalDomain) override;

private:
  Anchors anchors_;
  std::unique_ptr<RemoteImageFetcher> images_;
  std::unique_ptr<RemoteImageFetcher> pages_;
  std::unique_ptr<RemoteImageFetcher> brands_;
};

} // namespace brisvane
