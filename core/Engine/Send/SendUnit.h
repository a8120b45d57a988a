#pragma once

// The send unit: composing (new messages, replies, forwards) and local drafts (saved with a queued
// upload of their server copy, discarded with it), sending with an undo window (a durable send
// item shown at once as a local-only row in Sent), held sends (cancel, keep as draft, settle at
// launch), the submission with its commit points, send failures and the sign-in hold, and the
// copies in the Sent folder with their retries. Its files are in Send/.

#include "Contracts/InternetMessageID.h"
#include "Contracts/MailEngine.h"
#include "Contracts/MailEngineExtras.h"
#include "Contracts/OutboxItem.h"

#include <memory>
#include <optional>
#include <vector>

namespace zarodido {

class EngineCore;

class SendUnit {
public:
  virtual ~SendUnit() = default;
  static std::unique_ptr<SendUnit> make(EngineCore& core);

  // ---- The MailEngine requirements ----

  virtual DraftRecord compose(const ComposeKind& kind, const std::optional<AccountID>& account) = 0;
  virtual void saveDraft(const DraftRecord& draft) = 0;
  virtual void discardDraft(const DraftID& id) = 0;
  virtual std::vector<DraftRecord> drafts(const std::optional<AccountID>& account) = 0;
  virtual OutboxItemID send(const DraftID& draftID, double undoWindow) = 0;
  virtual bool cancelSend(const OutboxItemID& id) = 0;
  virtual std::vector<SentCopyStatus>
  pendingSentCopies(const std::optional<AccountID>& account) = 0;

  // ---- For the other units ----

  /// Handles sends still held at the last quit as tuning.heldSendsOnLaunch says, at the engine's
  /// first start only; answers whether this was that start. Never fails.
  virtual bool settleHeldSendsAtLaunch() = 0;
  /// Returns sends parked until sign-in to the queue.
  virtual void retryAuthFailedSends(const AccountID& accountID) = 0;
  /// Retries saving the sent copies whose earlier saving failed and whose time has come.
  virtual void retryPendingSentCopies(const AccountID& accountID) = 0;
  /// Held sends of the account whose undo window has ended become ready. Never fails.
  virtual void releaseExpiredHolds(const AccountID& accountID) = 0;
  /// Carries out one due send item: settles an uncertain one from the Sent folder, commits one
  /// accepted before a restart, otherwise submits it. Never fails; settles the item itself.
  virtual void executeSend(const OutboxItem& item, const OutboxSend& send) = 0;
  /// Removes the rows of that Message-ID without UID from the account's first Sent folder and
  /// emits messagesRemoved with their ids. Never fails.
  virtual void removeOptimisticSentRow(const AccountID& accountID,
                                       const InternetMessageID& messageID) = 0;
};

} // namespace zarodido
