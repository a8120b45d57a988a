#pragma once

// The messages of a folder that the engine could not read whole: kept in the store by their UID
// (with what could be read of their summary, or with no body), listed here so that they are shown
// to the user, never asked for again on every pass, and tried again on a slow schedule. One
// record per folder in the store's settings, under "unreadable:<account id>:<folder id>", as JSON
// {"bodies":[uid...],"next":<seconds since 1970>,"retries":n,"summaries":[uid...]}; a folder
// without such messages has no record. Records outlive a relaunch; the folder's reset and its
// removal take them away.

#include "Contracts/Identifiers.h"
#include "Contracts/SettingsStore.h"
#include "Support/Time/Date.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zarodido {

/// One folder's record.
struct UnreadableMessages {
  /// Stored with less than their whole summary (by their UID alone, at worst).
  std::set<IMAPUID> summaries;
  /// Stored, but their body could not be read.
  std::set<IMAPUID> bodies;
  /// Retries made so far that left some of them unread.
  int64_t retries = 0;
  /// When the next retry is due.
  std::optional<Date> nextRetry;

  /// How many messages the record names (each once).
  std::size_t count() const;
  bool empty() const { return summaries.empty() && bodies.empty(); }

  friend bool operator==(const UnreadableMessages&, const UnreadableMessages&) = default;
};

/// What the unreadable messages are missing.
enum class UnreadablePart { summary, body };

/// The records of every folder, in the store's settings. Its own mutex (held across the store's
/// read and write, nothing else) makes each change one read and one write that no other change
/// interleaves: the sync lane and the offline download both add. Every access runs even when the
/// calling task is cancelled (it records what already happened). Store failures are swallowed: a
/// record that cannot be read counts as empty, one that cannot be written is lost; neither stops
/// a sync.
class UnreadableBook {
public:
  explicit UnreadableBook(SettingsStore& store) : store_(store) {}

  /// The folder's record (empty when there is none or it cannot be read).
  UnreadableMessages read(const AccountID& accountID, const FolderID& folderID) const;
  /// Adds uids as missing `part`; a record that had none gets its first retry at firstRetry.
  /// Returns how many of them the record did not name before (as either part).
  std::size_t add(const AccountID& accountID, const FolderID& folderID, UnreadablePart part,
                  const std::vector<IMAPUID>& uids, Date firstRetry);
  /// Takes uids out of the record as missing `part` (read whole after all, or gone); the record
  /// goes when it is empty.
  void remove(const AccountID& accountID, const FolderID& folderID, UnreadablePart part,
              const std::vector<IMAPUID>& uids);
  /// Keeps of the record only the UIDs in `stored`; the rest are gone from the folder.
  void keepOnly(const AccountID& accountID, const FolderID& folderID,
                const std::set<IMAPUID>& stored);
  /// Counts one retry that left some unread: the next is due at next.
  void retried(const AccountID& accountID, const FolderID& folderID, Date next);
  /// Removes the folder's record.
  void forget(const AccountID& accountID, const FolderID& folderID);
  /// The folders of the account that have a record, with how many messages each names. Read from
  /// the store once, then kept until this book changes one of the account's records; a listing or
  /// a record the store fails to give is left out of this answer and read again next time.
  std::vector<std::pair<FolderID, std::size_t>> counts(const AccountID& accountID) const;
  /// Removes every record of the account.
  void forgetAccount(const AccountID& accountID);

  /// The record's settings key.
  static std::string key(const AccountID& accountID, const FolderID& folderID);

private:
  /// The stored record; none when the store fails (a record that does not parse is empty).
  std::optional<UnreadableMessages> storedLocked(const std::string& key) const;
  UnreadableMessages readLocked(const std::string& key) const;
  void writeLocked(const std::string& key, const UnreadableMessages& record);

  SettingsStore& store_;
  mutable std::mutex mutex_;
  /// counts() by account id, dropped when a record of the account is written. This book is the
  /// only writer of these keys: one per engine, and one process writes a data folder (the store's
  /// lock). Account summaries ask for counts on every publication; listing the settings by prefix
  /// scans the whole table, which holds side records of many messages.
  mutable std::map<std::string, std::vector<std::pair<FolderID, std::size_t>>> counted_;
};

} // namespace zarodido
