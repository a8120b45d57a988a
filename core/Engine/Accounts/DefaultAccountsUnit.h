#pragma once

// The accounts unit's implementation (private to Accounts/): the engine's start and stop, account
// management, folder management, and the summaries and their publication.

#include "Engine/Accounts/AccountsUnit.h"
#include "Engine/EngineCore.h"

#include <atomic>
#include <set>
#include <string>
#include <vector>

namespace zarodido {

class DefaultAccountsUnit final : public AccountsUnit, private EngineUnit {
public:
  explicit DefaultAccountsUnit(EngineCore& core);

  // ---- Lifecycle (Lifecycle.cpp) ----
  void start() override;
  void stop() noexcept override;
  void shutdown(const std::shared_ptr<AccountRuntime>& runtime) noexcept override;

  // ---- Accounts (AccountManagement.cpp) ----
  AccountSummary addAccount(const AddAccountRequest& request) override;
  void removeAccount(const AccountID& accountID) override;
  void reauthorize(const AccountID& accountID, const Credentials& credentials) override;
  void reauthorize(const AccountID& accountID, const Credentials& credentials,
                   const AccountUpdate& update) override;
  void setSyncWindow(const AccountID& accountID, const SyncWindow& window) override;
  void updateAccount(const AccountID& accountID, const AccountUpdate& update) override;
  /// What made the account connect anew, which decides what becomes of its IMAP sessions.
  enum class Reconnect {
    /// A new incoming server or login name: work on the lanes, begun on the old ones, ends at
    /// once (cancelled), and the sessions go.
    incoming,
    /// A new outgoing server only: the IMAP sessions stay as they are.
    outgoing,
    /// A new sign-in: the sessions go once the work on them has ended.
    signIn,
  };
  /// The account connects anew, with its stored credentials: its IMAP sessions as `cause` says,
  /// its back-off and any wait for sign-in end, push starts, what waits in its outbox goes at once
  /// (OutboxUnit::resumeAfterServerChange; a send in flight meanwhile that fails goes again on the
  /// new settings) and every folder syncs. A wrong server or password then fails these with their
  /// own errors. Never waits for work on the old incoming server.
  void reconnectAccount(const std::shared_ptr<AccountRuntime>& runtime, const AccountID& accountID,
                        Reconnect cause);
  /// Stores a changed configuration and makes it the running account's, ending a send pause the
  /// old servers asked for; publishes the account. Answers how the account must connect anew, or
  /// none when neither its servers nor its login name changed. A failed write changes nothing.
  std::optional<Reconnect> storeConfig(const std::shared_ptr<AccountRuntime>& runtime, const AccountID& accountID,
                                       const AccountConfig& old, const AccountConfig& config);
  /// Checks the credentials on both servers of the account's configuration (with `update` applied
  /// when given), then stores them, and the update, and reconnects the account. A failed check
  /// stores nothing.
  void signInAnew(const AccountID& accountID, const Credentials& credentials,
                  const std::optional<AccountUpdate>& update);
  /// Connects to the account's SMTP server and signs in (supplied credentials, or the
  /// provider's); sends nothing. Throws the converted error as the outgoing server's
  /// AccountCheckError.
  void verifySMTP(const AccountConfig& config, const std::optional<Credentials>& supplied);
  /// The accounts whose credentials could not be deleted with them, to retry at the next start.
  std::vector<std::string> pendingCredentialDeletes();
  void rememberPendingCredentialDelete(const AccountID& accountID);
  void retryPendingCredentialDeletes();

  // ---- Folders (FolderManagement.cpp) ----
  FolderSummary createFolder(const AccountID& account, const std::string& name,
                             const std::optional<FolderID>& parent) override;
  FolderSummary renameFolder(const FolderID& folderID, const std::string& newName) override;
  void deleteFolder(const FolderID& folderID) override;
  FolderRecord requireCustomFolder(const FolderID& folderID);
  FolderSummary listedFolder(const AccountID& accountID, const std::string& path);
  void publishChangedAccount(const AccountID& accountID);

  // ---- Summaries and status (Summaries.cpp) ----
  std::shared_ptr<Channel<std::vector<AccountSummary>>> accounts() override;
  AccountSummary summary(const std::shared_ptr<AccountRuntime>& runtime) override;
  void setStatus(const std::shared_ptr<AccountRuntime>& runtime, const AccountStatus& status,
                 bool reauthorized) override;
  bool applyStatusLocked(const Held& held, const std::shared_ptr<AccountRuntime>& runtime,
                         const AccountStatus& status, bool reauthorized) override;
  void publish(const AccountID& accountID, bool emitChange) override;
  void publishAccountList() override;
  uint64_t accountListsPublished() const override { return listsPublished_.load(); }

private:
  // ---- guarded by the engine's mutex ----
  /// Accounts being added (lower-cased address, NUL, user name): a second add of one waits out.
  Guarded<std::set<std::string>> addingAccounts_;
  /// The publication of the account list: one publisher at a time, one more list when asked
  /// meanwhile.
  Guarded<bool> publishingAccounts_;
  Guarded<bool> accountListDirty_;
  // ---- thread-safe on their own ----
  std::atomic<uint64_t> listsPublished_{0};
  Broadcaster<std::vector<AccountSummary>> accountsHub_{1, true};
};

} // namespace zarodido
