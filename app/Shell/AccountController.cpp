/*
 * Applies account changes to the app state, to the saved account records and, when one runs, to
 * the engine. With a bridge, newly connected accounts aren't put in the list here: their names
 * wait under the lower-case address until applyAccountList() receives the engine's records and
 * merges them. Without a bridge, the list and the records are changed directly. The rest ends the
 * demo mailbox, repairs selections that point to accounts no longer listed, and tracks sync state
 * by account key.
 */
#include "Shell/AccountController.h"

#include "Bridge/EngineBridge.h"
#include "Bridge/EngineDriver.h"
#include "Shell/ListController.h"
#include "Shell/MailboxController.h"
#include "Shell/SettingsStore.h"
#include "Support/Text/Unicode.h"

#include <algorithm>

namespace brisvane {

void AccountController::addAccounts(const std::vector<AppStore::ConnectedAccount>& connected) {
  StateEdit edit = store_.edit();
  const AppState& s = store_.state();
  AccountEditStore edits(store_.defaults());
  if (store_.bridge()) {
    if (connected.empty()) return;
    for (const auto& account : connected) {
      const std::string name = zarodido::text::trimmingWhiteSpaceAndLineBreaks(account.name);
      // A name of nothing but white space is no name, so the account keeps the one the engine
      // reports.
      if (name.empty()) continue;
      const std::string address = zarodido::text::lowercased(account.email);
      bool renamed = false;
      for (const auto& existing : s.accounts) {
        if (zarodido::text::lowercased(existing.email) == address) {
          // The key is copied because renameAccount() edits the list that existing refers to. The
          // loop is left right after the call for the same reason.
          const std::string key = existing.key;
          renameAccount(key, name, account.servers);
          renamed = true;
          break;
        }
      }
      // No list entry matches this address yet, so there is no key to save under.
      // applyAccountList() takes the entry out when a record with this address arrives.
      if (!renamed) edit.change<&AppState::pendingAccountNames>()[address] = {name, account.servers};
    }
    const auto& last = connected.back();
    store_.flash((last.name.empty() ? last.email : last.name) + " added");
    return;
  }
  for (const auto& account : connected) {
    std::string key = account.key;
    // Finds a free key by counting up from 2: if "work" is taken it tries "work-2", then "work-3".
    // Accounts added earlier in the same call count too, since they are already in the list.
    for (int n = 2;; ++n) {
      bool taken = false;
      for (const auto& a : s.accounts) taken = taken || a.key == key;
      if (!taken) break;
      key = account.key + "-" + std::to_string(n);
    }
    const std::string display = account.name.empty() ? account.email : account.name;
    zarodido::AccountDef def{key, display, account.email};
    edit.change<&AppState::accounts>().push_back(def);
    store_.reconcileDefaultAccount();
    AccountEdits saved = account.servers.value_or(AccountEditStore::defaults(def));
    std::optional<AccountEdits> fallback;
    // The defaults are worked out at most once, and not at all if both hosts were supplied.
    auto defaultsFor = [&]() -> const AccountEdits& {
      if (!fallback) fallback = AccountEditStore::defaults(def);
      return *fallback;
    };
    saved.name = display;
    // Host, port and security are replaced together, because a port meant for another server would
    // not fit the default host. The SMTP settings below follow the same rule on their own, so one
    // side can be the user's and the other a default.
    if (saved.imapHost.empty()) {
      saved.imapHost = defaultsFor().imapHost;
      saved.imapPort = defaultsFor().imapPort;
      saved.imapSec = defaultsFor().imapSec;
    }
    if (saved.smtpHost.empty()) {
      saved.smtpHost = defaultsFor().smtpHost;
      saved.smtpPort = defaultsFor().smtpPort;
      saved.smtpSec = defaultsFor().smtpSec;
    }
    edits.save(key, saved);
    // Passwords of accounts added without an engine are not kept: there is no engine to use them,
    // and the app writes no secret outside the vault.
  }
  // Raised once per call, however many accounts were added.
  ++edit.change<&AppState::connectionRevision>();
  // New accounts are appended, so the last list entry is the last one connected.
  if (!s.accounts.empty() && !connected.empty()) store_.flash(s.accounts.back().name + " added");
}

void AccountController::renameAccount(const std::string& key, const std::string& to,
                                      const std::optional<AccountEdits>& servers) {
  const auto& accounts = store_.state().accounts;
  auto found = std::find_if(accounts.begin(), accounts.end(), [&](const zarodido::AccountDef& a) { return a.key == key; });
  // An unknown key changes nothing, neither the saved record nor the engine.
  if (found == accounts.end()) return;
  StateEdit edit = store_.edit();
  AccountEditStore store(store_.defaults());
  // Without a stored record the engine's own servers are the account's, not the catalog's guess.
  std::optional<AccountEdits> stored = store.load(key);
  // The first source that has settings wins: the saved record, the servers passed in, the running
  // engine's, then the defaults. Just the name is changed in them, so a rename doesn't disturb
  // server settings.
  if (!stored) stored = servers;
  if (!stored && store_.engineRuns()) stored = store_.driver().engineServerEdits(key);
  AccountEdits edits = stored.value_or(AccountEditStore::defaults(*found));
  edits.name = to;
  store.save(key, edits);
  // The iterator belongs to the read-only list, so it is turned into an index for the editable
  // one.
  edit.change<&AppState::accounts>()[static_cast<std::size_t>(found - accounts.begin())].name = to;
  store_.reconcileDefaultAccount();
  // The engine's record carries the name too: it is what device sync passes to paired computers.
  if (store_.engineRuns()) store_.driver().renameRealAccount(key, to);
}

// The record is saved and the revision raised even if no listed account has this key; the loop
// just updates the visible name and address.
void AccountController::updateAccount(const std::string& key, const AccountEdits& edits) {
  StateEdit edit = store_.edit();
  AccountEditStore(store_.defaults()).save(key, edits);
  for (auto& a : edit.change<&AppState::accounts>()) {
    if (a.key != key) continue;
    a.name = edits.name;
    a.email = edits.email;
    store_.reconcileDefaultAccount();
    break;
  }
  ++edit.change<&AppState::connectionRevision>();
  // With an engine the edits are the account's settings there: its next sync and send use the
  // saved servers and login name (a wrong server then fails them with its own error).
  if (store_.engineRuns() && !store_.driver().updateRealAccount(key, edits))
    store_.flash("The server settings are not valid.");
}

// The marker hook runs in both cases. With a running engine the removal is handed to it and the
// function ends there; otherwise the record is removed and the password entry set to none. The
// visible account list isn't touched here.
void AccountController::forgetAccountConnection(const std::string& key) {
  if (store_.hooks().forgetAccountMarker) store_.hooks().forgetAccountMarker(key);
  if (store_.engineRuns()) {
    store_.driver().removeRealAccount(key);
    return;
  }
  AccountEditStore(store_.defaults()).remove(key);
  AccountEditStore::setPassword(store_.settings().keychain(), std::nullopt, key);
  StateEdit edit = store_.edit();
  ++edit.change<&AppState::connectionRevision>();
}

// ---- the engine's account list ----

void AccountController::engineListArrived(bool empty) {
  // The first list alone decides whether the app launched with accounts, so accounts added later
  // in the session don't change that answer.
  if (store_.state().engineAccountsSeen) return;
  StateEdit edit = store_.edit();
  edit.set<&AppState::engineAccountsSeen>(true);
  if (!empty) {
    edit.set<&AppState::launchedWithAccounts>(true);
    edit.touch<&AppState::launchedWithAccounts>();
  }
}

void AccountController::leaveDemo(const std::vector<zarodido::AccountDef>& records) {
  StateEdit edit = store_.edit();
  ListController& list = store_.list();
  // The selection is cleared before the messages are replaced, so it doesn't point to a demo
  // message that is gone.
  list.setSelId(std::nullopt);
  edit.set<&AppState::isDemo>(false);
  edit.touch<&AppState::isDemo>();
  store_.mailbox().replaceEmails({});
  auto& defaults = store_.defaults();
  const bool isolated = store_.options().isolated;
  auto lastBox = isolated ? std::nullopt : defaults.string("mail.lastBox");
  // A remembered box counts only if it is one of the standard boxes, otherwise the inbox is used.
  // The filter below is checked the same way and falls back to "all". An isolated run ignores both
  // remembered values.
  list.setBox(lastBox && AppStore::standardBoxes().count(*lastBox) ? *lastBox : "inbox");
  auto lastFilter = isolated ? std::nullopt : defaults.string("mail.lastFilter");
  list.setFilter(lastFilter && (*lastFilter == "all" || *lastFilter == "unread" || *lastFilter == "starred")
                     ? *lastFilter
                     : "all");
  auto lastAccount = defaults.string("mail.selectedAccount");
  bool known = false;
  for (const auto& r : records) known = known || (lastAccount && r.key == *lastAccount);
  // The remembered account is restored only if it is among the new records. With no records, as
  // accountsGone() calls it, the result is "all".
  list.setAcct(known ? *lastAccount : "all");
}

// Takes the list by value because the names in its records are overwritten before they go into the
// state.
void AccountController::applyAccountList(AccountList list) {
  StateEdit edit = store_.edit();
  const AppState& s = store_.state();
  AccountEditStore edits(store_.defaults());
  for (auto& record : list.records) {
    const std::string address = zarodido::text::lowercased(record.email);
    if (auto pending = s.pendingAccountNames.find(address); pending != s.pendingAccountNames.end()) {
      // A record already saved under this key is preferred to the servers that came with the
      // connection, and those to the defaults. The pending name then replaces whatever name was
      // there.
      AccountEdits saved = edits.load(record.key).value_or(
          pending->second.second.value_or(AccountEditStore::defaults(record)));
      saved.name = pending->second.first;
      edits.save(record.key, saved);
      edit.change<&AppState::pendingAccountNames>().erase(address);
    }
    // The saved name wins over the engine's, including one saved just above. A blank saved name
    // leaves the engine's in place.
    if (auto stored = edits.load(record.key)) {
      const std::string name = zarodido::text::trimmingWhiteSpaceAndLineBreaks(stored->name);
      if (!name.empty()) record.name = name;
    }
  }
  edit.set<&AppState::syncWindowLabels>(std::move(list.syncWindowLabels));
  // A real engine's first accounts end the demo mailbox shown until then; the demo engine's are
  // the demo's own.
  if (s.isDemo && !store_.bridge()->isDemo()) leaveDemo(list.records);
  // set() reports whether the list changed, so the default account is checked again only when it
  // did.
  if (edit.set<&AppState::accounts>(list.records)) store_.reconcileDefaultAccount();
  // Comes after leaveDemo(), which may have just restored a remembered account. A selected account
  // that isn't in the new list would match nothing, so the view goes back to "all".
  if (s.acct != "all" && std::none_of(list.records.begin(), list.records.end(),
                                      [&](const zarodido::AccountDef& r) { return r.key == s.acct; }))
    store_.list().setAcct("all");
  edit.set<&AppState::oauthAccounts>(list.oauth);
  for (const auto& [key, name] : list.signIn) {
    // Compares with the previous set, so it must run before reauthAccounts is replaced below. An
    // account already waiting for sign-in isn't announced again with each new list.
    if (s.reauthAccounts.count(key)) continue;
    store_.flash(name + (list.oauth.count(key) ? ": sign in again in Settings" : ": password rejected, update it in Settings"));
  }
  edit.set<&AppState::reauthAccounts>(std::move(list.signIn));
  edit.set<&AppState::syncTrouble>(std::move(list.trouble));
  edit.set<&AppState::unreadableMessages>(std::move(list.unreadable));
}

// Empties the mailbox and the account list but, unlike leaveDemo(), keeps the demo flag, the box
// and the filter as they are.
void AccountController::dropDemoMailbox() {
  StateEdit edit = store_.edit();
  store_.list().setSelId(std::nullopt);
  store_.mailbox().replaceEmails({});
  if (!store_.state().accounts.empty()) edit.change<&AppState::accounts>().clear();
}

void AccountController::accountsGone(bool accountsWereKnown) {
  if (store_.state().isDemo) {
    // The demo engine's mailbox is the demo; a real engine's first list ends the demo state,
    // accounts or none (the window then shows the welcome step, never sample mail).
    if (!store_.bridge() || store_.bridge()->isDemo()) return;
    leaveDemo({});
  }
  StateEdit edit = store_.edit();
  store_.mailbox().replaceEmails({});
  edit.change<&AppState::accounts>().clear();
  store_.reconcileDefaultAccount();
  store_.list().setSelId(std::nullopt);
  store_.list().setAcct("all");
  // Counted only when accounts had been known, so a start without any isn't taken for the removal
  // of the last one.
  if (accountsWereKnown) ++edit.change<&AppState::lastAccountRemovals>();
}

void AccountController::setSyncWindowLabel(const std::string& key, const std::string& label) {
  StateEdit edit = store_.edit();
  auto labels = store_.state().syncWindowLabels;
  labels[key] = label;
  edit.touch<&AppState::syncWindowLabels>();
  edit.set<&AppState::syncWindowLabels>(std::move(labels));
}

// ---- syncs and storage ----

void AccountController::syncStarted(const std::string& key) {
  // A second start for a key that is already syncing makes no state edit.
  if (store_.state().syncingKeys.count(key)) return;
  StateEdit edit = store_.edit();
  edit.change<&AppState::syncingKeys>().insert(key);
}

// The two results are independent: stillRunning keeps the key among the syncing ones, while failed
// sets or clears its failure mark. Without a value for failed, the earlier mark stays as it was.
void AccountController::syncEnded(const std::string& key, bool stillRunning, std::optional<bool> failed) {
  StateEdit edit = store_.edit();
  edit.touch<&AppState::syncingKeys>();
  if (!stillRunning) edit.change<&AppState::syncingKeys>().erase(key);
  if (failed) {
    if (*failed) edit.change<&AppState::failedSyncKeys>().insert(key);
    else edit.change<&AppState::failedSyncKeys>().erase(key);
  }
}

// One sentence is held at a time, so a later call replaces the earlier one.
void AccountController::storageUnavailable(const std::string& sentence) {
  StateEdit edit = store_.edit();
  edit.touch<&AppState::storageProblem>();
  edit.set<&AppState::storageProblem>(sentence);
}

} // namespace brisvane
