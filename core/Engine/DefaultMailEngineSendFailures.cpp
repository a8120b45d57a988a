// What becomes of a send whose submission failed: settled from the Sent folder when the server
// may have it, retried after a delay that fits the failure (transient failures within the send
// window measured from queuing), failed for good, or parked until the account signs in again;
// and the release of parked and sign-in-failed sends after a sign-in.

#include "Engine/OutboxGroup.h"

#include "Engine/EngineSupport.h"

namespace zarodido {

namespace {

/// Authentication failures that do not ask for a new sign-in, counted since the last accepted
/// send or sign-in, after which a send is parked until the user signs in.
constexpr int64_t authFailureThreshold = 3;

} // namespace

void DefaultMailEngine::handleSendFailure(const OutboxItem& item, const OutboxSend& send,
                                          const MailError& error) {
  const Date now = deps_.now();
  const int64_t attempt = item.attemptCount + 1;
  const AccountID& accountID = item.accountID;
  const auto runtime = isolated([&]() -> std::shared_ptr<AccountRuntime> {
    auto found = runtimes_.find(accountID);
    return found == runtimes_.end() ? nullptr : found->second;
  });
  const bool pastWindow = now.timeIntervalSince(item.createdAt) > tuning_.sendRetryWindow;
  auto report = [&](bool willRetry) {
    emit(EngineEvent::sendResult(SendResult{item.id, accountID, send.message.messageID,
                                            SendResult::Outcome::failed(error, willRetry)}));
    engine::announceOutboxChange(*this, accountID, false);
  };
  auto failForGood = [&] {
    engine::quietly([&] { store().fail(item.id, error, std::nullopt, true, SendPhase::ready); });
    removeOptimisticSentRow(accountID, send.message.messageID);
    report(false);
  };
  auto retryAfterDelay = [&](bool countsAttempt) {
    const Date retryAt = now.addingTimeInterval(tuning_.delay(tuning_.outboxRetryDelays, attempt));
    engine::quietly(
        [&] { store().fail(item.id, error, retryAt, countsAttempt, SendPhase::ready); });
    report(true);
  };

  switch (error.errorCase()) {
  case MailError::Case::network:
    if (isOutcomeUnknown(error)) return settleUncertainSend(item, send);
    if (pastWindow) return failForGood();
    return retryAfterDelay(true);
  case MailError::Case::protocolViolation:
    if (!engine::isProtocolIssue(error, ProtocolIssueKind::serverClosed)) return failForGood();
    if (pastWindow) return failForGood();
    return retryAfterDelay(true);
  case MailError::Case::tls:
  case MailError::Case::storage:
  case MailError::Case::unsupportedCapability:
    return failForGood();
  case MailError::Case::auth: {
    if (error.needsReauth()) return holdForSignIn(item, error);
    const int64_t failures =
        runtime ? isolated([&] { return ++runtime->smtpAuthFailures; }) : int64_t{0};
    if (failures >= authFailureThreshold) return holdForSignIn(item, error);
    return retryAfterDelay(false);
  }
  case MailError::Case::rateLimited: {
    // A server that keeps asking to slow down (a quota that never clears) does not keep the send
    // for ever: the send window bounds these retries too.
    if (pastWindow) return failForGood();
    const double wait = std::min(
        error.as<MailError::RateLimited>()->retryAfter.value_or(tuning_.rateLimitDefault),
        tuning_.rateLimitCap);
    const Date until = now.addingTimeInterval(wait);
    engine::quietly([&] { store().fail(item.id, error, until, false, SendPhase::ready); });
    // Only the account's sends wait: a pause of the submission server never stops IMAP work.
    if (runtime) isolated([&] { runtime->sendPausedUntil = until; });
    publish(accountID, false);
    return;
  }
  case MailError::Case::offline:
    engine::quietly([&] {
      store().fail(item.id, MailError::offline(), now.addingTimeInterval(tuning_.offlineRetry),
                   false, SendPhase::ready);
    });
    publish(accountID, false);
    return;
  case MailError::Case::cancelled:
    engine::quietly([&] { store().release(item.id, now); });
    return;
  }
}

void DefaultMailEngine::holdForSignIn(const OutboxItem& item, const MailError& error) {
  engine::quietly(
      [&] { store().fail(item.id, error, deps_.now(), false, SendPhase::awaitingSignIn); });
  emit(EngineEvent::outboxChanged(item.accountID));
  // The account's summary now says a send waits for sign-in.
  publish(item.accountID, true);
}

void DefaultMailEngine::retryAuthFailedSends(const AccountID& accountID) {
  engine::quietly([&] { store().resumeSignInHolds(accountID); });
  const auto items = engine::orFallback<std::optional<std::vector<OutboxItem>>>(
      std::nullopt, [&] { return store().items(accountID); });
  if (!items) return;
  for (const OutboxItem& item : *items) {
    if (item.state == OutboxState::failed &&
        item.operation.kind() == OutboxOperation::Kind::send && item.lastError &&
        item.lastError->errorCase() == MailError::Case::auth)
      engine::quietly([&] { store().retry(item.id, deps_.now()); });
  }
}

} // namespace zarodido
