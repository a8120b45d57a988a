/*
 * Turns a failed outbox attempt into a decision value and changes nothing itself. One table serves
 * mailbox operations and draft copies, bounded by the attempt number; the other serves sends,
 * bounded by the send window and a count of sign-in failures. Both switch on the error's case and
 * end in failing for good when no branch returns earlier. The remaining functions classify errors
 * or build the ones stored with an item, and they share the network kind outcomeUnknown as the
 * mark of a command that may have been carried out.
 */
#include "Engine/Outbox/OutboxFailurePolicy.h"

#include <algorithm>

namespace zarodido::OutboxFailurePolicy {

namespace {

using Action = OutboxFailureDecision::Action;

// Accepts an error of any case: without a protocol violation inside, the pointer is null and the
// answer is false.
bool isProtocolIssue(const MailError& error, ProtocolIssueKind kind) {
  const auto* violation = error.as<MailError::ProtocolViolation>();
  return violation && violation->kind == kind;
}

/// The wait a rate limit asks for: the server's, else the default, at most the cap.
double rateLimitWait(const MailError& error, const EngineTuning& tuning) {
  // Dereferences without a check, so call it only for a rateLimited error. With a cap of 60, a
  // retryAfter of 90 gives 60 and one of 20 gives 20.
  return std::min(error.as<MailError::RateLimited>()->retryAfter.value_or(tuning.rateLimitDefault),
                  tuning.rateLimitCap);
}

} // namespace

OutboxFailureDecision decide(const MailError& error, int64_t attempt, const EngineTuning& tuning,
                             OutboxFailureRules rules, bool outcomeUnknown) {
  if (outcomeUnknown) {
    // Leaving out the last argument makes outcomeUnknown false, so this recursion goes one level
    // deep.
    const OutboxFailureDecision known = decide(error, attempt, tuning, rules);
    // Also catches a back-off that ran out of attempts, since that arrives here as failForGood.
    if (known.action == Action::failForGood || known.action == Action::messageGone)
      return OutboxFailureDecision::of(Action::settleUncertain);
    return known;
  }
  auto backOff = [&] {
    // With a maximum of 5, attempts 1 to 4 are retried and the fifth fails for good.
    if (attempt >= tuning.maxOperationAttempts)
      return OutboxFailureDecision::of(Action::failForGood);
    return OutboxFailureDecision::retry(tuning.delay(tuning.outboxRetryDelays, attempt));
  };
  switch (error.errorCase()) {
  case MailError::Case::network:
    return backOff();
  case MailError::Case::auth:
    return error.needsReauth() ? OutboxFailureDecision::of(Action::waitForSignIn) : backOff();
  case MailError::Case::protocolViolation:
    if (isProtocolIssue(error, ProtocolIssueKind::serverClosed)) return backOff();
    if (rules.messageGoneVanishes && isProtocolIssue(error, ProtocolIssueKind::messageGone))
      return OutboxFailureDecision::of(Action::messageGone);
    return OutboxFailureDecision::of(Action::failForGood);
  case MailError::Case::rateLimited:
    // Backing off drops the server's retryAfter and uses up attempts, unlike the pause below.
    if (!rules.rateLimitPauses) return backOff();
    return OutboxFailureDecision::of(Action::pause, rateLimitWait(error, tuning));
  case MailError::Case::offline:
    return OutboxFailureDecision::of(Action::wait, tuning.offlineRetry);
  case MailError::Case::cancelled:
    return OutboxFailureDecision::of(Action::putBack);
  case MailError::Case::tls:
  case MailError::Case::storage:
  case MailError::Case::unsupportedCapability:
    break;
  }
  return OutboxFailureDecision::of(Action::failForGood);
}

OutboxFailureDecision decideSend(const MailError& error, int64_t attempt,
                                 const EngineTuning& tuning, const SendFailureFacts& facts) {
  // The attempt number only selects the delay here; no branch compares it with
  // maxOperationAttempts.
  const double delay = tuning.delay(tuning.outboxRetryDelays, attempt);
  switch (error.errorCase()) {
  case MailError::Case::network:
    // Must come before the window test: a late send that may have arrived would otherwise be
    // failed instead of settled.
    if (isOutcomeUnknown(error)) return OutboxFailureDecision::of(Action::settleUncertain);
    if (facts.pastWindow) return OutboxFailureDecision::of(Action::failForGood);
    return OutboxFailureDecision::retry(delay);
  case MailError::Case::protocolViolation:
    if (!isProtocolIssue(error, ProtocolIssueKind::serverClosed) || facts.pastWindow)
      return OutboxFailureDecision::of(Action::failForGood);
    return OutboxFailureDecision::retry(delay);
  case MailError::Case::auth:
    // The count includes this failure, so with a limit of 3 the first two are retried and the
    // third waits for sign-in.
    if (error.needsReauth() || facts.authFailures >= sendAuthFailureLimit)
      return OutboxFailureDecision::of(Action::waitForSignIn);
    return OutboxFailureDecision::retry(delay, false);
  case MailError::Case::rateLimited:
    // A server that keeps asking to slow down (a quota that never clears) does not keep the send
    // for ever: the send window bounds these retries too.
    if (facts.pastWindow) return OutboxFailureDecision::of(Action::failForGood);
    return OutboxFailureDecision::of(Action::pause, rateLimitWait(error, tuning));
  case MailError::Case::offline:
    return OutboxFailureDecision::of(Action::wait, tuning.offlineRetry);
  case MailError::Case::cancelled:
    return OutboxFailureDecision::of(Action::putBack);
  case MailError::Case::tls:
  case MailError::Case::storage:
  case MailError::Case::unsupportedCapability:
    break;
  }
  return OutboxFailureDecision::of(Action::failForGood);
}

bool isSendAuthFailure(const MailError& error) {
  return error.errorCase() == MailError::Case::auth && !error.needsReauth();
}

bool lookCanNeverSettle(const MailError& error) {
  return isProtocolIssue(error, ProtocolIssueKind::responseTooLarge);
}

MailError uncomparableMove() {
  return MailError::protocolViolation(
      ProtocolIssueKind::responseTooLarge,
      "a moved message is too large to be compared with its copy on the server; it stays where "
      "it was, and a copy may be in the folder it was moved to");
}

MailError outcomeStillUnknown(const MailError& error) {
  // Returning it unchanged keeps the explanation from being wrapped around itself again after each
  // further attempt.
  if (isOutcomeUnknown(error)) return error;
  // The new error is a network one whatever the cause was, so the cause survives only in the text.
  return MailError::network(NetworkFailureKind::outcomeUnknown,
                            "an earlier attempt's command went out and its answer was not heard; "
                            "since then: " +
                                error.errorDescription());
}

MailError unsettledAtLastAttempt(const MailError& error) {
  return MailError::network(NetworkFailureKind::outcomeUnknown,
                            "the server could not be asked whether a move was carried out (" +
                                error.errorDescription() +
                                "); it stays in the outbox and is looked for again");
}

bool waitsForConnection(const MailError& error) {
  switch (error.errorCase()) {
  case MailError::Case::network:
    // An unknown outcome is excluded because trying at once could repeat a command the server
    // already carried out.
    return !isOutcomeUnknown(error);
  case MailError::Case::offline:
    return true;
  case MailError::Case::protocolViolation:
    return isProtocolIssue(error, ProtocolIssueKind::serverClosed);
  default:
    return false;
  }
}

bool moveWaitsForConnection(const MailError& error) {
  // The first test is needed because waitsForConnection answers false for an unknown outcome.
  return isOutcomeUnknown(error) || waitsForConnection(error);
}

} // namespace zarodido::OutboxFailurePolicy
