/*
 * Gives the sync records their identifiers, their text for output and their JSON form. The id()
 * results and the approval token are computed from fields at each call and not written to JSON, so
 * they survive a round trip only if those fields do. Each to_json replaces the value it is given
 * with a new object, and the from_json of the same type reads the same member names, so the two
 * must change together. A from_json fills its target field by field; when one field throws, those
 * before it have already changed.
 */
#include "Sync/SyncRecords.h"

#include "Support/JSON/Coding.h"

#include <charconv>

namespace zarodido {

std::string SyncRemovalEntry::id() const {
  char buffer[64];
  // Without a precision, to_chars writes the shortest digits that read back as the same number,
  // and the fixed format rules out an exponent. It ignores the locale, so the decimal separator
  // searched for below is a point everywhere.
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, at.unixSeconds(), std::chars_format::fixed);
  // to_chars adds no terminating zero, so the end of the text comes from result.ptr.
  std::string seconds(buffer, result.ptr);
  if (seconds.find('.') == std::string::npos)
    seconds += ".0";
  return deviceId + "@" + seconds;
}

// Signer and epoch alone decide: "d1" and epoch 4 give "d1|4", even when leftOut or at differ.
std::string SyncRefusedKeyring::id() const {
  return signer + "|" + std::to_string(epoch);
}

// Spells out what is being approved: another email, host, port, clock or writing device gives
// another token, so one computed before such a change no longer matches. The fields fromDevice, at
// and declined take no part.
std::string SyncAccountApproval::token() const {
  std::string servers;
  // Stays empty for a record without config, but the separators around it remain: email E, clock 7
  // and device "d1" give "add|E||7|d1".
  if (record.config) {
    const SyncedAccountConfig& config = *record.config;
    servers = "incoming " + config.imap.host + " port " + std::to_string(config.imap.port) +
              ", outgoing " + config.smtp.host + " port " + std::to_string(config.smtp.port);
  }
  return "add|" + email + "|" + servers + "|" + std::to_string(record.clock) + "|" + record.device;
}

std::ostream& operator<<(std::ostream& out, const SyncConflict& conflict) {
  return out << "SyncConflict(" << conflict.id << ", " << conflict.email << ", from "
             << conflict.fromDevice << ", " << conflict.record << ")";
}
// GoogleTest looks for a function of this form to print a value in failure messages; forwarding
// keeps that text equal to the stream output.
void PrintTo(const SyncConflict& conflict, std::ostream* out) {
  *out << conflict;
}

std::ostream& operator<<(std::ostream& out, const SyncAccountApproval& approval) {
  // The comparison with true is deliberate on an optional: both an absent and a false declined
  // print nothing, whereas testing the optional itself would also report false as declined.
  return out << "SyncAccountApproval(" << approval.email << ", from " << approval.fromDevice << ", "
             << approval.record << (approval.declined == true ? ", declined" : "") << ")";
}
void PrintTo(const SyncAccountApproval& approval, std::ostream* out) {
  *out << approval;
}

std::ostream& operator<<(std::ostream& out, const SyncRemovalEntry& entry) {
  return out << "SyncRemovalEntry(" << entry.id() << ", " << entry.name << ", by "
             << entry.byDeviceId.value_or("?") << ")";
}

// A question mark stands for each absent value, so a notice with neither prints
// "SyncRemovalNotice(by ? ?)".
std::ostream& operator<<(std::ostream& out, const SyncRemovalNotice& notice) {
  return out << "SyncRemovalNotice(by " << notice.byDeviceId.value_or("?") << " "
             << notice.byName.value_or("?") << ")";
}

std::ostream& operator<<(std::ostream& out, const SyncRefusedKeyring& refused) {
  return out << "SyncRefusedKeyring(" << refused.id() << ")";
}

void to_json(json::Value& value, const SyncConflict& conflict) {
  value = json::Value::object();
  // Here the identifier is a field of its own and must be written; it cannot be recomputed from
  // the other members as a removal entry's can.
  value["id"] = conflict.id;
  value["syncId"] = conflict.syncId;
  value["email"] = conflict.email;
  value["fromDevice"] = conflict.fromDevice;
  value["record"] = conflict.record;
}

void from_json(const json::Value& value, SyncConflict& conflict) {
  conflict.id = json::decodeField<std::string>(value, "id");
  conflict.syncId = json::decodeField<std::string>(value, "syncId");
  conflict.email = json::decodeField<std::string>(value, "email");
  conflict.fromDevice = json::decodeField<std::string>(value, "fromDevice");
  conflict.record = json::decodeField<SyncAccountRecord>(value, "record");
}

void to_json(json::Value& value, const SyncRemovalNotice& notice) {
  value = json::Value::object();
  json::putOptional(value, "byDeviceId", notice.byDeviceId);
  json::putOptional(value, "byName", notice.byName);
  json::putOptional(value, "at", notice.at);
}

void from_json(const json::Value& value, SyncRemovalNotice& notice) {
  // All three members are optional, so no required field would turn away a value of the wrong
  // kind; this test does.
  if (!value.is_object())
    throw json::DecodeError("typeMismatch: expected an object");
  notice.byDeviceId = json::decodeOptionalField<std::string>(value, "byDeviceId");
  notice.byName = json::decodeOptionalField<std::string>(value, "byName");
  notice.at = json::decodeOptionalField<Date>(value, "at");
}

void to_json(json::Value& value, const SyncRemovalEntry& entry) {
  value = json::Value::object();
  value["deviceId"] = entry.deviceId;
  value["name"] = entry.name;
  json::putOptional(value, "byDeviceId", entry.byDeviceId);
  json::putOptional(value, "byName", entry.byName);
  // id() is built from this time, so a date form that lost fractions of a second would change the
  // identifier after reading.
  value["at"] = entry.at;
}

void from_json(const json::Value& value, SyncRemovalEntry& entry) {
  entry.deviceId = json::decodeField<std::string>(value, "deviceId");
  entry.name = json::decodeField<std::string>(value, "name");
  entry.byDeviceId = json::decodeOptionalField<std::string>(value, "byDeviceId");
  entry.byName = json::decodeOptionalField<std::string>(value, "byName");
  entry.at = json::decodeField<Date>(value, "at");
}

void to_json(json::Value& value, const SyncRefusedKeyring& refused) {
  value = json::Value::object();
  value["signer"] = refused.signer;
  value["signerName"] = refused.signerName;
  value["epoch"] = refused.epoch;
  value["leftOut"] = refused.leftOut;
  value["at"] = refused.at;
  json::putOptional(value, "broughtBack", refused.broughtBack);
}

void from_json(const json::Value& value, SyncRefusedKeyring& refused) {
  refused.signer = json::decodeField<std::string>(value, "signer");
  refused.signerName = json::decodeField<std::string>(value, "signerName");
  refused.epoch = json::decodeField<int64_t>(value, "epoch");
  refused.leftOut = json::decodeField<std::vector<std::string>>(value, "leftOut");
  refused.at = json::decodeField<Date>(value, "at");
  // An optional list keeps two states apart: absent, and present but empty.
  refused.broughtBack = json::decodeOptionalField<std::vector<std::string>>(value, "broughtBack");
}

void to_json(json::Value& value, const SyncAccountApproval& approval) {
  value = json::Value::object();
  value["record"] = approval.record;
  value["email"] = approval.email;
  value["fromDevice"] = approval.fromDevice;
  value["at"] = approval.at;
  json::putOptional(value, "declined", approval.declined);
}

void from_json(const json::Value& value, SyncAccountApproval& approval) {
  // The record is restored whole because token() takes the servers, clock and device from it; the
  // email in the token comes from the separate member below.
  approval.record = json::decodeField<SyncAccountRecord>(value, "record");
  approval.email = json::decodeField<std::string>(value, "email");
  approval.fromDevice = json::decodeField<std::string>(value, "fromDevice");
  approval.at = json::decodeField<Date>(value, "at");
  approval.declined = json::decodeOptionalField<bool>(value, "declined");
}

void to_json(json::Value& value, const SyncRotation& rotation) {
  value = json::Value::object();
  value["epoch"] = rotation.epoch;
  value["known"] = rotation.known;
  value["at"] = rotation.at;
}

// All three members are required, so a missing one is an error and does not become an empty list
// or a zero epoch.
void from_json(const json::Value& value, SyncRotation& rotation) {
  rotation.epoch = json::decodeField<int64_t>(value, "epoch");
  rotation.known = json::decodeField<std::vector<std::string>>(value, "known");
  rotation.at = json::decodeField<Date>(value, "at");
}

void to_json(json::Value& value, const SyncDeletedAccount& deleted) {
  value = json::Value::object();
  value["clock"] = deleted.clock;
  value["device"] = deleted.device;
  value["version"] = deleted.version;
  value["at"] = deleted.at;
  json::putOptional(value, "vanished", deleted.vanished);
}

void from_json(const json::Value& value, SyncDeletedAccount& deleted) {
  deleted.clock = json::decodeField<int64_t>(value, "clock");
  deleted.device = json::decodeField<std::string>(value, "device");
  deleted.version = json::decodeField<int64_t>(value, "version");
  deleted.at = json::decodeField<Date>(value, "at");
  // Kept optional so that an absent value stays distinct from false.
  deleted.vanished = json::decodeOptionalField<bool>(value, "vanished");
}

void to_json(json::Value& value, const SyncPendingRetry& retry) {
  value = json::Value::object();
  value["failures"] = retry.failures;
  value["notBefore"] = retry.notBefore;
}

// Both members are required: a value holding only one is refused rather than read with a zero
// count or a default time.
void from_json(const json::Value& value, SyncPendingRetry& retry) {
  retry.failures = json::decodeField<int64_t>(value, "failures");
  retry.notBefore = json::decodeField<Date>(value, "notBefore");
}

} // namespace zarodido
