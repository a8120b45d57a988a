/*
 * Checks the route from a provider's failure to what the user is told. An HTTP status, or an error
 * event inside a stream, is mapped to a MailError, and AIProviderFailure::classifying turns that
 * into a Failure. The two steps meet in the wording of the error's detail: the mapping writes
 * "context too long (HTTP 400)" and the classification reads its beginning, so a reworded detail
 * can change the Failure without any compile error. The larger tests are tables of input and
 * expected result, and the delay tests pass in a fixed current time to keep their numbers stable.
 */
#include "AI/AIProviderFailure.h"
#include "AI/AIStreamTransport.h"

#include "Contracts/MailError.h"
#include "Support/Concurrency/Cancellation.h"
#include "Support/Time/ISO8601.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace zarodido::ai_transport_tests {
namespace {

using Failure = AIProviderFailure;
using FailureCase = AIProviderFailure::Case;

// Several failures share the kind commandRejected and differ only in this detail, so its exact
// text decides how the error is classified.
MailError rejected(const std::string& detail) {
  return MailError::protocolViolation(ProtocolIssueKind::commandRejected, detail);
}

// Dereferences the parse result without a check, so it may only be given a valid ISO 8601 literal.
Date at(const char* iso) {
  return *parseISO8601(iso);
}

// One row: the first three fields go into mapStatus, error is what it must return, and failure is
// what classifying must make of that returned error.
struct StatusCase {
  int status;
  std::optional<std::string> retryAfter;
  std::string body;
  MailError error;
  Failure failure;
};

// The status alone does not settle a row, as the body can override it. A 401 normally means a bad
// key, but with "credit balance" in the body it means used-up quota. On a 429 a quota phrase also
// beats the Retry-After of "5", since waiting would not help. On a 404 a missing model is looked
// for before a too long context, so the body naming both gives "model not found". A 418 saying
// "too long" stays a plain rejection: the context phrases count only for certain statuses.
TEST(AIStreamTransportStatus, EveryRowOfTheStatusTable) {
  // Thirty seconds before the HTTP date 07:28:00 in the table, which is where that row's delay of
  // 30.0 comes from.
  const Date now = at("2015-10-21T07:27:30Z");
  const std::vector<StatusCase> cases = {
      {401, std::nullopt, "invalid x-api-key", MailError::auth(true, "HTTP 401"),
       Failure::of(FailureCase::invalidKey)},
      {401, std::nullopt, "Your credit balance is too low", rejected("quota exceeded (HTTP 401)"),
       Failure::of(FailureCase::quotaExhausted)},
      {402, std::nullopt, "", rejected("quota exceeded (HTTP 402)"),
       Failure::of(FailureCase::quotaExhausted)},
      {403, std::nullopt, "forbidden", MailError::auth(true, "HTTP 403"),
       Failure::of(FailureCase::invalidKey)},
      {403, std::nullopt, "billing not active", rejected("quota exceeded (HTTP 403)"),
       Failure::of(FailureCase::quotaExhausted)},
      {429, "120", "slow down", MailError::rateLimited(120.0), Failure::rateLimited(120.0)},
      {429, std::nullopt, "slow down", MailError::rateLimited(std::nullopt),
       Failure::rateLimited(std::nullopt)},
      {429, "Wed, 21 Oct 2015 07:28:00 GMT", "", MailError::rateLimited(30.0),
       Failure::rateLimited(30.0)},
      {429, "5", "You EXCEEDED YOUR CURRENT QUOTA, please check your plan",
       rejected("quota exceeded (HTTP 429)"), Failure::of(FailureCase::quotaExhausted)},
      {404, std::nullopt, "The model `x` does not exist or is too long",
       rejected("model not found (HTTP 404)"), Failure::of(FailureCase::modelUnavailable)},
      {404, std::nullopt, "prompt is too long", rejected("context too long (HTTP 404)"),
       Failure::of(FailureCase::contextTooLong)},
      {404, std::nullopt, "no such route", rejected("HTTP 404"),
       Failure::of(FailureCase::rejected)},
      {400, std::nullopt, "prompt is too long: 210000 tokens",
       rejected("context too long (HTTP 400)"), Failure::of(FailureCase::contextTooLong)},
      {400, std::nullopt, "bad json", rejected("HTTP 400"), Failure::of(FailureCase::rejected)},
      {422, std::nullopt, "maximum context length is 8192", rejected("context too long (HTTP 422)"),
       Failure::of(FailureCase::contextTooLong)},
      {413, std::nullopt, "", rejected("context too long (HTTP 413)"),
       Failure::of(FailureCase::contextTooLong)},
      {408, std::nullopt, "", MailError::network(NetworkFailureKind::other, "HTTP 408"),
       Failure::of(FailureCase::overloaded)},
      {500, "60", "", MailError::network(NetworkFailureKind::other, "HTTP 500"),
       Failure::of(FailureCase::overloaded)},
      {503, std::nullopt, "", MailError::network(NetworkFailureKind::other, "HTTP 503"),
       Failure::of(FailureCase::overloaded)},
      {529, std::nullopt, "overloaded_error",
       MailError::network(NetworkFailureKind::other, "HTTP 529"),
       Failure::of(FailureCase::overloaded)},
      {302, std::nullopt, "", rejected("HTTP 302"), Failure::of(FailureCase::rejected)},
      {101, std::nullopt, "", rejected("HTTP 101"), Failure::of(FailureCase::rejected)},
      {418, std::nullopt, "too long", rejected("HTTP 418"), Failure::of(FailureCase::rejected)},
  };
  for (const StatusCase& c : cases) {
    const MailError error = AIStreamTransport::mapStatus(c.status, c.retryAfter, c.body, now);
    EXPECT_EQ(error, c.error) << c.status << " " << c.body;
    // Classifies the error that mapStatus really returned, not the expected one from the row, so
    // both steps are tested as a chain.
    EXPECT_EQ(Failure::classifying(error), c.failure) << c.status << " " << c.body;
  }
}

// A delay is kept within 0 and 86400 seconds, one day. "-5" and a date already past give 0, while
// "999999" and a date two days ahead (172800 seconds) give 86400. The whole trimmed text must be a
// number or a date, so "12 seconds" yields nothing. "inf" and "nan" also yield nothing instead of
// being clamped.
TEST(AIStreamTransportStatus, RetryAfterAsSecondsOrHTTPDate) {
  // The dates reading 08:49:37 lie 30 seconds after this, in each of the accepted spellings: with
  // a short weekday, with a full weekday and two-digit year, and with the year last.
  const Date now = at("1994-11-06T08:49:07Z");
  struct Case {
    std::optional<std::string> header;
    // Empty means that no delay is known, which is not the same as 0.0, a delay that is already
    // over.
    std::optional<double> delay;
  };
  const std::vector<Case> cases = {
      {"120", 120.0},
      {" \t120\t ", 120.0},
      {"999999", 86400.0},
      {"-5", 0.0},
      {"2.5", 2.5},
      {"+7", 7.0},
      {"1e2", 100.0},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"12 seconds", std::nullopt},
      {"soon", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {std::nullopt, std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT", 30.0},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 30.0},
      {"Sun Nov  6 08:49:37 1994", 30.0},
      {"Sun Nov 6 08:49:37 1994", 30.0},
      {"Sun, 06 Nov 1994 08:00:00 GMT", 0.0},
      {"Tue, 08 Nov 1994 08:49:07 GMT", 86400.0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AIStreamTransport::parseRetryAfter(c.header, now), c.delay)
        << (c.header ? *c.header : "(none)");
}

// An error event inside a stream is classified as the same error is before it: the error, and
// what the user is then told (AIProviderFailure), match those of the status it stands for.
TEST(AIStreamTransportStreamErrors, FirstMatchingRowWinsAndMatchesTheErrorBeforeTheStream) {
  using Error = AIStreamTransport::StreamError;
  // Takes the detail from the transport's own constant, so the table follows a change of its
  // wording. The comparison further down still fails if the new wording is no longer classified
  // like a 5xx answer.
  const MailError serverSide = MailError::network(NetworkFailureKind::other, AIStreamTransport::streamServerErrorDetail);
  struct Case {
    // Filled by position: type, code, status, message.
    Error said;
    MailError error;
    /// The answer status the same error has before the stream (0: none to compare with).
    int before;
  };
  // The rows with two clues fix the order of the rules. The type "rate_limit_error" beats a
  // message about the maximum context, the code "insufficient_quota" beats the type "tokens", and
  // a quota message beats the 429 inside the event. An event with no fields at all still gives an
  // error, "provider error".
  const std::vector<Case> cases = {
      // Overloads, server errors and time-outs: as a 5xx answer (529 is the overload status).
      {{"overloaded_error", std::nullopt, std::nullopt, "Overloaded"}, serverSide, 529},
      {{"Capacity", std::nullopt, std::nullopt, std::nullopt}, serverSide, 503},
      {{"api_error", std::nullopt, std::nullopt, "Internal"}, serverSide, 500},
      {{"server_error", std::nullopt, std::nullopt, "The server had an error"}, serverSide, 500},
      {{std::nullopt, std::nullopt, std::nullopt, "Overloaded"}, serverSide, 529},
      {{"timeout_error", std::nullopt, std::nullopt, std::nullopt}, serverSide, 408},
      // Rate limits: by the type, the code or the message, as a 429 without Retry-After.
      {{"rate_limit_error", std::nullopt, std::nullopt, "maximum context exceeded"}, MailError::rateLimited(std::nullopt), 429},
      {{"requests", "rate_limit_exceeded", std::nullopt, "Rate limit reached for requests"},
       MailError::rateLimited(std::nullopt), 429},
      {{std::nullopt, std::nullopt, std::nullopt, "Too many requests, slow down"}, MailError::rateLimited(std::nullopt), 429},
      // A status named inside the event is that status's error.
      {{"error", std::nullopt, 429, "slow down"}, MailError::rateLimited(std::nullopt), 429},
      {{std::nullopt, std::nullopt, 502, "Provider returned error"}, MailError::network(NetworkFailureKind::other, "HTTP 502"), 502},
      {{std::nullopt, std::nullopt, 429, "You exceeded your current quota"}, rejected("quota exceeded (HTTP 429)"), 0},
      // Used-up quota is never a rate limit.
      {{"tokens", "insufficient_quota", std::nullopt, "pay"}, rejected("quota exceeded"), 0},
      {{"invalid_request_error", std::nullopt, std::nullopt, "insufficient_quota"}, rejected("quota exceeded"), 0},
      {{"billing_hard_limit", std::nullopt, std::nullopt, std::nullopt}, rejected("quota exceeded"), 0},
      {{"authentication_error", std::nullopt, std::nullopt, "bad key"}, MailError::auth(true, "stream error"), 401},
      {{"permission_error", std::nullopt, std::nullopt, std::nullopt}, MailError::auth(true, "stream error"), 403},
      {{"invalid_request_error", std::nullopt, std::nullopt, "This model's maximum context length is 4097"},
       rejected("context too long"), 0},
      {{std::nullopt, std::nullopt, std::nullopt, std::nullopt}, rejected("provider error"), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said.type.value_or("-") + " / " + c.said.code.value_or("-") + " / " + c.said.message.value_or("-"));
    const MailError error = AIStreamTransport::mapStreamError(c.said);
    EXPECT_EQ(error, c.error);
    // Compares the classified failures and not the errors, because the details differ by design:
    // "stream error" in a stream stands against "HTTP 401" before it.
    if (c.before != 0) {
      // The event's message serves as the body, so the same phrases are seen on both ways. Without
      // a Retry-After there is no date to measure, so the default Date() has no effect on the
      // result.
      const MailError before = AIStreamTransport::mapStatus(c.before, std::nullopt, c.said.message.value_or(""), Date());
      EXPECT_EQ(AIProviderFailure::classifying(error), AIProviderFailure::classifying(before)) << "as before the stream";
    }
  }
  // The short overload must give what a full event without code and status gives.
  EXPECT_EQ(AIStreamTransport::mapStreamError("overloaded_error", std::string("Overloaded")), serverSide)
      << "a type and a message alone";
}

// Phrases match anywhere in the text, whatever the case of the letters.
TEST(AIStreamTransportPhrases, ContextAndQuotaPhrasesInAnyCase) {
  for (const char* text : {"Too Long", "context length", "CONTEXT_LENGTH_exceeded",
                           "maximum context", "too many tokens", "Context Window"})
    EXPECT_TRUE(AIStreamTransport::looksLikeContextTooLong(text)) << text;
  // Single words must not match, as they also occur in unrelated messages. A match here can turn a
  // plain rejection into "context too long".
  for (const char* text : {"too", "context", "tokens"})
    EXPECT_FALSE(AIStreamTransport::looksLikeContextTooLong(text)) << text;
  for (const char* text : {"insufficient_quota", "Exceeded Your Current Quota", "BILLING",
                           "credit balance", "out of credits", "Payment Required"})
    EXPECT_TRUE(AIStreamTransport::looksLikeQuotaExhausted(text)) << text;
  // "billing" is enough by itself, but these words need their companions, as in "credit balance"
  // or "payment required". A looser match would, for example, report a bad key with a 401 as
  // used-up quota.
  for (const char* text : {"quota", "credit", "payment"})
    EXPECT_FALSE(AIStreamTransport::looksLikeQuotaExhausted(text)) << text;
}

// The kind of error is not always enough. Network errors split into overloaded, for an "HTTP 503"
// or "HTTP 408" of kind other, and network, for a lost connection or a timeout. Rejected commands
// split by the start of their detail, with or without a status behind it, and fall back to
// rejected. An input over the limit is kept apart from a context the provider found too long.
TEST(AIProviderFailureClassification, EveryCaseOfMailError) {
  struct Case {
    MailError error;
    Failure failure;
  };
  const std::vector<Case> cases = {
      {MailError::network(NetworkFailureKind::other, "HTTP 503"),
       Failure::of(FailureCase::overloaded)},
      {MailError::network(NetworkFailureKind::other, "HTTP 408"),
       Failure::of(FailureCase::overloaded)},
      {MailError::network(NetworkFailureKind::connectionLost, "stream ended early"),
       Failure::of(FailureCase::network)},
      {MailError::network(NetworkFailureKind::timeout, "timed out"),
       Failure::of(FailureCase::network)},
      {MailError::tls(TLSFailureKind::untrustedRoot, "certificate not trusted"),
       Failure::of(FailureCase::network)},
      {MailError::auth(true, "api key missing"), Failure::of(FailureCase::invalidKey)},
      {rejected("context too long (HTTP 400)"), Failure::of(FailureCase::contextTooLong)},
      {rejected("quota exceeded"), Failure::of(FailureCase::quotaExhausted)},
      {rejected("model not found (HTTP 404)"), Failure::of(FailureCase::modelUnavailable)},
      {MailError::protocolViolation(ProtocolIssueKind::invalidInput,
                                    "text too long to rewrite (9 characters; the limit is 8)"),
       Failure::of(FailureCase::inputTooLong)},
      {MailError::protocolViolation(ProtocolIssueKind::malformedResponse, "empty response"),
       Failure::of(FailureCase::unusableReply)},
      {MailError::protocolViolation(ProtocolIssueKind::responseTooLarge, "response exceeds cap"),
       Failure::of(FailureCase::unusableReply)},
      {MailError::protocolViolation(ProtocolIssueKind::unexpectedResponse, "not an HTTP response"),
       Failure::of(FailureCase::rejected)},
      {rejected("HTTP 400"), Failure::of(FailureCase::rejected)},
      // The prefixes are compared exactly: a capital letter is another detail.
      {rejected("Context too long"), Failure::of(FailureCase::rejected)},
      {MailError::storage(StorageFailureKind::ioError, "disk"), Failure::of(FailureCase::other)},
      {MailError::rateLimited(12.5), Failure::rateLimited(12.5)},
      {MailError::unsupportedCapability("ai: baseURL"), Failure::of(FailureCase::notConfigured)},
      {MailError::cancelled(), Failure::of(FailureCase::cancelled)},
      {MailError::offline(), Failure::of(FailureCase::network)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Failure::classifying(c.error), c.failure) << c.error;
}

// Exceptions that are not a MailError can be classified too. A cancellation has to stay a
// cancellation, while an unknown exception such as a runtime_error counts as a network failure.
TEST(AIProviderFailureClassification, ForeignErrorsAreWrappedFirst) {
  EXPECT_EQ(Failure::classifying(CancellationError()), Failure::of(FailureCase::cancelled));
  EXPECT_EQ(Failure::classifying(std::runtime_error("boom")), Failure::of(FailureCase::network));
}

// The tables above rely on this: because equality includes the delay, their comparisons also prove
// that the right delay was carried over, not just the right case.
TEST(AIProviderFailureClassification, RateLimitsAreEqualOnlyWithEqualDelays) {
  EXPECT_EQ(Failure::rateLimited(std::nullopt), Failure::rateLimited(std::nullopt));
  EXPECT_NE(Failure::rateLimited(1.0), Failure::rateLimited(std::nullopt));
  EXPECT_NE(Failure::rateLimited(1.0), Failure::rateLimited(2.0));
}

} // namespace
} // namespace zarodido::ai_transport_tests
