#pragma once

// One AI request from the finished HTTP request to the text pieces the caller sees: the request
// goes out without following redirects, an error status becomes a MailError whose detail names
// what went wrong, the event stream is read under fixed size limits, the provider interprets each
// event, and the run ends normally only on the provider's end signal.

#include "AI/AISession.h"
#include "AI/AIStreamStep.h"
#include "AI/SSEEvent.h"
#include "Contracts/AIProvider.h"
#include "Contracts/MailError.h"
#include "Platform/HTTP/HTTPClient.h"
#include "Support/Time/Date.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zarodido {

/// The clock a provider hands to its transport (for Retry-After dates).
using AIClock = std::function<Date()>;

/// One prepared AI request: the HTTP request and its time-out interval, the longest wait for data
/// (seconds) however long the answer streams.
struct AIURLRequest {
  http::Request http;
  double timeoutInterval = 60;
};

class AIStreamTransport {
public:
  /// Most bytes of answer body read.
  static constexpr std::size_t maxBodyBytes = 2'097'152;
  /// Most bytes of an error body read.
  static constexpr std::size_t maxErrorBodyBytes = 8192;
  /// The line buffer is handed to the parser at each line feed or when it holds this many bytes.
  static constexpr std::size_t lineBufferBytes = 4096;
  /// Retry-After delays are clamped to 0...this many seconds.
  static constexpr double maxRetryAfter = 86'400;

  using Interpret = std::function<AIStreamStep(const SSEEvent&)>;
  using Emit = std::function<void(std::string)>;

  AIStreamTransport(std::shared_ptr<const AISession> session, AIClock now);

  /// Sends request and reads its answer: returns when interpret gave `finished` (the rest of the
  /// body is not read); emits every non-empty piece on the way, as well-formed UTF-8: a character
  /// whose UTF-16 halves came in two pieces (AIStreamStep) is emitted whole with the second, and
  /// a half without its partner as U+FFFD (as an ill-formed byte already is). Throws MailError: the client's
  /// transport errors and cancellation; "not an HTTP response" (unexpectedResponse); for a status
  /// outside 200...299, mapStatus of the status, its Retry-After and at most maxErrorBodyBytes of
  /// its body; "response exceeds cap" (responseTooLarge) past maxBodyBytes; the parser's "SSE line
  /// too long"; what interpret throws (through MailError::wrapping); "stream ended early"
  /// (network connectionLost) when the body ended without the end signal after some bytes, and
  /// "empty response" (malformedResponse) when it was empty. Text emitted before a failure stays
  /// emitted. Blocks; wakes when the current task is cancelled (the connection is closed).
  void run(const AIURLRequest& request, const Interpret& interpret, const Emit& emit) const;

  /// The providers' stream: on a task of its own (AIStreams::make), makes the request with
  /// makeRequest and runs it through a transport on session and now with interpret; every failure,
  /// the request's own included, ends the stream.
  static AITextStream stream(std::function<AIURLRequest()> makeRequest,
                             std::shared_ptr<const AISession> session, AIClock now,
                             Interpret interpret);

  /// The error for an answer whose status is outside 200...299, by the first rule that holds
  /// ("quota" and "context" mean looksLikeQuotaExhausted and looksLikeContextTooLong of body):
  ///   401, 403 with quota; 402; 429 with quota -> protocolViolation commandRejected
  ///     "quota exceeded (HTTP <status>)";
  ///   401, 403 -> auth (re-authentication needed) "HTTP <status>";
  ///   429 -> rateLimited with parseRetryAfter(retryAfter, now);
  ///   404 whose body holds "model" (any case) -> commandRejected "model not found (HTTP 404)";
  ///   400, 404, 422 with context; 413 -> commandRejected "context too long (HTTP <status>)";
  ///   408, 500...599 -> network other "HTTP <status>";
  ///   anything else (redirects and 1xx too) -> commandRejected "HTTP <status>".
  static MailError mapStatus(int status, const std::optional<std::string>& retryAfter,
                             std::string_view body, Date now);
  /// Delay in seconds, clamped to 0...maxRetryAfter, from a number of seconds or an HTTP date
  /// (IMF-fixdate, RFC 850 or asctime form, read in GMT); nothing when absent or unreadable.
  static std::optional<double> parseRetryAfter(const std::optional<std::string>& header, Date now);
  /// What an error event inside a stream (its HTTP status already 200) says of itself: its type
  /// (without one, the name of its status, such as "UNAVAILABLE"), its code as text, an HTTP
  /// status it names (a numeric code or status member, or one that begins with the status's
  /// three digits), its message.
  struct StreamError {
    std::optional<std::string> type;
    std::optional<std::string> code;
    std::optional<int> status;
    std::optional<std::string> message;
  };
  /// The detail of the network error an error event gives for trouble on the provider's side (a
  /// server error, an overload, a time-out): classified as the same trouble before the stream is.
  static constexpr const char* streamServerErrorDetail = "server error in stream";
  /// The error for an error event inside a stream, classified as the same error is before the
  /// stream, by the first rule that holds (T: the type and the code, any case; M: the message):
  /// a status of 400...599 -> mapStatus of it with M as the body; M like quota, or T with "quota"
  /// or "billing" -> commandRejected "quota exceeded"; T with "rate_limit", "ratelimit",
  /// "too_many_requests" or "resource_exhausted", or T or M with "rate limit" or "too many
  /// requests" -> rateLimited without delay; T with "overload", "capacity", "server", "internal",
  /// "unavailable", "api_error" or "timeout", or M with "overloaded", "server error", "internal
  /// error", "unavailable", "bad gateway", "timed out" or "timeout" -> network other
  /// streamServerErrorDetail;
  /// T with "auth" or "permission" -> auth "stream error"; M like context -> commandRejected
  /// "context too long"; else commandRejected "provider error".
  static MailError mapStreamError(const StreamError& error);
  /// The same with a type and a message alone.
  static MailError mapStreamError(const std::optional<std::string>& type,
                                  const std::optional<std::string>& message);
  /// Whether text (any case) speaks of a context or input that is too long.
  static bool looksLikeContextTooLong(std::string_view text);
  /// Whether text (any case) speaks of used-up quota, credit or billing.
  static bool looksLikeQuotaExhausted(std::string_view text);

private:
  std::shared_ptr<const AISession> session_;
  AIClock now_;
};

} // namespace zarodido
