// What becomes of a send whose submission failed: settled from the Sent folder when the server
// may have it, retried after a delay that fits the failure (transient failures within the send
// window measured from queuing), failed for good, or parked until the account signs in again;
// and the release of parked and sign-in-failed sends after a sign-in.

#include "Engine/Send/DefaultSendUnit.h"

#include "Engine/Accounts/AccountsUnit.h"

#include "Engine/EngineSupport.h"
#include "Engine/Outbox/OutboxFailurePolicy.h"

namespace zarodido {

void DefaultSendUnit::handleSendFailure(const OutboxItem& item, const OutboxSend& send,
                                        const MailError& error) {
  using Action = OutboxFailureDecision::Action;
  const Date now = deps().now();
  const AccountID& accountID = item.accountID;
  const auto runtime = findRuntime(accountID);
  SendFailureFacts facts;
  facts.pastWindow = now.timeIntervalSince(item.createdAt) > tuning().sendRetryWindow;
  if (runtime && OutboxFailurePolicy::isSendAuthFailure(error))
    facts.authFailures =
        isolated([&](const Held& held) { return ++runtime->smtpAuthFailures(held); });
  const OutboxFailureDecision decision =
      OutboxFailurePolicy::decideSend(error, item.attemptCount + 1, tuning(), facts);
  const Date due = now.addingTimeInterval(decision.wait);
  auto report = [&](bool willRetry) {
    emit(EngineEvent::sendResult(SendResult{item.id, accountID, send.message.messageID,
                                            SendResult::Outcome::failed(error, willRetry)}));
    engine::announceOutboxChange(core(), accountID, false);
  };

  switch (decision.action) {
  case Action::settleUncertain:
    settleUncertainSend(item, send);
    return;
  case Action::failForGood:
  case Action::messageGone:
    engine::quietly([&] { store().fail(item.id, error, std::nullopt, true, SendPhase::ready); });
    removeOptimisticSentRow(accountID, send.message.messageID);
    report(false);
    return;
  case Action::retry:
    engine::quietly(
        [&] { store().fail(item.id, error, due, decision.countsAttempt, SendPhase::ready); });
    report(true);
    return;
  case Action::waitForSignIn:
    holdForSignIn(item, error);
    return;
  case Action::pause:
    engine::quietly([&] { store().fail(item.id, error, due, false, SendPhase::ready); });
    // Only the account's sends wait: a pause of the submission server never stops IMAP work.
    if (runtime) isolated([&](const Held& held) { runtime->sendPausedUntil(held) = due; });
    accountsUnit().publish(accountID, false);
    return;
  case Action::wait:
    engine::quietly([&] { store().fail(item.id, error, due, false, SendPhase::ready); });
    accountsUnit().publish(accountID, false);
    return;
  case Action::putBack:
    engine::quietly([&] { store().release(item.id, now); });
    return;
  }
}

void DefaultSendUnit::holdForSignIn(const OutboxItem& item, const MailError& error) {
  engine::quietly(
      [&] { store().fail(item.id, error, deps().now(), false, SendPhase::awaitingSignIn); });
  emit(EngineEvent::outboxChanged(item.accountID));
  // The account's summary now says a send waits for sign-in.
  accountsUnit().publish(item.accountID, true);
}

void DefaultSendUnit::retryAuthFailedSends(const AccountID& accountID) {
  engine::quietly([&] { store().resumeSignInHolds(accountID); });
  const auto items = engine::orFallback<std::optional<std::vector<OutboxItem>>>(
      std::nullopt, [&] { return store().items(accountID); });
  if (!items) return;
  for (const OutboxItem& item : *items) {
    if (item.state == OutboxState::failed &&
        item.operation.kind() == OutboxOperation::Kind::send && item.lastError &&
        item.lastError->errorCase() == MailError::Case::auth)
      engine::quietly([&] { store().retry(item.id, deps().now()); });
  }
}

} // namespace zarodido
