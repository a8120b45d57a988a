/*
 * Keeps secrets in a map keyed by the pair of service and account, with one mutex guarding each
 * access to the map and a second one serving callers that need several calls to act as one update.
 */
#include "Platform/Secrets/InMemorySecretStore.h"

#include <atomic>
#include <string>

namespace zarodido {

namespace {

class InMemorySecretStoreLock final : public SecretStoreLock {
public:
  explicit InMemorySecretStoreLock(std::mutex& mutex) : lock_(mutex) {}

private:
  std::unique_lock<std::mutex> lock_;
};

} // namespace

InMemorySecretStore::InMemorySecretStore(SecretStoreKind kind) : kind_(kind) {
  // Shared by all objects and atomic, so stores built on different threads still get different
  // serials and identities.
  static std::atomic<std::uint64_t> nextSerial{1};
  serial_ = nextSerial.fetch_add(1);
}

std::string InMemorySecretStore::identity() const {
  return "memory:" + std::to_string(serial_);
}

std::optional<std::string> InMemorySecretStore::find(const std::string& service,
                                                     const std::string& account) {
  std::lock_guard lock(mutex_);
  auto found = items_.find({service, account});
  if (found == items_.end())
    return std::nullopt;
  return found->second.bytes;
}

void InMemorySecretStore::save(const std::string& service, const std::string& account,
                               const std::string& label, const std::string& bytes) {
  std::lock_guard lock(mutex_);
  // An existing item is replaced whole, label included.
  items_[{service, account}] = Item{label, bytes};
}

bool InMemorySecretStore::remove(const std::string& service, const std::string& account) {
  std::lock_guard lock(mutex_);
  return items_.erase({service, account}) > 0;
}

std::unique_ptr<SecretStoreLock> InMemorySecretStore::lockForUpdate() {
  // Blocks until the previous holder lets go. A separate mutex is needed because the holder goes
  // on to call find and save, which take mutex_; sharing one non-recursive mutex would deadlock.
  // The returned lock must be destroyed before the store.
  return std::make_unique<InMemorySecretStoreLock>(updateMutex_);
}

std::optional<std::string> InMemorySecretStore::label(const std::string& service,
                                                      const std::string& account) const {
  std::lock_guard lock(mutex_);
  auto found = items_.find({service, account});
  if (found == items_.end())
    return std::nullopt;
  return found->second.label;
}

} // namespace zarodido
