#include "Catalog/CatalogTransport.h"

#include "Contracts/MailError.h"

namespace zarodido {

namespace {

http::ClientOptions catalogClientOptions() {
  http::ClientOptions options;
  options.idleTimeout = 20;
  options.overallTimeout = 60;
  // The updater allows plain http to a loopback host (a catalog served on this machine); the
  // client refuses it to any other host before sending anything.
  options.allowLoopbackHTTP = true;
  return options;
}

} // namespace

URLSessionCatalogTransport::URLSessionCatalogTransport() : session_(catalogClientOptions()) {}

URLSessionCatalogTransport::URLSessionCatalogTransport(http::ClientOptions options)
    : session_(std::move(options)) {}

CatalogResponse URLSessionCatalogTransport::get(const http::Request& request,
                                                std::size_t maxBytes) const {
  try {
    http::Response response = session_.send(request, maxBytes);
    return CatalogResponse{std::move(response.body), response.status};
  } catch (const MailError& error) {
    const auto* issue = error.as<MailError::ProtocolViolation>();
    if (issue && issue->kind == ProtocolIssueKind::responseTooLarge)
      throw TooLarge();
    throw;
  }
}

} // namespace zarodido
