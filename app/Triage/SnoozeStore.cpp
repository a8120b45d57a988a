/*
 * Keeps the snoozed messages in a book, stores it as JSON and wakes them when their time comes.
 * reschedule is the centre: it takes the due entries out, saves, reports them through onWake and
 * starts a wait for the earliest one left. step sleeps in short pieces and returns to reschedule
 * once the target is reached. Code that edits the book directly must call save and then
 * reschedule, or the change is neither stored nor timed.
 */
#include "Triage/SnoozeStore.h"

#include "Shell/Defaults.h"
#include "Support/JSON/Coding.h"
#include "Support/JSON/JSON.h"

#include <algorithm>

namespace brisvane {
using zarodido::Date;
namespace json = zarodido::json;

SnoozeBook::Due SnoozeBook::due(Date now) const {
  Due out;
  for (const auto& [key, entry] : entries) {
    if (entry.until <= now) out.emplace_back(key, entry);
  }
  // Entries with equal times keep the map's order, which compares keys as text: "10" comes before
  // "9".
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second.until < b.second.until; });
  return out;
}

std::optional<SnoozeBook::Entry> SnoozeBook::remove(const std::string& key) {
  auto found = entries.find(key);
  if (found == entries.end()) return std::nullopt;
  Entry entry = std::move(found->second);
  entries.erase(found);
  return entry;
}

std::string SnoozeBook::encoded() const {
  json::Value members = json::Value::object();
  for (const auto& [key, entry] : entries)
    members[key] = json::Value{{"until", json::encodeDate(entry.until)}, {"subject", entry.subject}};
  return json::write(json::Value{{"entries", std::move(members)}});
}

std::optional<SnoozeBook> SnoozeBook::decoded(std::string_view text) {
  try {
    const json::Value value = json::parse(text);
    const json::Value& members = json::field(value, "entries");
    if (!members.is_object()) return std::nullopt;
    SnoozeBook book;
    // One malformed entry rejects the whole book, not just itself.
    for (const auto& [key, entry] : members.items()) {
      book.entries[key] = Entry{json::decodeDate(json::field(entry, "until")),
                                json::decodeString(json::field(entry, "subject"))};
    }
    return book;
  } catch (const json::DecodeError&) {
    return std::nullopt;
  }
}

SnoozeStore::SnoozeStore(Defaults& defaults, MainClock& clock, std::function<Date()> wallNow)
    : defaults_(defaults), clock_(clock), wallNow_(std::move(wallNow)) {
  if (auto stored = defaults_.string(defaultsKey)) {
    if (auto loaded = SnoozeBook::decoded(*stored)) book = std::move(*loaded);
  }
}

SnoozeStore::~SnoozeStore() {
  // The pending callback captures this, so it must not outlive the store.
  if (timer_) clock_.cancel(*timer_);
}

std::string SnoozeStore::key(const zarodido::MessageID& id) {
  return std::to_string(id.rawValue());
}

void SnoozeStore::save() {
  try {
    defaults_.set(defaultsKey, book.encoded());
  } catch (const std::exception&) {
    // A book that cannot be written leaves the previous value in place.
  }
}

void SnoozeStore::reschedule() {
  if (timer_) clock_.cancel(*std::exchange(timer_, std::nullopt));
  const SnoozeBook::Due due = book.due(now());
  if (!due.empty()) {
    // Removed and saved before onWake runs, so a callback that calls reschedule again does not get
    // the same entries twice. due is a separate copy, which leaves the callback free to change the
    // book.
    for (const auto& [key, entry] : due) book.entries.erase(key);
    save();
    if (onWake) onWake(due);
  }
  // onWake may have snoozed again (and so rescheduled): aim at the earliest entry either way.
  if (timer_) clock_.cancel(*std::exchange(timer_, std::nullopt));
  if (book.entries.empty()) return;
  Date target = Date::distantFuture();
  for (const auto& [key, entry] : book.entries) target = std::min(target, entry.until);
  // The floor of one second also covers a target that passed while onWake was running.
  step(target, std::max(1.0, target.timeIntervalSince(now())));
}

// Overwrites timer_, so no wait may be pending on entry. An entry 150 seconds away sleeps 60, 60
// and 30 seconds, measuring what remains after each.
void SnoozeStore::step(Date target, double wait) {
  timer_ = clock_.schedule(std::min(wait, maximumStep), [this, target] {
    // This timer has fired, so its id is dropped first; otherwise reschedule would try to cancel
    // it.
    timer_.reset();
    const double remaining = target.timeIntervalSince(now());
    if (remaining > 0) step(target, remaining);
    else reschedule();
  });
}

bool SnoozeStore::unsnooze(const zarodido::MessageID& id) {
  if (!book.remove(key(id))) return false;
  save();
  // May also wake other entries that have fallen due in the meantime.
  reschedule();
  return true;
}

} // namespace brisvane
