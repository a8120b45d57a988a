#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido {

/// The keys of the store settings that the library itself uses.
namespace SettingsKey {
/// The engine's AI settings, as JSON.
inline constexpr std::string_view ai = "ai.settings.v1";
} // namespace SettingsKey

/// The store's key-value settings (not the app's settings). Every operation blocks and throws
/// MailError.
class SettingsStore {
public:
  virtual ~SettingsStore() = default;

  /// The bytes stored under key; none when nothing is. An empty value is stored and answered as
  /// an empty buffer.
  virtual std::optional<std::vector<uint8_t>> settingData(std::string_view key) = 0;
  /// Stores data under key, replacing what was there; none deletes the key (no error when it
  /// is missing).
  virtual void setSettingData(const std::optional<std::vector<uint8_t>>& data,
                              std::string_view key) = 0;
  /// Every key that starts with prefix, ascending; the empty prefix gives all keys. Answers an
  /// empty list unless overridden.
  virtual std::vector<std::string> settingKeys(std::string_view prefix);
};

} // namespace zarodido
