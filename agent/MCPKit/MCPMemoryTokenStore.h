#pragma once

#include "MCPKit/MCPTokenStore.h"

#include <map>
#include <mutex>

namespace mcpkit {

/// Tokens in memory only; starts empty. Never fails.
class MCPMemoryTokenStore final : public MCPTokenStore {
public:
  std::optional<std::string> token(const std::string& id) override;
  void setToken(const std::string& token, const std::string& id) override;
  void removeToken(const std::string& id) override;

private:
  std::mutex lock_;
  std::map<std::string, std::string> map_;
};

} // namespace mcpkit
