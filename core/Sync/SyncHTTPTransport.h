#pragma once

// The HTTP transport of the relay client: one exchange per call. URLSessionSyncTransport is the
// real one, over the library's HTTP client; tests put recording or failing doubles in its place.

#include "Platform/HTTP/HTTPClient.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>

namespace zarodido {

struct SyncHTTPResponse {
  /// The HTTP status, or 0 when the answer was not HTTP.
  int status = 0;
  std::string body;
  friend bool operator==(const SyncHTTPResponse&, const SyncHTTPResponse&) = default;
};

class SyncHTTPTransport {
public:
  virtual ~SyncHTTPTransport() = default;
  /// Sends one request and returns the answer whatever its status. A failure of the exchange
  /// itself (network, TLS, time-out, cancellation) throws SyncError transport with a description
  /// of the failure. Safe to call from several threads at once.
  virtual SyncHTTPResponse send(const std::string& method, const std::string& url,
                                const std::map<std::string, std::string>& headers,
                                const std::optional<std::string>& body) = 0;
};

class URLSessionSyncTransport final : public SyncHTTPTransport {
public:
  /// The largest answer accepted; a longer one fails as a transport failure.
  static constexpr std::size_t maxResponseBytes = 32 * 1024 * 1024;

  /// A client without state between requests, https or plain http to a loopback host only,
  /// redirects not followed, and a 20-second time-out for each wait on the relay.
  URLSessionSyncTransport();
  /// The same with other client options (tests: extra trust anchors).
  explicit URLSessionSyncTransport(http::ClientOptions options);

  SyncHTTPResponse send(const std::string& method, const std::string& url,
                        const std::map<std::string, std::string>& headers,
                        const std::optional<std::string>& body) override;

private:
  http::Client session_;
};

} // namespace zarodido
