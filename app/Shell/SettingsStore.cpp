/*
 * Keeps preferences in the user defaults and three secrets in a credential vault, with the secrets
 * also held in memory. Construction first adjusts two defaults entries, then loads each secret
 * through the keychain, which moves a copy found in the defaults into the vault, and only then
 * starts to observe the defaults. Removed accounts, hidden folders, VIPs and blocked senders are
 * each stored as one joined text, so an edit splits that text into a set, changes the set and
 * writes the whole text back.
 */
#include "Shell/SettingsStore.h"

#include "Contracts/CredentialStore.h"
#include "Support/Text/Unicode.h"

#include <algorithm>

namespace brisvane {

namespace {

// Empty pieces are dropped and duplicates merge: "a,,b,a" split at ',' gives {a, b}, and an empty
// text gives an empty set rather than a set with one empty entry.
std::set<std::string> splitSet(const std::string& text, char separator) {
  std::set<std::string> out;
  std::string piece;
  for (char c : text) {
    if (c == separator) {
      if (!piece.empty()) out.insert(piece);
      piece.clear();
    } else {
      piece += c;
    }
  }
  if (!piece.empty()) out.insert(piece);
  return out;
}

// The set's order makes the text sorted, whatever the order of insertion. A value must not contain
// the separator, or splitSet would read it back as two entries.
std::string joinSet(const std::set<std::string>& values, char separator) {
  std::string out;
  for (const auto& value : values) {
    if (!out.empty()) out += separator;
    out += value;
  }
  return out;
}

} // namespace

SecretKeychain::SecretKeychain(Defaults& defaults, Opener open)
    : defaults_(defaults), open_(std::move(open)) {}

zarodido::CredentialStore* SecretKeychain::vault() {
  if (!opened_) {
    // Set before the attempt, so an opener that throws or returns nothing is not called again;
    // later calls then get the same null.
    opened_ = true;
    try {
      if (open_) vault_ = open_();
    } catch (...) {
      vault_.reset();
    }
  }
  return vault_.get();
}

bool SecretKeychain::set(const std::string& value, const std::string& account) {
  auto* store = vault();
  if (store == nullptr) return false;
  try {
    if (value.empty()) {
      store->deleteSecret(zarodido::SecretKey(account));
    } else {
      store->setSecret(value, zarodido::SecretKey(account));
    }
  } catch (...) {
    return false;
  }
  // Reached only once the vault call has returned without throwing, so a refused write leaves the
  // defaults copy for the caller to deal with.
  defaults_.remove(account);
  return true;
}

bool SecretKeychain::has(const std::string& account) {
  auto* store = vault();
  if (store == nullptr) return true;
  try {
    return store->secret(zarodido::SecretKey(account)).has_value();
  } catch (...) {
    return true;
  }
}

std::string SecretKeychain::load(const std::string& account) {
  // The flag describes the latest load only, so a caller must read it before loading the next
  // secret.
  lastMoveFailed_ = false;
  if (auto* store = vault()) {
    try {
      if (auto found = store->secret(zarodido::SecretKey(account))) {
        // The vault's value wins: when both places hold the secret, the defaults copy is dropped
        // unread.
        defaults_.remove(account);
        return *found;
      }
    } catch (...) {
      // A read error counts as not found.
    }
  }
  auto copy = defaults_.string(account);
  if (!copy) return "";
  if (!copy->empty() && !set(*copy, account)) lastMoveFailed_ = true;
  // Never left in the clear in the defaults file, also when the vault refused it.
  defaults_.remove(account);
  return *copy;
}

SettingsStore::SettingsStore(Defaults& defaults, SecretKeychain::Opener openVault, QObject* parent)
    : QObject(parent), defaults_(defaults), keychain_(defaults, std::move(openVault)) {
  // Must be assigned before the loop below, which already writes through it.
  secretWriter = [this](const std::string& value, const std::string& key) {
    return keychain_.set(value, key);
  };
  defaults_.remove("settings.privacy.hideIP");
  if (defaults_.string("settings.privacy.readReceipts") == std::optional<std::string>("always"))
    defaults_.set("settings.privacy.readReceipts", "ask");
  const std::pair<std::string*, const char*> secrets[] = {
      {&aiKey_, "settings.ai.apiKey"},
      {&customKey_, "settings.ai.custom.apiKey"},
      {&customHeaders_, "settings.ai.custom.headers"}};
  for (auto [field, key] : secrets) {
    const std::string loaded = keychain_.load(key);
    if (keychain_.lastMoveFailed()) secretSaveFailed_ = true;
    // The change rule with the empty text as the old value: a found secret is written back once.
    if (!loaded.empty()) {
      *field = loaded;
      // The writer stands first so that an earlier failure cannot short-circuit this write, and
      // the old flag is kept so that a later success does not hide the failure of an earlier
      // secret. A secret the vault has just refused is not tried again here.
      if (!keychain_.lastMoveFailed()) secretSaveFailed_ = !secretWriter(loaded, key) || secretSaveFailed_;
    }
  }
  // Registered last, so the defaults changes made above do not reach this observer.
  observer_ = defaults_.addObserver(
      [this](const std::string& key) { Q_EMIT changed(QString::fromStdString(key)); });
}

// The callback captures this store, so it has to be unregistered before the store goes. The
// defaults are held by reference and must outlive the store.
SettingsStore::~SettingsStore() { defaults_.removeObserver(observer_); }

std::string SettingsStore::text(const char* key, const char* fallback) const {
  return defaults_.string(key).value_or(fallback);
}

bool SettingsStore::flag(const char* key, bool fallback) const {
  return defaults_.boolean(key).value_or(fallback);
}

int64_t SettingsStore::undoSendSeconds() const {
  return defaults_.integer("settings.composing.undoSendSeconds").value_or(10);
}

// The field takes the new value even when the write fails, so the running app uses it while
// secretSaveFailed reports the failure. An equal value neither writes nor signals.
void SettingsStore::setSecret(std::string& field, const std::string& value, const char* key) {
  if (field == value) return;
  field = value;
  secretSaveFailed_ = !secretWriter(value, key);
  Q_EMIT changed(QString::fromUtf8(key));
}

std::set<std::string> SettingsStore::removedKeys() const { return splitSet(removedAccounts(), ','); }
std::set<std::string> SettingsStore::hiddenFolderKeys() const {
  return splitSet(hiddenFolders(), '\n');
}

void SettingsStore::removeAccount(const std::string& key) {
  auto keys = removedKeys();
  keys.insert(key);
  setRemovedAccounts(joinSet(keys, ','));
}

void SettingsStore::restoreAccount(const std::string& key) {
  auto keys = removedKeys();
  // An account that was not removed causes no write.
  if (keys.erase(key) == 0) return;
  setRemovedAccounts(joinSet(keys, ','));
}

void SettingsStore::setFolder(const std::string& key, bool hidden) {
  auto keys = hiddenFolderKeys();
  if (hidden) keys.insert(key);
  else keys.erase(key);
  setHiddenFolders(joinSet(keys, '\n'));
}

std::string SettingsStore::syncWindow(const std::string& accountKey) const {
  return defaults_.string("settings.accounts.sync." + accountKey).value_or("30 days");
}

void SettingsStore::setSyncWindowLabel(const std::string& accountKey, const std::string& label) {
  defaults_.set("settings.accounts.sync." + accountKey, label);
}

std::set<std::string> SettingsStore::vipSet() const { return splitSet(vipContacts(), '\n'); }
std::set<std::string> SettingsStore::blockedSet() const { return splitSet(blockedSenders(), '\n'); }

void SettingsStore::toggleVIP(const std::string& address) {
  // Entries are stored in lower case, so addresses that differ only in case toggle the same one.
  const std::string key = zarodido::text::lowercased(address);
  auto set = vipSet();
  // erase returns the number of entries removed; 0 means the address was absent, so it is added.
  if (!set.erase(key)) set.insert(key);
  setVipContacts(joinSet(set, '\n'));
}

void SettingsStore::setBlocked(const std::string& address, bool blocked) {
  const std::string key = zarodido::text::lowercased(address);
  auto set = blockedSet();
  if (blocked) set.insert(key);
  else set.erase(key);
  setBlockedSenders(joinSet(set, '\n'));
}

const std::vector<std::string>& SettingsStore::draftTones() {
  static const std::vector<std::string> tones = {"Professional", "Friendly", "Formal", "Brief"};
  return tones;
}

AppearanceMode appearanceMode(const Defaults& defaults) {
  const auto value = defaults.string("settings.general.appearance");
  if (value == std::optional<std::string>("light")) return AppearanceMode::light;
  if (value == std::optional<std::string>("dark")) return AppearanceMode::dark;
  return AppearanceMode::system;
}

} // namespace brisvane
