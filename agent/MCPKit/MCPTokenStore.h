#pragma once

// Where agent tokens are kept, keyed by harness id. Three kinds: in memory, a JSON file of a
// separate data folder, and the system's secret store for the default installation.

#include <optional>
#include <string>

namespace mcpkit {

/// Every operation is safe to call from any thread. A failed change is reported, never kept only
/// in memory as if it had been saved: setToken and removeToken throw zarodido::MailError (case
/// storage) when the backing store refuses the change, and the store then answers as the backing
/// store does. Lookups never fail: an unreadable store answers none.
class MCPTokenStore {
public:
  virtual ~MCPTokenStore() = default;

  /// The token stored under the harness id, or none.
  virtual std::optional<std::string> token(const std::string& id) = 0;
  /// Stores the token under the id, replacing an earlier one.
  virtual void setToken(const std::string& token, const std::string& id) = 0;
  /// Forgets the id's token; an unknown id is no error.
  virtual void removeToken(const std::string& id) = 0;
  /// Drops what the store remembers of the backing store, so that the next lookups see changes
  /// another process made (a token replaced by the installer). The policy store calls it whenever
  /// the policy file changed on disk. Never fails.
  virtual void refresh() {}
};

} // namespace mcpkit
