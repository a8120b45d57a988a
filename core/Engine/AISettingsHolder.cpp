/*
 * Fills the settings cache lazily: current() checks it under the lock, reads and decodes the
 * stored JSON unlocked, then locks again to publish, while replace() overwrites whatever is
 * cached.
 */
#include "Engine/AISettingsHolder.h"

#include "Support/JSON/Coding.h"
#include "Support/JSON/JSON.h"

#include <mutex>

namespace zarodido {

AISettingsHolder::AISettingsHolder(std::shared_ptr<SettingsStore> store)
    : store_(std::move(store)) {}

AISettings AISettingsHolder::current() {
  {
    std::lock_guard guard(lock_);
    if (cached_) return *cached_;
  }
  AISettings settings;
  try {
    if (auto bytes = store_->settingData(SettingsKey::ai)) {
      settings = json::decode<AISettings>(
          json::parse(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size())));
    }
  } catch (...) {
    settings = AISettings();
  }
  std::lock_guard guard(lock_);
  // If replace() ran during the read, its record is already cached and wins over the one just
  // read.
  if (!cached_) cached_ = settings;
  return *cached_;
}

void AISettingsHolder::replace(const AISettings& settings) {
  std::lock_guard guard(lock_);
  cached_ = settings;
}

} // namespace zarodido
