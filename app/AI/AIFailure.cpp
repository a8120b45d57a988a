/*
 * Turns whatever an AI run threw into one AIFailure. The exception is looked at twice:
 * AIProviderFailure picks out the cases with advice of their own, and what it leaves is sorted by
 * the MailError type the exception wraps to. The order of the tests therefore decides the
 * sentence, and the first match wins. AIJob calls this when a stream ends with an error, and uses
 * timedOut() and unusable() for the two failures it finds itself.
 */
#include "AI/AIFailure.h"

#include "AI/AIProviderFailure.h"
#include "Contracts/MailError.h"

#include <cmath>
#include <string_view>

namespace brisvane {
using namespace zarodido;

namespace {

// Shared by the job's own silence limit and a network timeout, so the user reads the same sentence
// for both.
constexpr const char* timeoutText = "The AI provider did not answer in time. Check your connection or try again.";
constexpr const char* unusableText = "The model returned an answer that could not be used. Try again.";

/// " (HTTP nnn)" for the first "HTTP " followed by three digits in the detail, else empty.
std::string statusPart(const MailError& error) {
  // Only a network error carries a detail that is searched here; for other errors the part is
  // empty and the caller's sentence still reads whole.
  const auto* network = error.as<MailError::Network>();
  if (network == nullptr) return "";
  const std::string& detail = network->detail;
  for (std::size_t at = detail.find("HTTP "); at != std::string::npos; at = detail.find("HTTP ", at + 1)) {
    // "HTTP " and three digits take eight characters. Once they no longer fit, a later match
    // cannot fit either, so the search ends; this also keeps the digit loop inside the string.
    if (at + 8 > detail.size()) break;
    bool digits = true;
    for (std::size_t i = at + 5; i < at + 8; ++i) digits = digits && detail[i] >= '0' && detail[i] <= '9';
    // "HTTP error, then HTTP 503" fails at the first match because "err" is not digits, goes on to
    // the second and gives " (HTTP 503)".
    if (digits) return " (" + detail.substr(at, 8) + ")";
  }
  return "";
}

// The wait comes last here so that it can be left out, while the struct holds it before
// `retryable`; the braces must follow the struct's order.
AIFailure make(AIFailure::Kind kind, std::string message, bool retryable, std::optional<double> wait = std::nullopt) {
  return AIFailure{kind, std::move(message), wait, retryable};
}

} // namespace

AIFailure AIFailure::timedOut() { return make(Kind::timeout, timeoutText, true); }
AIFailure AIFailure::unusable() { return make(Kind::malformed, unusableText, true); }

AIFailure AIFailure::from(const std::exception_ptr& error) {
  // Wrapped once, before the switch, because both the overloaded case and all the tests after the
  // switch read it.
  const MailError wrapped = MailError::wrapping(error);
  using Case = AIProviderFailure::Case;
  // Must come before the tests by error type: these cases have more exact advice, and a broader
  // branch below would otherwise answer for them.
  switch (AIProviderFailure::classifying(error).failureCase) {
  case Case::quotaExhausted:
    return make(Kind::quota, "Your AI provider account is out of credit or over its limit. Check your plan with the provider, then try again.", false);
  case Case::modelUnavailable:
    return make(Kind::model, "The provider doesn't offer this model, or your key can't use it. Choose another model in Settings > AI.", false);
  case Case::contextTooLong:
    return make(Kind::tooLong, "This conversation is longer than the model accepts. Choose a model with a larger context in Settings > AI.", false);
  case Case::inputTooLong:
    return make(Kind::tooLong, "This text is too long to rewrite. Select a shorter part and try again.", false);
  case Case::overloaded:
    return make(Kind::server, "The AI provider is busy or having trouble" + statusPart(wrapped) + ". Try again in a minute.", true);
  default:
    break;
  }
  // Kinds that point to the address or the connection become `network`; kinds not listed count as
  // server trouble and show the detail.
  if (const auto* network = wrapped.as<MailError::Network>()) {
    switch (network->kind) {
    case NetworkFailureKind::dnsFailure:
    case NetworkFailureKind::connectionRefused:
    case NetworkFailureKind::unreachable:
      return make(Kind::network, "Could not reach the AI provider. Check the base URL in Settings > AI.", true);
    case NetworkFailureKind::connectionLost:
      return make(Kind::network, "The connection to the AI provider was lost. Try again.", true);
    case NetworkFailureKind::timeout:
      return make(Kind::timeout, timeoutText, true);
    default:
      return make(Kind::server, "The AI provider had a server error (" + network->detail + "). Try again later.", true);
    }
  }
  if (wrapped.as<MailError::TLS>()) return make(Kind::network, "A secure connection to the AI provider could not be made.", false);
  if (const auto* auth = wrapped.as<MailError::Auth>()) {
    // The word "missing" in the detail is all that tells an absent key from a refused one, so the
    // text of that detail matters here.
    if (auth->detail.find("missing") != std::string::npos)
      return make(Kind::notConfigured, "No API key is set. Add one in Settings > AI.", false);
    return make(Kind::auth, "The provider rejected your API key (" + auth->detail + "). Check it in Settings > AI.", false);
  }
  if (const auto* violation = wrapped.as<MailError::ProtocolViolation>()) {
    if (violation->kind == ProtocolIssueKind::malformedResponse) return make(Kind::malformed, unusableText, true);
    // Not retryable, since the same request would be refused again; the other protocol violations
    // may pass on a second try.
    if (violation->kind == ProtocolIssueKind::commandRejected)
      return make(Kind::rejected,
                  "The provider rejected the request (" + violation->detail +
                      "). Check the model name in Settings > AI, or shorten the conversation.",
                  false);
    return make(Kind::malformed, "The provider sent an unexpected response (" + violation->detail + ").", true);
  }
  if (wrapped.as<MailError::Storage>()) return make(Kind::other, "AI failed: local storage error.", true);
  if (const auto* limited = wrapped.as<MailError::RateLimited>()) {
    if (limited->retryAfter) {
      // Rounded up so that the sentence never names a shorter time than the wait: 2.3 reads as 3
      // seconds, while `retryAfter` keeps the exact 2.3 for AIJob to add to its clock.
      const long long seconds = static_cast<long long>(std::ceil(*limited->retryAfter));
      return make(Kind::rateLimited,
                  "The provider is rate limiting requests. Try again in " + std::to_string(seconds) + " seconds.", true,
                  limited->retryAfter);
    }
    // With no wait given, 5 seconds are set, so AIJob still has a time for `retryAt`.
    return make(Kind::rateLimited, "The provider is rate limiting requests. Try again in a moment.", true, 5.0);
  }
  if (const auto* missing = wrapped.as<MailError::UnsupportedCapability>()) {
    // The capability strings are compared whole, so a change of wording where they are thrown
    // would send the error to the last sentence of this block.
    if (missing->capability == "ai: model") return make(Kind::notConfigured, "Choose a model in Settings > AI.", false);
    if (missing->capability == "ai: extra headers")
      return make(Kind::notConfigured,
                  "The extra headers are not valid. Use one Name: value per line, and leave out reserved headers such "
                  "as Host, Cookie or Authorization (the API key sets it).",
                  false);
    if (missing->capability == "ai: baseURL")
      return make(Kind::notConfigured,
                  "The AI base URL is not valid. Use https:// (http:// only for this computer) in Settings > AI.", false);
    return make(Kind::notConfigured, "AI is turned off. Turn it on in Settings > AI.", false);
  }
  if (wrapped.as<MailError::Offline>()) return make(Kind::offline, "You are offline. Reconnect and try again.", true);
  return make(Kind::other, "Cancelled.", true);
}

} // namespace brisvane
