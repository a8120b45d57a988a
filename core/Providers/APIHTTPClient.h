#pragma once

#include "Providers/APIAccessTokenProviding.h"
#include "Providers/APIClientPolicy.h"
#include "Providers/APIHTTPTransport.h"
#include "Support/Concurrency/Clock.h"
#include "Support/Concurrency/Sleeper.h"
#include "Support/JSON/JSON.h"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace zarodido {

/// The authenticated JSON client through which a provider backend calls its REST API: paths under
/// one base URL, the account's bearer token, one silent token refresh after a 401, inline retries
/// of 429 and 503 with exponential backoff and jitter, the provider's quota and missing-scope
/// refusals, and a bounded parallel map. One client per backend; shared by that backend and the
/// session that owns it. Every operation may run on many threads at once.
///
/// Errors of send, getJSON and sendJSON (statuses in decimal; "excerpt" is excerpt() of the body):
///   cancelled task (before a request, in a retry wait, in the transport)  cancelled
///   no token                                   auth, needsReauth false, "not authenticated"
///   transport failure                          its MailError (others through MailError::wrapping)
///   401 without a token provider               auth, false, "HTTP 401 from provider API"
///   401 again after this call refreshed        auth, true, "HTTP 401 from provider API"
///   token provider fails                       its error unchanged
///   403 naming a quota (first 4096 bytes)      rateLimited, the answer's Retry-After
///   403 naming a missing scope                 auth, true, "HTTP 403 from provider API (missing scope)"
///   other 403                                  protocolViolation commandRejected "HTTP 403 from provider API: " + excerpt
///   404 not accepted                           protocolViolation missingRequiredData "HTTP 404 from provider API"
///   429, or 503 with Retry-After, not retried  rateLimited, the answer's Retry-After or none
///   503 without Retry-After, retries used up   network other "HTTP 503 from provider API"
///   other 5xx                                  network other "HTTP <status> from provider API"
///   any other status (1xx, 3xx, other 4xx)     protocolViolation commandRejected "HTTP <status> from provider API: " + excerpt
/// A redirect is never followed (the transport returns it), so the token goes only to the base
/// URL's host or to links that trustedLink accepted. One call sends at most maxRateLimitRetries + 2
/// requests and waits at most maxRateLimitRetries × maxInlineRetryWait × (1 + retryJitter).
/// Nothing is logged.
class APIHTTPClient {
public:
  /// Header name to value; names compare without case when headers are merged.
  using Headers = std::map<std::string, std::string>;

  /// One query item: the name is written as given (callers pass fixed ASCII names); the value,
  /// when present, is percent-encoded outside the unreserved characters.
  struct QueryItem {
    std::string name;
    std::optional<std::string> value;
  };

  /// Stores its arguments; no token and an empty user name. baseURL is an absolute URL (the app's
  /// are https URLs whose path ends in "/"). Retry waits go through sleeper and HTTP dates in
  /// Retry-After are measured against clock.
  APIHTTPClient(std::string baseURL, std::shared_ptr<APIHTTPTransport> transport,
                std::shared_ptr<APIAccessTokenProviding> tokenProvider, APIClientPolicy policy,
                Headers extraHeaders, std::shared_ptr<Sleeper> sleeper = systemSleeper(),
                std::shared_ptr<Clock> clock = systemClock());
  APIHTTPClient(const APIHTTPClient&) = delete;
  APIHTTPClient& operator=(const APIHTTPClient&) = delete;

  const std::string& baseURL() const { return baseURL_; }
  const APIClientPolicy& policy() const { return policy_; }
  const Headers& extraHeaders() const { return extraHeaders_; }
  const std::shared_ptr<APIHTTPTransport>& transport() const { return transport_; }
  const std::shared_ptr<APIAccessTokenProviding>& tokenProvider() const { return tokenProvider_; }
  /// The clock of Retry-After dates, which the backends also read for their refresh times.
  const std::shared_ptr<Clock>& clock() const { return clock_; }

  /// The current access token; absent until a session authenticates and after it logs out.
  std::optional<std::string> token() const;
  void setToken(std::optional<std::string> token);
  /// The account's login name; empty until a session authenticates.
  std::string username() const;
  void setUsername(std::string username);

  /// The URL of path under the base URL: the base without one trailing "/", then path with a
  /// leading "/" added when it has none (path is not encoded: callers pass URL-valid text). With
  /// query items, they replace any query path carried, in order, each as name=value (value
  /// percent-encoded: a space "%20", "/" "%2F", "+" "%2B", "=" "%3D", "&" "%26", other bytes
  /// "%XX") or as the bare name. Throws protocolViolation invalidInput "bad API path" when no
  /// valid URL results (white space, control characters, no host).
  std::string url(std::string_view path, const std::vector<QueryItem>& query = {}) const;

  /// link (a paging or delta link from a reply) when its scheme, host and port equal the base
  /// URL's (hosts compared exactly; a port written on one side only differs); otherwise, or when
  /// it is not a URL, throws protocolViolation malformedResponse "continuation link points at
  /// another host". Path and query are not examined.
  std::string trustedLink(std::string_view link) const;

  /// One authenticated request with refresh and retries (see the class comment). Headers, later
  /// ones replacing earlier ones of the same name: Authorization "Bearer <token>", Accept
  /// "application/json", Content-Type when given, extraHeaders, headers. Statuses 200-299, and
  /// those in accept, come back as the answer.
  http::Response send(std::string_view method, const std::string& url,
                      std::optional<std::string> body, std::optional<std::string> contentType,
                      const std::set<int>& accept, const Headers& headers = {});

  /// A GET through send. For 200-299 the body must be a JSON object, else protocolViolation
  /// malformedResponse "provider API returned non-JSON"; for an accepted other status an empty
  /// object is returned and the body not read. The status goes to *status when given.
  json::Value getJSON(const std::string& url, const std::set<int>& accept = {},
                      const Headers& headers = {}, int* status = nullptr);

  /// body written as compact JSON and sent with "application/json" through send (no accepted
  /// statuses). An empty answer gives an empty object; any other answer must be a JSON object
  /// ("provider API returned non-JSON"). A body that cannot be written (a NaN) throws the
  /// writer's std::invalid_argument, not a MailError.
  json::Value sendJSON(std::string_view method, const std::string& url, const json::Value& body,
                       const Headers& headers = {});

  /// transform over every item with at most max(1, maxConcurrentRequests) running at once (a new
  /// one starts as soon as one ends); the present results in item order. transform runs on other
  /// threads as children of the calling task (cancelling the caller cancels them) and must be safe
  /// to run concurrently. The first failure, in completion order, cancels the others, waits for
  /// them to end and is thrown; results gathered so far are dropped. Empty items start nothing.
  template <class T, class F>
  auto concurrentMap(const std::vector<T>& items, F&& transform) const {
    using Result = std::invoke_result_t<F&, const T&>;
    using R = typename Result::value_type;
    std::vector<Result> slots(items.size());
    runConcurrently(items.size(), [&](std::size_t index) { slots[index] = transform(items[index]); });
    std::vector<R> results;
    results.reserve(items.size());
    for (Result& slot : slots)
      if (slot)
        results.push_back(std::move(*slot));
    return results;
  }

  /// Seconds from an answer's Retry-After: its trimmed text as a number (negative and NaN give
  /// 0), else as an HTTP date ("EEE, dd MMM yyyy HH:mm:ss zzz", GMT) minus now, at least 0; none
  /// when absent or unreadable.
  static std::optional<double> retryAfter(const http::Response& response, Date now);

  /// The first 200 bytes of body as UTF-8 (bad sequences, a character cut at the end included,
  /// become U+FFFD), each line feed a space.
  static std::string excerpt(std::string_view body);

  /// text with every byte outside ASCII letters, digits and "-", "." "_", "~" written as "%XX":
  /// how an id is placed in a path.
  static std::string percentEncoded(std::string_view text);

private:
  // Runs body(0) ... body(count - 1) with bounded concurrency; see concurrentMap.
  void runConcurrently(std::size_t count, const std::function<void(std::size_t)>& body) const;
  // A uniformly drawn fraction in [0, jitter].
  double jitterFraction(double jitter) const;

  const std::string baseURL_;
  const std::shared_ptr<APIHTTPTransport> transport_;
  const std::shared_ptr<APIAccessTokenProviding> tokenProvider_;
  const APIClientPolicy policy_;
  const Headers extraHeaders_;
  const std::shared_ptr<Sleeper> sleeper_;
  const std::shared_ptr<Clock> clock_;

  mutable std::mutex lock_; // guards token_ and username_, one access per hold
  std::optional<std::string> token_;
  std::string username_;
};

} // namespace zarodido
