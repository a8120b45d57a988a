// The back half of sending: one due send item is submitted over a session of its own, with every
// point after which a repetition could deliver twice stored in the item's phase before the next
// network step (committing just before the end-of-data mark, delivered once accepted); an
// accepted message is committed (Sent copy, item, draft and its server copy removed); a send
// whose outcome is unknown is settled by a look in the Sent folder and never resubmitted by the
// engine.

#include "Engine/Send/DefaultSendUnit.h"
#include "Engine/Send/SubmissionFailure.h"

#include "Engine/Outbox/OutboxUnit.h"

#include "Engine/EngineSupport.h"

namespace zarodido {

namespace {

MailError committingMarker() {
  return MailError::network(NetworkFailureKind::outcomeUnknown, "smtp-committing");
}

MailError acceptedMarker() { return MailError::network(NetworkFailureKind::other, "smtp-accepted"); }

} // namespace

void DefaultSendUnit::executeSend(const OutboxItem& item, const OutboxSend& send) {
  // Taking the item is the one conditional write that decides the race with a withdrawal.
  if (!engine::orFallback(false, [&] { return store().markInFlight(item.id); })) return;
  const auto runtime = findRuntime(item.accountID);
  if (!runtime) return; // the next start puts the item back in the queue
  if (item.sendPhase == SendPhase::committing || item.sendPhase == SendPhase::unverified) {
    settleUncertainSend(item, send);
    return;
  }
  if (item.sendPhase == SendPhase::delivered) {
    // Accepted before a restart: only the commit is left. Its Sent copy may have been filed
    // before the restart, so the Sent folder is looked at before anything is appended.
    const auto data = engine::orFallback<std::optional<std::vector<uint8_t>>>(
        std::nullopt, [&] { return deps().builder->build(send.message, deps().mimeLimits).data; });
    finishSend(item, send, std::nullopt, data, true);
    return;
  }
  std::optional<SMTPSendReceipt> receipt;
  for (;;) {
    const auto [config, generation] = isolated([&](const Held& held) {
      return std::make_pair(runtime->config(held), runtime->connectGeneration(held));
    });
    try {
      receipt = smtpSubmit(config, send.message, item.id);
      break;
    } catch (...) {
      const MailError error = MailError::wrapping(std::current_exception());
      // The account's servers, login name or sign-in changed while this attempt ran on the old
      // ones: its failure says nothing of the new settings, and the message, certainly not sent,
      // goes again at once on them (still first of the account's sends, as it was taken first).
      const bool stale =
          isolated([&](const Held& held) { return runtime->connectGeneration(held) != generation; });
      if (stale && !isOutcomeUnknown(error) && error.errorCase() != MailError::Case::cancelled) continue;
      handleSendFailure(item, send, error);
      return;
    }
  }
  isolated([&](const Held& held) { runtime->smtpAuthFailures(held) = 0; });
  engine::quietly([&] {
    store().fail(item.id, acceptedMarker(), deps().now(), false, SendPhase::delivered);
  });
  finishSend(item, send, receipt, receipt->transmitted.data, false);
}

SMTPSendReceipt DefaultSendUnit::smtpSubmit(const AccountConfig& config,
                                            const OutgoingMessage& message,
                                            const OutboxItemID& itemID) {
  auto makeSession = [&] {
    return deps().connectionFactory->makeSMTPSession(config.smtp, deps().protocolLimits,
                                                    deps().timeouts);
  };
  std::unique_ptr<SMTPSession> session = makeSession();
  // Where the submission stands, so that its failure names the step and the server.
  SubmissionStep step = SubmissionStep::connecting;
  try {
    session->connect();
    step = SubmissionStep::signingIn;
    const Credentials credentials = deps().credentialProvider->credentials(config, false);
    try {
      session->authenticate(config.username, credentials);
    } catch (const MailError& error) {
      // A refused access token gets one new session with a refreshed one; passwords get none.
      if (error.errorCase() != MailError::Case::auth || !credentials.isOAuth()) throw;
      session->quit();
      session = makeSession();
      step = SubmissionStep::connecting;
      session->connect();
      step = SubmissionStep::signingIn;
      session->authenticate(config.username, deps().credentialProvider->credentials(config, true));
    }
    step = SubmissionStep::transferring;
    // The commit point: the item is marked committing before the end-of-data mark is written. A
    // mark that cannot be stored aborts the send there, since after a crash an unmarked item
    // would be submitted a second time.
    const std::shared_ptr<MailStore> store = deps().store;
    const OutboxItemID id = itemID;
    SMTPSendReceipt receipt = session->send(message, [store, id] {
      bool recorded = false;
      try {
        recorded = store->recordProgress(id, committingMarker(), SendPhase::committing);
      } catch (...) {
        throw MailError::wrapping(std::current_exception());
      }
      if (!recorded)
        throw MailError::storage(StorageFailureKind::other, "the send's progress was not recorded");
    });
    session->quit();
    return receipt;
  } catch (...) {
    session->quit();
    if (step == SubmissionStep::connecting && session->greeted()) step = SubmissionStep::greeted;
    throw namedSubmissionFailure(MailError::wrapping(std::current_exception()), step, config.smtp);
  }
}

void DefaultSendUnit::finishSend(const OutboxItem& item, const OutboxSend& send,
                                 const std::optional<SMTPSendReceipt>& receipt,
                                 const std::optional<std::vector<uint8_t>>& appendData,
                                 bool checkSentFirst) {
  // The commit runs to its end even when the worker is being cancelled: the server has the
  // message. (Server work still ends when the account shuts down; the Sent copy then waits as a
  // pending record, and a delivered item is committed again at the next start.)
  Uninterruptible commit;
  const AccountID& accountID = item.accountID;
  const auto runtime = findRuntime(accountID);
  if (appendData && send.saveToSent && runtime)
    saveSentCopy(runtime, send.message, *appendData, checkSentFirst);
  engine::quietly([&] { store().complete(item.id); });
  if (send.draftID) {
    engine::quietly([&] { store().deleteDraft(*send.draftID); });
    outboxUnit().deleteServerDraftCopy(accountID, send.message.messageID);
    removeLocalDraftRows(accountID, send.message.messageID);
  }
  std::vector<std::string> rejected;
  if (receipt) {
    for (const SMTPSendReceipt::Rejection& rejection : receipt->rejectedRecipients)
      rejected.push_back(rejection.address);
  }
  emit(EngineEvent::sendResult(SendResult{item.id, accountID, send.message.messageID,
                                          SendResult::Outcome::sent(std::move(rejected))}));
  engine::announceOutboxChange(core(), accountID, false);
}

void DefaultSendUnit::settleUncertainSend(const OutboxItem& item, const OutboxSend& send) {
  const SentPresence presence = verifyInSent(item.accountID, send.message.messageID);
  if (presence == SentPresence::present) {
    finishSend(item, send, std::nullopt, std::nullopt, false); // the server filed it already
    return;
  }
  if (presence == SentPresence::absent) {
    // Never resubmitted by the engine: the user decides (send again, or discard).
    const MailError error =
        MailError::network(NetworkFailureKind::outcomeUnknown, "the message may have been sent");
    engine::quietly([&] { store().fail(item.id, error, std::nullopt, true); });
    emit(EngineEvent::sendResult(SendResult{item.id, item.accountID, send.message.messageID,
                                            SendResult::Outcome::failed(error, false)}));
    engine::announceOutboxChange(core(), item.accountID, false);
    return;
  }
  const Date retryAt = deps().now().addingTimeInterval(
      tuning().delay(tuning().outboxRetryDelays, item.attemptCount));
  engine::quietly([&] {
    store().fail(item.id,
                 MailError::network(NetworkFailureKind::outcomeUnknown,
                                    "sent state could not be verified"),
                 retryAt, false, SendPhase::unverified);
  });
  engine::announceOutboxChange(core(), item.accountID, false);
}

DefaultSendUnit::SentPresence DefaultSendUnit::verifyInSent(const AccountID& accountID,
                                                            const InternetMessageID& messageID) {
  const int64_t looks = std::max<int64_t>(1, tuning().sentVerifyAttempts);
  for (int64_t look = 1;; ++look) {
    try {
      tuning().sleep(tuning().sentVerifyDelay);
    } catch (...) {
      // a sleep that fails counts as finished
    }
    if (isCancelled()) return SentPresence::unknown;
    const SentPresence presence = sentFolderPresence(accountID, messageID);
    if (presence != SentPresence::absent || look >= looks) return presence;
  }
}

DefaultSendUnit::SentPresence
DefaultSendUnit::sentFolderPresence(const AccountID& accountID,
                                      const InternetMessageID& messageID) {
  const std::optional<FolderRecord> sent =
      engine::storedRoleFolder(store(), accountID, FolderRole::sent);
  if (!sent) return SentPresence::absent;
  try {
    const std::vector<IMAPUID> found = withIMAP(
        accountID, IMAPLane::fetch, [&](IMAPSession& session, const IMAPCapabilities&) {
          session.select(sent->path, true);
          return engine::exactMessageIDMatches(session, messageID);
        });
    return found.empty() ? SentPresence::absent : SentPresence::present;
  } catch (...) {
    return SentPresence::unknown;
  }
}

} // namespace zarodido
