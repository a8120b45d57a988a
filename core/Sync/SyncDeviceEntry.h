#pragma once

// One member device of a sync group, as the pairing welcome, keyrings, the coordinator's state and
// the status list it. JSON: an object with the six text members below, all required; other
// members are ignored.

#include "Support/JSON/JSON.h"

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>

namespace zarodido {

struct SyncDeviceEntry {
  /// The member's device identifier (22 characters).
  std::string deviceId;
  std::string name;
  /// Its platform label ("linux" for this system).
  std::string platform;
  /// Base64url of its raw Ed25519 public key.
  std::string signKey;
  /// Base64url of its raw X25519 public key.
  std::string boxKey;
  /// The identifier of the member that added it.
  std::string addedBy;

  friend bool operator==(const SyncDeviceEntry&, const SyncDeviceEntry&) = default;
};

std::ostream& operator<<(std::ostream& out, const SyncDeviceEntry& entry);

/// Throws json::DecodeError for a missing member or one that is not text.
void to_json(json::Value& value, const SyncDeviceEntry& entry);
void from_json(const json::Value& value, SyncDeviceEntry& entry);

} // namespace zarodido

template <> struct std::hash<zarodido::SyncDeviceEntry> {
  std::size_t operator()(const zarodido::SyncDeviceEntry& entry) const noexcept;
};
