/*
 * Downloads one image into memory under two limits, the size of a single image and the ByteBudget
 * shared with other downloads. The constructor settles the options once; fetch then picks the
 * route, judges the head, charges the body as it arrives and charges the remainder at the end.
 * Failures of every kind come back as an empty result.
 */
#include "Body/RemoteImageFetcher.h"

#include "Net/PinnedConnectProxy.h"

#include <charconv>

namespace brisvane {
using namespace zarodido;

int64_t ByteBudget::left() const {
  std::lock_guard lock(lock_);
  return left_;
}

bool ByteBudget::charge(int64_t n) {
  std::lock_guard lock(lock_);
  if (left_ < n) {
    // Emptying the allowance makes one refusal final for the whole page: with 10000 left, a charge
    // of 16384 leaves 0, and later fetches stop at their first check.
    left_ = 0;
    return false;
  }
  left_ -= n;
  return true;
}

RemoteImageFetcher::RemoteImageFetcher() : RemoteImageFetcher(Options()) {}

RemoteImageFetcher::RemoteImageFetcher(Options options) : options_(std::move(options)) {
  if (!options_.startProxy) options_.startProxy = [] { return PinnedConnectProxy::shared().start(); };
  // Callers can shorten the limits but not lengthen them: 20 becomes 15, while 5 stays 5.
  options_.client.idleTimeout = options_.client.idleTimeout > 15 ? 15 : options_.client.idleTimeout;
  options_.client.overallTimeout = options_.client.overallTimeout > 30 ? 30 : options_.client.overallTimeout;
  options_.client.connectTo.clear();
  options_.client.connectProxyPort.reset();
  options_.client.allowAnyLoopbackAddressHTTP = false;
}

std::optional<std::string> RemoteImageFetcher::fetch(const std::string& url, ByteBudget& budget) const {
  if (budget.left() <= 0) return std::nullopt;
  http::ClientOptions clientOptions = options_.client;
  if (options_.allowLocal) {
    clientOptions.allowLoopbackHTTP = true;
  } else {
    clientOptions.allowLoopbackHTTP = false;
    const std::optional<uint16_t> port = options_.startProxy();
    // Without a proxy port the download fails; it does not fall back to a direct connection.
    if (!port || *port == 0) return std::nullopt;
    clientOptions.connectProxyPort = *port;
  }
  const http::Client client(clientOptions);
  http::Request request;
  request.url = url;
  request.timeout = 30;
  request.headers = {{"User-Agent", "Mozilla/5.0 (X11; Linux x86_64)"}, {"Accept", options_.accept}};
  std::string body;
  int64_t uncharged = 0;
  bool refused = false;
  http::StreamHandlers handlers;
  handlers.onHead = [&](const http::Response& head) {
    if (head.status != 200) {
      // Recorded separately, so that the check after the stream need not depend on how a stopped
      // transfer is reported.
      refused = true;
      return false;
    }
    const std::string length = head.header("Content-Length");
    if (!length.empty()) {
      int64_t announced = -1;
      auto [end, error] = std::from_chars(length.data(), length.data() + length.size(), announced);
      // A length that is not wholly a number, such as "12x", or that overflows counts as unknown.
      // It passes here, and the limits in onBody still apply.
      if (error != std::errc() || end != length.data() + length.size()) announced = -1;
      const int64_t left = budget.left();
      // The bound is the smaller of the two limits: with 20 MiB left it is 8 MiB, with 1 MiB left
      // it is 1 MiB.
      if ((left >= maxImageBytes && announced > maxImageBytes) || (left < maxImageBytes && announced > left)) {
        refused = true;
        return false;
      }
    }
    return true;
  };
  handlers.onBody = [&](std::string_view bytes) {
    body.append(bytes);
    uncharged += static_cast<int64_t>(bytes.size());
    // Charges whole steps only: a first piece of 40000 bytes is charged as 2 times 16384 and
    // leaves 7232 for later.
    while (uncharged >= chargeStep) {
      if (!budget.charge(chargeStep)) {
        refused = true;
        return false;
      }
      uncharged -= chargeStep;
    }
    if (static_cast<int64_t>(body.size()) > maxImageBytes) {
      refused = true;
      return false;
    }
    return true;
  };
  try {
    const http::Response head = client.stream(request, static_cast<std::size_t>(maxImageBytes) + 1, handlers);
    if (refused || head.status != 200) return std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
  // Charges the tail below one step. A 10000-byte image is charged only here, and is dropped if
  // the budget no longer covers it.
  if (!budget.charge(uncharged)) return std::nullopt;
  return body;
}

} // namespace brisvane
