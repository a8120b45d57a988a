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
