#pragma once

// The small HTTP interface of the catalog updater and of provider discovery's autoconfig fetches:
// one GET with a byte cap. URLSessionCatalogTransport is the real one, over the library's HTTP
// client; tests put doubles in its place.

#include "Platform/HTTP/HTTPClient.h"

#include <cstddef>
#include <exception>
#include <string>

namespace zarodido {

/// The answer of one request: the body and the HTTP status (0 when the answer was not HTTP).
struct CatalogResponse {
  std::string body;
  int status = 0;
  friend bool operator==(const CatalogResponse&, const CatalogResponse&) = default;
};

class CatalogTransport {
public:
  virtual ~CatalogTransport() = default;
  /// Sends request and returns the answer whatever its status. Fails (throws) when the transfer
  /// fails or the body would exceed maxBytes. Safe to call from many threads at once.
  virtual CatalogResponse get(const http::Request& request, std::size_t maxBytes) const = 0;
};

class URLSessionCatalogTransport final : public CatalogTransport {
public:
  /// The body was announced or grew larger than the caller's cap.
  class TooLarge : public std::exception {
  public:
    const char* what() const noexcept override { return "TooLarge"; }
  };

  /// A client with no persistent state (no cookies, cache or stored credentials, nothing kept
  /// between requests), https, or plain http to a loopback host only (127.0.0.1, localhost, ::1:
  /// the addresses CatalogUpdater::isAllowed lets through), redirects not followed, 20 s idle and
  /// 60 s overall limits.
  URLSessionCatalogTransport();
  /// The same with other client options: for tests (extra trust anchors, loopback http,
  /// connection overrides).
  explicit URLSessionCatalogTransport(http::ClientOptions options);

  /// As CatalogTransport::get. Throws TooLarge for an announced Content-Length over maxBytes
  /// (before the body is read) or a body that grows past it (at most maxBytes plus one read is
  /// held); other transfer failures as MailError (network, TLS, cancelled).
  CatalogResponse get(const http::Request& request, std::size_t maxBytes) const override;

  const http::Client& session() const { return session_; }

private:
  http::Client session_;
};

} // namespace zarodido
