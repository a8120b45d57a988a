/*
 * Prints, encodes, decodes and hashes a member device, treating its six texts as opaque. Keys and
 * identifiers are not checked here, so code that uses them must decode and verify them itself.
 */
#include "Sync/SyncDeviceEntry.h"

#include "Support/JSON/Coding.h"

namespace zarodido {

// Leaves out both public keys to keep the line short enough to read.
std::ostream& operator<<(std::ostream& out, const SyncDeviceEntry& entry) {
  return out << "SyncDeviceEntry(" << entry.deviceId << ", " << entry.name << ", " << entry.platform
             << ", added by " << entry.addedBy << ")";
}

void to_json(json::Value& value, const SyncDeviceEntry& entry) {
  value = json::Value::object();
  value["deviceId"] = entry.deviceId;
  value["name"] = entry.name;
  value["platform"] = entry.platform;
  value["signKey"] = entry.signKey;
  value["boxKey"] = entry.boxKey;
  value["addedBy"] = entry.addedBy;
}

void from_json(const json::Value& value, SyncDeviceEntry& entry) {
  entry.deviceId = json::decodeField<std::string>(value, "deviceId");
  entry.name = json::decodeField<std::string>(value, "name");
  entry.platform = json::decodeField<std::string>(value, "platform");
  entry.signKey = json::decodeField<std::string>(value, "signKey");
  entry.boxKey = json::decodeField<std::string>(value, "boxKey");
  entry.addedBy = json::decodeField<std::string>(value, "addedBy");
}

} // namespace zarodido

// Covers the same six members that equality compares, so equal entries hash alike; a member added
// to the type belongs in this list too.
std::size_t std::hash<zarodido::SyncDeviceEntry>::operator()(
    const zarodido::SyncDeviceEntry& entry) const noexcept {
  std::size_t seed = 0;
  // The shifted seed makes position count, so swapping name and platform normally changes the
  // result.
  for (const std::string* part : {&entry.deviceId, &entry.name, &entry.platform, &entry.signKey,
                                  &entry.boxKey, &entry.addedBy})
    seed ^= std::hash<std::string>{}(*part) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  return seed;
}
