/*
 * Converts the hello and the welcome to and from JSON, and prints a welcome for logs and tests.
 * The pairing sides call to_json before sealing and reach from_json through json::decode after
 * opening, so member names must match in both directions and on both devices.
 */
#include "Sync/PairingMessages.h"

#include "Support/JSON/Coding.h"

namespace zarodido {

// Leaves out syncKey and gives only the number of devices.
std::ostream& operator<<(std::ostream& out, const PairingWelcome& welcome) {
  return out << "PairingWelcome(mailbox: " << welcome.mailbox << ", relay: " << welcome.relay
             << ", epoch: " << welcome.epoch << ", devices: " << welcome.devices.size()
             << ", initiator: " << welcome.initiator << ")";
}

void PrintTo(const PairingWelcome& welcome, std::ostream* out) {
  *out << welcome;
}

void to_json(json::Value& value, const PairingHello& hello) {
  value = json::Value::object();
  value["deviceName"] = hello.deviceName;
  value["platform"] = hello.platform;
  value["signKey"] = hello.signKey;
  value["boxKey"] = hello.boxKey;
}

// Fields are filled in order, so when a later member fails to decode, the earlier ones have
// already been overwritten.
void from_json(const json::Value& value, PairingHello& hello) {
  hello.deviceName = json::decodeField<std::string>(value, "deviceName");
  hello.platform = json::decodeField<std::string>(value, "platform");
  hello.signKey = json::decodeField<std::string>(value, "signKey");
  hello.boxKey = json::decodeField<std::string>(value, "boxKey");
}

void to_json(json::Value& value, const PairingWelcome& welcome) {
  value = json::Value::object();
  value["mailbox"] = welcome.mailbox;
  value["relay"] = welcome.relay;
  value["epoch"] = welcome.epoch;
  value["syncKey"] = welcome.syncKey;
  // The list relies on the JSON conversion of SyncDeviceEntry.
  value["devices"] = welcome.devices;
  value["initiator"] = welcome.initiator;
}

// Presence and type are checked here; the key remains base64url text and is not decoded.
void from_json(const json::Value& value, PairingWelcome& welcome) {
  welcome.mailbox = json::decodeField<std::string>(value, "mailbox");
  welcome.relay = json::decodeField<std::string>(value, "relay");
  welcome.epoch = json::decodeField<int64_t>(value, "epoch");
  welcome.syncKey = json::decodeField<std::string>(value, "syncKey");
  welcome.devices = json::decodeField<std::vector<SyncDeviceEntry>>(value, "devices");
  welcome.initiator = json::decodeField<std::string>(value, "initiator");
}

} // namespace zarodido
