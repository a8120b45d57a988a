#pragma once

// The settings that take part in device sync and the rule by which each merges: last writer wins
// for the whole value (lww, and lwwSecret for the three whose values are secrets), or element by
// element for the two list settings (union). 34 keys, each "settings." and a name.

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace zarodido {

enum class SyncSettingRule { lww, lwwSecret, union_ };

/// "lww", "lwwSecret", "union".
std::string_view toString(SyncSettingRule rule);
/// The rule for one of the three texts (compared exactly); none for any other.
std::optional<SyncSettingRule> syncSettingRuleFromString(std::string_view text);
std::ostream& operator<<(std::ostream& out, SyncSettingRule rule);

namespace SyncSettingsCatalog {

/// The fixed catalog, built once (safely from several threads) and never changed.
const std::map<std::string, SyncSettingRule>& rules();

/// The rule of key, or none when the key is not synced.
std::optional<SyncSettingRule> rule(const std::string& key);

} // namespace SyncSettingsCatalog

} // namespace zarodido
