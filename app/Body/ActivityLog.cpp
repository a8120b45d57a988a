/*
 * Keeps the activity entries in memory, newest first, and writes the whole list back as JSON after
 * every change. Times are held as seconds since 1970 in memory and shifted to the 2001 reference
 * date only in the stored text, so parse() and save() must apply opposite offsets. The constructor
 * reads the stored text once; after that the memory copy is the one that counts.
 */
#include "Body/ActivityLog.h"

#include "Shell/Defaults.h"
#include "Shell/SettingsStore.h"

#include <nlohmann/json.hpp>

#include <chrono>

namespace brisvane {
namespace {

constexpr const char* logKey = "settings.activity.log";
/// Dates are stored as seconds from 2001-01-01 00:00:00 UTC.
constexpr double referenceDate = 978307200;

// All or nothing: one line with a missing field, a wrong type or an invalid UUID makes the whole
// log read as empty. The number of lines is not limited here; record() trims the list at the next
// addition.
std::vector<ActivityEntry> parse(const std::string& text) {
  // With exceptions off, malformed text gives a discarded value, which is not an array and so ends
  // in the empty result.
  const auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (!parsed.is_array()) return {};
  std::vector<ActivityEntry> entries;
  for (const auto& line : parsed) {
    if (!line.is_object()) return {};
    auto id = line.find("id");
    auto date = line.find("date");
    auto source = line.find("source");
    auto text = line.find("text");
    if (id == line.end() || date == line.end() || source == line.end() || text == line.end() || !id->is_string() ||
        !date->is_number() || !source->is_string() || !text->is_string())
      return {};
    const QUuid uuid(QString::fromStdString(id->get<std::string>()));
    if (uuid.isNull()) return {};
    // A stored date of 0 becomes 978307200 here, and save() subtracts the same amount again.
    entries.push_back({uuid, date->get<double>() + referenceDate, source->get<std::string>(), text->get<std::string>()});
  }
  return entries;
}

} // namespace

ActivityLog::ActivityLog(Defaults& defaults, SettingsStore& settings, std::function<double()> now, QObject* parent)
    : QObject(parent), defaults_(defaults), settings_(settings), now_(std::move(now)) {
  if (!now_)
    now_ = [] { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); };
  if (auto stored = defaults_.string(logKey)) entries_ = parse(*stored);
}

ActivityLog::~ActivityLog() {
  // Unregisters only itself, so destroying a second log leaves the registered one in place.
  if (current() == this) current() = nullptr;
}

// Returns a reference to the one static pointer, so the owner registers a log by assigning to the
// result.
ActivityLog*& ActivityLog::current() {
  static ActivityLog* log = nullptr;
  return log;
}

void ActivityLog::record(const std::string& source, const std::string& text) {
  // The setting is read at each call. Turning it off stops new lines but keeps the existing ones.
  if (!settings_.activityLogEnabled()) return;
  entries_.insert(entries_.begin(), ActivityEntry{QUuid::createUuid(), now_(), source, text});
  // Only the oldest line can fall off: a full log of 200 grows to 201 by the insert and loses its
  // last entry here.
  if (entries_.size() > capacity) entries_.resize(capacity);
  // Listeners run before the save, so they must read entries() and not the stored text.
  Q_EMIT changed();
  save();
}

void ActivityLog::clear() {
  entries_.clear();
  Q_EMIT changed();
  save();
}

void ActivityLog::save() {
  nlohmann::json array = nlohmann::json::array();
  for (const auto& entry : entries_)
    array.push_back({{"id", entry.id.toString(QUuid::WithoutBraces).toUpper().toStdString()},
                     {"date", entry.date - referenceDate},
                     {"source", entry.source},
                     {"text", entry.text}});
  defaults_.set(logKey, array.dump());
}

} // namespace brisvane
