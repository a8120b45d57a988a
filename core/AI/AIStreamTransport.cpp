/*
 * Carries one AI request from HTTP to the text pieces a caller receives and turns failures into
 * MailError. stream wraps run in a producer task; run feeds the client's callbacks into a
 * TransportRun, which holds the state of that one run, so the transport itself is not changed by
 * running. Body bytes pass through a line buffer to the SSE parser, its events go to interpret,
 * and the resulting steps are emitted or end the run. The head has to come first, because its
 * status decides whether the body is read as events or collected as error text for mapStatus.
 */
#include "AI/AIStreamTransport.h"

#include "AI/AIStreams.h"
#include "AI/SSEParser.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"
#include "Support/Time/Calendar.h"
#include "Support/Time/TimeZone.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <vector>

namespace zarodido {

namespace {

// Only text is lowercased, so the phrases must be written in lower case; each is matched anywhere,
// inside longer words too.
bool containsAny(std::string_view text, std::initializer_list<std::string_view> phrases) {
  const std::string lower = text::lowercased(text);
  return std::any_of(phrases.begin(), phrases.end(), [&](std::string_view phrase) {
    return lower.find(phrase) != std::string::npos;
  });
}

std::string statusDetail(int status) {
  return "HTTP " + std::to_string(status);
}

MailError quotaExceeded(int status) {
  return MailError::protocolViolation(ProtocolIssueKind::commandRejected,
                                      "quota exceeded (HTTP " + std::to_string(status) + ")");
}

double clampedDelay(double seconds) {
  return std::clamp(seconds, 0.0, AIStreamTransport::maxRetryAfter);
}

/// The number of seconds text spells, read as the C library's text-to-double conversion reads it
/// in the C locale; nothing for other text and for infinite or not-a-number values.
std::optional<double> finiteNumber(std::string_view text) {
  std::string_view digits = text;
  if (digits.size() > 1 && digits.front() == '+' && digits[1] != '-' && digits[1] != '+')
    digits.remove_prefix(1); // from_chars takes no plus sign
  double value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The whole text has to be a number: "120" gives 120, while "120s" stops before its end and
  // gives nothing. from_chars also accepts "inf" and "nan", which the last test turns away before
  // they reach the clamp.
  if (error != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

const std::vector<DateFormatter>& httpDateFormats() {
  // Built once, on first use; the language guarantees a single initialisation even when several
  // threads arrive together. The third pattern holds no zone, so the formatter's GMT decides it.
  static const std::vector<DateFormatter> formats = [] {
    const TimeZone gmt = TimeZone::named("GMT").value_or(TimeZone::utc());
    std::vector<DateFormatter> made;
    for (const char* pattern : {"EEE, dd MMM yyyy HH:mm:ss zzz", "EEEE, dd-MMM-yy HH:mm:ss zzz",
                                "EEE MMM d HH:mm:ss yyyy"})
      made.emplace_back(pattern, "en_US_POSIX", gmt);
    return made;
  }();
  return formats;
}

std::string hostOf(const std::string& url) {
  const auto parts = http::parseURL(url);
  return parts ? parts->host : std::string("?");
}

/// The state of one run: the error body or the event stream, the line buffer and the counts.
class TransportRun {
public:
  TransportRun(const AIStreamTransport::Interpret& interpret, const AIStreamTransport::Emit& emit)
      : interpret_(interpret), emit_(emit), parser_(SSEParser::transportLineLimit) {
    lineBuffer_.reserve(AIStreamTransport::lineBufferBytes);
  }

  bool onHead(const http::Response& head) {
    status_ = head.status;
    if (head.status >= 200 && head.status <= 299)
      return true;
    errorStatus_ = true;
    for (const auto& [name, value] : head.headers)
      if (text::asciiEqualsIgnoringCase(name, "Retry-After")) {
        retryAfter_ = value;
        break;
      }
    // Reading goes on after an error status too, since mapStatus looks for quota, model and
    // context wording in the body.
    return true;
  }

  bool onBody(std::string_view bytes) {
    if (errorStatus_)
      return readErrorBody(bytes);
    // Counted before parsing, so that run can tell a body that broke off from an empty one.
    taken_ += bytes.size();
    while (!bytes.empty() && !finished_) {
      const std::size_t lineFeed = bytes.find('\n');
      const std::size_t untilLineEnd =
          lineFeed == std::string_view::npos ? bytes.size() : lineFeed + 1;
      // lineBuffer_ holds fewer than lineBufferBytes bytes here, because a full one is flushed
      // below, so take is at least 1 and the loop advances. With 4000 bytes held and 200 arriving
      // without a line feed, 96 fill the buffer to 4096 and go to the parser, and the other 104
      // stay buffered.
      const std::size_t take =
          std::min(untilLineEnd, AIStreamTransport::lineBufferBytes - lineBuffer_.size());
      const std::string_view piece = bytes.substr(0, take);
      bytes.remove_prefix(take);
      const bool flush =
          piece.back() == '\n' || lineBuffer_.size() + take == AIStreamTransport::lineBufferBytes;
      if (!flush) {
        lineBuffer_.append(piece);
      } else if (lineBuffer_.empty()) {
        parser_.feed(piece, processor());
      } else {
        lineBuffer_.append(piece);
        std::string full;
        full.swap(lineBuffer_);
        parser_.feed(full, processor());
      }
    }
    return !finished_;
  }

  /// After the body ended: what is left in the line buffer and the parser.
  void endOfBody() {
    if (!lineBuffer_.empty()) {
      std::string rest;
      rest.swap(lineBuffer_);
      parser_.feed(rest, processor());
    }
    if (!finished_)
      parser_.finish(processor());
  }

  bool errorStatus() const { return errorStatus_; }
  int status() const { return status_; }
  bool finished() const { return finished_; }
  std::size_t taken() const { return taken_; }
  const std::optional<std::string>& retryAfter() const { return retryAfter_; }
  // The cut at maxErrorBodyBytes can fall inside a multi-byte character, so the text is repaired
  // before it is searched.
  std::string errorBody() const { return text::repairedUTF8(errorBody_); }

private:
  /// Collects at most maxErrorBodyBytes of an error answer; false once that many are there.
  bool readErrorBody(std::string_view bytes) {
    // Cannot wrap below zero: each append is cut to room, so errorBody_ never exceeds
    // maxErrorBodyBytes. With 8000 bytes held, 192 of the next 500 are kept and the result is
    // false.
    const std::size_t room = AIStreamTransport::maxErrorBodyBytes - errorBody_.size();
    errorBody_.append(bytes.substr(0, room));
    return errorBody_.size() < AIStreamTransport::maxErrorBodyBytes;
  }

  // Events are taken as the parser completes them; none after the one that finished the answer.
  void process(const SSEEvent& event) {
    if (finished_)
      return;
    AIStreamStep step;
    try {
      step = interpret_(event);
    } catch (...) {
      throw MailError::wrapping(std::current_exception());
    }
    switch (step.kind) {
    case AIStreamStep::Kind::skip:
      break;
    case AIStreamStep::Kind::piece:
      deliver(std::move(step));
      break;
    case AIStreamStep::Kind::finished:
      finished_ = true;
      emitHeldHalf();
      break;
    }
  }

  std::function<void(SSEEvent&&)> processor() {
    return [this](SSEEvent&& event) { process(event); };
  }

  /// Emits a piece, joining a character whose UTF-16 halves came in two events: a high half that
  /// ended the last piece waits for this one, whose low half completes it; a half without its
  /// partner is U+FFFD.
  void deliver(AIStreamStep&& step) {
    std::string text;
    // Both halves are there: 0xD83D held and 0xDE00 leading give 0x10000 + 0xF400 + 0x200, which
    // is U+1F600.
    if (heldHalf_ != 0 && step.leadingHalf != 0) {
      text::appendScalar(text, 0x10000 + ((static_cast<char32_t>(heldHalf_) - 0xD800) << 10) +
                                   (static_cast<char32_t>(step.leadingHalf) - 0xDC00));
    } else {
      // At most one half is present in this branch, so at most one U+FFFD goes before the piece's
      // text.
      if (heldHalf_ != 0)
        text::appendScalar(text, text::replacementCharacter);
      if (step.leadingHalf != 0)
        text::appendScalar(text, text::replacementCharacter);
    }
    // Replaced only after the old half was used. A piece that is nothing but a high half adds no
    // text of its own now and waits here for the next one.
    heldHalf_ = step.trailingHalf;
    if (text.empty()) {
      text = std::move(step.text);
    } else {
      text += step.text;
    }
    if (!text.empty())
      emit_(std::move(text));
  }

  /// A high half still waiting when the answer ends has no partner.
  void emitHeldHalf() {
    if (heldHalf_ == 0)
      return;
    heldHalf_ = 0;
    std::string text;
    text::appendScalar(text, text::replacementCharacter);
    emit_(std::move(text));
  }

  const AIStreamTransport::Interpret& interpret_;
  const AIStreamTransport::Emit& emit_;
  SSEParser parser_;
  std::string lineBuffer_;
  std::size_t taken_ = 0;
  bool finished_ = false;
  /// The high surrogate that ended the last piece, until the next piece says what it was.
  char16_t heldHalf_ = 0;
  bool errorStatus_ = false;
  int status_ = 0;
  std::optional<std::string> retryAfter_;
  std::string errorBody_;
};

} // namespace

AIStreamTransport::AIStreamTransport(std::shared_ptr<const AISession> session, AIClock now)
    : session_(std::move(session)), now_(std::move(now)) {}

void AIStreamTransport::run(const AIURLRequest& request, const Interpret& interpret,
                            const Emit& emit) const {
  const Logger& logger = session_->logger();
  LogInterval interval = logger.beginInterval("ai request to " + hostOf(request.http.url));
  TransportRun state(interpret, emit);
  // Tells an error raised while handling the body from one the client raised itself, since both
  // come out of the same call.
  bool handlerThrew = false;
  http::StreamHandlers handlers;
  handlers.onHead = [&](const http::Response& head) { return state.onHead(head); };
  handlers.onBody = [&](std::string_view bytes) {
    try {
      return state.onBody(bytes);
    } catch (...) {
      handlerThrew = true;
      throw;
    }
  };
  try {
    http::Response head;
    try {
      head =
          session_->client().stream(request.http, maxBodyBytes, handlers, request.timeoutInterval);
    } catch (const MailError& error) {
      const auto* issue = error.as<MailError::ProtocolViolation>();
      // A responseTooLarge from the client itself gets this detail; one thrown while handling the
      // body keeps its own.
      if (!handlerThrew && issue && issue->kind == ProtocolIssueKind::responseTooLarge)
        throw MailError::protocolViolation(ProtocolIssueKind::responseTooLarge,
                                           "response exceeds cap");
      // A broken error body still gives its status; only cancellation stops that.
      if (!state.errorStatus() || error.errorCase() == MailError::Case::cancelled)
        throw;
      // The call threw before head was assigned, so its status is still 0 and would be taken below
      // for an answer that is not HTTP.
      head.status = state.status();
    }
    if (head.status == 0)
      throw MailError::protocolViolation(ProtocolIssueKind::unexpectedResponse,
                                         "not an HTTP response");
    if (state.errorStatus())
      throw mapStatus(state.status(), state.retryAfter(), state.errorBody(), now_());
    if (!state.finished())
      state.endOfBody();
    // Asked again because endOfBody may have processed the end signal; pieces emitted earlier do
    // not make up for a missing one.
    if (!state.finished()) {
      if (state.taken() > 0)
        throw MailError::network(NetworkFailureKind::connectionLost, "stream ended early");
      throw MailError::protocolViolation(ProtocolIssueKind::malformedResponse, "empty response");
    }
    interval.end("done");
  } catch (...) {
    // Both ways out close the interval, and what leaves is a MailError whatever was caught.
    // Cancellation is passed on without a notice in the log.
    const MailError error = MailError::wrapping(std::current_exception());
    interval.end("failed");
    if (error.errorCase() != MailError::Case::cancelled)
      logger.notice("ai request failed: " + error.errorDescription());
    throw error;
  }
}

AITextStream AIStreamTransport::stream(std::function<AIURLRequest()> makeRequest,
                                       std::shared_ptr<const AISession> session, AIClock now,
                                       Interpret interpret) {
  return AIStreams::make([makeRequest = std::move(makeRequest), session = std::move(session),
                          now = std::move(now),
                          interpret = std::move(interpret)](const AIStreams::Emit& emit) {
    // makeRequest runs here, on the stream's task, and not in stream itself, so a request that
    // cannot be made ends the stream as a failed run does.
    AIStreamTransport(session, now).run(makeRequest(), interpret, emit);
  });
}

MailError AIStreamTransport::mapStatus(int status, const std::optional<std::string>& retryAfter,
                                       std::string_view body, Date now) {
  // Worked out first because it overrides the plain reading of 401, 403 and 429: a 429 whose body
  // holds "insufficient_quota" is reported as used-up quota, not as a rate limit with a delay.
  const bool quota = looksLikeQuotaExhausted(body);
  switch (status) {
  case 401:
  case 403:
    if (quota)
      return quotaExceeded(status);
    return MailError::auth(true, statusDetail(status));
  case 402:
    return quotaExceeded(status);
  case 429:
    if (quota)
      return quotaExceeded(status);
    return MailError::rateLimited(parseRetryAfter(retryAfter, now));
  default:
    break;
  }
  // Comes before the context rule, so a 404 that mentions both a model and its context length is
  // reported as a model not found.
  if (status == 404 && text::lowercased(body).find("model") != std::string::npos)
    return MailError::protocolViolation(ProtocolIssueKind::commandRejected,
                                        "model not found (HTTP 404)");
  if (status == 413 ||
      ((status == 400 || status == 404 || status == 422) && looksLikeContextTooLong(body)))
    return MailError::protocolViolation(ProtocolIssueKind::commandRejected,
                                        "context too long (HTTP " + std::to_string(status) + ")");
  if (status == 408 || (status >= 500 && status <= 599))
    return MailError::network(NetworkFailureKind::other, statusDetail(status));
  return MailError::protocolViolation(ProtocolIssueKind::commandRejected, statusDetail(status));
}

std::optional<double> AIStreamTransport::parseRetryAfter(const std::optional<std::string>& header,
                                                         Date now) {
  if (!header)
    return std::nullopt;
  std::string_view text = *header;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  if (text.empty())
    return std::nullopt;
  if (const auto seconds = finiteNumber(text))
    return clampedDelay(*seconds);
  for (const DateFormatter& format : httpDateFormats())
    if (const auto date = format.parse(text))
      return clampedDelay(date->timeIntervalSinceReferenceDate -
                          now.timeIntervalSinceReferenceDate);
  return std::nullopt;
}

// A named 429 that does not speak of quota gives a rate limit without a delay, since no
// Retry-After is passed on and the Date() goes unread. A status outside 400...599 is passed over
// and the words decide.
MailError AIStreamTransport::mapStreamError(const StreamError& error) {
  // The conditional yields a temporary string, which this reference keeps alive to the end of the
  // function.
  const std::string& said = error.message ? *error.message : std::string();
  // An error that names its HTTP status is the error that status gives before the stream.
  if (error.status && *error.status >= 400 && *error.status <= 599)
    return mapStatus(*error.status, std::nullopt, said, Date());
  const std::string kind = text::lowercased(error.type.value_or("") + " " + error.code.value_or(""));
  const auto has = [&](std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view word) { return kind.find(word) != std::string::npos; });
  };
  // In the order of mapStatus: used-up quota is not a rate limit, whatever status it comes with.
  if (looksLikeQuotaExhausted(said) || has({"quota", "billing"}))
    return MailError::protocolViolation(ProtocolIssueKind::commandRejected, "quota exceeded");
  if (has({"rate_limit", "ratelimit", "too_many_requests", "rate limit", "too many requests", "resource_exhausted"}) ||
      containsAny(said, {"rate limit", "too many requests"}))
    return MailError::rateLimited(std::nullopt);
  // A server that names no type (or sends the error as a text) tells trouble on its side in the
  // words of the status it would have answered with.
  if (has({"overload", "capacity", "server", "internal", "unavailable", "api_error", "timeout"}) ||
      containsAny(said, {"overloaded", "server error", "internal error", "unavailable", "bad gateway", "timed out",
                         "timeout"}))
    return MailError::network(NetworkFailureKind::other, streamServerErrorDetail);
  // "authentication_error" matches none of the lists above and lands here, while a type that also
  // holds "server" or "internal" has already become a network error.
  if (has({"auth", "permission"}))
    return MailError::auth(true, "stream error");
  // Only the message is searched: type "invalid_request_error" with the message "prompt is too
  // long" gets past the rules above and ends here.
  if (looksLikeContextTooLong(said))
    return MailError::protocolViolation(ProtocolIssueKind::commandRejected, "context too long");
  return MailError::protocolViolation(ProtocolIssueKind::commandRejected, "provider error");
}

MailError AIStreamTransport::mapStreamError(const std::optional<std::string>& type,
                                            const std::optional<std::string>& message) {
  // With no status and no code, the words of the type and message alone decide.
  return mapStreamError(StreamError{type, std::nullopt, std::nullopt, message});
}

// Matching is literal, which is why "context length" and "context_length" are both listed.
bool AIStreamTransport::looksLikeContextTooLong(std::string_view text) {
  return containsAny(text, {"too long", "context length", "context_length", "maximum context",
                            "too many tokens", "context window"});
}

bool AIStreamTransport::looksLikeQuotaExhausted(std::string_view text) {
  return containsAny(text, {"insufficient_quota", "exceeded your current quota", "billing",
                            "credit balance", "out of credits", "payment required"});
}

} // namespace zarodido
