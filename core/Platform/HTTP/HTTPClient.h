#pragma once

// The library's HTTP client (over libcurl, kept out of this header). One blocking call sends one
// request and returns the whole response. Requests share nothing but open connections: no
// cookies, no cache, no stored credentials; every request sets its own headers and tokens.
// Connections are kept for the next request to the same server: a client (and its copies) holds
// a pool of idle transfer channels, each with the connections its last requests opened, so a run
// of requests to one host costs one TLS handshake per channel in use at once, not one per
// request. New connections of a client resume its earlier TLS sessions. A connection whose
// answer was not read to its end (an error, a cancellation, a body over the cap, a handler that
// stopped) is closed, never reused. HTTP/2 is spoken where the server offers it (ALPN); requests
// that run at the same time use separate connections. Redirects are never followed: a 3xx answer
// comes back as it is. Only https is spoken, unless the client allows plain http to loopback
// addresses (for tests and local peers).
//
// Errors are MailError values: transport failures are network or TLS errors (made through
// URLError codes, so a user may see the same code in a message), a body over the caller's cap is
// protocolViolation responseTooLarge, and a cancelled task gives cancelled.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
  /// With allowLoopbackHTTP, plain "http://" is also allowed to every IPv4 loopback address
  /// written as four decimal parts ("127.1.2.3") and to "localhost" in any letter case.
  bool allowAnyLoopbackAddressHTTP = false;
  /// Extra trust anchors (PEM), trusted besides the system store: for test authorities.
  std::vector<std::string> extraTrustAnchorsPEM;
  /// Connection overrides for tests, each "HOST:PORT:CONNECT-HOST:CONNECT-PORT": a request for
  /// HOST:PORT connects to CONNECT-HOST:CONNECT-PORT instead, while TLS still checks HOST. Lets a
  /// test serve https://autoconfig.example.test/ from a loopback server. Empty in production.
  std::vector<std::string> connectTo;
  /// When set, every request goes through the HTTP CONNECT proxy listening on 127.0.0.1 at this
  /// port: the proxy resolves the server's name and opens the tunnel, and TLS runs end to end
  /// through it. A refused tunnel fails like a connection that could not be made.
  std::optional<uint16_t> connectProxyPort;
};

/// Receives an answer while it streams in (Client::stream). Both run on the calling thread, inside
/// the transfer: they must not block for long, and an exception they throw ends the transfer (the
/// connection is closed) and leaves stream() unchanged.
struct StreamHandlers {
  /// Called once with the status and headers of the final answer (its body empty): before the
  /// first body byte, or after the transfer when the answer had no body. Returning false ends the
  /// transfer there; stream() then returns normally. May be empty.
  std::function<bool(const Response& head)> onHead;
  /// Called with each piece of the body, in order, as it arrives (pieces of any size, never
  /// empty). Returning false stops reading: the transfer ends, the connection is closed and
  /// stream() returns normally. May be empty (the body is then read and dropped).
  std::function<bool(std::string_view bytes)> onBody;
};

class ConnectionPool;

class Client {
public:
  /// Copies share the pool of connections.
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

  /// Sends the request and hands the answer to handlers as it arrives; returns its head (status
  /// and headers, no body) once the body has ended or a handler stopped the transfer. Redirects,
  /// URL checks, time-outs, transport failures and cancellation are as for send(); idleTimeout,
  /// when given, replaces the client's for this request (same rounding) and bounds every wait for
  /// data, however long the answer streams. At most maxBytes of body reach onBody: they are
  /// delivered, and the first byte past them fails the transfer with MailError protocolViolation
  /// responseTooLarge (an announced Content-Length alone does not, as a handler may stop before
  /// the cap). An answer that is not HTTP returns status 0 without calling a handler. What a
  /// handler throws is rethrown here unchanged. Cancellation of the current task wakes the wait at
  /// once and aborts a transfer in progress from libcurl's progress callback. A transfer that did
  /// not run to its end (stopped by a handler, failed, cancelled) has its connection closed before
  /// this returns or throws.
  Response stream(const Request& request, std::size_t maxBytes, const StreamHandlers& handlers,
                  std::optional<double> idleTimeout = std::nullopt) const;

  const ClientOptions& options() const { return options_; }

private:
  ClientOptions options_;
  std::shared_ptr<ConnectionPool> pool_;
};

/// Encrypted name resolution for the whole process: host names of every request that connects
/// directly (not through the CONNECT proxy, which resolves names itself) are looked up with DNS
/// over HTTPS at `url` instead of the system's resolver. `servers` say where the resolver itself
/// is, as "HOST:PORT:ADDRESS[,ADDRESS...]" entries, so that reaching it does not depend on the
/// system's resolver either.
struct EncryptedResolution {
  std::string url;
  std::vector<std::string> servers;
  friend bool operator==(const EncryptedResolution&, const EncryptedResolution&) = default;
};
/// Turns encrypted resolution on for every later request (none turns it off). Thread-safe.
void setEncryptedResolution(std::optional<EncryptedResolution> resolution);
std::optional<EncryptedResolution> encryptedResolution();

/// Frees what the TLS library keeps for the calling thread (its random generator and error state).
/// For threads that end right after their requests: called before such a thread reports that it is
/// done, nothing of it outlives that report. Later requests on the thread work as before. Never
/// fails.
void releaseThreadResources() noexcept;

/// Whether text is a loopback host as a URL names it: "127.0.0.1", "localhost" or "::1" (with or
/// without brackets).
bool isLoopbackHost(const std::string& host);

/// isLoopbackHost, or an IPv4 loopback address as four decimal parts from 0 to 255 without
/// leading zeros whose first part is 127, or "localhost" in any letter case.
bool isAnyLoopbackAddress(const std::string& host);

/// The parts of an absolute URL as libcurl's URL parser reads it (the parser every request of this
/// client goes through). Texts are as the parser gives them: the scheme lower-cased, the host
/// with the brackets of an IPv6 literal, percent-escapes kept.
struct URLComponents {
  std::string scheme;
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::string host;
  std::optional<std::string> port;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

/// Nothing when text is not an absolute URL with a scheme and a host, or has white space or
/// control characters in it. Never throws.
std::optional<URLComponents> parseURL(const std::string& text);

} // namespace zarodido::http
