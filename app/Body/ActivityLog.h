#pragma once

// A local log of recent actions, kept only on this computer in the user defaults under
// "settings.activity.log" (a JSON array, newest first, at most 200 lines; each line "id" as an
// upper-case UUID, "date" as seconds since 2001-01-01 UTC, "source" and "text"). Parts of the app
// add lines through record() while the user keeps the log on; the privacy pane lists and clears
// them. A missing or unreadable stored log reads as empty. Main thread only.

#include <QObject>
#include <QUuid>

#include <functional>
#include <string>
#include <vector>

namespace brisvane {

class Defaults;
class SettingsStore;

struct ActivityEntry {
  QUuid id;
  /// Seconds since 1970.
  double date = 0;
  std::string source;
  std::string text;
  friend bool operator==(const ActivityEntry&, const ActivityEntry&) = default;
};

class ActivityLog final : public QObject {
  Q_OBJECT
public:
  static constexpr std::size_t capacity = 200;
  /// Loads the stored log as it stands. `now` gives seconds since 1970 (default: the system clock).
  ActivityLog(Defaults& defaults, SettingsStore& settings, std::function<double()> now = {}, QObject* parent = nullptr);
  ~ActivityLog() override;

  /// The app's log, set by whoever owns it (null when none: record through it does nothing).
  static ActivityLog*& current();

  const std::vector<ActivityEntry>& entries() const { return entries_; }
  /// Adds a line at the front while "Keep an activity log" is on, keeping the newest 200, and saves.
  void record(const std::string& source, const std::string& text);
  /// Empties the log and saves the empty list.
  void clear();

Q_SIGNALS:
  void changed();

private:
  void save();
  Defaults& defaults_;
  SettingsStore& settings_;
  std::function<double()> now_;
  std::vector<ActivityEntry> entries_;
};

} // namespace brisvane
