#pragma once

// What the engine's events stream delivers.

#include "Contracts/AccountSummary.h"
#include "Contracts/Identifiers.h"
#include "Contracts/MailError.h"
#include "Contracts/MessageListRow.h"
#include "Contracts/SendResult.h"

#include <cstdint>
#include <ostream>
#include <utility>
#include <variant>
#include <vector>

namespace zarodido {

/// A sync found new messages in a folder.
struct NewMailEvent {
  AccountID accountID;
  /// The folder that received them.
  FolderID folderID;
  /// List rows of the newest of the new messages, newest first; the engine sends at most
  /// maxRows.
  std::vector<MessageListRow> messages;
  /// How many new messages the event stands for; may exceed the number of rows.
  int64_t totalNew = 0;

  /// The most rows one event carries.
  static constexpr int64_t maxRows = 20;

  friend bool operator==(const NewMailEvent&, const NewMailEvent&) = default;
};

class EngineEvent {
public:
  /// The flags of these messages changed: a local action, a reverted action or the server.
  struct FlagsChanged {
    AccountID accountID;
    std::vector<MessageID> messageIDs;
    friend bool operator==(const FlagsChanged&, const FlagsChanged&) = default;
  };
  /// These messages left their list: deleted, moved, expunged, pruned or draft rows removed.
  struct MessagesRemoved {
    AccountID accountID;
    std::vector<MessageID> messageIDs;
    friend bool operator==(const MessagesRemoved&, const MessagesRemoved&) = default;
  };
  /// The account's folder list or folder counts changed.
  struct FoldersChanged {
    AccountID accountID;
    friend bool operator==(const FoldersChanged&, const FoldersChanged&) = default;
  };
  /// A sync step of the account failed; the engine retries on its own schedule.
  struct SyncError {
    AccountID accountID;
    MailError error;
    friend bool operator==(const SyncError&, const SyncError&) = default;
  };
  /// The account's summary changed; carries the new summary.
  struct AccountChanged {
    AccountSummary summary;
    friend bool operator==(const AccountChanged&, const AccountChanged&) = default;
  };
  /// The account's durable outbox changed.
  struct OutboxChanged {
    AccountID accountID;
    friend bool operator==(const OutboxChanged&, const OutboxChanged&) = default;
  };

  /// Messages of these folders that a sync stored before the search could find them (a first
  /// sync lists a folder before it writes its search rows) are found by it now: a search shown
  /// meanwhile would find more if it ran again.
  struct SearchRowsStored {
    AccountID accountID;
    std::vector<FolderID> folderIDs;
    friend bool operator==(const SearchRowsStored&, const SearchRowsStored&) = default;
  };

  enum class Case {
    newMail,
    flagsChanged,
    messagesRemoved,
    foldersChanged,
    sendResult,
    syncError,
    accountChanged,
    outboxChanged,
    searchRowsStored,
  };
  using Payload = std::variant<NewMailEvent, FlagsChanged, MessagesRemoved, FoldersChanged,
                               SendResult, SyncError, AccountChanged, OutboxChanged,
                               SearchRowsStored>;

  static EngineEvent newMail(NewMailEvent event) { return EngineEvent(std::move(event)); }
  static EngineEvent flagsChanged(AccountID accountID, std::vector<MessageID> messageIDs) {
    return EngineEvent(FlagsChanged{std::move(accountID), std::move(messageIDs)});
  }
  static EngineEvent messagesRemoved(AccountID accountID, std::vector<MessageID> messageIDs) {
    return EngineEvent(MessagesRemoved{std::move(accountID), std::move(messageIDs)});
  }
  static EngineEvent foldersChanged(AccountID accountID) {
    return EngineEvent(FoldersChanged{std::move(accountID)});
  }
  static EngineEvent sendResult(SendResult result) { return EngineEvent(std::move(result)); }
  static EngineEvent syncError(AccountID accountID, MailError error) {
    return EngineEvent(SyncError{std::move(accountID), std::move(error)});
  }
  static EngineEvent accountChanged(AccountSummary summary) {
    return EngineEvent(AccountChanged{std::move(summary)});
  }
  static EngineEvent outboxChanged(AccountID accountID) {
    return EngineEvent(OutboxChanged{std::move(accountID)});
  }

  static EngineEvent searchRowsStored(AccountID accountID, std::vector<FolderID> folderIDs) {
    return EngineEvent(SearchRowsStored{std::move(accountID), std::move(folderIDs)});
  }

  Case kind() const { return static_cast<Case>(payload_.index()); }
  const Payload& payload() const { return payload_; }
  /// The payload of case T, or nullptr when the event is another case.
  template <class T> const T* as() const { return std::get_if<T>(&payload_); }

  friend bool operator==(const EngineEvent&, const EngineEvent&) = default;

private:
  explicit EngineEvent(Payload payload) : payload_(std::move(payload)) {}
  Payload payload_;
};

/// The case name and the account, for logs and test output: "flagsChanged(<account>)".
std::ostream& operator<<(std::ostream& out, const EngineEvent& event);

} // namespace zarodido
