/*
 * Sends requests through one HTTP client, set up in the constructor with the time-outs and used
 * with the same body cap for each request. Failures derived from std::exception leave send as
 * MailError.
 */
#include "Providers/URLSessionAPITransport.h"

#include "Contracts/MailError.h"

#include <utility>

namespace zarodido {

namespace {

http::ClientOptions withTimeouts(http::ClientOptions options, double timeout,
                                 double maxRequestSeconds) {
  options.idleTimeout = timeout;
  options.overallTimeout = maxRequestSeconds;
  return options;
}

} // namespace

URLSessionAPITransport::URLSessionAPITransport(double timeout, http::ClientOptions options,
                                               std::size_t maxResponseBytes,
                                               double maxRequestSeconds)
    : client_(withTimeouts(std::move(options), timeout, maxRequestSeconds)),
      maxResponseBytes_(maxResponseBytes) {}

http::Response URLSessionAPITransport::send(const http::Request& request) {
  http::Response response;
  try {
    response = client_.send(request, maxResponseBytes_);
  } catch (const MailError&) {
    // Passed on unchanged, so the error keeps its kind; the next handler converts the rest.
    throw;
  } catch (const std::exception& error) {
    throw MailError::wrapping(error);
  }
  // Only a missing status is an error here: a 404 or 500 is returned for the caller to judge.
  if (response.status <= 0)
    throw MailError::protocolViolation(ProtocolIssueKind::malformedResponse,
                                       "not an HTTP response");
  return response;
}

} // namespace zarodido
