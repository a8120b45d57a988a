/*
 * Converts the relay's records to and from JSON, prints them for logs and checks removal notices.
 * The from_json functions write straight into their target and throw DecodeError at the first bad
 * member, so a failed read can leave the target partly filled; RelayClient turns that error into a
 * transport error. RelayRemoval::verify stands apart: it rebuilds the remover's DELETE request
 * through RelayClient::requestText and checks the kept signature against it.
 */
#include "Sync/RelayRecords.h"

#include "Platform/Crypto/Ed25519.h"
#include "Sync/Base64URL.h"
#include "Sync/RelayClient.h"
#include "Sync/SyncDeviceKeys.h"

#include "Support/JSON/Coding.h"

namespace zarodido {

bool RelayRemoval::verify(const std::string& mailbox, crypto::ByteView removerSignKey,
                          const std::string& pathPrefix) const {
  try {
    // Ties the key to the notice: without this, a valid signature by some other key could pass
    // under the name in removedBy.
    if (SyncDeviceKeys::deviceId(removerSignKey) != removedBy)
      return false;
    if (removerSignKey.size() != crypto::Ed25519PublicKey::size)
      return false;
    const auto key = crypto::Ed25519PublicKey::fromRawRepresentation(removerSignKey);
    const auto signature = Base64URL::decode(sig);
    if (!signature)
      return false;
    // Must equal the path that RelayClient::removeDevice signed. With prefix "/relay", mailbox
    // "m1" and device "d2" it is "/relay/v1/mailbox/m1/devices/d2". The prefix takes no trailing
    // "/", as RelayClient::basePath returns it; "/relay/" would give a double slash and a genuine
    // notice would fail.
    const std::string path = pathPrefix + "/v1/mailbox/" + mailbox + "/devices/" + deviceId;
    // ts and nonce come from the notice itself, so altering either one, the device or the mailbox
    // changes the text and the signature no longer fits. The empty body matches a DELETE sent
    // without one.
    const std::string text = RelayClient::requestText("DELETE", path, ts, nonce, "");
    return key.isValidSignature(*signature, crypto::bytesOf(text));
  } catch (...) {
    return false;
  }
}

// The blob is left out, which keeps sealed content out of the output.
std::ostream& operator<<(std::ostream& out, const RelayRecord& record) {
  return out << "RelayRecord(" << record.key << ", version " << record.version << ", seq "
             << record.seq << ")";
}

std::ostream& operator<<(std::ostream& out, const RelayPutResult& result) {
  if (const auto* stored = result.storedValue())
    return out << "stored(version: " << stored->version << ", seq: " << stored->seq << ")";
  const auto* conflict = result.conflictValue();
  out << "conflict(current: ";
  if (conflict && conflict->current)
    out << *conflict->current;
  else
    out << "none";
  return out << ")";
}

void to_json(json::Value& value, const RelayRoom& room) {
  value = json::Value::object();
  value["initiatorKey"] = room.initiatorKey;
  value["expiresAt"] = room.expiresAt;
  // An absent join or welcome is not written at all, and from_json reads that back as absent.
  if (room.join)
    value["join"] = {{"joinerKey", room.join->joinerKey},
                     {"confirm", room.join->confirm},
                     {"hello", room.join->hello}};
  if (room.welcome)
    value["welcome"] = {{"confirm", room.welcome->confirm}, {"welcome", room.welcome->welcome}};
}

void from_json(const json::Value& value, RelayRoom& room) {
  room.initiatorKey = json::decodeField<std::string>(value, "initiatorKey");
  room.expiresAt = json::decodeField<double>(value, "expiresAt");
  // Clears what a reused target held, since the blocks below assign only when the member is
  // present.
  room.join.reset();
  room.welcome.reset();
  // A join that is present must be complete: one without "hello" makes the whole room unreadable,
  // rather than giving a room without a join.
  if (const json::Value* join = json::optionalField(value, "join"))
    room.join = RelayRoom::Join{json::decodeField<std::string>(*join, "joinerKey"),
                                json::decodeField<std::string>(*join, "confirm"),
                                json::decodeField<std::string>(*join, "hello")};
  if (const json::Value* welcome = json::optionalField(value, "welcome"))
    room.welcome = RelayRoom::Welcome{json::decodeField<std::string>(*welcome, "confirm"),
                                      json::decodeField<std::string>(*welcome, "welcome")};
}

// ts and nonce have to survive storage exactly, because verify signs over them again when checking
// a notice read back.
void to_json(json::Value& value, const RelayRemoval& removal) {
  value = json::Value::object();
  value["deviceId"] = removal.deviceId;
  value["removedBy"] = removal.removedBy;
  value["removedAt"] = removal.removedAt;
  value["ts"] = removal.ts;
  value["nonce"] = removal.nonce;
  value["sig"] = removal.sig;
}

void from_json(const json::Value& value, RelayRemoval& removal) {
  removal.deviceId = json::decodeField<std::string>(value, "deviceId");
  removal.removedBy = json::decodeField<std::string>(value, "removedBy");
  removal.removedAt = json::decodeField<double>(value, "removedAt");
  removal.ts = json::decodeField<int64_t>(value, "ts");
  removal.nonce = json::decodeField<std::string>(value, "nonce");
  removal.sig = json::decodeField<std::string>(value, "sig");
}

void from_json(const json::Value& value, RelayDeviceList& list) {
  list.devices.clear();
  const json::Value& devices = json::field(value, "devices");
  // Another JSON type here is an unreadable answer, not an empty member list, which a caller could
  // take to mean that every device is gone.
  if (!devices.is_array())
    throw json::DecodeError("typeMismatch: \"devices\" is not an array");
  for (const json::Value& member : devices)
    list.devices.push_back(
        RelayDeviceList::Member{json::decodeField<std::string>(member, "deviceId"),
                                json::decodeOptionalField<std::string>(member, "addedBy"),
                                json::decodeOptionalField<double>(member, "addedAt")});
  // Absent and empty stay distinct: no "removed" member gives nullopt, [] gives an empty vector.
  list.removed = json::decodeOptionalField<std::vector<RelayRemoval>>(value, "removed");
}

void to_json(json::Value& value, const RelayRecord& record) {
  value = json::Value::object();
  value["key"] = record.key;
  value["version"] = record.version;
  value["seq"] = record.seq;
  value["blob"] = record.blob;
}

void from_json(const json::Value& value, RelayRecord& record) {
  record.key = json::decodeField<std::string>(value, "key");
  record.version = json::decodeField<int64_t>(value, "version");
  record.seq = json::decodeField<int64_t>(value, "seq");
  record.blob = json::decodeField<std::string>(value, "blob");
}

void from_json(const json::Value& value, RelayRecordsPage& page) {
  page.records = json::decodeField<std::vector<RelayRecord>>(value, "records");
  page.head = json::decodeField<int64_t>(value, "head");
  page.more = json::decodeField<bool>(value, "more");
  // Unlike the three members above, this one may be left out; a relay that sends 0 and one that
  // sends nothing look the same afterwards.
  page.droppedSeq = json::decodeOptionalField<int64_t>(value, "droppedSeq").value_or(0);
}

} // namespace zarodido
