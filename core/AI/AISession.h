#pragma once

// What every AI request shares: the HTTP client (the platform's "URL session") and where the
// layer's log lines go. Keys and prompts never reach a log line: the layer logs an endpoint's host,
// a request's duration and the sentence of a MailError, nothing else.

#include "Platform/HTTP/HTTPClient.h"
#include "Support/Log/Log.h"

#include <memory>

namespace zarodido {

class AISession {
public:
  /// The resource limit of one request, its streamed answer included.
  static constexpr double resourceTimeout = 600;

  /// An ephemeral client: no cache, cookies or stored credentials (the HTTP client keeps none),
  /// no waiting for connectivity (a request fails at once when the machine is offline), no
  /// redirect followed, resourceTimeout for the whole of one request; https, or plain http to a
  /// loopback address (every IPv4 loopback address and "localhost" in any case), since the
  /// provider factory only lets loopback endpoints use it.
  static http::ClientOptions defaultOptions();

  /// A session over a client with options; logSink null means the system log.
  explicit AISession(http::ClientOptions options = defaultOptions(),
                     std::shared_ptr<LogSink> logSink = nullptr);

  const http::Client& client() const { return client_; }
  const Logger& logger() const { return logger_; }

private:
  http::Client client_;
  Logger logger_;
};

} // namespace zarodido
