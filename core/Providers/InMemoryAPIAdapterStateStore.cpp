/*
 * Keeps blobs in a map by key; a second save under a key replaces the first.
 */
#include "Providers/InMemoryAPIAdapterStateStore.h"

namespace zarodido {

std::optional<std::string> InMemoryAPIAdapterStateStore::load(const std::string& key) const {
  std::lock_guard guard(lock_);
  if (auto found = blobs_.find(key); found != blobs_.end())
    return found->second;
  return std::nullopt;
}

void InMemoryAPIAdapterStateStore::save(const std::string& data, const std::string& key) {
  std::lock_guard guard(lock_);
  blobs_.insert_or_assign(key, data);
}

bool InMemoryAPIAdapterStateStore::saveReporting(const std::string& data, const std::string& key) {
  // save takes the lock, so locking here too would lock a non-recursive mutex twice.
  save(data, key);
  return true;
}

} // namespace zarodido
