#pragma once

// A secret store in memory, for tests and previews; nothing in the shipped programs builds one.

#include "Platform/Secrets/SecretStore.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

namespace zarodido {

class InMemorySecretStore final : public SecretStore {
public:
  explicit InMemorySecretStore(SecretStoreKind kind = SecretStoreKind::sealedFile);

  SecretStoreKind kind() const override { return kind_; }
  /// "memory:" and a number unique in the process: every object is a store of its own.
  std::string identity() const override;
  std::optional<std::string> find(const std::string& service, const std::string& account) override;
  void save(const std::string& service, const std::string& account, const std::string& label,
            const std::string& bytes) override;
  bool remove(const std::string& service, const std::string& account) override;
  /// An in-process lock over this object's updates.
  std::unique_ptr<SecretStoreLock> lockForUpdate() override;

  /// The label the item was last saved with; none when there is no such item.
  std::optional<std::string> label(const std::string& service, const std::string& account) const;

private:
  struct Item {
    std::string label;
    std::string bytes;
  };
  SecretStoreKind kind_;
  std::uint64_t serial_;
  mutable std::mutex mutex_;
  std::mutex updateMutex_;
  std::map<std::pair<std::string, std::string>, Item> items_;
};

} // namespace zarodido
