#pragma once

#include "Providers/APIHTTPTransport.h"

#include <cstddef>

namespace zarodido {

/// The transport of the provider API clients, over the library's HTTP client: HTTPS only, no
/// cookies, no cache, connections kept per host for the next request (the HTTP client's pool),
/// redirects never followed. One transport serves every client of the app, so a folder refresh's
/// requests ride on the connections of the ones before; safe to use from many threads.
class URLSessionAPITransport final : public APIHTTPTransport {
public:
  /// The default cap on one answer's body: room for a raw message at the MIME limit (64 MiB)
  /// in the base64 text a provider wraps it in.
  static constexpr std::size_t defaultMaxResponseBytes = 128u * 1024 * 1024;

  /// timeout (seconds; the app passes 60) bounds every wait for data of a request; a whole request
  /// may take at most maxRequestSeconds. `options` carries test settings (extra trust anchors);
  /// its time-outs are replaced by these.
  explicit URLSessionAPITransport(double timeout, http::ClientOptions options = {},
                                  std::size_t maxResponseBytes = defaultMaxResponseBytes,
                                  double maxRequestSeconds = 900);

  /// The answer whatever its status. Errors: the HTTP client's MailError values (network, TLS,
  /// cancelled, a body over the cap as protocolViolation / responseTooLarge); an answer that is
  /// not HTTP gives protocolViolation / malformedResponse "not an HTTP response"; anything else
  /// thrown below is converted with MailError::wrapping.
  http::Response send(const http::Request& request) override;

private:
  http::Client client_;
  std::size_t maxResponseBytes_;
};

} // namespace zarodido
