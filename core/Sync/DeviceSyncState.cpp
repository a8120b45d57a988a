/*
 * Turns the sync state into JSON and back, and builds the starting state and a short text form of
 * it. Writing and reading are mirror images: to_json stores each field under its own name, and
 * from_json looks for the same names, so a field has to be added or renamed in both. Plain fields
 * must be present when read, while optional ones may be missing, which keeps "not set" distinct
 * from an empty value. The settings snapshot goes through its own pair of helpers, since its
 * values convert by SyncJSON's own functions.
 */
#include "Sync/DeviceSyncState.h"

#include "Support/JSON/Coding.h"

namespace zarodido {

// Fields other than the two names keep the defaults of their declarations, so a new state has
// epoch 0, no mailbox, lastSeq 0 and includePasswords true.
DeviceSyncState DeviceSyncState::fresh(std::string deviceName, std::string platform) {
  DeviceSyncState state;
  state.deviceName = std::move(deviceName);
  state.platform = std::move(platform);
  return state;
}

// A fresh state named "Laptop" prints as DeviceSyncState(Laptop, mailbox none, epoch 0, 0 devices,
// 0 accounts), and the revoked note appears only when it is set.
void PrintTo(const DeviceSyncState& state, std::ostream* out) {
  *out << "DeviceSyncState(" << state.deviceName << ", mailbox " << state.mailbox.value_or("none")
       << ", epoch " << state.epoch << ", " << state.devices.size() << " devices, "
       << state.accountRecords.size() << " accounts" << (state.revoked ? ", revoked" : "") << ")";
}

namespace {

json::Value settingsSnapshotJSON(const SyncJSONMap& values) {
  // Starting from an object makes an empty map come out as {} and not as null, which
  // settingsSnapshotFrom would refuse.
  json::Value out = json::Value::object();
  for (const auto& [key, value] : values)
    out[key] = value.toJSON();
  return out;
}

SyncJSONMap settingsSnapshotFrom(const json::Value& value) {
  // Checked before items() is used, so that a wrong type is reported as a decode error naming the
  // field.
  if (!value.is_object())
    throw json::DecodeError("typeMismatch: \"settingsSnapshot\" is not an object");
  SyncJSONMap out;
  for (const auto& [key, member] : value.items())
    out.emplace(key, SyncJSON::fromJSON(member));
  return out;
}

} // namespace

void to_json(json::Value& value, const DeviceSyncState& s) {
  // Replaces whatever the value held, so no keys from earlier use remain in the output.
  value = json::Value::object();
  value["deviceName"] = s.deviceName;
  value["platform"] = s.platform;
  json::putOptional(value, "mailbox", s.mailbox);
  json::putOptional(value, "relay", s.relay);
  value["epoch"] = s.epoch;
  value["devices"] = s.devices;
  value["revoked"] = s.revoked;
  value["ctr"] = s.ctr;
  // Has to survive restarts: openEnvelope treats a missing entry as 0, so losing this map would
  // let old envelopes be accepted again.
  value["seen"] = s.seen;
  value["versions"] = s.versions;
  // The next pull resumes from this number. It belongs with seen and versions, which describe the
  // records read up to about that point.
  value["lastSeq"] = s.lastSeq;
  value["adoptRemoteSettings"] = s.adoptRemoteSettings;
  value["settings"] = s.settings;
  json::putOptional(value, "settingsOnRelay", s.settingsOnRelay);
  value["settingsSnapshot"] = settingsSnapshotJSON(s.settingsSnapshot);
  value["accountMap"] = s.accountMap;
  value["accountRecords"] = s.accountRecords;
  value["accountFingerprints"] = s.accountFingerprints;
  value["pending"] = s.pending;
  value["pendingErrors"] = s.pendingErrors;
  json::putOptional(value, "approvals", s.approvals);
  value["conflicts"] = s.conflicts;
  value["rejected"] = s.rejected;
  value["includePasswords"] = s.includePasswords;
  json::putOptional(value, "lastSyncAt", s.lastSyncAt);
  json::putOptional(value, "lastError", s.lastError);
  json::putOptional(value, "heldEmails", s.heldEmails);
  json::putOptional(value, "uploadConfirmed", s.uploadConfirmed);
  json::putOptional(value, "removal", s.removal);
  json::putOptional(value, "removals", s.removals);
  json::putOptional(value, "refused", s.refused);
  json::putOptional(value, "retired", s.retired);
  // The tombstones carry their version and vanished mark, which isResurrection needs to recognise
  // a deleted account that comes back after a restart.
  json::putOptional(value, "deletedAccounts", s.deletedAccounts);
  json::putOptional(value, "resurrected", s.resurrected);
  json::putOptional(value, "gone", s.gone);
  json::putOptional(value, "lastRotation", s.lastRotation);
  json::putOptional(value, "vouched", s.vouched);
  json::putOptional(value, "lastDeviceCheck", s.lastDeviceCheck);
  json::putOptional(value, "unlisted", s.unlisted);
  json::putOptional(value, "skipped", s.skipped);
  // Kept as two maps with the same sync ids as keys. pull sets both together, so they should be
  // saved and restored together.
  json::putOptional(value, "markers", s.markers);
  json::putOptional(value, "markerEpochs", s.markerEpochs);
  json::putOptional(value, "pendingRetries", s.pendingRetries);
}

void from_json(const json::Value& value, DeviceSyncState& s) {
  using json::decodeField;
  using json::decodeOptionalField;
  using StringMap = std::map<std::string, std::string>;
  using IntMap = std::map<std::string, int64_t>;
  using RecordMap = std::map<std::string, SyncAccountRecord>;
  // Fields are assigned one after another, so an exception partway leaves s partly filled. A
  // caller should drop the object then and not go on with it.
  s.deviceName = decodeField<std::string>(value, "deviceName");
  s.platform = decodeField<std::string>(value, "platform");
  s.mailbox = decodeOptionalField<std::string>(value, "mailbox");
  s.relay = decodeOptionalField<std::string>(value, "relay");
  s.epoch = decodeField<int64_t>(value, "epoch");
  s.devices = decodeField<std::vector<SyncDeviceEntry>>(value, "devices");
  s.revoked = decodeField<bool>(value, "revoked");
  s.ctr = decodeField<int64_t>(value, "ctr");
  s.seen = decodeField<IntMap>(value, "seen");
  s.versions = decodeField<IntMap>(value, "versions");
  s.lastSeq = decodeField<int64_t>(value, "lastSeq");
  s.adoptRemoteSettings = decodeField<bool>(value, "adoptRemoteSettings");
  s.settings = decodeField<SyncSettingsDocument>(value, "settings");
  s.settingsOnRelay = decodeOptionalField<SyncSettingsDocument>(value, "settingsOnRelay");
  s.settingsSnapshot = settingsSnapshotFrom(json::field(value, "settingsSnapshot"));
  s.accountMap = decodeField<StringMap>(value, "accountMap");
  s.accountRecords = decodeField<RecordMap>(value, "accountRecords");
  s.accountFingerprints = decodeField<StringMap>(value, "accountFingerprints");
  s.pending = decodeField<RecordMap>(value, "pending");
  s.pendingErrors = decodeField<StringMap>(value, "pendingErrors");
  // An absent key gives an empty optional here, not an error. A field added later needs this form
  // if files written before it are to stay readable.
  s.approvals = decodeOptionalField<std::map<std::string, SyncAccountApproval>>(value, "approvals");
  s.conflicts = decodeField<std::vector<SyncConflict>>(value, "conflicts");
  s.rejected = decodeField<int64_t>(value, "rejected");
  s.includePasswords = decodeField<bool>(value, "includePasswords");
  s.lastSyncAt = decodeOptionalField<Date>(value, "lastSyncAt");
  s.lastError = decodeOptionalField<std::string>(value, "lastError");
  s.heldEmails = decodeOptionalField<std::vector<std::string>>(value, "heldEmails");
  s.uploadConfirmed = decodeOptionalField<bool>(value, "uploadConfirmed");
  s.removal = decodeOptionalField<SyncRemovalNotice>(value, "removal");
  s.removals = decodeOptionalField<std::vector<SyncRemovalEntry>>(value, "removals");
  s.refused = decodeOptionalField<std::vector<SyncRefusedKeyring>>(value, "refused");
  s.retired = decodeOptionalField<StringMap>(value, "retired");
  s.deletedAccounts =
      decodeOptionalField<std::map<std::string, SyncDeletedAccount>>(value, "deletedAccounts");
  s.resurrected = decodeOptionalField<IntMap>(value, "resurrected");
  s.gone = decodeOptionalField<IntMap>(value, "gone");
  s.lastRotation = decodeOptionalField<SyncRotation>(value, "lastRotation");
  s.vouched = decodeOptionalField<std::map<std::string, SyncDeviceEntry>>(value, "vouched");
  s.lastDeviceCheck = decodeOptionalField<Date>(value, "lastDeviceCheck");
  s.unlisted = decodeOptionalField<std::vector<std::string>>(value, "unlisted");
  s.skipped = decodeOptionalField<std::vector<std::string>>(value, "skipped");
  s.markers = decodeOptionalField<std::map<std::string, SyncAccountMarker>>(value, "markers");
  s.markerEpochs = decodeOptionalField<IntMap>(value, "markerEpochs");
  s.pendingRetries =
      decodeOptionalField<std::map<std::string, SyncPendingRetry>>(value, "pendingRetries");
}

} // namespace zarodido
