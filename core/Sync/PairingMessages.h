#pragma once

// The two sealed messages of the pairing handshake: the joiner's hello (its name, platform and
// long-term public keys) and the initiator's welcome (the group's mailbox, relay, current epoch
// and epoch key, and the member list). JSON: objects whose members are the field names, all
// required; other members are ignored. Sealed as canonical JSON.

#include "Support/JSON/JSON.h"
#include "Sync/SyncDeviceEntry.h"

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace zarodido {

struct PairingHello {
  std::string deviceName;
  std::string platform;
  /// Base64url of the joiner's raw Ed25519 public key.
  std::string signKey;
  /// Base64url of the joiner's raw X25519 public key.
  std::string boxKey;

  friend bool operator==(const PairingHello&, const PairingHello&) = default;
};

struct PairingWelcome {
  std::string mailbox;
  /// The group's relay URL as text.
  std::string relay;
  int64_t epoch = 0;
  /// Base64url of the current epoch key (32 bytes).
  std::string syncKey;
  /// The member list, the joiner included.
  std::vector<SyncDeviceEntry> devices;
  /// The approving device's identifier.
  std::string initiator;

  friend bool operator==(const PairingWelcome&, const PairingWelcome&) = default;
};

/// A join or welcome message: a flat map of text to base64url text.
using PairingMessage = std::map<std::string, std::string>;

/// Never shows the epoch key.
std::ostream& operator<<(std::ostream& out, const PairingWelcome& welcome);
void PrintTo(const PairingWelcome& welcome, std::ostream* out);

/// Throw json::DecodeError for a missing member or one of the wrong type.
void to_json(json::Value& value, const PairingHello& hello);
void from_json(const json::Value& value, PairingHello& hello);
void to_json(json::Value& value, const PairingWelcome& welcome);
void from_json(const json::Value& value, PairingWelcome& welcome);

} // namespace zarodido
