/*
 * Sends bearer-authenticated requests to a REST API, retries some refusals and reports the rest as
 * typed mail errors. getJSON and sendJSON both go through send, whose loop classifies the status
 * of every answer and reads the token anew for each attempt. Token and user name are the only
 * members that change after construction, and lock_ guards them, so calls may overlap.
 * runConcurrently is the engine under concurrentMap: workers claim indexes from a shared counter,
 * and the first failure stops the others.
 */
#include "Providers/APIHTTPClient.h"

#include "Contracts/MailError.h"
#include "Providers/APIErrors.h"
#include "Support/Concurrency/Cancellation.h"
#include "Support/Concurrency/TaskHandle.h"
#include "Support/JSON/Coding.h"
#include "Support/Text/Percent.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"
#include "Support/Time/Calendar.h"
#include "Support/Time/TimeZone.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <exception>
#include <random>
#include <strings.h>

namespace zarodido {

namespace {

// Both limits count bytes, so a cut can split a multi-byte character; the code that cuts passes
// the piece through repairedUTF8 afterwards.
constexpr std::size_t scopeSearchBytes = 4096;
constexpr std::size_t excerptBytes = 200;

// Adds name: value to headers, replacing a header of the same name (compared without case).
void setHeader(std::vector<http::Header>& headers, const std::string& name,
               const std::string& value) {
  for (auto& [existing, current] : headers) {
    if (strcasecmp(existing.c_str(), name.c_str()) == 0) {
      // The newer spelling replaces the old one too: setting "accept" over "Accept" leaves one
      // entry, named "accept".
      existing = name;
      current = value;
      return;
    }
  }
  headers.emplace_back(name, value);
}

bool contains(std::string_view text, std::string_view word) {
  return text.find(word) != std::string_view::npos;
}

std::string status(int code) {
  return "HTTP " + std::to_string(code) + " from provider API";
}

// A number as text-to-double conversion reads it: the whole text, an optional sign, decimal or
// exponent forms, "inf" and "nan".
std::optional<double> wholeNumber(std::string_view text) {
  if (text.empty())
    return std::nullopt;
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    // from_chars takes no leading plus, so the sign is stripped here and applied at the end. A
    // second sign is refused, otherwise "--5" would be read as 5.
    text.remove_prefix(1);
    if (text.empty() || text.front() == '+' || text.front() == '-')
      return std::nullopt;
  }
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Trailing text ("120s") and values out of range ("1e999") both give no number, and retryAfter
  // then tries the text as a date.
  if (error != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return negative ? -value : value;
}

json::Value parseObject(const std::string& body) {
  try {
    json::Value value = json::parse(body);
    // Well-formed JSON that is not an object, such as an array, falls through to the same error as
    // text that does not parse.
    if (value.is_object())
      return value;
  } catch (const json::DecodeError&) {
  }
  throw MailError::protocolViolation(ProtocolIssueKind::malformedResponse,
                                     "provider API returned non-JSON");
}

} // namespace

APIHTTPClient::APIHTTPClient(std::string baseURL, std::shared_ptr<APIHTTPTransport> transport,
                             std::shared_ptr<APIAccessTokenProviding> tokenProvider,
                             APIClientPolicy policy, Headers extraHeaders,
                             std::shared_ptr<Sleeper> sleeper, std::shared_ptr<Clock> clock)
    : baseURL_(std::move(baseURL)), transport_(std::move(transport)),
      tokenProvider_(std::move(tokenProvider)), policy_(policy),
      extraHeaders_(std::move(extraHeaders)), sleeper_(std::move(sleeper)),
      clock_(std::move(clock)) {}

std::optional<std::string> APIHTTPClient::token() const {
  // The copy is made under the lock, so a caller keeps a stable value while another thread sets a
  // new token.
  std::lock_guard guard(lock_);
  return token_;
}

void APIHTTPClient::setToken(std::optional<std::string> token) {
  std::lock_guard guard(lock_);
  token_ = std::move(token);
}

std::string APIHTTPClient::username() const {
  std::lock_guard guard(lock_);
  return username_;
}

void APIHTTPClient::setUsername(std::string username) {
  std::lock_guard guard(lock_);
  username_ = std::move(username);
}

std::string APIHTTPClient::percentEncoded(std::string_view text) {
  return text::percentEncodedUnreserved(text);
}

std::string APIHTTPClient::url(std::string_view path, const std::vector<QueryItem>& query) const {
  std::string base = baseURL_;
  if (!base.empty() && base.back() == '/')
    base.pop_back();
  std::string full = base;
  if (path.empty() || path.front() != '/')
    full += '/';
  full += path;
  if (!query.empty()) {
    full = full.substr(0, full.find_first_of("?#"));
    std::string text;
    for (const QueryItem& item : query) {
      if (!text.empty())
        text += '&';
      text += item.name;
      // An absent value writes the bare name, while a present but empty one writes "name=".
      if (item.value)
        text += '=' + percentEncoded(*item.value);
    }
    full += '?' + text;
  }
  if (!http::parseURL(full))
    throw MailError::protocolViolation(ProtocolIssueKind::invalidInput, "bad API path");
  return full;
}

// send attaches the token to whatever URL it is given and does not compare hosts, so a link taken
// from a reply has to pass through here first.
std::string APIHTTPClient::trustedLink(std::string_view link) const {
  const auto refuse = [] {
    return MailError::protocolViolation(ProtocolIssueKind::malformedResponse,
                                        "continuation link points at another host");
  };
  const auto parsed = http::parseURL(std::string(link));
  const auto base = http::parseURL(baseURL_);
  if (!parsed || !base)
    throw refuse();
  if (parsed->scheme != base->scheme || parsed->host != base->host || parsed->port != base->port)
    throw refuse();
  return std::string(link);
}

http::Response APIHTTPClient::send(std::string_view method, const std::string& url,
                                   std::optional<std::string> body,
                                   std::optional<std::string> contentType,
                                   const std::set<int>& accept, const Headers& headers) {
  // The two budgets are separate: attempt counts only waits after 429 or 503, refreshed allows one
  // token refresh per call. With three retries allowed, a call sends at most five requests.
  int attempt = 0;
  bool refreshed = false;
  for (;;) {
    if (isCancelled())
      throw MailError::cancelled();
    // Read on every pass, so the pass after a refresh sends the new token, and a logout during a
    // wait ends the call here.
    const std::optional<std::string> sentToken = token();
    if (!sentToken)
      throw MailError::auth(false, "not authenticated");

    http::Request request;
    request.method = std::string(method);
    request.url = url;
    if (body)
      request.body = *body;
    setHeader(request.headers, "Authorization", "Bearer " + *sentToken);
    setHeader(request.headers, "Accept", "application/json");
    if (contentType)
      setHeader(request.headers, "Content-Type", *contentType);
    for (const auto& [name, value] : extraHeaders_)
      setHeader(request.headers, name, value);
    for (const auto& [name, value] : headers)
      setHeader(request.headers, name, value);

    const http::Response response =
        apierrors::asMailError([&] { return transport_->send(request); });
    const int s = response.status;
    // Tested before any classification, so a 401, 404 or 429 listed in accept is returned without
    // refresh, retry or error.
    if ((s >= 200 && s <= 299) || accept.contains(s))
      return response;

    if (s == 401) {
      if (!refreshed && tokenProvider_) {
        // Runs without lock_ held. Parallel calls that each get a 401 each come here, passing the
        // token they sent themselves, which may no longer be the current one.
        std::string fresh = tokenProvider_->refreshedAccessToken(username(), *sentToken);
        setToken(std::move(fresh));
        refreshed = true;
        continue;
      }
      // refreshed doubles as the reauthentication flag: false when there is no token provider,
      // true when the refreshed token was refused as well.
      throw MailError::auth(refreshed, status(401));
    }
    if (s == 403) {
      const std::string searched =
          text::repairedUTF8(std::string_view(response.body).substr(0, scopeSearchBytes));
      // Quota words are matched with exact case and before the scope words. This refusal is thrown
      // at once, without the inline wait that 429 gets.
      if (contains(searched, "rateLimitExceeded") || contains(searched, "userRateLimitExceeded") ||
          contains(searched, "quotaExceeded"))
        throw MailError::rateLimited(retryAfter(response, clock_->now()));
      const std::string lowered = text::lowercased(searched);
      // The search words must stay in lower case, because they are compared exactly with lowered
      // text.
      if (contains(lowered, "insufficientpermissions") || contains(lowered, "scope_insufficient") ||
          contains(lowered, "insufficient authentication scopes"))
        throw MailError::auth(true, status(403) + " (missing scope)");
      throw MailError::protocolViolation(ProtocolIssueKind::commandRejected,
                                         status(403) + ": " + excerpt(response.body));
    }
    if (s == 404)
      throw MailError::protocolViolation(ProtocolIssueKind::missingRequiredData, status(404));
    if (s == 429 || s == 503) {
      const std::optional<double> providerDelay = retryAfter(response, clock_->now());
      if (attempt < policy_.maxRateLimitRetries) {
        // Without Retry-After the wait doubles each time: a base of 1 second gives 1, 2, then 4
        // seconds.
        const double wait =
            providerDelay ? *providerDelay : std::ldexp(policy_.retryBackoffBase, attempt);
        // A longer wait is not shortened but ends the call, and a Retry-After delay goes to the
        // caller in the error. The limit applies before jitter, so a 10 second wait with jitter
        // 0.2 can sleep up to 12.
        if (wait <= policy_.maxInlineRetryWait) {
          // Negative and NaN jitter both become 0, so jitter can only lengthen the wait.
          const double jitter = policy_.retryJitter >= 0 ? policy_.retryJitter : 0;
          try {
            sleeper_->sleep(wait * (1 + jitterFraction(jitter)));
          } catch (const CancellationError&) {
            // Turns the sleeper's own cancellation type into the mail error that the check at the
            // top of the loop throws.
            throw MailError::cancelled();
          }
          ++attempt;
          continue;
        }
      }
      if (s == 503 && !providerDelay)
        throw MailError::network(NetworkFailureKind::other, status(503));
      throw MailError::rateLimited(providerDelay);
    }
    if (s >= 500 && s <= 599)
      throw MailError::network(NetworkFailureKind::other, status(s));
    throw MailError::protocolViolation(ProtocolIssueKind::commandRejected,
                                       status(s) + ": " + excerpt(response.body));
  }
}

json::Value APIHTTPClient::getJSON(const std::string& url, const std::set<int>& accept,
                                   const Headers& headers, int* status) {
  const http::Response response = send("GET", url, std::nullopt, std::nullopt, accept, headers);
  // Stored before the body is parsed, so the caller has the status even when parseObject throws;
  // when send throws, it stays untouched.
  if (status)
    *status = response.status;
  if (response.status < 200 || response.status > 299)
    return json::Value::object();
  return parseObject(response.body);
}

json::Value APIHTTPClient::sendJSON(std::string_view method, const std::string& url,
                                    const json::Value& body, const Headers& headers) {
  json::WriteOptions options;
  options.escapeSlashes = false;
  // Written before send is called, so a value that cannot be written fails with no request made.
  std::string bytes = json::write(body, options);
  const http::Response response =
      send(method, url, std::move(bytes), std::string("application/json"), {}, headers);
  // parseObject would refuse an empty body, which is a normal answer to a write, for instance with
  // status 204.
  if (response.body.empty())
    return json::Value::object();
  return parseObject(response.body);
}

std::optional<double> APIHTTPClient::retryAfter(const http::Response& response, Date now) {
  bool present = false;
  for (const auto& [name, value] : response.headers)
    if (strcasecmp(name.c_str(), "Retry-After") == 0)
      present = true;
  if (!present)
    return std::nullopt;
  const std::string trimmed = text::trimmingWhiteSpaceAndLineBreaks(response.header("Retry-After"));
  if (const auto number = wholeNumber(trimmed)) {
    // NaN has to be replaced because every ordered comparison with it is false, including the wait
    // limit check in send.
    if (std::isnan(*number) || *number < 0)
      return 0.0;
    return *number;
  }
  // Built once, on the first value that is not a number. The fixed locale keeps English day and
  // month names readable whatever the user's language.
  static const DateFormatter httpDate("EEE, dd MMM yyyy HH:mm:ss zzz", "en_US_POSIX",
                                      TimeZone::named("GMT").value_or(TimeZone::utc()));
  // A date 30 seconds ahead gives 30; one already past gives 0.
  if (const auto date = httpDate.parse(trimmed))
    return std::max(0.0, date->timeIntervalSince(now));
  return std::nullopt;
}

std::string APIHTTPClient::excerpt(std::string_view body) {
  std::string text = text::repairedUTF8(body.substr(0, excerptBytes));
  for (char& c : text)
    if (c == '\n')
      c = ' ';
  return text;
}

double APIHTTPClient::jitterFraction(double jitter) const {
  // One generator per thread, so parallel calls need no lock.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  // A double holds every integer up to 2^53 exactly. The range includes top, so the full jitter
  // can be drawn too; n = 2^52 gives half of it.
  constexpr uint64_t top = uint64_t{1} << 53;
  const uint64_t n = std::uniform_int_distribution<uint64_t>(0, top)(generator);
  if (n == top)
    return jitter;
  return jitter * std::ldexp(static_cast<double>(n), -53);
}

void APIHTTPClient::runConcurrently(std::size_t count,
                                    const std::function<void(std::size_t)>& body) const {
  if (count == 0)
    return;
  // A zero or negative setting still gives one worker. Ten items with a limit of 4 start four
  // workers.
  const std::size_t limit = static_cast<std::size_t>(std::max(1, policy_.maxConcurrentRequests));
  const std::size_t workers = std::min(count, limit);
  // With one worker the items run in order on the calling thread, no task is started, and an error
  // from body leaves directly.
  if (workers == 1) {
    for (std::size_t index = 0; index < count; ++index) {
      if (isCancelled())
        throw MailError::cancelled();
      body(index);
    }
    return;
  }

  // Lives on this stack frame and is used by reference in the workers, so the function must not
  // return before all of them end. mutex guards failed, firstError and tasks.
  struct Shared {
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    bool failed = false;
    std::exception_ptr firstError;
    std::vector<TaskHandle> tasks;
  } shared;

  // Only the first error is kept, so the cancellations it sets off in other workers do not hide
  // it. The caller must not hold the mutex, which is locked here and is not recursive.
  const auto fail = [&shared](std::exception_ptr error) {
    std::lock_guard guard(shared.mutex);
    if (!shared.failed) {
      shared.failed = true;
      shared.firstError = error;
    }
    for (const TaskHandle& task : shared.tasks)
      task.cancel();
  };
  const auto work = [&shared, &body, &fail, count] {
    try {
      for (;;) {
        {
          std::lock_guard guard(shared.mutex);
          if (shared.failed)
            break;
        }
        // Each index is handed out once, so concurrentMap's workers write separate slots without a
        // lock. The counter may run past count, which just ends the loop.
        const std::size_t index = shared.next.fetch_add(1);
        if (index >= count)
          break;
        checkCancellation();
        body(index);
      }
    } catch (...) {
      fail(std::current_exception());
    }
    // Placed after the try block so that it runs whether the loop ended normally or by an error.
    http::releaseThreadResources();
  };

  std::exception_ptr spawnError;
  for (std::size_t i = 0; i < workers; ++i) {
    try {
      TaskHandle task = TaskHandle::spawn(work);
      std::lock_guard guard(shared.mutex);
      shared.tasks.push_back(task);
      // A worker can fail before this handle is in the list, where fail could not reach it;
      // checking under the same mutex cancels the latecomer.
      if (shared.failed)
        task.cancel();
    } catch (...) {
      spawnError = std::current_exception();
      fail(spawnError);
      break;
    }
  }
  std::vector<TaskHandle> tasks;
  {
    // Handles are copied so that waiting happens without the mutex. Workers lock it before each
    // item, so waiting while holding it would deadlock.
    std::lock_guard guard(shared.mutex);
    tasks = shared.tasks;
  }
  for (const TaskHandle& task : tasks)
    task.wait();
  // Read without the lock because every worker has ended. Errors other than cancellation keep
  // their original type.
  if (shared.firstError) {
    try {
      std::rethrow_exception(shared.firstError);
    } catch (const CancellationError&) {
      throw MailError::cancelled();
    }
  }
}

} // namespace zarodido
