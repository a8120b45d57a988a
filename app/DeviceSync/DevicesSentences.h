#pragma once

// The sentences of the Devices screen that are built from the status snapshot: the status card's
// two lines, the removal and key-change explanations, the upload question and the check that a
// typed pairing code is long enough to send. Pure functions of their arguments (dates are shown in
// the user's locale and time zone); names, addresses and codes pass through verbatim. Any thread.

#include "Support/Time/Date.h"
#include "Sync/SyncStatus.h"

#include <optional>
#include <string>
#include <vector>

namespace brisvane {

struct DevicesSentences {
  /// "Loading…" without a snapshot; the removal sentence when removed; "Syncing with N other
  /// device(s)" when paired (this device not counted); the lost-pairing line; else "Not paired".
  static std::string statusLine(const std::optional<zarodido::SyncStatus>& status);
  /// Up to three parts joined by " · ": what state sync is in (or when it last synced), the
  /// insecure-relay sentence or else the last error, and the count of rejected records. Empty
  /// without a snapshot.
  static std::string statusDetail(const std::optional<zarodido::SyncStatus>& status);

  /// One line of the recently-removed list; `me` is this device's id ("this computer" names it).
  static std::string removalLine(const zarodido::SyncRemovalEntry& entry, const std::string& me);
  /// Who removed this computer, when the notice names them.
  static std::string removedLine(const std::optional<zarodido::SyncRemovalNotice>& notice);
  /// When it happened (if known), how to sync again and what to do if it was not the user.
  static std::string removedAdvice(const std::optional<zarodido::SyncRemovalNotice>& notice);
  static std::string refusedLine(const zarodido::SyncRefusedKeyring& keyring);
  static std::string refusedAdvice(const zarodido::SyncStatus& status);
  static std::string unlistedAdvice(const std::vector<std::string>& names);

  /// The upload card's opening sentence, naming the other devices of the snapshot.
  static std::string uploadSentence(const zarodido::SyncStatus& status);
  /// Whether the accounts travel with or without their passwords.
  static std::string uploadPasswordSentence(bool includePasswords);

  /// Whether the joining card may send `code`: not while busy, and only with 20 or more letters
  /// and digits (Unicode letters and numbers; hyphens, spaces and punctuation do not count).
  static bool canJoin(const std::string& code, bool busy);

  /// The names as one list in the user's locale ("A, B, and C" in English).
  static std::string list(const std::vector<std::string>& names);
  /// The time of day in the locale's short time style.
  static std::string timeOfDay(zarodido::Date date);
  /// The locale's abbreviated date with its short time.
  static std::string dateAndTime(zarodido::Date date);
};

} // namespace brisvane
