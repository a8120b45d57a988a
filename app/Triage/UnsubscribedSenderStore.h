#pragma once

// The record of senders the user has unsubscribed from, per account: account key -> sender keys
// (RemoteContentPolicy::senderKey of the address). Kept in a small JSON file in the mail data
// folder ({"version":1,"entries":{account:[sender keys, ascending]}}), or in memory only when there
// is no file (the demo mailbox). A plain value: its owner changes a copy and publishes it whole.
// Main thread only; the file is read and written synchronously.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido {
class LogSink;
}

namespace brisvane {

class Defaults;

struct UnsubscribedSenderStore {
  static constexpr const char* fileName = "unsubscribed-senders.json";
  /// The earlier, per-installation form: a JSON array of addresses kept as text in the defaults.
  static constexpr const char* legacyKey = "mail.unsubscribedSenders";

  /// Never an empty account key, never an empty sender key, never an empty set.
  std::map<std::string, std::set<std::string>> entries;
  /// Where the record lives; none keeps it in memory (nothing is read or written).
  std::optional<std::filesystem::path> fileURL;
  /// Where a failed save is logged (the system log when unset). Not part of the value.
  std::shared_ptr<zarodido::LogSink> logSink;

  /// Loads the file; a missing, unreadable or malformed one (no "version", a wrong kind anywhere)
  /// leaves the record empty, silently. Keys are normalised as they are read.
  explicit UnsubscribedSenderStore(std::optional<std::filesystem::path> fileURL = std::nullopt,
                                   std::shared_ptr<zarodido::LogSink> logSink = nullptr);

  /// Whether the sender's address counts as unsubscribed for the account (compared unchanged).
  bool contains(const std::string& account, std::string_view sender) const;

  /// Records the sender under the account and saves. True only when a new key was added and the
  /// save succeeded (or there is no file). An empty account or sender key records nothing. A failed
  /// save keeps the sender recorded in memory; the next successful save writes it.
  bool insert(const std::string& account, std::string_view sender);

  /// Moves the legacy list into every given account and removes it from the defaults; true when it
  /// was removed. Without a file, without accounts or without a legacy list: false, nothing changes.
  /// A failed save puts the record back and keeps the legacy list.
  bool migrateLegacy(Defaults& defaults, const std::vector<std::string>& accounts);

  /// Gives a record kept in memory its file once the mail data folder is known (the first run
  /// starts with the demo mailbox and gets its data folder with its first account): the file's
  /// entries (if any) are read, the senders recorded in memory for the given accounts join them
  /// (entries of other accounts, such as the demo mailbox's, are dropped), and the result is
  /// saved at once. True when the save succeeded; a failed save is logged and keeps the merged
  /// record in memory (the next successful save writes it). A record that has a file already is
  /// left alone (false).
  bool adoptFile(std::filesystem::path file, const std::vector<std::string>& accounts);

  /// The file's text for the current record: sorted, pretty-printed.
  std::string encoded() const;

  friend bool operator==(const UnsubscribedSenderStore& a, const UnsubscribedSenderStore& b) {
    return a.entries == b.entries && a.fileURL == b.fileURL;
  }

private:
  bool save() const;
};

}  // namespace brisvane
