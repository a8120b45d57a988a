/*
 * Turns a MailError into the one failure case the user is told about. Network, protocol and
 * rate-limit errors come first because their detail, kind or delay refines the answer; the switch
 * then maps the remaining cases by case alone. The two exception overloads wrap their argument
 * into a MailError and end in that same function.
 */
#include "AI/AIProviderFailure.h"

#include "AI/AIStreamTransport.h"

#include <string_view>

namespace zarodido {

namespace {

bool beginsWith(const std::string& text, std::string_view prefix) {
  // Searching backwards from position 0 can match only at the start, so a long detail is not
  // scanned.
  return text.rfind(prefix, 0) == 0;
}

AIProviderFailure protocolFailure(const MailError::ProtocolViolation& issue) {
  using Case = AIProviderFailure::Case;
  // The prefixes are tested before the kind, so a malformedResponse whose detail begins with
  // "model not found" gives modelUnavailable, not unusableReply. Letter case counts.
  if (beginsWith(issue.detail, "context too long"))
    return AIProviderFailure::of(Case::contextTooLong);
  if (beginsWith(issue.detail, "quota exceeded"))
    return AIProviderFailure::of(Case::quotaExhausted);
  if (beginsWith(issue.detail, "model not found"))
    return AIProviderFailure::of(Case::modelUnavailable);
  if (beginsWith(issue.detail, "text too long"))
    return AIProviderFailure::of(Case::inputTooLong);
  if (issue.kind == ProtocolIssueKind::malformedResponse ||
      issue.kind == ProtocolIssueKind::responseTooLarge)
    return AIProviderFailure::of(Case::unusableReply);
  return AIProviderFailure::of(Case::rejected);
}

} // namespace

AIProviderFailure AIProviderFailure::classifying(const MailError& error) {
  if (const auto* network = error.as<MailError::Network>()) {
    // A server error, a time-out or an overload, before the stream or inside it.
    const bool serverSide = network->detail.find("HTTP 5") != std::string::npos ||
                            network->detail.find("HTTP 408") != std::string::npos ||
                            network->detail == AIStreamTransport::streamServerErrorDetail;
    // "HTTP 503" contains "HTTP 5" and gives overloaded; a detail with none of the three marks
    // gives network.
    return of(serverSide ? Case::overloaded : Case::network);
  }
  if (const auto* issue = error.as<MailError::ProtocolViolation>())
    return protocolFailure(*issue);
  if (const auto* limited = error.as<MailError::RateLimited>())
    return rateLimited(limited->retryAfter);
  switch (error.errorCase()) {
  case MailError::Case::tls:
  case MailError::Case::offline:
    return of(Case::network);
  case MailError::Case::auth:
    return of(Case::invalidKey);
  case MailError::Case::storage:
    return of(Case::other);
  case MailError::Case::unsupportedCapability:
    return of(Case::notConfigured);
  case MailError::Case::cancelled:
    return of(Case::cancelled);
  default:
    return of(Case::other);
  }
}

AIProviderFailure AIProviderFailure::classifying(const std::exception& error) {
  return classifying(MailError::wrapping(error));
}

AIProviderFailure AIProviderFailure::classifying(std::exception_ptr error) {
  return classifying(MailError::wrapping(std::move(error)));
}

std::ostream& operator<<(std::ostream& out, const AIProviderFailure& failure) {
  // Indexed by the enum's value, so the order must be that of Case: invalidKey is 2 and finds the
  // third name. A new case needs its name at the same position.
  static constexpr std::string_view names[] = {
      "rateLimited",    "notConfigured", "invalidKey", "quotaExhausted", "modelUnavailable",
      "contextTooLong", "inputTooLong",  "overloaded", "network",        "unusableReply",
      "rejected",       "cancelled",     "other"};
  out << names[static_cast<int>(failure.failureCase)];
  if (failure.retryAfter)
    out << "(retryAfter: " << *failure.retryAfter << ")";
  return out;
}

} // namespace zarodido
