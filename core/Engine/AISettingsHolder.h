#pragma once

// The engine's AI settings, cached in memory after the first read of the store setting
// "ai.settings.v1". Safe to call from any thread: the engine's operations and the AI service's
// own tasks both read it.

#include "Contracts/AISettings.h"
#include "Contracts/SettingsStore.h"
#include "Support/Concurrency/LockLevels.h"

#include <memory>
#include <optional>

namespace zarodido {

class AISettingsHolder {
public:
  explicit AISettingsHolder(std::shared_ptr<SettingsStore> store);

  /// The cached record; on the first call the stored one, or the defaults (AISettings()) when
  /// nothing readable is stored or the read fails, which then stay cached until replace(). The
  /// store is read outside the lock, so two first callers may both read; the first to finish
  /// wins. Never fails.
  AISettings current();

  /// Makes settings the cached record (after they were stored).
  void replace(const AISettings& settings);

private:
  std::shared_ptr<SettingsStore> store_;
  LeafMutex lock_;
  std::optional<AISettings> cached_;
};

} // namespace zarodido
