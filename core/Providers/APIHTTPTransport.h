#pragma once

#include "Platform/HTTP/HTTPClient.h"

namespace zarodido {

/// Performs one HTTP request for a provider API client. Exchangeable, so that requests can be
/// answered without a network.
class APIHTTPTransport {
public:
  virtual ~APIHTTPTransport() = default;

  /// Performs request and returns the answer whatever its status (the caller inspects it; nothing
  /// is retried here). Never follows a redirect: a 3xx comes back as it is, so a bearer token never
  /// reaches a host the caller did not name. Blocks; wakes on cancellation of the current task.
  /// May throw any error; the standard transport throws only MailError. Safe to call from many
  /// threads at once.
  virtual http::Response send(const http::Request& request) = 0;
};

} // namespace zarodido
