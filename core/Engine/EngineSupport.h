#pragma once

// Small helpers shared by the engine's source files.

#include "Contracts/MailError.h"
#include "Contracts/MailStore.h"
#include "Support/Log/Log.h"
#include "Support/Text/UTF8.h"

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido::engine {

/// Runs a store (or other foreign) call and converts what it throws with MailError::wrapping.
template <class Body> auto converted(Body&& body) -> decltype(body()) {
  try {
    return body();
  } catch (...) {
    throw MailError::wrapping(std::current_exception());
  }
}

/// The store setting's value as text (invalid UTF-8 replaced); none when absent or unreadable.
inline std::optional<std::string> settingText(SettingsStore& store, const std::string& key) {
  try {
    auto bytes = store.settingData(key);
    if (!bytes) return std::nullopt;
    return text::repairedUTF8(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  } catch (...) {
    return std::nullopt;
  }
}

/// The engine's log (never given secrets or message contents).
inline const Logger& log() {
  static const Logger logger("app.brisvane", "engine");
  return logger;
}

/// text's UTF-8 bytes.
inline std::vector<uint8_t> bytesOf(std::string_view text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

} // namespace zarodido::engine
