/*
 * Takes an account list through three steps: compare it with the cached one, hand the derived
 * records to the account controller, then ask the driver for syncs and a reload. The cache holds
 * the last list and the ids already seen, which is how a repeated list avoids starting the same
 * work again.
 */
#include "Bridge/AccountFeed.h"

#include "Auth/OAuthProviderTable.h"
#include "Bridge/EngineBridge.h"
#include "Bridge/EngineDriver.h"
#include "Contracts/MailError.h"
#include "Shell/AppStore.h"

namespace brisvane {
using namespace zarodido;

AccountController::AccountList AccountFeed::describe(const std::vector<AccountSummary>& summaries,
                                                     const AppModelAdapting& adapter,
                                                     const std::map<std::string, SyncTrouble>& current) {
  AccountController::AccountList out;
  for (const auto& summary : summaries) {
    AccountDef record = adapter.accountDef(summary);
    // emplace keeps the first label of a key, whereas the assignments below let a later summary
    // with the same key overwrite.
    out.syncWindowLabels.emplace(adapter.accountKey(summary.config.id), std::string(label(summary.config.syncWindow)));
    if (summary.status.kind() == AccountStatus::Case::needsReauth || summary.sendingNeedsSignIn)
      out.signIn[record.key] = record.name;
    if (summary.unreadableMessageCount > 0) out.unreadable[record.key] = summary.unreadableMessageCount;
    if (summary.config.authKind == ProviderAuth::oauth)
      out.oauth[record.key] = summary.config.providerKey == OAuthProviderTable::googleKey ? "Google" : "Microsoft";
    switch (summary.status.kind()) {
    case AccountStatus::Case::offline: out.trouble[record.key] = SyncTrouble::offline; break;
    case AccountStatus::Case::error: {
      const MailError& error = summary.status.as<AccountStatus::Error>()->error;
      if (error.errorCase() == MailError::Case::network || error.errorCase() == MailError::Case::offline)
        out.trouble[record.key] = SyncTrouble::unreachable;
      else if (error.errorCase() != MailError::Case::cancelled)
        out.trouble[record.key] = SyncTrouble::failed;
      break;
    }
    case AccountStatus::Case::syncing:
      // An account held as unreachable stays so while it retries; a following idle status then
      // drops the entry.
      if (auto held = current.find(record.key); held != current.end()) out.trouble[record.key] = held->second;
      break;
    default: break;
    }
    out.records.push_back(std::move(record));
  }
  return out;
}

void AccountFeed::accountsChanged(const std::vector<AccountSummary>& summaries) {
  if (!driver_.bridge()) return;
  // Only a change of the accounts themselves (one added or removed, a setting such as the sync
  // window) changes the rows; a list that only says who is syncing does not.
  auto configs = [](const std::vector<AccountSummary>& list) {
    std::vector<AccountConfig> out;
    for (const auto& summary : list) out.push_back(summary.config);
    return out;
  };
  // Must be worked out before the cache is overwritten, or the list would be compared with itself.
  // The comparison is by position, so a changed order counts as a change too.
  const bool accountsChanged = !store_.state().loadedFromEngine || configs(summaries) != configs(cache_.summaries);
  cache_.summaries = summaries;
  AccountController& accounts = store_.accounts();
  accounts.engineListArrived(summaries.empty());
  if (summaries.empty()) {
    // Reads the known accounts before they are cleared. Clearing them means an account that comes
    // back later gets its first sync again.
    accounts.accountsGone(!cache_.knownAccounts.empty());
    cache_.knownAccounts.clear();
    return;
  }
  // The list is described from the trouble still in the store, before the controller applies the
  // new one.
  accounts.applyAccountList(describe(summaries, driver_.bridge()->adapter(), store_.state().syncTrouble));
  for (const auto& summary : summaries) {
    // insert reports true only for an id not yet in the set, so later lists do not start this sync
    // again.
    if (cache_.knownAccounts.insert(summary.config.id.rawValue()).second)
      driver_.runSync(summary.config.id, SyncScope::allFolders());
  }
  if (accountsChanged) driver_.scheduleReload();
}

} // namespace brisvane
