#pragma once

// The engine driver's account feed: each account list the engine publishes becomes the app's
// account records and what follows from them — the sync-window labels, the accounts that must sign
// in again (told once each time an account starts to need it), the OAuth providers, the sync
// trouble banner's states — handed to the account controller in one action. Accounts seen for the
// first time in this run get one sync of every folder; a non-empty list asks for a full reload
// when the accounts themselves changed (or nothing is loaded yet), never for a list that only
// tells which account is syncing. An empty list after accounts were known clears the rows and sends the window back to
// the welcome step. Main thread only.

#include "Bridge/EngineCache.h"
#include "Contracts/AccountSummary.h"
#include "Contracts/AppModelAdapting.h"
#include "Shell/AccountController.h"

#include <map>
#include <string>
#include <vector>

namespace brisvane {

class AppStore;
class EngineDriver;

class AccountFeed {
public:
  AccountFeed(AppStore& store, EngineDriver& driver, EngineCache& cache)
      : store_(store), driver_(driver), cache_(cache) {}

  /// One list from the engine (see the file comment).
  void accountsChanged(const std::vector<zarodido::AccountSummary>& summaries);

  /// What a non-empty list says, pure: the adapter's records in order; each account key's
  /// sync-window label ("30 days", "1 year", "Everything"; the first summary of a key wins); the
  /// accounts that must sign in (status needsReauth or sending needs sign-in) by key with their
  /// names; the OAuth accounts' providers ("Google" for the Google provider key, else
  /// "Microsoft"); the trouble of each account by its status — offline → offline, a network or
  /// offline error → unreachable, another error (not cancelled) → failed, syncing keeps `current`'s
  /// entry, idle and needsReauth none.
  static AccountController::AccountList describe(const std::vector<zarodido::AccountSummary>& summaries,
                                                 const zarodido::AppModelAdapting& adapter,
                                                 const std::map<std::string, SyncTrouble>& current);

private:
  AppStore& store_;
  EngineDriver& driver_;
  EngineCache& cache_;
};

} // namespace brisvane
