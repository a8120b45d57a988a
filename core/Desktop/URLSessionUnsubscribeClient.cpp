#include "Desktop/URLSessionUnsubscribeClient.h"

#include "Desktop/UnsubscribeError.h"
#include "Net/PinnedConnectProxy.h"

namespace zarodido {

namespace unsubscribe_client_detail {

/// The answer's body is never read for its content, but a landing page may come back with the
/// status; the cap keeps a hostile server from making the client buffer without bound.
constexpr std::size_t maxAnswerBytes = 4 * 1024 * 1024;

} // namespace unsubscribe_client_detail

URLSessionUnsubscribeClient::URLSessionUnsubscribeClient(PinnedConnectProxy& proxy,
                                                         http::ClientOptions options)
    : URLSessionUnsubscribeClient([&proxy] { return proxy.start(); }, std::move(options)) {}

URLSessionUnsubscribeClient::URLSessionUnsubscribeClient(ProxyStarter startProxy,
                                                         http::ClientOptions options)
    : startProxy_(std::move(startProxy)), options_(std::move(options)) {
  options_.allowLoopbackHTTP = false;
  options_.connectTo.clear();
  options_.connectProxyPort.reset();
}

int URLSessionUnsubscribeClient::send(const http::Request& request) {
  const std::optional<uint16_t> port = startProxy_();
  if (!port)
    throw UnsubscribeError::transport("The network guard is unavailable");
  http::ClientOptions options = options_;
  options.connectProxyPort = *port;
  const http::Client client(std::move(options));
  return client.send(request, unsubscribe_client_detail::maxAnswerBytes).status;
}

} // namespace zarodido
