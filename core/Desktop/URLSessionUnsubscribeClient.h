#pragma once

#include "Desktop/UnsubscribeHTTPClient.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace zarodido {

class PinnedConnectProxy;

/// The one-click client of the app: every request goes through the loopback CONNECT proxy, which
/// resolves the server's name itself and tunnels only to allowed ports of public addresses (the
/// shared proxy: port 443), so a name that resolves to a private or local address is refused on
/// the address actually used. https only, no redirect followed (a 3xx is the answer), no cookie
/// sent or kept, nothing cached, one connection per request, at most the request's time-out. The
/// answer's body is not read for anything, but one over 4 MiB fails the request.
class URLSessionUnsubscribeClient final : public UnsubscribeHTTPClient {
public:
  /// Starts the proxy (or finds its port) before each request; nothing when it cannot run.
  using ProxyStarter = std::function<std::optional<uint16_t>()>;

  /// Over `proxy`, which must outlive the client. `options` supplies only trust anchors and time
  /// limits (tests use them); its proxy, loopback and connection overrides are ignored.
  explicit URLSessionUnsubscribeClient(PinnedConnectProxy& proxy, http::ClientOptions options = {});
  /// Over whatever proxy `startProxy` starts: the seam through which tests make it fail.
  URLSessionUnsubscribeClient(ProxyStarter startProxy, http::ClientOptions options);

  /// Throws UnsubscribeError::transport("The network guard is unavailable") before any
  /// connection when the proxy does not start; MailError for connection, TLS, time-out and
  /// refused-tunnel failures. Blocks for at most the request's time-out.
  int send(const http::Request& request) override;

  /// False: a one-click URL from mail never reaches this machine.
  bool permitsLoopbackHosts() const override { return false; }

private:
  ProxyStarter startProxy_;
  http::ClientOptions options_;
};

} // namespace zarodido
