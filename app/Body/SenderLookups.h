#pragma once

// The network side of sender pictures: the avatar-service photo of an address, the brand logo a
// domain publishes (DNS TXT records, then its SVG rasterised to 128 by 128), and the icon of a
// sender's web site. Every download goes through RemoteImageFetcher (https, the CONNECT proxy, no
// redirects, no cookies) with its own byte allowance. Blocking; run off the main thread.

#include <QByteArray>

#include <memory>
#include <optional>
#include <string>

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

/// The real look-ups. The three fetchers differ only in their Accept header.
class NetworkSenderLookups final : public SenderLookups {
public:
  /// The avatar service; the look-up relies only on "/avatar/<sha256 hex>?d=404&s=128".
  static constexpr const char* avatarHost = "gravatar.com";
  static constexpr long long photoLimit = 200000;
  static constexpr long long pageLimit = 2097152;
  static constexpr long long logoLimit = 32768;

  NetworkSenderLookups();
  ~NetworkSenderLookups() override;
  std::optional<QByteArray> photo(const std::string& address) override;
  std::optional<Brand> brand(const std::string& domain) override;
  std::optional<QByteArray> icon(const std::string& organizationalDomain) override;

private:
  std::unique_ptr<RemoteImageFetcher> images_;
  std::unique_ptr<RemoteImageFetcher> pages_;
  std::unique_ptr<RemoteImageFetcher> brands_;
};

} // namespace brisvane
