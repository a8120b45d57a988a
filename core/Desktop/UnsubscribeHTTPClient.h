#pragma once

#include "Platform/HTTP/HTTPClient.h"

namespace zarodido {

/// Sends the one-click unsubscribe POST. Implementations may block and may be called from any
/// thread.
class UnsubscribeHTTPClient {
public:
  virtual ~UnsubscribeHTTPClient() = default;

  /// Sends request and returns the answer's HTTP status (0 when the answer is not HTTP); the body
  /// is ignored. Throws UnsubscribeError for failures of the client's own, any other exception
  /// for transport failures.
  virtual int send(const http::Request& request) = 0;

  /// Whether the host policy may allow loopback hosts for this client (for tests); false unless a
  /// client says otherwise.
  virtual bool permitsLoopbackHosts() const { return false; }
};

} // namespace zarodido
