#pragma once

// The outbox unit: the local-first mailbox actions (read, star, move, archive, delete: the store
// changes at once, in the same transaction as the outbox items that carry the change to the
// server), the durable operation outbox's worker (one per account, woken by kicks and by a timer
// for the earliest item that falls due later), the operations it carries out (one class per
// operation kind behind one interface, run by one generic runner), what a failed attempt does to
// an item, the app's control of the outbox (list, retry, discard), and the draft copies on the
// server. Its files are in Outbox/.

#include "Contracts/InternetMessageID.h"
#include "Contracts/MailEngine.h"

#include <memory>
#include <optional>
#include <vector>

namespace zarodido {

class EngineCore;

class OutboxUnit {
public:
  virtual ~OutboxUnit() = default;
  static std::unique_ptr<OutboxUnit> make(EngineCore& core);

  // ---- The MailEngine requirements ----

  virtual void markRead(const std::vector<MessageID>& ids, bool read) = 0;
  virtual void setStarred(const std::vector<MessageID>& ids, bool starred) = 0;
  virtual void move(const std::vector<MessageID>& ids, const FolderID& destination) = 0;
  virtual void archive(const std::vector<MessageID>& ids) = 0;
  virtual void delete_(const std::vector<MessageID>& ids) = 0;
  virtual std::vector<OutboxItem> outbox(const std::optional<AccountID>& account) = 0;
  virtual void retryOutboxItem(const OutboxItemID& id) = 0;
  virtual void discardOutboxItem(const OutboxItemID& id) = 0;

  // ---- For the other units ----

  /// Wakes the account's outbox worker (or marks a running one to make one more pass).
  virtual void kickOutbox(const AccountID& accountID) = 0;
  /// Kicks the outbox and waits until its current run ends or maxWait seconds passed.
  virtual void drainOutbox(const AccountID& accountID, std::optional<double> maxWait) = 0;
  /// The account's server can be reached again: its queued items that wait only for a connection
  /// (OutboxFailurePolicy::waitsForConnection of their last error) fall due now instead of at the
  /// end of their back-off, and the worker is kicked. Never fails (a store failure leaves the items
  /// at their times).
  virtual void resumeConnectionWaits(const AccountID& accountID) = 0;
  /// The account connects anew (its servers or login name changed, or it signed in again): what
  /// waits for the server is tried at once, in the order it was queued. Sends parked until
  /// sign-in or failed on it, and failed sends that the servers may explain (a secure connection
  /// that failed, a connection that failed before the message went), are queued again; every
  /// queued item that is due or waits out a back-off falls due now, all at one time, so they go
  /// in the order they were made (sends in the undo window keep their time). Then the worker is
  /// kicked. Never fails (a store failure leaves the items as they are).
  virtual void resumeAfterServerChange(const AccountID& accountID) = 0;
  /// Whether the account has changes that already failed for want of a connection and still wait
  /// for the server. False when the store cannot be read.
  virtual bool changesWaitForConnection(const AccountID& accountID) = 0;
  /// Removes the server copies of that Message-ID from the account's Drafts folder, once and best
  /// effort (nothing when offline or without a Drafts folder). Never fails.
  virtual void deleteServerDraftCopy(const AccountID& accountID,
                                     const InternetMessageID& messageID) = 0;
  /// The account is gone from the store (its items went with it): what the outbox kept for it
  /// beside its items goes too. Never fails.
  virtual void forgetAccount(const AccountID& accountID) = 0;
};

} // namespace zarodido
