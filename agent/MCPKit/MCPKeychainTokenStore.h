#pragma once

// The tokens of the default installation, in the system's secret store beside the engine's own
// credentials: the token of harness X is the secret "mcp.token." + X of the engine's credential
// vault (service "ZuzeDiz.engine"). An older layout may still hold tokens; it is only read, to move
// them into the vault.

#include "MCPKit/MCPTokenStore.h"

#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace zarodido {
class CredentialStore;
}

namespace mcpkit {

/// The older layout of agent tokens, read only to migrate: a secret named X in a credential store
/// of the legacy service, and, older still, a password item of the legacy service with X as its
/// account. An installation that never had it passes no source. Every operation absorbs its own
/// failures (a failed read is "none").
class MCPLegacyTokenSource {
public:
  virtual ~MCPLegacyTokenSource() = default;
  /// The secret X of the legacy service; `interactive` allows the system's authorisation prompt.
  virtual std::optional<std::string> secret(const std::string& id, bool interactive) = 0;
  /// The password item (legacy service, account X) as UTF-8 text.
  virtual std::optional<std::string> item(const std::string& id, bool interactive) = 0;
  /// Removes both forms of X, without any prompt.
  virtual void remove(const std::string& id) = 0;
};

class MCPKeychainTokenStore final : public MCPTokenStore {
public:
  static constexpr std::string_view appService = "ZuzeDiz.engine";
  static constexpr std::string_view legacyService = "ant.empwdxtx.jda.vvlhquq-bjbrj";
  static constexpr std::string_view secretPrefix = "mcp.token.";

  /// `vault` is the engine's credential store of appService; `legacy` may be null. With
  /// `interactive` false (as the app opens it) ordinary lookups never prompt.
  MCPKeychainTokenStore(std::shared_ptr<zarodido::CredentialStore> vault,
                        std::shared_ptr<MCPLegacyTokenSource> legacy, bool interactive);

  /// Cached token, else the vault's (a read error counts as none), else the older layout's, which
  /// is then moved into the vault (and removed from the older layout once the vault took it).
  std::optional<std::string> token(const std::string& id) override;
  /// Stores the token in the vault and caches it; removes the older layout's copies. Throws
  /// zarodido::MailError (storage) when the vault refuses it; nothing is cached then.
  void setToken(const std::string& token, const std::string& id) override;
  /// Removes the token from the vault and from the older layout and drops it from the cache.
  /// Throws zarodido::MailError (storage) when the vault cannot remove it: the token still works.
  void removeToken(const std::string& id) override;
  /// Forgets every cached token.
  void refresh() override;

  /// Looks every id up with the prompt allowed, migrating tokens found only in the older layout.
  void migrate(const std::vector<std::string>& ids);

private:
  std::optional<std::string> lookupLocked(const std::string& id, bool interactive);

  std::shared_ptr<zarodido::CredentialStore> vault_;
  std::shared_ptr<MCPLegacyTokenSource> legacy_;
  bool interactive_;
  std::mutex lock_;
  std::map<std::string, std::string> cache_;
};

} // namespace mcpkit
