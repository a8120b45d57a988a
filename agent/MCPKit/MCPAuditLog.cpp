/*
 * Keeps the activity log as a vector in memory and mirrors it to an optional file of JSON lines.
 * The constructor loads what it can decode; after that record() appends one line, while a trim,
 * prune or clear drops entries and writes the whole file again. Changes to the entries and the
 * matching file write happen under one hold of lock_, so the file's order follows the vector's.
 * The removal counter lets changesSince() tell a reader whether its copy is still a prefix of the
 * log. Listeners are told through notify() once lock_ is free.
 */
#include "MCPKit/MCPAuditLog.h"

#include "MCPKit/JSON.h"
#include "MCPKit/MCPPaths.h"
#include "MCPKit/MCPRecordFile.h"
#include "MCPKit/MCPRedactor.h"
#include "Support/Concurrency/Clock.h"
#include "Support/Files/Files.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"
#include "Support/Time/ISO8601.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace mcpkit {
namespace {

namespace fs = std::filesystem;

// 256 shifted left by 20 is 268,435,456 bytes, which still fits a 32-bit unsigned value.
constexpr std::size_t maxFileBytes = 256u << 20;
constexpr std::size_t harnessLimit = 60;
constexpr std::size_t toolLimit = 60;
constexpr std::size_t summaryLimit = 200;
constexpr std::size_t accountLimit = 120;

// A missing key and a value of another type both read as empty, so decode() can use this for
// fields that must not cost the entry.
std::string text(const json::Value& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The CSV form of one field: a leading formula character defused, quotes doubled, quoted.
std::string csvField(std::string_view field) {
  std::string out = "\"";
  // Only the first character decides, and the apostrophe goes inside the quotes: =1+1 comes out as
  // "'=1+1", while 1=1 keeps its text and is merely quoted.
  if (!field.empty() &&
      (field.front() == '=' || field.front() == '+' || field.front() == '-' || field.front() == '@'))
    out += '\'';
  for (const char c : field) {
    if (c == '"')
      out += '"';
    out += c;
  }
  out += '"';
  return out;
}

void prepareFolder(const fs::path& file) {
  try {
    MCPPaths::preparePrivateDirectory(file.parent_path());
  } catch (const std::exception&) {
    // The write that follows fails on its own; the entries stay in memory.
  }
}

} // namespace

bool MCPAuditFilter::matches(const MCPAuditEntry& entry) const {
  return (!harness || *harness == entry.harness) && (!account || *account == entry.account) &&
         (!tool || *tool == entry.tool) && (!result || *result == entry.result) &&
         (!since || *since <= entry.time);
}

MCPAuditLog::MCPAuditLog(std::optional<fs::path> fileURL, std::shared_ptr<zarodido::Clock> clock)
    : url_(std::move(fileURL)), clock_(std::move(clock)) {
  if (!clock_)
    clock_ = std::make_shared<zarodido::SystemClock>();
  if (!url_)
    return;
  std::string content;
  try {
    content = zarodido::files::readFile(*url_, {maxFileBytes, false});
  } catch (const std::exception&) {
    return;
  }
  if (!zarodido::text::isValidUTF8(content))
    return;
  // An empty line is skipped, and a last line without a line feed is still read. For "a\n\nb" the
  // ranges are 0 to 1, the empty 2 to 2, and 3 to 4; start then becomes 5, past the size of 4, and
  // the loop ends.
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    if (end == std::string::npos)
      end = content.size();
    // A line that does not decode is passed over, so one damaged line costs one entry and not the
    // rest of the file.
    if (end > start)
      if (std::optional<MCPAuditEntry> entry =
              decode(std::string_view(content).substr(start, end - start)))
        items_.push_back(std::move(*entry));
    start = end + 1;
  }
}

std::vector<MCPAuditEntry> MCPAuditLog::entries() const {
  std::lock_guard guard(lock_);
  return items_;
}

// The removal count and the entries are read under the same lock, so the pair handed to the reader
// belongs to one state of the log.
MCPAuditLog::Changes MCPAuditLog::changesSince(std::size_t count, uint64_t removals) const {
  std::lock_guard guard(lock_);
  Changes changes;
  changes.removals = removals_;
  // A reader holding 50 entries at removal count 2 gets the last 3 when the log has 53 entries and
  // still counts 2. Had a trim made the count 3, it would get everything, since its positions no
  // longer match. The size check also keeps the iterator below from passing the end.
  changes.appended = removals == removals_ && count <= items_.size();
  const auto first = changes.appended ? items_.begin() + static_cast<std::ptrdiff_t>(count) : items_.begin();
  changes.entries.assign(first, items_.end());
  return changes;
}

std::vector<MCPAuditEntry> MCPAuditLog::filtered(const MCPAuditFilter& filter) const {
  // The filter works on a private copy, so lock_ is held for the copying and not for the
  // comparisons.
  std::vector<MCPAuditEntry> all = entries();
  std::erase_if(all, [&](const MCPAuditEntry& entry) { return !filter.matches(entry); });
  return all;
}

MCPAuditEntry MCPAuditLog::record(const std::string& harness, const std::string& tool,
                                  const std::string& account, MCPResult result,
                                  const std::string& summary,
                                  std::optional<bool> mailInfluenced) {
  MCPAuditEntry entry;
  // The entry is stamped and its texts are shortened before lock_ is taken, which keeps the locked
  // part to the vector and the file.
  entry.time = clock_->now();
  entry.harness = MCPRedactor::scrub(harness, harnessLimit);
  entry.tool = MCPRedactor::scrub(tool, toolLimit);
  entry.summary = MCPRedactor::scrub(summary, summaryLimit);
  entry.account = std::string(zarodido::text::prefixCharacters(account, accountLimit));
  entry.result = result;
  entry.mailInfluenced = mailInfluenced;
  try {
    entry.id = zarodido::UUID::random();
  } catch (const std::exception&) {
    // Without the random source the entry still counts; its id is only an identity in memory.
  }
  {
    std::lock_guard guard(lock_);
    if (items_.size() < maxEntries) {
      items_.push_back(entry);
      appendLocked(entry);
    } else {
      // One more is subtracted to leave room for the new entry: 20000 - 1000 - 1 keeps 18999, and
      // the push below makes 19000. The next 1000 records then append. Counting from the end also
      // brings a log loaded above the cap down to the same size.
      const std::size_t keep = maxEntries - trimBatch - 1;
      items_.erase(items_.begin(), items_.end() - static_cast<std::ptrdiff_t>(keep));
      // Counts the trim once, however many entries it dropped; a reader needs to know only that
      // positions have shifted.
      ++removals_;
      items_.push_back(entry);
      rewriteLocked();
    }
  }
  notify();
  return entry;
}

void MCPAuditLog::prune(std::optional<int64_t> retentionDays) {
  if (!retentionDays)
    return;
  // With 30 days the cut-off lies 2,592,000 seconds before now.
  const Date cutoff = clock_->now().addingTimeInterval(-static_cast<double>(*retentionDays) * 86400);
  {
    std::lock_guard guard(lock_);
    const std::size_t removed = std::erase_if(
        items_, [&](const MCPAuditEntry& entry) { return entry.time < cutoff; });
    // Returning here leaves the removal count alone, so readers can go on fetching just the
    // appended entries.
    if (removed == 0)
      return;
    ++removals_;
    rewriteLocked();
  }
  notify();
}

void MCPAuditLog::clear() {
  {
    std::lock_guard guard(lock_);
    items_.clear();
    ++removals_;
    rewriteLocked();
  }
  notify();
}

std::string MCPAuditLog::export_(const MCPAuditFilter& filter, ExportFormat format) const {
  const std::vector<MCPAuditEntry> chosen = filtered(filter);
  std::string out;
  if (format == ExportFormat::jsonLines) {
    for (const MCPAuditEntry& entry : chosen)
      out += encode(entry) + "\n";
    return out;
  }
  out = "time,harness,tool,account,result,summary,mail_influenced\n";
  for (const MCPAuditEntry& entry : chosen) {
    // An absent value stays distinct from "no": it becomes an empty quoted field.
    const std::string influenced =
        entry.mailInfluenced ? (*entry.mailInfluenced ? "yes" : "no") : "";
    out += csvField(timeString(entry.time)) + "," + csvField(entry.harness) + "," +
           csvField(entry.tool) + "," + csvField(entry.account) + "," +
           csvField(toString(entry.result)) + "," + csvField(entry.summary) + "," +
           csvField(influenced) + "\n";
  }
  return out;
}

void MCPAuditLog::setOnChange(std::function<void()> onChange) {
  std::lock_guard guard(onChangeLock_);
  onChange_ = std::move(onChange);
}

std::string MCPAuditLog::timeString(Date date) {
  return zarodido::formatISO8601(date, {false, zarodido::TimeZone::current()});
}

std::optional<MCPAuditEntry> MCPAuditLog::decode(std::string_view line) {
  const std::optional<json::Value> object = JSON::object(line);
  if (!object)
    return std::nullopt;
  const auto time = object->find("time");
  const auto result = object->find("result");
  if (time == object->end() || !time->is_string() || result == object->end() ||
      !result->is_string())
    return std::nullopt;
  // Time and result are the two values an entry cannot do without; if either fails to parse, the
  // line is dropped.
  const std::optional<Date> when = zarodido::parseISO8601(time->get<std::string>());
  const std::optional<MCPResult> outcome = resultFromString(result->get<std::string>());
  if (!when || !outcome)
    return std::nullopt;
  MCPAuditEntry entry;
  // A bad id does not cost the entry, unlike a bad time or result.
  const std::optional<zarodido::UUID> id = zarodido::UUID::parse(text(*object, "id"));
  if (id) {
    entry.id = *id;
  } else {
    try {
      entry.id = zarodido::UUID::random();
    } catch (const std::exception&) {
    }
  }
  entry.time = *when;
  entry.harness = text(*object, "harness");
  entry.tool = text(*object, "tool");
  entry.account = text(*object, "account");
  entry.result = *outcome;
  entry.summary = text(*object, "summary");
  if (const auto influenced = object->find("mail_influenced");
      influenced != object->end() && influenced->is_boolean())
    entry.mailInfluenced = influenced->get<bool>();
  return entry;
}

std::string MCPAuditLog::encode(const MCPAuditEntry& entry) {
  json::Value object{{"account", entry.account},
                     {"harness", entry.harness},
                     {"id", entry.id.uuidString()},
                     {"result", toString(entry.result)},
                     {"summary", entry.summary},
                     {"time", timeString(entry.time)},
                     {"tool", entry.tool}};
  // The key is left out when nothing was said, so decode() gives an absent value back rather than
  // false.
  if (entry.mailInfluenced)
    object["mail_influenced"] = *entry.mailInfluenced;
  return JSON::string(object);
}

// Call with lock_ held and the entry already in items_, so that a failed append can be made up by
// a later rewrite.
void MCPAuditLog::appendLocked(const MCPAuditEntry& entry) {
  if (!url_)
    return;
  prepareFolder(*url_);
  // A failure leaves the line to the next rewrite, which writes every entry in memory.
  (void)MCPRecordFile::appendLine(*url_, encode(entry) + "\n", 0600);
}

// Call with lock_ held, after items_ has its final content, because the file is built from the
// vector as it stands. An empty vector gives an empty file.
void MCPAuditLog::rewriteLocked() {
  if (!url_)
    return;
  prepareFolder(*url_);
  std::string bytes;
  for (const MCPAuditEntry& entry : items_)
    bytes += encode(entry) + "\n";
  try {
    MCPPaths::writeFileAtomically(bytes, *url_, 0600, false);
  } catch (const std::exception&) {
    // Kept in memory; the next rewrite tries again.
  }
}

void MCPAuditLog::notify() {
  // The callback is copied under its own mutex and called after that is released. It may therefore
  // read the log or call setOnChange() without locking a mutex its thread already holds.
  std::function<void()> callback;
  {
    std::lock_guard guard(onChangeLock_);
    callback = onChange_;
  }
  if (callback)
    callback();
}

std::string_view toString(MCPAuditLog::ExportFormat format) {
  return format == MCPAuditLog::ExportFormat::csv ? "csv" : "jsonLines";
}

} // namespace mcpkit
