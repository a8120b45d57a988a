#pragma once

#include "Contracts/AccountConfig.h"
#include "Contracts/AccountStatus.h"
#include "Contracts/Identifiers.h"
#include "Support/Time/Date.h"

#include <cstdint>
#include <optional>
#include <utility>

namespace zarodido {

/// What the engine publishes about one account. Identified by its account's id.
struct AccountSummary {
  AccountConfig config;
  AccountStatus status;
  /// Unread messages in the account's inbox, stored or reported by the server and not fetched
  /// yet; 0 when the account has no inbox.
  int64_t unreadCount = 0;
  /// When the last sync pass finished; none before the first.
  std::optional<Date> lastSyncedAt = std::nullopt;
  /// How many items the account's durable outbox holds.
  int64_t pendingOperationCount = 0;
  /// At least one outbox send waits for the user to sign in again. Not an initialiser argument:
  /// starts false and the engine sets it afterwards.
  bool sendingNeedsSignIn = false;
  /// Messages of the account's folders that could not be read whole (kept by their UID, shown
  /// and tried again later). Not an initialiser argument: starts 0 and the engine sets it.
  int64_t unreadableMessageCount = 0;

  AccountSummary() = default;
  AccountSummary(AccountConfig config, AccountStatus status, int64_t unreadCount,
                 std::optional<Date> lastSyncedAt, int64_t pendingOperationCount)
      : config(std::move(config)), status(std::move(status)), unreadCount(unreadCount),
        lastSyncedAt(lastSyncedAt), pendingOperationCount(pendingOperationCount) {}

  /// The identity: config.id.
  const AccountID& id() const { return config.id; }

  friend bool operator==(const AccountSummary&, const AccountSummary&) = default;
};

} // namespace zarodido
