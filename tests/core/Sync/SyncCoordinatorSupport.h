#pragma once

// Test doubles of the app's side of device sync (the settings and account hosts), a secret store
// that can be locked, and a device: one coordinator with its own data folder, vault, hosts and
// clock. Several devices live in one test process, each with everything of its own.

#include "Auth/KeychainCredentialStore.h"
#include "Contracts/MailError.h"
#include "Platform/Crypto/ChaChaPoly.h"
#include "Platform/Secrets/InMemorySecretStore.h"
#include "Support/Concurrency/Clock.h"
#include "Support/Files/Files.h"
#include "Support/JSON/JSON.h"
#include "Sync/Base64URL.h"
#include "Sync/DeviceSync.h"
#include "Sync/DeviceSyncState.h"

#include "support/TLSServerHarness.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zarodido::synctest {

/// A secret store in memory that can be locked: while locked every call fails as a locked
/// desktop keyring does (an error, never "not found").
class LockableSecretStore final : public SecretStore {
public:
  std::atomic<bool> locked{false};

  LockableSecretStore() : inner_(std::make_shared<InMemorySecretStore>()) {}
  /// Another view of the same items, as a new process of the app sees them: the vault's
  /// in-process cache does not carry over.
  std::shared_ptr<LockableSecretStore> nextProcess() const {
    auto next = std::make_shared<LockableSecretStore>();
    next->inner_ = inner_;
    next->generation_ = generation_ + 1;
    return next;
  }

  SecretStoreKind kind() const override { return inner_->kind(); }
  std::string identity() const override {
    return inner_->identity() + "#" + std::to_string(generation_);
  }
  std::optional<std::string> find(const std::string& service, const std::string& account) override {
    check();
    return inner_->find(service, account);
  }
  void save(const std::string& service, const std::string& account, const std::string& label,
            const std::string& bytes) override {
    check();
    inner_->save(service, account, label, bytes);
  }
  bool remove(const std::string& service, const std::string& account) override {
    check();
    return inner_->remove(service, account);
  }
  std::unique_ptr<SecretStoreLock> lockForUpdate() override { return inner_->lockForUpdate(); }

private:
  void check() const {
    if (locked)
      throw MailError::storage(StorageFailureKind::other, "the keyring is locked");
  }
  std::shared_ptr<InMemorySecretStore> inner_;
  int generation_ = 0;
};

class FakeSettingsHost final : public SyncSettingsHost {
public:
  SyncJSONMap syncedSettings() override {
    std::function<void(FakeSettingsHost&, int)> hook;
    int reads = 0;
    {
      std::lock_guard lock(mutex_);
      hook = onRead_;
      reads = ++reads_;
    }
    if (hook)
      hook(*this, reads);
    std::lock_guard lock(mutex_);
    return values_;
  }
  /// Called at every read with the number of reads so far (the user changing a value between
  /// the reads of one round, for instance).
  void onRead(std::function<void(FakeSettingsHost&, int)> hook) {
    std::lock_guard lock(mutex_);
    onRead_ = std::move(hook);
    reads_ = 0;
  }
  void applySyncedSettings(const SyncJSONMap& values) override {
    std::lock_guard lock(mutex_);
    applied_.push_back(values);
    for (const auto& [key, value] : values)
      values_.insert_or_assign(key, value);
  }

  void set(const std::string& key, SyncJSON value) {
    std::lock_guard lock(mutex_);
    values_.insert_or_assign(key, std::move(value));
  }
  std::optional<SyncJSON> value(const std::string& key) {
    std::lock_guard lock(mutex_);
    const auto found = values_.find(key);
    return found == values_.end() ? std::nullopt : std::optional<SyncJSON>(found->second);
  }
  std::vector<SyncJSONMap> applied() {
    std::lock_guard lock(mutex_);
    return applied_;
  }

private:
  std::mutex mutex_;
  SyncJSONMap values_;
  std::vector<SyncJSONMap> applied_;
  std::function<void(FakeSettingsHost&, int)> onRead_;
  int reads_ = 0;
};

/// The app's accounts in memory. An import or re-authorisation whose password is in
/// rejectedPasswords fails as a server refusing the login does.
class FakeAccountHost final : public SyncAccountHost {
public:
  std::vector<AccountConfig> syncAccounts() override {
    std::lock_guard lock(mutex_);
    ++listings_;
    return accounts_;
  }
  std::optional<Credentials> syncCredentials(const AccountID& account) override {
    std::lock_guard lock(mutex_);
    const auto found = credentials_.find(account.rawValue());
    return found == credentials_.end() ? std::nullopt : std::optional(found->second);
  }
  AccountID importSyncedAccount(const AddAccountRequest& request) override {
    std::lock_guard lock(mutex_);
    ++imports_;
    checkLogin(request.credentials);
    AccountConfig config = configFrom(request);
    config.id = AccountID("local-" + std::to_string(++serial_));
    accounts_.push_back(config);
    credentials_[config.id.rawValue()] = request.credentials;
    return config.id;
  }
  void updateSyncedAccount(const AccountID& account, const AddAccountRequest& request,
                           bool credentialsChanged) override {
    std::lock_guard lock(mutex_);
    ++updates_;
    if (credentialsChanged) {
      checkLogin(request.credentials);
      credentials_[account.rawValue()] = request.credentials;
    }
    for (AccountConfig& config : accounts_)
      if (config.id == account) {
        config.displayName = request.displayName;
        config.username = request.username;
        config.imap = request.imap;
        config.smtp = request.smtp;
        config.senderName = request.senderName;
      }
  }
  void removeSyncedAccount(const AccountID& account) override {
    std::lock_guard lock(mutex_);
    ++removals_;
    std::erase_if(accounts_, [&](const AccountConfig& c) { return c.id == account; });
    credentials_.erase(account.rawValue());
  }
  std::optional<SyncMarkerStamp> syncMarker(const AccountID& account) override {
    std::lock_guard lock(mutex_);
    const auto found = markers_.find(account.rawValue());
    return found == markers_.end() ? std::nullopt : std::optional(found->second);
  }
  void applySyncedMarker(const AccountMarker& marker, int64_t updatedAt,
                         const AccountID& account) override {
    std::lock_guard lock(mutex_);
    markers_[account.rawValue()] = SyncMarkerStamp{marker, updatedAt};
  }

  /// Adds an account the user set up on this device; returns its identifier.
  AccountID add(const std::string& email, const std::string& password,
                const std::string& imapHost = "imap.example.org") {
    std::lock_guard lock(mutex_);
    AccountConfig config;
    config.id = AccountID("local-" + std::to_string(++serial_));
    config.displayName = email.substr(0, email.find('@'));
    config.email = email;
    config.providerKey = "example";
    config.username = email;
    config.imap = ServerEndpoint{imapHost, 993, TransportSecurity::implicitTLS};
    config.smtp = ServerEndpoint{"smtp.example.org", 465, TransportSecurity::implicitTLS};
    config.authKind = ProviderAuth::password;
    config.syncWindow = SyncWindow::year1;
    accounts_.push_back(config);
    credentials_[config.id.rawValue()] = Credentials::password(password);
    return config.id;
  }
  /// Changes an account as the settings window would.
  void edit(const std::string& email, const std::function<void(AccountConfig&)>& change) {
    std::lock_guard lock(mutex_);
    for (AccountConfig& config : accounts_)
      if (config.email == email)
        change(config);
  }
  void setPassword(const std::string& email, const std::string& password) {
    std::lock_guard lock(mutex_);
    for (const AccountConfig& config : accounts_)
      if (config.email == email)
        credentials_[config.id.rawValue()] = Credentials::password(password);
  }
  void removeLocal(const std::string& email) {
    std::lock_guard lock(mutex_);
    std::erase_if(accounts_, [&](const AccountConfig& c) { return c.email == email; });
  }
  std::optional<AccountConfig> find(const std::string& email) {
    std::lock_guard lock(mutex_);
    for (const AccountConfig& config : accounts_)
      if (config.email == email)
        return config;
    return std::nullopt;
  }
  std::optional<Credentials> credentialsOf(const std::string& email) {
    const auto config = find(email);
    return config ? syncCredentials(config->id) : std::nullopt;
  }
  void setMarker(const std::string& email, AccountMarker marker, int64_t updatedAt) {
    const auto config = find(email);
    std::lock_guard lock(mutex_);
    markers_[config->id.rawValue()] = SyncMarkerStamp{std::move(marker), updatedAt};
  }
  std::optional<SyncMarkerStamp> markerOf(const std::string& email) {
    const auto config = find(email);
    return config ? syncMarker(config->id) : std::nullopt;
  }
  void rejectPassword(const std::string& password) {
    std::lock_guard lock(mutex_);
    rejected_.insert(password);
  }
  void acceptPassword(const std::string& password) {
    std::lock_guard lock(mutex_);
    rejected_.erase(password);
  }
  int imports() {
    std::lock_guard lock(mutex_);
    return imports_;
  }
  int updates() {
    std::lock_guard lock(mutex_);
    return updates_;
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return accounts_.size();
  }

private:
  void checkLogin(const Credentials& credentials) const {
    if (const auto* password = credentials.as<Credentials::Password>())
      if (rejected_.count(password->password))
        throw MailError::auth(false, "authentication failed");
  }
  static AccountConfig configFrom(const AddAccountRequest& request) {
    AccountConfig config;
    config.displayName = request.displayName;
    config.email = request.email;
    config.providerKey = request.providerKey;
    config.username = request.username;
    config.imap = request.imap;
    config.smtp = request.smtp;
    config.authKind = request.authKind;
    config.syncWindow = request.syncWindow;
    config.senderName = request.senderName;
    return config;
  }

  std::mutex mutex_;
  std::vector<AccountConfig> accounts_;
  std::map<std::string, Credentials> credentials_;
  std::map<std::string, SyncMarkerStamp> markers_;
  std::set<std::string> rejected_;
  int serial_ = 0;
  int imports_ = 0;
  int updates_ = 0;
  int removals_ = 0;
  int listings_ = 0;
};

/// One device: a coordinator with its own data folder, vault, hosts and clock.
struct TestDevice {
  std::string name;
  testsupport::TempFolder folder;
  std::shared_ptr<LockableSecretStore> secrets = std::make_shared<LockableSecretStore>();
  std::shared_ptr<KeychainCredentialStore> store =
      std::make_shared<KeychainCredentialStore>(secrets, "ZuzeDiz.engine");
  std::shared_ptr<FakeSettingsHost> settings = std::make_shared<FakeSettingsHost>();
  std::shared_ptr<FakeAccountHost> accounts = std::make_shared<FakeAccountHost>();
  std::shared_ptr<SyncHTTPTransport> transport;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(Date::now());
  std::optional<std::string> defaultRelay;
  std::shared_ptr<DeviceSync> sync;

  TestDevice(std::string deviceName, std::shared_ptr<SyncHTTPTransport> httpTransport,
             std::optional<std::string> relay = std::nullopt)
      : name(std::move(deviceName)), transport(std::move(httpTransport)),
        defaultRelay(std::move(relay)) {
    open();
  }

  /// Opens (or reopens, as after a restart) the coordinator on this device's folder.
  void open() {
    sync.reset();
    sync = DeviceSync::open(folder.path(), store, transport, settings, accounts, name, "linux",
                            defaultRelay, clock);
  }

  /// Stops the coordinator and gives the device a vault of a new process over the same items.
  void newProcess() {
    sync.reset();
    secrets = secrets->nextProcess();
    store = std::make_shared<KeychainCredentialStore>(secrets, "ZuzeDiz.engine");
  }

  DeviceSync::State state() { return sync->stateSnapshot(); }
  std::filesystem::path stateFile() const { return folder.path() / "sync" / "state.bin"; }

  /// Seals state into the state file with the state key from the vault and reopens the
  /// coordinator, as if the device had been restarted with that state.
  void restartWith(const DeviceSync::State& state) {
    const auto key = Base64URL::decode(*store->secret(SecretKey("sync.stateKey")));
    json::Value value;
    to_json(value, state);
    const std::string text = json::write(value);
    const crypto::Bytes sealed =
        crypto::chachapoly::seal(crypto::SymmetricKey(*key), crypto::bytesOf(text));
    sync.reset();
    files::writeFileAtomically(stateFile(), std::string(sealed.begin(), sealed.end()));
    open();
  }

  /// The state as it is on disk now, opened with the state key from the vault.
  std::optional<DeviceSync::State> stateOnDisk() {
    const auto keyText = store->secret(SecretKey("sync.stateKey"));
    const auto key = keyText ? Base64URL::decode(*keyText) : std::nullopt;
    if (!key)
      return std::nullopt;
    try {
      const std::string sealed = files::readFile(stateFile());
      const crypto::Bytes text =
          crypto::chachapoly::open(crypto::SymmetricKey(*key), crypto::bytesOf(sealed));
      DeviceSyncState state;
      from_json(json::parse(std::string(text.begin(), text.end())), state);
      return state;
    } catch (...) {
      return std::nullopt;
    }
  }
};

} // namespace zarodido::synctest
