#pragma once

// Where the agent-access files of one installation live, and the policy store opened over them.
// The app opens it once at start; the command line's installing modes open it for one run.

#include "MCPKit/MCPPolicyStore.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace zarodido {
class CredentialStore;
}

namespace mcpkit {

/// Where one installation keeps its agent-access files, as the options and this process's
/// environment place them (the XDG variables, the runtime folder). The app records its own so
/// that a helper started from another environment can find it.
struct MCPStoragePlace {
  /// The agent-access folder.
  std::filesystem::path base;
  /// The app socket's path.
  std::string socketPath;
  /// Whether the tokens lie in base/tokens.json (an installation with a data folder); otherwise
  /// they lie in the engine's vault, whose data folder and key file follow.
  bool fileTokens = false;
  std::filesystem::path engineFolder;
  std::filesystem::path keyFile;

  friend bool operator==(const MCPStoragePlace&, const MCPStoragePlace&) = default;
};

struct MCPStorage {
  /// The agent-access folder.
  std::filesystem::path base;
  /// The app socket's path.
  std::string socketPath;
  std::shared_ptr<MCPPolicyStore> policy;
  /// base / "audit.jsonl".
  std::filesystem::path auditURL;
  /// Where the agent tokens are kept, for status output: "tokens.json in <folder>", or the
  /// engine's vault ("the engine's credential vault").
  std::string tokenStoreDescription;
  /// The place it was opened at.
  MCPStoragePlace place;

  /// The place of an installation: base as `open` below says, the socket the override when given
  /// (unchanged), else MCPPaths::socketURL(base); without a data folder the engine vault's default
  /// location under `home`. Reads the environment; touches no file; never fails.
  static MCPStoragePlace placeOf(const std::optional<std::filesystem::path>& dataDir,
                                 const std::optional<std::string>& socketOverride,
                                 const std::filesystem::path& home);

  /// Opens the storage at `place`: tokens in base/tokens.json or in the engine's vault there
  /// (`vault` when given). Creates no file or folder; never fails.
  static MCPStorage open(const MCPStoragePlace& place, bool interactiveKeychain,
                         std::shared_ptr<zarodido::CredentialStore> vault = nullptr);

  /// Without a data folder: base is Brisvane/mcp in the user's data folder, tokens live in the
  /// engine's credential vault (`vault`, or the engine vault at its default place under `home`
  /// when none is given), opened on first use. With one: base is dataDir/mcp and tokens live in
  /// base/tokens.json. The policy store over base/state.json is loaded at once. The socket is the
  /// override when given (unchanged), else MCPPaths::socketURL(base). Creates no file or folder;
  /// never fails.
  static MCPStorage open(const std::optional<std::filesystem::path>& dataDir,
                         const std::optional<std::string>& socketOverride,
                         const std::filesystem::path& home, bool interactiveKeychain,
                         std::shared_ptr<zarodido::CredentialStore> vault = nullptr);
};

} // namespace mcpkit
