#pragma once

// The snooze book (which messages sleep, until when, under which subject) and the store that
// keeps it in the user defaults under "mail.snoozes" and runs one wake timer for the earliest
// entry. Snoozing is the app's alone: the engine and the servers know nothing of it, so the book
// is the only record of a snooze. Main thread only.

#include "Contracts/Identifiers.h"
#include "Shell/MainClock.h"
#include "Support/Time/Date.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brisvane {

class Defaults;

struct SnoozeBook {
  struct Entry {
    zarodido::Date until;
    /// The message's subject when it was snoozed; may be empty.
    std::string subject;
    friend bool operator==(const Entry&, const Entry&) = default;
  };
  using Due = std::vector<std::pair<std::string, Entry>>;

  /// By message key: the decimal text of the message's MessageID raw value.
  std::map<std::string, Entry> entries;

  /// The entries whose time is at or before now, earliest first (a stable sort). Changes nothing.
  Due due(zarodido::Date now) const;
  /// Takes the key's entry out and returns it; nothing when there is none.
  std::optional<Entry> remove(const std::string& key);

  /// The stored form: compact JSON {"entries":{key:{"until":seconds since 2001,"subject":...}}}.
  std::string encoded() const;
  /// Nothing when the text is not that form (a missing "entries", "until" or "subject" anywhere,
  /// or a value of the wrong kind); unknown members are ignored.
  static std::optional<SnoozeBook> decoded(std::string_view text);

  friend bool operator==(const SnoozeBook&, const SnoozeBook&) = default;
};

class SnoozeStore {
public:
  static constexpr const char* defaultsKey = "mail.snoozes";
  /// The longest single sleep of the wake timer: the remaining time is measured again against
  /// the wall clock after each step, so a clock set forward is noticed within a minute.
  static constexpr double maximumStep = 60.0;

  /// Loads the book from the defaults (an absent or unreadable value gives an empty book and
  /// stays stored until the next save). Starts no timer. `wallNow` is the current date (the
  /// system clock in the app, a virtual one in tests); `clock` times the sleeps.
  SnoozeStore(Defaults& defaults, MainClock& clock, std::function<zarodido::Date()> wallNow = zarodido::Date::now);
  ~SnoozeStore();
  SnoozeStore(const SnoozeStore&) = delete;
  SnoozeStore& operator=(const SnoozeStore&) = delete;

  /// The snooze operation writes entries here directly, then calls save() and reschedule().
  SnoozeBook book;
  /// Told the due entries (in the order of due()) after they left the book and it was saved.
  std::function<void(const SnoozeBook::Due&)> onWake;

  /// Writes the book under "mail.snoozes".
  void save();
  /// Cancels the running wait, hands what is due now to onWake (removed and saved first), and
  /// waits for the earliest remaining entry (at least 1 s, in steps of at most a minute).
  void reschedule();
  /// Removes the message's entry: saves and reschedules and answers true when there was one;
  /// false, with nothing written, otherwise.
  bool unsnooze(const zarodido::MessageID& id);
  /// Whether a wake wait is running.
  bool timerRunning() const { return timer_.has_value(); }
  zarodido::Date now() const { return wallNow_(); }

  static std::string key(const zarodido::MessageID& id);

private:
  void step(zarodido::Date target, double wait);

  Defaults& defaults_;
  MainClock& clock_;
  std::function<zarodido::Date()> wallNow_;
  std::optional<MainClock::TimerID> timer_;
};

} // namespace brisvane
