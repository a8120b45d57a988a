/*
 * Keeps tokens in a map whose mutex is held for each whole operation, so threads may mix calls.
 * Setting replaces an earlier token; removing an unknown id does nothing.
 */
#include "MCPKit/MCPMemoryTokenStore.h"

namespace mcpkit {

std::optional<std::string> MCPMemoryTokenStore::token(const std::string& id) {
  std::lock_guard guard(lock_);
  auto found = map_.find(id);
  if (found == map_.end())
    return std::nullopt;
  return found->second;
}

void MCPMemoryTokenStore::setToken(const std::string& token, const std::string& id) {
  std::lock_guard guard(lock_);
  map_[id] = token;
}

void MCPMemoryTokenStore::removeToken(const std::string& id) {
  std::lock_guard guard(lock_);
  map_.erase(id);
}

} // namespace mcpkit
