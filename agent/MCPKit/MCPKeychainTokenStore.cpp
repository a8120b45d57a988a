#include "MCPKit/MCPKeychainTokenStore.h"

#include "Contracts/CredentialStore.h"
#include "Auth/KeychainCredentialStore.h"
#include "Contracts/MailError.h"
#include "MCPKit/MCPEngineVault.h"

#include <exception>

namespace mcpkit {
namespace {

zarodido::SecretKey vaultKey(const std::string& id) {
  return zarodido::SecretKey(std::string(MCPKeychainTokenStore::secretPrefix) + id);
}

zarodido::MailError tokenStorageError(const std::string& what, const std::exception& error) {
  if (const auto* mail = dynamic_cast<const zarodido::MailError*>(&error))
    return *mail;
  return zarodido::MailError::storage(zarodido::StorageFailureKind::ioError,
                                      what + ": " + error.what());
}

} // namespace

MCPKeychainTokenStore::MCPKeychainTokenStore(std::shared_ptr<zarodido::CredentialStore> vault,
                                             std::shared_ptr<MCPLegacyTokenSource> legacy,
                                             bool interactive)
    : vault_(std::move(vault)), legacy_(std::move(legacy)), interactive_(interactive) {}

std::optional<std::string> MCPKeychainTokenStore::lookupLocked(const std::string& id,
                                                               bool interactive) {
  if (auto cached = cache_.find(id); cached != cache_.end())
    return cached->second;
  try {
    if (std::optional<std::string> token = vault_->secret(vaultKey(id))) {
      cache_[id] = *token;
      return token;
    }
  } catch (const std::exception&) {
    // A locked or failing vault reads as "no token": the agent is refused, never let in.
  }
  if (!legacy_)
    return std::nullopt;
  std::optional<std::string> token = legacy_->secret(id, interactive);
  if (!token)
    token = legacy_->item(id, interactive);
  if (!token)
    return std::nullopt;
  bool moved = false;
  try {
    vault_->setSecret(*token, vaultKey(id));
    moved = true;
  } catch (const std::exception&) {
  }
  if (moved)
    legacy_->remove(id);
  cache_[id] = *token;
  return token;
}

std::optional<std::string> MCPKeychainTokenStore::token(const std::string& id) {
  std::lock_guard guard(lock_);
  return lookupLocked(id, interactive_);
}

void MCPKeychainTokenStore::setToken(const std::string& token, const std::string& id) {
  std::lock_guard guard(lock_);
  cache_.erase(id);
  try {
    vault_->setSecret(token, vaultKey(id));
  } catch (const std::exception& error) {
    throw tokenStorageError("could not store the agent token", error);
  }
  if (legacy_)
    legacy_->remove(id);
  cache_[id] = token;
}

void MCPKeychainTokenStore::removeToken(const std::string& id) {
  std::lock_guard guard(lock_);
  cache_.erase(id);
  if (legacy_)
    legacy_->remove(id);
  try {
    vault_->deleteSecret(vaultKey(id));
  } catch (const std::exception& error) {
    throw tokenStorageError("could not remove the agent token", error);
  }
}

void MCPKeychainTokenStore::refresh() {
  std::lock_guard guard(lock_);
  cache_.clear();
  // The vault keeps its own copy per process: the helper's command line writes tokens from
  // another process, so that copy is dropped too.
  if (auto* engine = dynamic_cast<MCPEngineVault*>(vault_.get()))
    engine->forgetLoaded();
  else if (auto* keychain = dynamic_cast<zarodido::KeychainCredentialStore*>(vault_.get()))
    keychain->forgetLoaded();
}

void MCPKeychainTokenStore::migrate(const std::vector<std::string>& ids) {
  std::lock_guard guard(lock_);
  for (const std::string& id : ids)
    (void)lookupLocked(id, true);
}

} // namespace mcpkit
