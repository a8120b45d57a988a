/*
 * Looks up, sets and removes tokens in a JSON file through an in-memory copy that is reused only
 * while the file's stamp is unchanged. Each lookup or edit takes the mutex and then calls
 * loadLocked; the two writers edit a copy of the map and hand it to saveLocked, which replaces the
 * file first and the cache after it. The Locked helpers expect the mutex to be held already.
 */
#include "MCPKit/MCPFileTokenStore.h"

#include "Contracts/MailError.h"
#include "MCPKit/JSON.h"
#include "MCPKit/MCPPaths.h"

#include <nlohmann/json.hpp>

#include <exception>

namespace mcpkit {
namespace {

constexpr std::size_t maxTokenFileBytes = 1 << 20;

// One value that is not a string drops the whole map, not just its entry: {"a": "x", "b": 1} gives
// no tokens.
std::map<std::string, std::string> decodeTokenMap(std::string_view bytes) {
  std::map<std::string, std::string> map;
  std::optional<json::Value> object = JSON::object(bytes);
  if (!object)
    return map;
  for (const auto& [id, value] : object->items()) {
    if (!value.is_string())
      return {};
    map.emplace(id, value.get<std::string>());
  }
  return map;
}

} // namespace

MCPFileTokenStore::MCPFileTokenStore(std::filesystem::path url) : url_(std::move(url)) {}

const MCPFileTokenStore::Map& MCPFileTokenStore::loadLocked() {
  const std::optional<MCPFileStamp> stamp = MCPFileStamp::of(url_);
  // A missing file has no stamp, which equals a remembered missing stamp, so its absence is cached
  // too.
  if (cacheValid_ && stamp == cachedStamp_)
    return cache_;
  std::optional<MCPStampedFile> file = readStampedFile(url_, maxTokenFileBytes);
  cache_ = file ? decodeTokenMap(file->bytes) : Map();
  cachedStamp_ = file ? std::optional<MCPFileStamp>(file->stamp) : std::nullopt;
  // An unreadable file that exists is read again next time rather than remembered as empty.
  cacheValid_ = file.has_value() || !stamp.has_value();
  return cache_;
}

void MCPFileTokenStore::saveLocked(const Map& map) {
  // Cleared first, so that after a failed write the next lookup reads the file again.
  cacheValid_ = false;
  try {
    MCPPaths::preparePrivateDirectory(url_.parent_path());
    MCPPaths::writeFileAtomically(JSON::data(json::Value(map)), url_, 0600, false);
  } catch (const std::exception& error) {
    throw zarodido::MailError::storage(zarodido::StorageFailureKind::ioError,
                                       "could not save the agent tokens: " +
                                           std::string(error.what()));
  }
  cache_ = map;
  cachedStamp_ = MCPFileStamp::of(url_);
  cacheValid_ = cachedStamp_.has_value();
}

std::optional<std::string> MCPFileTokenStore::token(const std::string& id) {
  std::lock_guard guard(lock_);
  const Map& map = loadLocked();
  auto found = map.find(id);
  if (found == map.end())
    return std::nullopt;
  return found->second;
}

void MCPFileTokenStore::setToken(const std::string& token, const std::string& id) {
  std::lock_guard guard(lock_);
  // A copy, since loadLocked returns the cache itself, which must not change before the save
  // succeeds.
  Map map = loadLocked();
  map[id] = token;
  saveLocked(map);
}

void MCPFileTokenStore::removeToken(const std::string& id) {
  std::lock_guard guard(lock_);
  Map map = loadLocked();
  map.erase(id);
  saveLocked(map);
}

} // namespace mcpkit
