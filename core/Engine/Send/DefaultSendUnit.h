#pragma once

// The send unit's implementation (private to Send/).

#include "Contracts/OutgoingMessage.h"
#include "Contracts/SMTPSendReceipt.h"
#include "Engine/EngineCore.h"
#include "Engine/Send/PendingSentCopy.h"
#include "Engine/Send/SendUnit.h"

#include <condition_variable>
#include <exception>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zarodido {

class DefaultSendUnit final : public SendUnit, private EngineUnit {
public:
  explicit DefaultSendUnit(EngineCore& core) : EngineUnit(core) {}

  // ---- Compose and local drafts (Compose.cpp) ----

  DraftRecord compose(const ComposeKind& kind, const std::optional<AccountID>& account) override;
  void saveDraft(const DraftRecord& draft) override;
  void discardDraft(const DraftID& id) override;
  std::vector<DraftRecord> drafts(const std::optional<AccountID>& account) override;
  /// Removes the account's rows of that Message-ID in its Drafts folder and emits messagesRemoved
  /// with their ids. Never fails.
  void removeLocalDraftRows(const AccountID& accountID, const InternetMessageID& messageID);

  // ---- Sending and held sends (Send.cpp) ----

  OutboxItemID send(const DraftID& draftID, double undoWindow) override;
  OutboxItemID enqueueSend(const DraftID& draftID, double undoWindow);
  bool cancelSend(const OutboxItemID& id) override;
  void keepAsDraft(const OutboxItem& item, const OutboxSend& send);
  bool settleHeldSendsAtLaunch() override;
  void releaseExpiredHolds(const AccountID& accountID) override;
  /// Stores the message as a row of the account's first Sent folder: without uid a new local-only
  /// row; with one, the folder's oldest row of that Message-ID without UID takes it. Does nothing
  /// without a Sent folder; never fails.
  void insertOptimisticSentRow(const std::shared_ptr<AccountRuntime>& runtime,
                               const OutgoingMessage& message, const std::optional<IMAPUID>& uid);
  void removeOptimisticSentRow(const AccountID& accountID,
                               const InternetMessageID& messageID) override;

  // ---- Submission and commit (Submission.cpp) ----

  void executeSend(const OutboxItem& item, const OutboxSend& send) override;
  SMTPSendReceipt smtpSubmit(const AccountConfig& config, const OutgoingMessage& message,
                             const OutboxItemID& itemID);
  void finishSend(const OutboxItem& item, const OutboxSend& send,
                  const std::optional<SMTPSendReceipt>& receipt,
                  const std::optional<std::vector<uint8_t>>& appendData, bool checkSentFirst);
  void settleUncertainSend(const OutboxItem& item, const OutboxSend& send);
  /// What a look in an account's Sent folder found: present (a message there carries the
  /// Message-ID, checked against its header), absent (none, no Sent folder, or the folder list
  /// unreadable) or unknown (the look on the server failed or was cancelled).
  enum class SentPresence { present, absent, unknown };
  /// Up to sentVerifyAttempts looks in the Sent folder, sentVerifyDelay apart. Never fails.
  SentPresence verifyInSent(const AccountID& accountID, const InternetMessageID& messageID);
  /// One look in the account's Sent folder on its fetch lane. Never fails.
  SentPresence sentFolderPresence(const AccountID& accountID, const InternetMessageID& messageID);

  // ---- Failures and the sign-in hold (SendFailures.cpp) ----

  void handleSendFailure(const OutboxItem& item, const OutboxSend& send, const MailError& error);
  void holdForSignIn(const OutboxItem& item, const MailError& error);
  void retryAuthFailedSends(const AccountID& accountID) override;

  // ---- Sent copies (SentCopies.cpp) ----

  std::vector<SentCopyStatus> pendingSentCopies(const std::optional<AccountID>& account) override;
  void retryPendingSentCopies(const AccountID& accountID) override;
  void saveSentCopy(const std::shared_ptr<AccountRuntime>& runtime, const OutgoingMessage& message,
                    const std::vector<uint8_t>& data, bool checkFirst);
  bool attemptSentAppend(const std::shared_ptr<AccountRuntime>& runtime,
                         const OutgoingMessage& message, const std::vector<uint8_t>& data,
                         bool checkFirst, bool adopt);
  void recordFailedSentAttempt(const AccountID& accountID, const std::string& key,
                               PendingSentCopy& record);
  void savePendingSent(const std::string& key, const PendingSentCopy* record);

  /// Whether the provider files sent mail on the server itself ("gmail", "outlook"; exact).
  static bool providerFilesSentMail(std::string_view providerKey);

private:
  /// One send being queued, which later sends of the same draft wait for.
  struct SendFlight {
    LeafMutex lock;
    std::condition_variable_any finishedSignal;
    bool finished = false;
    std::optional<OutboxItemID> result;
    std::exception_ptr error;
  };

  // ---- guarded by the engine's mutex ----
  /// Sends being queued, by draft: a second send of the draft waits for the first's outcome.
  Guarded<std::unordered_map<DraftID, std::shared_ptr<SendFlight>>> pendingSends_;
  /// Keys of pending Sent copies whose first attempt runs: the retry leaves them alone.
  Guarded<std::set<std::string>> sentCopiesInFlight_;
  /// Set once the sends held at the last quit were settled (the engine's first start).
  Guarded<bool> heldSendsSettled_;
};

} // namespace zarodido
