#pragma once

// The records the device-sync coordinator keeps inside its sealed state and shows in its status:
// account conflicts and approvals, removal notices and the removal history, refused keyrings, the
// last rotation, deleted-account tombstones, and the retry schedule of pending accounts.
//
// JSON: each is one object keyed by its field names; a required key missing or of the wrong type
// fails the read (and with it the state file's); optional fields are left out when absent and read
// as absent when missing or null; dates are seconds since 2001-01-01 with fraction. Plain values.

#include "Support/JSON/JSON.h"
#include "Support/Time/Date.h"
#include "Sync/SyncAccountRecord.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace zarodido {

/// An account changed on this device and on another at the same time: the copy that lost, kept
/// until the user picks a side.
struct SyncConflict {
  /// 8 random bytes, base64url (11 characters).
  std::string id;
  std::string syncId;
  std::string email;
  /// The device identifier the kept copy carries.
  std::string fromDevice;
  /// The copy that lost, whole; never a deletion.
  SyncAccountRecord record;

  friend bool operator==(const SyncConflict&, const SyncConflict&) = default;
};

/// Who removed this device from its group, and when, as far as this device could verify it.
struct SyncRemovalNotice {
  std::optional<std::string> byDeviceId;
  std::optional<std::string> byName;
  std::optional<Date> at;

  friend bool operator==(const SyncRemovalNotice&, const SyncRemovalNotice&) = default;
};

/// One device removed from the group.
struct SyncRemovalEntry {
  std::string deviceId;
  std::string name;
  std::optional<std::string> byDeviceId;
  std::optional<std::string> byName;
  Date at;

  /// deviceId, "@" and the seconds since 1970 of at in their shortest decimal form with at least
  /// one digit after the point ("...@1700000000.0", "...@1700000000.25").
  std::string id() const;

  friend bool operator==(const SyncRemovalEntry&, const SyncRemovalEntry&) = default;
};

/// A change of the group's keys published by another member that this device refused.
struct SyncRefusedKeyring {
  std::string signer;
  std::string signerName;
  int64_t epoch = 0;
  /// Names of the devices the keyring left out although the relay still lists them.
  std::vector<std::string> leftOut;
  Date at;
  /// Names of removed devices to which the keyring gave the keys back.
  std::optional<std::vector<std::string>> broughtBack;

  /// signer, "|" and the epoch in decimal.
  std::string id() const;

  friend bool operator==(const SyncRefusedKeyring&, const SyncRefusedKeyring&) = default;
};

/// An account that arrived from another device and waits for the user's approval.
struct SyncAccountApproval {
  SyncAccountRecord record;
  std::string email;
  std::string fromDevice;
  /// When it first arrived with this destination.
  Date at;
  std::optional<bool> declined;

  /// "add|<email>|incoming <host> port <port>, outgoing <host> port <port>|<clock>|<device>"
  /// (the servers part empty without a configuration): what the user approves.
  std::string token() const;

  friend bool operator==(const SyncAccountApproval&, const SyncAccountApproval&) = default;
};

/// The last key rotation this device performed.
struct SyncRotation {
  int64_t epoch = 0;
  /// The device identifiers known at the rotation (remaining and removed), sorted, each once.
  std::vector<std::string> known;
  Date at;

  friend bool operator==(const SyncRotation&, const SyncRotation&) = default;
};

/// The tombstone of a synced account that some device deleted.
struct SyncDeletedAccount {
  int64_t clock = 0;
  std::string device;
  /// The relay version of the deletion record (at least 1).
  int64_t version = 0;
  Date at;
  std::optional<bool> vanished;

  friend bool operator==(const SyncDeletedAccount&, const SyncDeletedAccount&) = default;
};

/// When a pending account whose import failed is tried again: the number of failures in a row
/// and the earliest time of the next try.
struct SyncPendingRetry {
  int64_t failures = 0;
  Date notBefore;

  friend bool operator==(const SyncPendingRetry&, const SyncPendingRetry&) = default;
};

std::ostream& operator<<(std::ostream& out, const SyncConflict& conflict);
void PrintTo(const SyncConflict& conflict, std::ostream* out);
std::ostream& operator<<(std::ostream& out, const SyncAccountApproval& approval);
void PrintTo(const SyncAccountApproval& approval, std::ostream* out);
std::ostream& operator<<(std::ostream& out, const SyncRemovalEntry& entry);
std::ostream& operator<<(std::ostream& out, const SyncRemovalNotice& notice);
std::ostream& operator<<(std::ostream& out, const SyncRefusedKeyring& refused);

void to_json(json::Value& value, const SyncConflict& conflict);
void from_json(const json::Value& value, SyncConflict& conflict);
void to_json(json::Value& value, const SyncRemovalNotice& notice);
void from_json(const json::Value& value, SyncRemovalNotice& notice);
void to_json(json::Value& value, const SyncRemovalEntry& entry);
void from_json(const json::Value& value, SyncRemovalEntry& entry);
void to_json(json::Value& value, const SyncRefusedKeyring& refused);
void from_json(const json::Value& value, SyncRefusedKeyring& refused);
void to_json(json::Value& value, const SyncAccountApproval& approval);
void from_json(const json::Value& value, SyncAccountApproval& approval);
void to_json(json::Value& value, const SyncRotation& rotation);
void from_json(const json::Value& value, SyncRotation& rotation);
void to_json(json::Value& value, const SyncDeletedAccount& deleted);
void from_json(const json::Value& value, SyncDeletedAccount& deleted);
void to_json(json::Value& value, const SyncPendingRetry& retry);
void from_json(const json::Value& value, SyncPendingRetry& retry);

} // namespace zarodido
