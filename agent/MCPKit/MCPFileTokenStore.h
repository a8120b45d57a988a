#pragma once

#include "MCPKit/MCPFileStamp.h"
#include "MCPKit/MCPTokenStore.h"

#include <filesystem>
#include <map>
#include <mutex>

namespace mcpkit {

/// The tokens of a separate data folder: "tokens.json", one compact JSON object from harness id to
/// token, mode 0600 in a private folder (0700). The decoded file is kept with its stamp
/// (MCPFileStamp.h) and read again whenever the file on disk changes, so a token that another
/// process (the installer) wrote is seen at the next lookup. A missing, unreadable or
/// undecodable file reads as empty. setToken and removeToken write the whole file atomically and
/// throw zarodido::MailError (storage) when the folder is not private or the file cannot be
/// written; the file is then as it was. The token file's size is capped at 1 MiB.
class MCPFileTokenStore final : public MCPTokenStore {
public:
  explicit MCPFileTokenStore(std::filesystem::path url);

  std::optional<std::string> token(const std::string& id) override;
  void setToken(const std::string& token, const std::string& id) override;
  void removeToken(const std::string& id) override;

  const std::filesystem::path& url() const { return url_; }

private:
  using Map = std::map<std::string, std::string>;
  const Map& loadLocked();
  void saveLocked(const Map& map);

  std::filesystem::path url_;
  std::mutex lock_;
  Map cache_;
  std::optional<MCPFileStamp> cachedStamp_;
  bool cacheValid_ = false;
};

} // namespace mcpkit
