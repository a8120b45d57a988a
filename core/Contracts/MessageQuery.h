#pragma once

// What a paged message list shows: its scope, filters, page size and the cursor to continue after.

#include "Contracts/FolderRole.h"
#include "Contracts/Identifiers.h"
#include "Contracts/MessageListRow.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>

namespace zarodido {

struct MessageQuery {
  /// Which messages a list covers.
  class Scope {
  public:
    /// The messages of one folder.
    struct Folder {
      FolderID folderID;
      friend bool operator==(const Folder&, const Folder&) = default;
    };
    /// The messages of every folder with this role, in one account or (none) in every account.
    struct Role {
      FolderRole role;
      std::optional<AccountID> accountID = std::nullopt;
      friend bool operator==(const Role&, const Role&) = default;
    };
    /// The messages of one account, except in trash and junk folders.
    struct Account {
      AccountID accountID;
      friend bool operator==(const Account&, const Account&) = default;
    };
    /// The messages of one thread.
    struct Thread {
      ThreadID threadID;
      friend bool operator==(const Thread&, const Thread&) = default;
    };
    /// Flagged messages of every account, except in trash and junk folders.
    struct Starred {
      friend bool operator==(const Starred&, const Starred&) = default;
    };

    enum class Case { folder, role, account, thread, starred };
    using Payload = std::variant<Folder, Role, Account, Thread, Starred>;

    static Scope folder(FolderID folderID) { return Scope(Folder{folderID}); }
    static Scope role(FolderRole role, std::optional<AccountID> accountID = std::nullopt) {
      return Scope(Role{role, std::move(accountID)});
    }
    static Scope account(AccountID accountID) { return Scope(Account{std::move(accountID)}); }
    static Scope thread(ThreadID threadID) { return Scope(Thread{threadID}); }
    static Scope starred() { return Scope(Starred{}); }

    /// A starred scope; exists so that queries can be default-constructed and filled in.
    Scope() = default;

    Case kind() const { return static_cast<Case>(value_.index()); }
    const Payload& payload() const { return value_; }
    /// The payload of case T, or nullptr when the scope is another case.
    template <class T> const T* as() const { return std::get_if<T>(&value_); }

    friend bool operator==(const Scope&, const Scope&) = default;

  private:
    explicit Scope(Payload value) : value_(std::move(value)) {}
    Payload value_ = Starred{};
  };

  Scope scope;
  /// Only messages with neither the seen nor the draft bit.
  bool unreadOnly = false;
  bool hasAttachmentsOnly = false;
  /// One row per thread instead of one per message.
  bool groupByThread = false;
  /// Requested page size; the store clamps it to 1...500.
  int64_t limit = 0;
  /// Continue after this position; none asks for the first page.
  std::optional<PageCursor> cursor = std::nullopt;
  /// Only the messages the store took in after this one (a higher row id): what arrived since.
  /// Such a list runs in the order the store took them in, oldest first, one row per message
  /// (groupByThread and the cursor are not used); it reads only the rows newer than this one,
  /// however many the scope holds. nextCursor says that more follow: the next page is asked with
  /// the last row's id here.
  std::optional<MessageID> storedAfter = std::nullopt;

  friend bool operator==(const MessageQuery&, const MessageQuery&) = default;
};

} // namespace zarodido
