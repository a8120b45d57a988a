#pragma once

// The library's HTTP client (over libcurl, kept out of this header). One blocking call sends one
// request and returns the whole response. Every client is stateless between requests: no cookies,
// no cache, no stored credentials, no connection kept. Redirects are never followed: a 3xx answer
// comes back as it is. Only https is spoken, unless the client allows plain http to loopback
// addresses (for tests and local peers).
//
// Errors are MailError values: transport failures are network or TLS errors (made through
// URLError codes, so a user may see the same code in a message), a body over the caller's cap is
// protocolViolation responseTooLarge, and a cancelled task gives cancelled.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace zarodido::http {

using Header = std::pair<std::string, std::string>;

struct Request {
  /// "GET", "POST", ... sent as given.
  std::string method = "GET";
  std::string url;
  /// Sent in this order; a caller-given "User-Agent" or "Accept" replaces curl's.
  std::vector<Header> headers;
  /// Sent as the body when not empty (or always for "POST").
  std::string body;
  /// The most seconds the whole request may take; 0 or less leaves only the client's limit.
  double timeout = 0;
};

struct Response {
  /// The HTTP status code, or 0 when the answer was not HTTP.
  int status = 0;
  /// As received from the final answer, names as written.
  std::vector<Header> headers;
  std::string body;

  /// The value of the first header named `name` (compared without case), or empty.
  std::string header(const std::string& name) const;
};

struct ClientOptions {
  /// A transfer that moves no byte for this long fails with a time-out (rounded up to whole
  /// seconds, at least 1).
  double idleTimeout = 20;
  /// The most seconds any request may take.
  double overallTimeout = 60;
  /// When true, plain "http://" is allowed to 127.0.0.1, ::1 and localhost only.
  bool allowLoopbackHTTP = false;
  /// Extra trust anchors (PEM), trusted besides the system store: for test authorities.
  std::vector<std::string> extraTrustAnchorsPEM;
  /// Connection overrides for tests, each "HOST:PORT:CONNECT-HOST:CONNECT-PORT": a request for
  /// HOST:PORT connects to CONNECT-HOST:CONNECT-PORT instead, while TLS still checks HOST. Lets a
  /// test serve https://autoconfig.example.test/ from a loopback server. Empty in production.
  std::vector<std::string> connectTo;
};

class Client {
public:
  explicit Client(ClientOptions options = {});

  /// Sends the request and returns the answer, whatever its status. The body is capped at
  /// maxBytes: an announced Content-Length over it fails before the body is read, and a body that
  /// grows past it fails as soon as it does (at most maxBytes plus one read is buffered); both
  /// throw MailError protocolViolation responseTooLarge. A URL that is not https (or allowed
  /// loopback http) throws MailError network other with URLError unsupportedURL's code before any
  /// traffic. Time-outs throw network timeout; DNS, connection and TLS failures their kinds.
  /// Wakes within a few milliseconds when the current task is cancelled and throws cancelled.
  /// An answer that is not HTTP (no status line, or an unreadable version or status) comes back
  /// as status 0 with no headers and no body. Safe to call from many threads at once.
  Response send(const Request& request, std::size_t maxBytes) const;

  const ClientOptions& options() const { return options_; }

private:
  ClientOptions options_;
};

/// Whether text is a loopback host as a URL names it: "127.0.0.1", "localhost" or "::1" (with or
/// without brackets).
bool isLoopbackHost(const std::string& host);

} // namespace zarodido::http
