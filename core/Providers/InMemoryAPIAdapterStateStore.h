#pragma once

#include "Providers/APIAdapterStateStore.h"

#include <map>
#include <mutex>

namespace zarodido {

/// State blobs in memory, for tests and previews. Every operation holds the store's lock.
class InMemoryAPIAdapterStateStore final : public APIAdapterStateStore {
public:
  std::optional<std::string> load(const std::string& key) const override;
  void save(const std::string& data, const std::string& key) override;
  bool saveReporting(const std::string& data, const std::string& key) override;

private:
  mutable std::mutex lock_;
  std::map<std::string, std::string> blobs_;
};

} // namespace zarodido
