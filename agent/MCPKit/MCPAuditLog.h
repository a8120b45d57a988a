#pragma once

// The record of what agents did: handshakes, tool calls and refused requests. The entries live in
// memory (authoritative) and in one file, "audit.jsonl" in the agent-access folder: one compact
// JSON object per line, oldest first. Entries are appended one line at a time; the file is
// rewritten only when entries are dropped (by the cap, a prune or a clear).
//
// The log keeps at most maxEntries entries. When a record would pass the cap, the oldest entries
// are dropped in one batch, down to maxEntries - trimBatch, and the file is rewritten once; the
// following records append again. So a full log costs one rewrite per trimBatch records, never
// one per record.
//
// Concurrency: every operation may be called from any thread. One mutex guards the entries and
// every write of the file; onChange runs on the caller's thread after the mutex is released.
// Failures: no operation reports an error. A file that cannot be read at start gives an empty log
// and is left alone until the next write; a line that cannot be appended stays in memory and
// reaches the file at the next rewrite; a file that exists but cannot be opened for appending is
// never rewritten from empty by an append.

#include "MCPKit/MCPAuditEntry.h"
#include "MCPKit/MCPAuditSink.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zarodido {
class Clock;
}

namespace mcpkit {

/// Which entries to list or export; an absent field does not constrain.
struct MCPAuditFilter {
  std::optional<std::string> harness;
  std::optional<std::string> account;
  std::optional<std::string> tool;
  std::optional<MCPResult> result;
  /// Entries at or after this time.
  std::optional<Date> since;

  /// Whether the entry passes: harness, account and tool equal exactly, result equal, time not
  /// before since.
  bool matches(const MCPAuditEntry& entry) const;
};

class MCPAuditLog final : public MCPAuditSink {
public:
  static constexpr std::size_t maxEntries = 20000;
  /// How many entries below the cap a trim leaves room for.
  static constexpr std::size_t trimBatch = 1000;

  enum class ExportFormat { jsonLines, csv };

  /// `fileURL` none: the log lives in memory only. Loads every decodable line of the file (even
  /// beyond the cap, which applies at the next record); a missing file, one larger than 256 MiB or
  /// one that is not UTF-8 gives an empty log. `clock` gives every time stamp and the prune
  /// cut-off (the system clock when null). Never fails.
  explicit MCPAuditLog(std::optional<std::filesystem::path> fileURL,
                       std::shared_ptr<zarodido::Clock> clock = nullptr);

  /// A copy of every entry, oldest first.
  std::vector<MCPAuditEntry> entries() const;
  /// The entries the filter passes, oldest first.
  std::vector<MCPAuditEntry> filtered(const MCPAuditFilter& filter) const;

  /// What a reader holding a copy needs to bring it up to date, costing what changed rather than
  /// the whole log: `appended` with the entries after the reader's first `count` when no entry was
  /// removed since its `removals` (and the log holds at least `count`); otherwise every entry.
  /// `removals` is the log's count of removals (trims, prunes, clears) to keep for the next call.
  struct Changes {
    std::vector<MCPAuditEntry> entries;
    bool appended = false;
    uint64_t removals = 0;
  };
  Changes changesSince(std::size_t count, uint64_t removals) const;

  /// Stores a new entry stamped now: harness and tool scrubbed to 60 characters and the summary to
  /// 200 (MCPRedactor), the account cut to 120 characters (not scrubbed). Appends its line, or
  /// trims and rewrites the file when the log is full. Calls onChange. Never fails.
  MCPAuditEntry record(const std::string& harness, const std::string& tool,
                       const std::string& account, MCPResult result, const std::string& summary,
                       std::optional<bool> mailInfluenced) override;

  /// Removes the entries older than the given number of days before now (an entry exactly at the
  /// cut-off stays) and rewrites the file; none: keeps everything. Writes and calls onChange only
  /// when something was removed.
  void prune(std::optional<int64_t> retentionDays);
  /// Removes every entry; leaves an empty file (mode 0600). Calls onChange.
  void clear();

  /// The entries the filter passes as JSON Lines (the file's lines) or as CSV with the header
  /// "time,harness,tool,account,result,summary,mail_influenced", every field quoted, quotes
  /// doubled, and fields that begin with "=", "+", "-" or "@" prefixed with an apostrophe.
  std::string export_(const MCPAuditFilter& filter, ExportFormat format) const;

  /// Called after every change of the entries, on the changing thread, without the lock held.
  void setOnChange(std::function<void()> onChange);

  /// The date-time text of the file and the exports: ISO 8601 with whole seconds in the current
  /// time zone ("Z" for a zero offset).
  static std::string timeString(Date date);
  /// One line's entry; none when the line is not a JSON object, lacks a parsable "time" (no
  /// fraction) or a known "result". Missing texts read as empty, a malformed id as a new one.
  static std::optional<MCPAuditEntry> decode(std::string_view line);
  /// One entry's line, without its line feed: compact JSON, keys sorted, "/" not escaped.
  static std::string encode(const MCPAuditEntry& entry);

  const std::optional<std::filesystem::path>& url() const { return url_; }

private:
  void appendLocked(const MCPAuditEntry& entry);
  void rewriteLocked();
  void notify();

  std::optional<std::filesystem::path> url_;
  mutable std::mutex lock_;
  std::vector<MCPAuditEntry> items_;
  uint64_t removals_ = 0;
  std::shared_ptr<zarodido::Clock> clock_;
  mutable std::mutex onChangeLock_;
  std::function<void()> onChange_;
};

std::string_view toString(MCPAuditLog::ExportFormat format);

} // namespace mcpkit
