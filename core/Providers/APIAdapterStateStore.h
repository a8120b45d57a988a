#pragma once

#include <optional>
#include <string>

namespace zarodido {

/// Reads and writes opaque state blobs by key (one api-state file per provider API mailbox).
/// Never throws.
class APIAdapterStateStore {
public:
  virtual ~APIAdapterStateStore() = default;

  /// The bytes stored under key, or nothing when there are none or they cannot be read.
  virtual std::optional<std::string> load(const std::string& key) const = 0;

  /// Stores data under key, replacing what was there; failures are not reported.
  virtual void save(const std::string& data, const std::string& key) = 0;

  /// As save, answering whether the data was stored. This default calls save and answers true.
  virtual bool saveReporting(const std::string& data, const std::string& key) {
    save(data, key);
    return true;
  }
};

} // namespace zarodido
