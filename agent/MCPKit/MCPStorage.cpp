#include "MCPKit/MCPStorage.h"

#include "MCPKit/MCPEngineVault.h"
#include "MCPKit/MCPFileTokenStore.h"
#include "MCPKit/MCPKeychainTokenStore.h"
#include "MCPKit/MCPPaths.h"

namespace mcpkit {

MCPStorage MCPStorage::open(const std::optional<std::filesystem::path>& dataDir,
                            const std::optional<std::string>& socketOverride,
                            const std::filesystem::path& home, bool interactiveKeychain,
                            std::shared_ptr<zarodido::CredentialStore> vault) {
  MCPStorage storage;
  storage.base = MCPPaths::baseDirectory(dataDir, home);
  std::shared_ptr<MCPTokenStore> tokens;
  if (dataDir) {
    const std::filesystem::path file = storage.base / "tokens.json";
    tokens = std::make_shared<MCPFileTokenStore>(file);
    storage.tokenStoreDescription = "tokens.json in " + storage.base.string();
  } else {
    if (!vault)
      vault = std::make_shared<MCPEngineVault>(MCPEngineVault::defaultLocation(home));
    tokens = std::make_shared<MCPKeychainTokenStore>(std::move(vault), nullptr, interactiveKeychain);
    storage.tokenStoreDescription = "the engine's credential vault";
  }
  storage.policy = std::make_shared<MCPPolicyStore>(storage.base / "state.json", std::move(tokens));
  storage.socketPath = socketOverride ? *socketOverride : MCPPaths::socketURL(storage.base).string();
  storage.auditURL = storage.base / "audit.jsonl";
  return storage;
}

} // namespace mcpkit
