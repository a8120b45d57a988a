/*
 * Turns reads and writes of single entries into operations on one JSON document in the secret
 * store. Reads go through loadVault, which fetches only when nothing is cached; write, remove and
 * replaceCredentials fetch the document afresh, change that copy and pass it to saveVault, which
 * updates store and cache. The cache is found through a process-wide registry, and its gate is
 * held for the whole of each such operation. Where both locks are needed, the gate is taken before
 * the secret store's update lock.
 */
#include "Auth/KeychainCredentialStore.h"

#include "Contracts/MailError.h"
#include "Support/JSON/Coding.h"
#include "Support/Text/Base64.h"
#include "Support/Text/UTF8.h"

#include <map>
#include <mutex>
#include <utility>

namespace zarodido {

struct KeychainCredentialStore::Memory {
  /// Serialises every vault transaction of the service in this process, secret-store calls
  /// included. Never held while taking registryGate.
  std::mutex gate;
  /// The decoded vault as last read or written; unset until first needed.
  std::optional<std::map<std::string, std::string>> vault;
  /// Set when the stored vault could not be decoded: reads fail without asking the store again.
  bool unreadable = false;
};

namespace {

using VaultEntries = std::map<std::string, std::string>;

std::mutex& vaultRegistryGate() {
  static std::mutex gate;
  return gate;
}

// Allocated once and never deleted, so the map stays usable while static objects are destroyed. It
// holds a reference to each Memory, so a cache outlives the last store value that used it. Touch
// the map only with vaultRegistryGate held.
std::map<std::string, std::shared_ptr<KeychainCredentialStore::Memory>>& vaultRegistry() {
  static auto* registry =
      new std::map<std::string, std::shared_ptr<KeychainCredentialStore::Memory>>();
  return *registry;
}

MailError vaultUnreadable() {
  return MailError::storage(StorageFailureKind::corrupted, "stored credentials unreadable");
}

MailError vaultCannotEncode() {
  return MailError::storage(StorageFailureKind::other, "cannot encode credentials");
}

// All or nothing: one value that is not a string or not Base64 rejects the whole document, because
// a partial result, once saved, would drop the entries left out. For example {"account:a1":"aGk="}
// gives one entry, account:a1, holding the two bytes "hi".
std::optional<VaultEntries> decodeVaultDocument(const std::string& bytes) {
  try {
    const json::Value document = json::parse(bytes);
    if (!document.is_object())
      return std::nullopt;
    VaultEntries entries;
    for (const auto& [name, value] : document.items()) {
      if (!value.is_string())
        return std::nullopt;
      auto decoded = base64::decode(value.get_ref<const std::string&>());
      if (!decoded)
        return std::nullopt;
      entries[name] = std::string(decoded->begin(), decoded->end());
    }
    return entries;
  } catch (const json::DecodeError&) {
    return std::nullopt;
  }
}

std::string encodeVaultDocument(const VaultEntries& entries) {
  try {
    json::Value document = json::Value::object();
    for (const auto& [name, bytes] : entries)
      document[name] = base64::encode(bytes);
    return json::write(document);
  } catch (const std::exception&) {
    throw vaultCannotEncode();
  }
}

// The vault as the secret store holds it now. A document that does not decode marks the memory
// unreadable and fails.
VaultEntries fetchVault(SecretStore& secrets, const std::string& service,
                        KeychainCredentialStore::Memory& memory) {
  auto bytes = secrets.find(service, KeychainCredentialStore::vaultAccount);
  // No item means an empty vault, not an error: the first write starts from here, and so does the
  // next one after saveVault has removed the item.
  if (!bytes)
    return {};
  auto entries = decodeVaultDocument(*bytes);
  if (!entries) {
    // Later reads fail in loadVault without a fetch until forgetLoaded or a successful save clears
    // this. A write still fetches again and throws here too, so it does not replace a document it
    // could not decode. An error thrown by find itself leaves the memory as it was.
    memory.unreadable = true;
    memory.vault.reset();
    throw vaultUnreadable();
  }
  return std::move(*entries);
}

// The result refers into memory, so it may be used only while the gate is held.
const VaultEntries& loadVault(SecretStore& secrets, const std::string& service,
                              KeychainCredentialStore::Memory& memory) {
  if (memory.unreadable)
    throw vaultUnreadable();
  if (!memory.vault)
    memory.vault = fetchVault(secrets, service, memory);
  return *memory.vault;
}

void saveVault(SecretStore& secrets, const std::string& service,
               KeychainCredentialStore::Memory& memory, VaultEntries entries) {
  if (entries.empty()) {
    secrets.remove(service, KeychainCredentialStore::vaultAccount);
  } else {
    secrets.save(service, KeychainCredentialStore::vaultAccount,
                 KeychainCredentialStore::vaultLabel, encodeVaultDocument(entries));
  }
  // Reached only after the store accepted the change: when encoding, save or remove throws, the
  // cache keeps what it had and does not show entries that were not stored.
  memory.vault = std::move(entries);
  memory.unreadable = false;
}

std::string encodeCredentials(const Credentials& credentials) {
  try {
    json::Value value;
    to_json(value, credentials);
    return json::write(value);
  } catch (const std::exception&) {
    throw vaultCannotEncode();
  }
}

Credentials decodeCredentials(const std::string& bytes) {
  try {
    Credentials credentials;
    from_json(json::parse(bytes), credentials);
    return credentials;
  } catch (const std::exception&) {
    throw vaultUnreadable();
  }
}

// The prefix keeps the two kinds of entry apart in the one map: account id "x" and secret key "x"
// become "account:x" and "secret:x".
std::string accountEntryName(const AccountID& accountID) {
  return "account:" + accountID.rawValue();
}

std::string secretEntryName(const SecretKey& key) {
  return "secret:" + key.rawValue();
}

} // namespace

KeychainCredentialStore::KeychainCredentialStore(std::shared_ptr<SecretStore> secrets,
                                                 std::string service)
    : secrets_(std::move(secrets)), service_(std::move(service)) {
  // The separator keeps different pairs from joining to the same key: without it, identity "ab"
  // with service "c" and identity "a" with service "bc" would both give "abc" and share a cache.
  const std::string key = secrets_->identity() + '\x1F' + service_;
  std::lock_guard lock(vaultRegistryGate());
  auto& registered = vaultRegistry()[key];
  if (!registered)
    registered = std::make_shared<Memory>();
  memory_ = registered;
}

void KeychainCredentialStore::forgetLoaded() {
  std::lock_guard lock(memory_->gate);
  memory_->vault.reset();
  memory_->unreadable = false;
}

std::optional<std::string> KeychainCredentialStore::read(const std::string& name) {
  std::lock_guard lock(memory_->gate);
  const auto& vault = loadVault(*secrets_, service_, *memory_);
  auto found = vault.find(name);
  if (found == vault.end())
    return std::nullopt;
  // Copied out before the gate is released, since another thread may then replace the cached map.
  return found->second;
}

void KeychainCredentialStore::write(const std::string& name, const std::string& bytes) {
  std::lock_guard lock(memory_->gate);
  // Another program may have changed the vault since this one loaded it: start from what the
  // store holds now, under the lock every writer takes.
  auto update = secrets_->lockForUpdate();
  auto entries = fetchVault(*secrets_, service_, *memory_);
  entries[name] = bytes;
  saveVault(*secrets_, service_, *memory_, std::move(entries));
}

void KeychainCredentialStore::remove(const std::string& name) {
  std::lock_guard lock(memory_->gate);
  auto update = secrets_->lockForUpdate();
  auto entries = fetchVault(*secrets_, service_, *memory_);
  if (entries.erase(name) == 0) {
    // Nothing to save, but the copy just fetched is at least as recent as the cached one, so
    // keeping it lets later reads see what other programs changed.
    memory_->vault = std::move(entries);
    return;
  }
  saveVault(*secrets_, service_, *memory_, std::move(entries));
}

std::optional<Credentials> KeychainCredentialStore::credentials(const AccountID& accountID) {
  auto bytes = read(accountEntryName(accountID));
  if (!bytes)
    return std::nullopt;
  return decodeCredentials(*bytes);
}

void KeychainCredentialStore::setCredentials(const Credentials& credentials,
                                             const AccountID& accountID) {
  write(accountEntryName(accountID), encodeCredentials(credentials));
}

bool KeychainCredentialStore::replaceCredentials(const Credentials& expected,
                                                 const Credentials& replacement,
                                                 const AccountID& accountID) {
  // Encoded before any lock is taken, so a failure here leaves both the store and the cache
  // untouched.
  const std::string bytes = encodeCredentials(replacement);
  const std::string name = accountEntryName(accountID);
  std::lock_guard lock(memory_->gate);
  // Compared with what the store holds now, under the lock every writer takes: another program
  // may have stored new credentials since this one loaded the vault.
  auto update = secrets_->lockForUpdate();
  auto entries = fetchVault(*secrets_, service_, *memory_);
  const auto found = entries.find(name);
  // Compared as decoded values, not bytes, so JSON written differently for equal credentials still
  // matches. On a mismatch the fetched entries become the cache, and the caller's next read gets
  // the credentials that won.
  if (found == entries.end() || !(decodeCredentials(found->second) == expected)) {
    memory_->vault = std::move(entries);
    return false;
  }
  found->second = bytes;
  saveVault(*secrets_, service_, *memory_, std::move(entries));
  return true;
}

void KeychainCredentialStore::deleteCredentials(const AccountID& accountID) {
  remove(accountEntryName(accountID));
}

std::optional<std::string> KeychainCredentialStore::secret(const SecretKey& key) {
  auto bytes = read(secretEntryName(key));
  if (!bytes || !text::isValidUTF8(*bytes))
    return std::nullopt;
  return bytes;
}

void KeychainCredentialStore::setSecret(const std::string& secret, const SecretKey& key) {
  write(secretEntryName(key), secret);
}

void KeychainCredentialStore::deleteSecret(const SecretKey& key) {
  remove(secretEntryName(key));
}

} // namespace zarodido
