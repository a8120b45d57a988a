#pragma once

// The accounts from the app's side: finishing the add-account flow, renaming, saving edited
// settings and removing; the engine's account list as the account feed reads it (the records,
// sync windows, who must sign in again, sync trouble, the first list and the last account gone),
// the syncs the app runs per account, and the storage that could not be opened. Without an
// engine these operations keep `accounts` themselves. Part of AppStore; its actions are the only
// writers of accounts, connectionRevision, pendingAccountNames, isDemo, launchedWithAccounts,
// engineAccountsSeen, lastAccountRemovals, storageProblem, syncWindowLabels, reauthAccounts,
// oauthAccounts, syncTrouble, syncingKeys and failedSyncKeys.

#include "Shell/AppStore.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace brisvane {

class AccountController {
public:
  explicit AccountController(AppStore& store) : store_(store) {}

  void addAccounts(const std::vector<AppStore::ConnectedAccount>& connected);
  void renameAccount(const std::string& key, const std::string& to, const std::optional<AccountEdits>& servers);
  /// Saves the edits and renames the account; with an engine, also hands the servers, login name
  /// and name to it (settings it cannot use: the toast "The server settings are not valid.").
  void updateAccount(const std::string& key, const AccountEdits& edits);
  void forgetAccountConnection(const std::string& key);

  // ---- the engine's account list (the account feed) ----

  /// What one non-empty account list says, as the account feed read it.
  struct AccountList {
    /// The engine's records, in the list's order (names not yet taken from the user's edits).
    std::vector<zarodido::AccountDef> records;
    /// "30 days", "1 year" or "Everything" by account key.
    std::map<std::string, std::string> syncWindowLabels;
    /// Accounts that must sign in again, with their display names, by key.
    std::map<std::string, std::string> signIn;
    /// Accounts that sign in with OAuth, with the provider's name, by key.
    std::map<std::string, std::string> oauth;
    std::map<std::string, SyncTrouble> trouble;
    /// Messages that could not be read whole, by key (accounts with some only).
    std::map<std::string, int64_t> unreadable;
  };
  /// A list arrived: the first one of the run routes the window to the mail when it is not empty.
  void engineListArrived(bool empty);
  /// Applies a non-empty list: names chosen in onboarding and in the settings win over the
  /// engine's; the demo state is left (box, filter and account restored from the defaults); the
  /// account scope falls back to "all" when its account is gone; an account that newly must sign
  /// in is told once in a toast.
  void applyAccountList(AccountList list);
  /// The list became empty: the rows, accounts and selection go, and a removal is counted when
  /// accounts were known before. A real engine's empty list ends the demo state as its first
  /// accounts would; the demo engine's leaves the demo mailbox.
  void accountsGone(bool accountsWereKnown);
  /// A launch that is not the demo's starts its engine: the demo mailbox's rows, accounts and
  /// selection go at once, so that no screen shows sample mail while the engine's first account
  /// list is on its way or when the storage cannot be opened (the demo state itself ends with
  /// that list).
  void dropDemoMailbox();
  /// The user picked a sync window in the settings (the engine is told separately).
  void setSyncWindowLabel(const std::string& key, const std::string& label);

  // ---- syncs the app runs, and the storage ----

  void syncStarted(const std::string& key);
  /// A sync of the account ended; `stillRunning` when another one of it still runs; `failed`
  /// when it was a sync of every folder (whose outcome the first-fetch states show).
  void syncEnded(const std::string& key, bool stillRunning, std::optional<bool> failed);
  /// The mail storage could not be opened: the window shows `sentence` instead of the mail.
  void storageUnavailable(const std::string& sentence);

private:
  void leaveDemo(const std::vector<zarodido::AccountDef>& records);
  AppStore& store_;
};

} // namespace brisvane
