#pragma once

// The one way the app downloads a remote image or a sender picture: https through the loopback
// CONNECT proxy (which resolves the name itself and tunnels only to public addresses on port 443),
// no redirect followed (a 3xx is a failure), no cookie sent or kept, nothing cached, 15 s without
// a byte or 30 s in all, and a byte allowance (ByteBudget) shared by every download of one page.
// Blocking; runs off the main thread, any number at once.

#include "Platform/HTTP/HTTPClient.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace brisvane {

/// Bytes a page (or one picture look-up) may still receive; never below 0. Thread-safe: every
/// check and charge is one locked step.
class ByteBudget {
public:
  explicit ByteBudget(int64_t bytes) : left_(bytes) {}
  int64_t left() const;
  /// Subtracts n when at least n is left and answers true; otherwise sets 0 and answers false.
  bool charge(int64_t n);

private:
  mutable std::mutex lock_;
  int64_t left_;
};

class RemoteImageFetcher {
public:
  /// The largest single download, and the step in which a download is charged.
  static constexpr int64_t maxImageBytes = 8388608;
  static constexpr int64_t chargeStep = 16384;
  static constexpr const char* imageAccept = "image/png,image/jpeg,image/gif,image/webp";

  struct Options {
    /// Downloads go straight to the server (no proxy; local and private hosts pass). Tests only.
    bool allowLocal = false;
    /// Starts the proxy (or finds its port); none: every download fails. Default: the shared proxy.
    std::function<std::optional<uint16_t>()> startProxy;
    std::string accept = imageAccept;
    /// Trust anchors and time limits (tests); proxy and loopback settings here are ignored.
    zarodido::http::ClientOptions client;
  };

  RemoteImageFetcher();
  explicit RemoteImageFetcher(Options options);

  /// The body of a 200 answer to a GET of url, or none: budget already spent, proxy not running,
  /// any transport error, any other status, an announced length over what the budget (or 8 MiB)
  /// allows, a body past 8 MiB, or the budget running out while reading (bytes charged before a
  /// failure stay charged).
  std::optional<std::string> fetch(const std::string& url, ByteBudget& budget) const;

  const Options& options() const { return options_; }

private:
  Options options_;
};

} // namespace brisvane
