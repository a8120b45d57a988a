/*
 * Sends one relay request through the HTTP session and returns the status and body. Failures
 * derived from std::exception, and mail errors, leave send as a SyncError of the transport kind,
 * so callers have one error type to handle.
 */
#include "Sync/SyncHTTPTransport.h"

#include "Contracts/MailError.h"
#include "Sync/SyncError.h"

namespace zarodido {

namespace {

http::ClientOptions relayClientOptions() {
  http::ClientOptions options;
  options.idleTimeout = 20;
  options.overallTimeout = 60;
  // The coordinator allows plain http only to this machine; the client refuses it to any other
  // host before sending anything.
  options.allowLoopbackHTTP = true;
  return options;
}

} // namespace

URLSessionSyncTransport::URLSessionSyncTransport() : session_(relayClientOptions()) {}

// These options replace the relay defaults entirely, timeouts and the loopback allowance included.
URLSessionSyncTransport::URLSessionSyncTransport(http::ClientOptions options)
    : session_(std::move(options)) {}

SyncHTTPResponse URLSessionSyncTransport::send(const std::string& method, const std::string& url,
                                               const std::map<std::string, std::string>& headers,
                                               const std::optional<std::string>& body) {
  http::Request request;
  request.method = method;
  request.url = url;
  request.timeout = 0;
  for (const auto& [name, value] : headers)
    request.headers.emplace_back(name, value);
  // A body that is present but empty is still assigned; only an absent one leaves the request's
  // own default.
  if (body)
    request.body = *body;
  try {
    http::Response response = session_.send(request, maxResponseBytes);
    // The status is passed on unjudged, so the caller must check it.
    return SyncHTTPResponse{response.status, std::move(response.body)};
  } catch (const MailError& error) {
    // Handlers are tried in order; this one comes first so that a mail error keeps its own
    // description.
    throw SyncError::transport(error.errorDescription());
  } catch (const std::exception& error) {
    throw SyncError::transport(errorText(error));
  }
}

} // namespace zarodido
