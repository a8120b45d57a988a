/*
 * Works out where an installation keeps its agent-access files and opens the policy store over
 * them. The options are first reduced to a plain MCPStoragePlace, and opening then works from that
 * place alone. Whether a data folder was given decides between the two token stores, and the
 * chosen one is handed to the policy store.
 */
#include "MCPKit/MCPStorage.h"

#include "MCPKit/MCPEngineVault.h"
#include "MCPKit/MCPFileTokenStore.h"
#include "MCPKit/MCPKeychainTokenStore.h"
#include "MCPKit/MCPPaths.h"

namespace mcpkit {

MCPStoragePlace MCPStorage::placeOf(const std::optional<std::filesystem::path>& dataDir,
                                    const std::optional<std::string>& socketOverride,
                                    const std::filesystem::path& home) {
  MCPStoragePlace place;
  place.base = MCPPaths::baseDirectory(dataDir, home);
  place.socketPath = socketOverride ? *socketOverride : MCPPaths::socketURL(place.base).string();
  place.fileTokens = dataDir.has_value();
  // With a data folder the two engine paths stay empty, since tokens then lie in a file below
  // base.
  if (!place.fileTokens) {
    const MCPEngineVault::Location vault = MCPEngineVault::defaultLocation(home);
    place.engineFolder = vault.dataDirectory;
    place.keyFile = vault.keyFile;
  }
  return place;
}

MCPStorage MCPStorage::open(const std::optional<std::filesystem::path>& dataDir,
                            const std::optional<std::string>& socketOverride,
                            const std::filesystem::path& home, bool interactiveKeychain,
                            std::shared_ptr<zarodido::CredentialStore> vault) {
  // Only resolves the place and forwards, so opening from options and opening from a recorded
  // place build the storage in the same way.
  return open(placeOf(dataDir, socketOverride, home), interactiveKeychain, std::move(vault));
}

MCPStorage MCPStorage::open(const MCPStoragePlace& place, bool interactiveKeychain,
                            std::shared_ptr<zarodido::CredentialStore> vault) {
  MCPStorage storage;
  storage.place = place;
  storage.base = place.base;
  std::shared_ptr<MCPTokenStore> tokens;
  // In this branch neither vault nor interactiveKeychain has any effect.
  if (place.fileTokens) {
    const std::filesystem::path file = storage.base / "tokens.json";
    tokens = std::make_shared<MCPFileTokenStore>(file);
    storage.tokenStoreDescription = "tokens.json in " + storage.base.string();
  } else {
    // A vault passed in takes precedence over the engine paths in place, which are used only to
    // make one when none was given.
    if (!vault)
      vault = std::make_shared<MCPEngineVault>(
          MCPEngineVault::Location{place.engineFolder, place.keyFile});
    tokens = std::make_shared<MCPKeychainTokenStore>(std::move(vault), nullptr, interactiveKeychain);
    storage.tokenStoreDescription = "the engine's credential vault";
  }
  storage.policy = std::make_shared<MCPPolicyStore>(storage.base / "state.json", std::move(tokens));
  storage.socketPath = place.socketPath;
  storage.auditURL = storage.base / "audit.jsonl";
  return storage;
}

} // namespace mcpkit
