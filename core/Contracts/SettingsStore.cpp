/*
 * Default for stores that do not list their keys.
 */
#include "Contracts/SettingsStore.h"

namespace zarodido {

std::vector<std::string> SettingsStore::settingKeys(std::string_view) { return {}; }

}  // namespace zarodido
