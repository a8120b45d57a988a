/*
 * Turns a snooze choice into a wake time and a wake time into text. Each public call builds its
 * own WallClock, an ICU calendar set to the caller's zone and locale, and the helpers step through
 * days with it. The weekend helpers return nothing when they find no wake time, and date() then
 * tries the next fallback in turn. The ICU calendar is mutable and is loaded with a moment before
 * each reading, so no result depends on an earlier call.
 */
#include "Shell/SnoozeChoice.h"

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <memory>

namespace brisvane {
using zarodido::Calendar;
using zarodido::Date;

namespace {

/// One ICU calendar in the given calendar's zone and locale, with the wall-time rules of the
/// snooze times: a skipped time becomes the next valid one, a repeated time its first occurrence.
class WallClock {
public:
  explicit WallClock(const Calendar& calendar) : locale_(calendar.locale().c_str()) {
    zone_.reset(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(calendar.timeZone().identifier())));
    UErrorCode status = U_ZERO_ERROR;
    // The calendar adopts the zone it is given, hence the clone; zone_ stays here for the
    // formatters. If the locale's calendar cannot be made, one with ICU's default locale takes its
    // place.
    cal_ = std::make_unique<icu::GregorianCalendar>(zone_->clone(), locale_, status);
    if (U_FAILURE(status)) cal_ = std::make_unique<icu::GregorianCalendar>(zone_->clone(), status);
    // ICU applies the next-valid rule for skipped times only to a lenient calendar.
    cal_->setLenient(true);
    cal_->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
    cal_->setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
  }

  // Loads the day, then overwrites the clock fields; ICU resolves them in getTime. Where a clock
  // change skips midnight, hour 0 gives the first valid moment after it, such as 01:00.
  std::optional<Date> at(Date day, int hour) {
    UErrorCode status = U_ZERO_ERROR;
    cal_->setTime(ms(day), status);
    cal_->set(UCAL_HOUR_OF_DAY, hour);
    cal_->set(UCAL_MINUTE, 0);
    cal_->set(UCAL_SECOND, 0);
    cal_->set(UCAL_MILLISECOND, 0);
    const UDate out = cal_->getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return date(out);
  }
  Date startOfDay(Date d) { return at(d, 0).value_or(d); }
  /// 08:00 of d's day, or d itself when the calendar forms none.
  Date morning(Date d) { return at(d, 8).value_or(d); }

  // Adds calendar days, not spans of 24 hours, so the wall time is kept across a clock change
  // where a day lasts 23 or 25 hours.
  std::optional<Date> addingDays(Date d, int days) {
    UErrorCode status = U_ZERO_ERROR;
    cal_->setTime(ms(d), status);
    cal_->add(UCAL_DATE, days, status);
    const UDate out = cal_->getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return date(out);
  }

  int field(Date d, UCalendarDateFields f) {
    UErrorCode status = U_ZERO_ERROR;
    cal_->setTime(ms(d), status);
    return cal_->get(f, status);
  }
  int weekday(Date d) { return field(d, UCAL_DAY_OF_WEEK); }
  bool sameDay(Date a, Date b) {
    // The day of the year alone would match the same day in another year.
    return field(a, UCAL_EXTENDED_YEAR) == field(b, UCAL_EXTENDED_YEAR) &&
           field(a, UCAL_DAY_OF_YEAR) == field(b, UCAL_DAY_OF_YEAR);
  }
  /// Whether the locale counts the weekday (1 Sunday ... 7 Saturday) as a weekend day.
  bool isWeekendDay(int weekday) {
    UErrorCode status = U_ZERO_ERROR;
    // ICU has separate types for days on which a weekend begins or ends partway; comparing with
    // the plain weekday type counts those as weekend days too.
    const UCalendarWeekdayType type = cal_->getDayOfWeekType(static_cast<UCalendarDaysOfWeek>(weekday), status);
    return U_SUCCESS(status) && type != UCAL_WEEKDAY;
  }

  /// The end of the clock hour that holds t.
  Date endOfHour(Date t) {
    const int minute = field(t, UCAL_MINUTE);
    const int second = field(t, UCAL_SECOND);
    const int milli = field(t, UCAL_MILLISECOND);
    // Subtracts the elapsed part of the hour instead of setting fields, so a time in the second
    // pass of a repeated hour is not pulled back to the first. 15:20:10 loses 1210 seconds and
    // gains 3600, giving 16:00; exactly 15:00 also gives 16:00.
    return Date::fromUnixSeconds((ms(t) - ((minute * 60.0 + second) * 1000.0 + milli)) / 1000.0 + 3600.0);
  }

  std::string format(Date d, const icu::UnicodeString& skeleton) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale_, status));
    if (U_FAILURE(status)) return {};
    const icu::UnicodeString pattern = generator->getBestPattern(skeleton, status);
    icu::SimpleDateFormat formatter(pattern, locale_, status);
    // Also covers a failed getBestPattern, since ICU calls pass an error status along.
    if (U_FAILURE(status)) return {};
    return formatWith(formatter, d);
  }
  std::string shortTime(Date d) {
    std::unique_ptr<icu::DateFormat> formatter(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale_));
    if (!formatter) return {};
    return formatWith(*formatter, d);
  }

private:
  static UDate ms(Date d) { return d.unixSeconds() * 1000.0; }
  static Date date(UDate out) { return Date::fromUnixSeconds(out / 1000.0); }
  std::string formatWith(icu::DateFormat& formatter, Date d) {
    // Without this the formatter would use the process's default zone instead of the calendar's.
    formatter.setTimeZone(*zone_);
    icu::UnicodeString text;
    formatter.format(ms(d), text);
    std::string out;
    text.toUTF8String(out);
    return out;
  }

  icu::Locale locale_;
  std::unique_ptr<icu::TimeZone> zone_;
  std::unique_ptr<icu::Calendar> cal_;
};

/// 08:00 on the next day after today whose weekday is `weekday` (a week on when today is one).
Date nextWeekday(WallClock& clock, Date now, int weekday) {
  const Date start = clock.startOfDay(now);
  for (int i = 1; i <= 7; ++i) {
    auto candidate = clock.addingDays(start, i);
    if (!candidate) continue;
    if (clock.weekday(*candidate) == weekday) return clock.morning(*candidate);
  }
  // Reached only when no day of the seven matched, for example because adding days failed.
  return clock.morning(clock.addingDays(start, 7).value_or(now));
}

/// The weekend holding now, when now is on a weekend day: the start of its first day and the start
/// of the first day after it.
std::optional<std::pair<Date, Date>> weekendHolding(WallClock& clock, Date now) {
  if (!clock.isWeekendDay(clock.weekday(now))) return std::nullopt;
  Date start = clock.startOfDay(now);
  // Walks back while the day before is still a weekend day. The limit of seven ends the walk even
  // if every day counted as one.
  for (int i = 0; i < 7; ++i) {
    auto before = clock.addingDays(start, -1);
    if (!before || !clock.isWeekendDay(clock.weekday(*before))) break;
    start = clock.startOfDay(*before);
  }
  // The end is exclusive. With a Saturday and Sunday weekend, any time on Sunday gives Saturday
  // 00:00 as start and Monday 00:00 as end.
  Date end = clock.startOfDay(now);
  for (int i = 0; i < 7; ++i) {
    auto after = clock.addingDays(end, 1);
    if (!after) return std::nullopt;
    end = clock.startOfDay(*after);
    if (!clock.isWeekendDay(clock.weekday(end))) break;
  }
  return std::make_pair(start, end);
}

// Looks for a weekend day that follows a non-weekend day, so the rest of a current weekend is
// passed over. From a Sunday, with a Saturday and Sunday weekend, days 1 to 5 are weekdays and day
// 6, the Saturday, is taken.
std::optional<Date> nextWeekendWakeIn(WallClock& clock, Date now) {
  const Date today = clock.startOfDay(now);
  for (int i = 1; i <= 14; ++i) {
    auto day = clock.addingDays(today, i);
    auto before = clock.addingDays(today, i - 1);
    if (!day || !before) return std::nullopt;
    if (!clock.isWeekendDay(clock.weekday(*day)) || clock.isWeekendDay(clock.weekday(*before))) continue;
    const Date wake = clock.morning(clock.startOfDay(*day));
    if (wake > now) return wake;
    return std::nullopt;
  }
  return std::nullopt;
}

// On a Saturday at 09:00 the 08:00 of that day has passed and Sunday 08:00 is returned; on Sunday
// at 09:00 nothing is left and the result is empty. Outside a weekend the search goes straight to
// the next one.
std::optional<Date> weekendWakeIn(WallClock& clock, Date now) {
  auto weekend = weekendHolding(clock, now);
  if (!weekend) return nextWeekendWakeIn(clock, now);
  Date day = clock.startOfDay(weekend->first);
  while (day < weekend->second) {
    const Date wake = clock.at(day, 8).value_or(day);
    if (wake > now) return wake;
    auto next = clock.addingDays(day, 1);
    if (!next) return std::nullopt;
    day = *next;
  }
  return std::nullopt;
}

} // namespace

std::string SnoozeChoices::toString(SnoozeChoice choice) {
  switch (choice) {
  case SnoozeChoice::laterToday: return "laterToday";
  case SnoozeChoice::tomorrow: return "tomorrow";
  case SnoozeChoice::thisWeekend: return "thisWeekend";
  case SnoozeChoice::nextWeek: return "nextWeek";
  }
  return {};
}

std::optional<SnoozeChoice> SnoozeChoices::fromString(std::string_view raw) {
  // Compares with toString's own output, so the two directions cannot drift apart.
  for (SnoozeChoice choice : allCases) {
    if (toString(choice) == raw) return choice;
  }
  return std::nullopt;
}

Date SnoozeChoices::date(SnoozeChoice choice, Date now, const Calendar& calendar) {
  WallClock clock(calendar);
  switch (choice) {
  // 10800 seconds are three hours: 12:20 becomes 15:20 and then 16:00. Late in the evening the
  // result falls on the next day.
  case SnoozeChoice::laterToday: return clock.endOfHour(now.addingTimeInterval(10800));
  case SnoozeChoice::tomorrow: return clock.morning(clock.addingDays(clock.startOfDay(now), 1).value_or(now));
  // The order matters: what is left of this weekend first, then the next weekend, and Saturday (7)
  // only when the locale yields neither.
  case SnoozeChoice::thisWeekend:
    if (auto wake = weekendWakeIn(clock, now)) return *wake;
    if (auto wake = nextWeekendWakeIn(clock, now)) return *wake;
    return nextWeekday(clock, now, 7);
  // ICU numbers weekdays from Sunday as 1, so 2 is Monday.
  case SnoozeChoice::nextWeek: return nextWeekday(clock, now, 2);
  }
  return now;
}

std::optional<Date> SnoozeChoices::weekendWake(Date now, const Calendar& calendar) {
  WallClock clock(calendar);
  return weekendWakeIn(clock, now);
}

std::optional<Date> SnoozeChoices::nextWeekendWake(Date now, const Calendar& calendar) {
  WallClock clock(calendar);
  return nextWeekendWakeIn(clock, now);
}

std::string SnoozeChoices::label(Date until, Date now, const Calendar& calendar) {
  WallClock clock(calendar);
  const std::string time = clock.shortTime(until);
  if (clock.sameDay(until, now)) return "Snoozed until " + time;
  // Tomorrow is found by calendar day, so a wake time less than 24 hours away can still read as
  // tomorrow.
  if (auto tomorrow = clock.addingDays(now, 1); tomorrow && clock.sameDay(until, *tomorrow))
    return "Snoozed until tomorrow, " + time;
  return "Snoozed until " + clock.format(until, "EEEEMMMd") + ", " + time;
}

std::string SnoozeChoices::menuTime(Date wake, const Calendar& calendar) {
  WallClock clock(calendar);
  // The skeleton letter j asks ICU for the locale's preferred hour cycle, giving 18:00 in one
  // locale and 6:00 PM in another.
  return clock.format(wake, "EEEjmm");
}

} // namespace brisvane
