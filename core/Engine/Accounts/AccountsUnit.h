#pragma once

// The accounts unit: the engine's lifecycle (start, stop, an account's shutdown), the accounts
// themselves (adding one once both servers accept its credentials, removing one with its mail and
// secrets, re-authorising, the sync window, the credential deletions retried at the next start),
// an account's own server folders (create, rename, delete), and the account summaries and status
// with their coalesced publication. Its files are in Accounts/.

#include "Contracts/AccountStatus.h"
#include "Contracts/AccountSummary.h"
#include "Contracts/MailEngine.h"
#include "Support/Concurrency/Channel.h"
#include "Support/Concurrency/LockLevels.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zarodido {

class AccountRuntime;
class EngineCore;

class AccountsUnit {
public:
  virtual ~AccountsUnit() = default;
  static std::unique_ptr<AccountsUnit> make(EngineCore& core);

  // ---- Lifecycle (the MailEngine requirements) ----

  virtual void start() = 0;
  virtual void stop() noexcept = 0;
  /// Ends one account's background work and sessions: cancels its tasks and its lane work, waits
  /// for the tasks (outside the mutex), then logs both pooled sessions out. Keeps the runtime's
  /// state. Never fails.
  virtual void shutdown(const std::shared_ptr<AccountRuntime>& runtime) noexcept = 0;

  // ---- Accounts and their folders (the MailEngine requirements) ----

  /// addAccount and reauthorize check the incoming server, then the outgoing one: an error of
  /// either step is thrown as an AccountCheckError naming the step (AccountCheckError.h).
  virtual AccountSummary addAccount(const AddAccountRequest& request) = 0;
  virtual void removeAccount(const AccountID& accountID) = 0;
  virtual void reauthorize(const AccountID& accountID, const Credentials& credentials) = 0;
  virtual void reauthorize(const AccountID& accountID, const Credentials& credentials,
                           const AccountUpdate& update) = 0;
  virtual void setSyncWindow(const AccountID& accountID, const SyncWindow& window) = 0;
  virtual void updateAccount(const AccountID& accountID, const AccountUpdate& update) = 0;
  virtual std::shared_ptr<Channel<std::vector<AccountSummary>>> accounts() = 0;
  virtual FolderSummary createFolder(const AccountID& account, const std::string& name,
                                     const std::optional<FolderID>& parent) = 0;
  virtual FolderSummary renameFolder(const FolderID& folderID, const std::string& newName) = 0;
  virtual void deleteFolder(const FolderID& folderID) = 0;

  // ---- Summaries and status (every unit's) ----

  /// The account's summary: unread count of its first inbox plus the server's unsynced unread,
  /// outbox size and whether a send waits for sign-in (store failures count as none). Never fails.
  virtual AccountSummary summary(const std::shared_ptr<AccountRuntime>& runtime) = 0;
  /// Changes the status unless it is unchanged or needsReauth holds it (only a reauthorized
  /// change leaves needsReauth); a change emits accountChanged and republishes. Never fails.
  virtual void setStatus(const std::shared_ptr<AccountRuntime>& runtime,
                         const AccountStatus& status, bool reauthorized = false) = 0;
  /// setStatus's rule under the held mutex: writes the status and answers whether it changed;
  /// the caller publishes the change (with publish) after leaving the mutex.
  virtual bool applyStatusLocked(const ActorMutex::Held& held,
                                 const std::shared_ptr<AccountRuntime>& runtime,
                                 const AccountStatus& status, bool reauthorized) = 0;
  /// With emitChange, emits accountChanged with the account's summary; then republishes the
  /// account list. Does nothing for an account without a runtime.
  virtual void publish(const AccountID& accountID, bool emitChange) = 0;
  /// Publishes the account list on accounts(); requests that arrive while a list is being built
  /// cause exactly one more list.
  virtual void publishAccountList() = 0;
  /// How many account lists have been published (for diagnostics and tests).
  virtual uint64_t accountListsPublished() const = 0;

  /// The stored configuration of a request: its fields as given (the caller trims the address),
  /// enabled, with the id and creation time.
  static AccountConfig accountConfig(const AddAccountRequest& request, AccountID id, Date createdAt);
};

} // namespace zarodido
