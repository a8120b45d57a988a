#include "Shell/AccountController.h"

#include "Bridge/EngineBridge.h"
#include "Bridge/EngineDriver.h"
#include "Shell/SettingsStore.h"
#include "Support/Text/Unicode.h"

#include <QCoroTask>

namespace brisvane {

namespace {

QCoro::Task<> connectAccount(QPointer<AppStore> store, EngineBridge::ConnectedAccount account,
                             std::string history,
                             std::function<void(std::optional<std::string>)> done) {
  if (!store || !store->state().bridge) {
    done(std::nullopt);
    co_return;
  }
  auto bridge = store->state().bridge;
  auto pending32 = bridge->addAccount(std::move(account), std::move(history));
  std::optional<std::string> answer = co_await pending32;
  done(answer);
}

} // namespace

void AccountController::addAccounts(const std::vector<AppStore::ConnectedAccount>& connected) {
  AppState& s = store_.mutableState();
  AccountEditStore edits(store_.defaults());
  if (s.bridge) {
    if (connected.empty()) return;
    for (const auto& account : connected) {
      const std::string name = zarodido::text::trimmingWhiteSpaceAndLineBreaks(account.name);
      if (name.empty()) continue;
      const std::string address = zarodido::text::lowercased(account.email);
      bool renamed = false;
      for (const auto& existing : s.accounts) {
        if (zarodido::text::lowercased(existing.email) == address) {
          const std::string key = existing.key;
          renameAccount(key, name, account.servers);
          renamed = true;
          break;
        }
      }
      if (!renamed) s.pendingAccountNames[address] = {name, account.servers};
    }
    const auto& last = connected.back();
    store_.flash((last.name.empty() ? last.email : last.name) + " added");
    return;
  }
  for (const auto& account : connected) {
    std::string key = account.key;
    for (int n = 2;; ++n) {
      bool taken = false;
      for (const auto& a : s.accounts) taken = taken || a.key == key;
      if (!taken) break;
      key = account.key + "-" + std::to_string(n);
    }
    const std::string display = account.name.empty() ? account.email : account.name;
    zarodido::AccountDef def{key, display, account.email};
    s.accounts.push_back(def);
    store_.reconcileDefaultAccount();
    AccountEdits saved = account.servers.value_or(AccountEditStore::defaults(def));
    std::optional<AccountEdits> fallback;
    auto defaultsFor = [&]() -> const AccountEdits& {
      if (!fallback) fallback = AccountEditStore::defaults(def);
      return *fallback;
    };
    saved.name = display;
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
  ++s.connectionRevision;
  store_.notify(AppStore::Accounts);
  if (!s.accounts.empty() && !connected.empty()) store_.flash(s.accounts.back().name + " added");
}

void AccountController::renameAccount(const std::string& key, const std::string& to,
                                      const std::optional<AccountEdits>& servers) {
  AppState& s = store_.mutableState();
  AccountEditStore store(store_.defaults());
  for (auto& a : s.accounts) {
    if (a.key != key) continue;
    AccountEdits edits = store.load(key).value_or(servers.value_or(AccountEditStore::defaults(a)));
    edits.name = to;
    store.save(key, edits);
    a.name = to;
    store_.reconcileDefaultAccount();
    store_.notify(AppStore::Accounts);
    return;
  }
}

void AccountController::updateAccount(const std::string& key, const AccountEdits& edits) {
  AppState& s = store_.mutableState();
  AccountEditStore(store_.defaults()).save(key, edits);
  for (auto& a : s.accounts) {
    if (a.key != key) continue;
    a.name = edits.name;
    store_.reconcileDefaultAccount();
    a.email = edits.email;
    store_.reconcileDefaultAccount();
    break;
  }
  ++s.connectionRevision;
  store_.notify(AppStore::Accounts);
}

void AccountController::forgetAccountConnection(const std::string& key) {
  if (store_.hooks().forgetAccountMarker) store_.hooks().forgetAccountMarker(key);
  if (store_.engineRuns()) {
    store_.driver().removeRealAccount(key);
    return;
  }
  AccountEditStore(store_.defaults()).remove(key);
  ++store_.mutableState().connectionRevision;
  store_.notify(AppStore::Accounts);
}

std::optional<AppStore::Connector> AccountController::onboardingConnector() {
  if (!store_.state().bridge) return std::nullopt;
  QPointer<AppStore> weak(&store_);
  return AppStore::Connector([weak](const AppStore::ConnectedAccount& account, const std::string& history,
                                    std::function<void(std::optional<std::string>)> done) {
    EngineBridge::ConnectedAccount request{account.email, account.key,      account.name,
                                           account.servers, account.password, account.oauth};
    connectAccount(weak, std::move(request), history, std::move(done));
  });
}

} // namespace brisvane
