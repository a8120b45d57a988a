/*
 * Does Gregorian date arithmetic, name lookup and pattern-based formatting through ICU objects
 * kept behind two Impl structs. Calendar methods that compute with dates clone a shared prototype,
 * load the clone with a time or with fields, and read the answer back. components(), date() and
 * adding() give ICU whole seconds and carry the fraction themselves. DateFormatter instead keeps a
 * single ICU format behind a mutex. Non-finite dates are turned away before they reach ICU.
 */
#include "Support/Time/Calendar.h"

#include <unicode/calendar.h>
#include <unicode/dtfmtsym.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <stdexcept>

namespace zarodido {

// Defined beside TimeZone: the ICU zone behind a TimeZone value.
const icu::TimeZone& timeZoneICUZone(const TimeZone& zone);

struct Calendar::Impl {
  // Clone this before use: setting, adding and even reading fields can change an ICU calendar's
  // state, and copies of a Calendar share this one object.
  std::unique_ptr<icu::Calendar> prototype;
  icu::Locale locale;
};

struct DateFormatter::Impl {
  // Held during each call into format, because format() and parse() may run on several threads
  // against the same object.
  std::mutex lock;
  std::unique_ptr<icu::SimpleDateFormat> format;
};

namespace {

// UDate is a double of milliseconds since 1970, so fractions of a second survive the conversion.
UDate calendarUDate(Date date) {
  return date.unixSeconds() * 1000.0;
}

Date calendarDate(UDate ms) {
  return Date::fromUnixSeconds(ms / 1000.0);
}

std::unique_ptr<icu::Calendar> calendarMake(const TimeZone& zone, const icu::Locale& locale) {
  UErrorCode status = U_ZERO_ERROR;
  auto calendar = std::make_unique<icu::GregorianCalendar>(timeZoneICUZone(zone), locale, status);
  if (U_FAILURE(status)) {
    throw std::invalid_argument(std::string("calendar for locale \"") + locale.getName() +
                                "\": " + u_errorName(status));
  }
  // Lenient mode makes out-of-range fields carry over, which date() relies on: 32 January becomes
  // 1 February. DateFormatter switches it off again for strict parsing.
  calendar->setLenient(true);
  // A wall-clock time that occurs twice (the night clocks go back) means its first occurrence.
  calendar->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
  return calendar;
}

std::string calendarUTF8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

UCalendarDateFields calendarField(CalendarUnit unit) {
  switch (unit) {
  case CalendarUnit::year:
    // The extended year has no era: 1 BC is 0 and 2 BC is -1, so year numbers run on without a
    // break.
    return UCAL_EXTENDED_YEAR;
  case CalendarUnit::month:
    return UCAL_MONTH;
  case CalendarUnit::weekOfYear:
    return UCAL_WEEK_OF_YEAR;
  case CalendarUnit::day:
    return UCAL_DATE;
  case CalendarUnit::hour:
    return UCAL_HOUR_OF_DAY;
  case CalendarUnit::minute:
    return UCAL_MINUTE;
  case CalendarUnit::second:
    return UCAL_SECOND;
  }
  // Only a value outside the enumerators gets here; it counts as days.
  return UCAL_DATE;
}

bool calendarFinite(Date date) {
  return std::isfinite(date.timeIntervalSinceReferenceDate);
}

}  // namespace

// ---- Calendar -------------------------------------------------------------------------------

Calendar::Calendar(TimeZone timeZone, std::string locale)
    : timeZone_(std::move(timeZone)), locale_(std::move(locale)) {
  auto impl = std::make_shared<Impl>();
  impl->locale = icu::Locale(locale_.c_str());
  impl->prototype = calendarMake(timeZone_, impl->locale);
  impl_ = std::move(impl);
}

Calendar Calendar::current() {
  return Calendar(TimeZone::current(), icu::Locale::getDefault().getName());
}

DateComponents Calendar::components(Date date) const {
  if (!calendarFinite(date))
    return {};
  std::unique_ptr<icu::Calendar> cal(impl_->prototype->clone());
  UErrorCode status = U_ZERO_ERROR;
  // ICU works in whole milliseconds; the nanoseconds come from the date itself.
  const double seconds = date.unixSeconds();
  // Rounding down rather than toward zero keeps the fraction non-negative before 1970: -0.25
  // splits into second -1 and 750,000,000 nanoseconds.
  const double whole = std::floor(seconds);
  cal->setTime(whole * 1000.0, status);
  DateComponents c;
  c.year = cal->get(UCAL_EXTENDED_YEAR, status);
  // ICU counts months from 0, DateComponents from 1.
  c.month = cal->get(UCAL_MONTH, status) + 1;
  c.day = cal->get(UCAL_DATE, status);
  c.hour = cal->get(UCAL_HOUR_OF_DAY, status);
  c.minute = cal->get(UCAL_MINUTE, status);
  c.second = cal->get(UCAL_SECOND, status);
  c.weekday = cal->get(UCAL_DAY_OF_WEEK, status);
  const double nanos = std::round((seconds - whole) * 1e9);
  // A fraction that rounds up to a full second is held at 999,999,999, since the second field has
  // already been read.
  c.nanosecond = nanos >= 1e9 ? 999999999 : static_cast<int>(nanos);
  return c;
}

std::optional<Date> Calendar::date(int year, int month, int day, int hour, int minute,
                                   double second) const {
  if (!std::isfinite(second))
    return std::nullopt;
  std::unique_ptr<icu::Calendar> cal(impl_->prototype->clone());
  // ICU takes whole seconds, so 30.5 is set as 30 and the 0.5 is added to the result. A negative
  // -0.5 becomes -1 plus 0.5.
  const double wholeSecond = std::floor(second);
  // Must come before the cast below, which is undefined for a double outside the int32_t range.
  if (std::abs(wholeSecond) > std::numeric_limits<int32_t>::max())
    return std::nullopt;
  // The clone carries a time of its own; clearing it keeps old fields, milliseconds among them,
  // out of the result.
  cal->clear();
  cal->set(UCAL_EXTENDED_YEAR, year);
  cal->set(UCAL_MONTH, month - 1);
  cal->set(UCAL_DATE, day);
  cal->set(UCAL_HOUR_OF_DAY, hour);
  cal->set(UCAL_MINUTE, minute);
  cal->set(UCAL_SECOND, static_cast<int32_t>(wholeSecond));
  UErrorCode status = U_ZERO_ERROR;
  const UDate ms = cal->getTime(status);
  if (U_FAILURE(status))
    return std::nullopt;
  const Date result = calendarDate(ms).addingTimeInterval(second - wholeSecond);
  if (!calendarFinite(result))
    return std::nullopt;
  return result;
}

// Takes the local year, month and day from components(), then asks ICU for hour 0 of that day. A
// non-finite date, or one ICU cannot resolve, comes back unchanged.
Date Calendar::startOfDay(Date date) const {
  if (!calendarFinite(date))
    return date;
  const DateComponents c = components(date);
  std::unique_ptr<icu::Calendar> cal(impl_->prototype->clone());
  // When midnight itself is skipped, the day starts at the first moment after the gap.
  cal->setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
  cal->clear();
  cal->set(UCAL_EXTENDED_YEAR, c.year);
  cal->set(UCAL_MONTH, c.month - 1);
  cal->set(UCAL_DATE, c.day);
  cal->set(UCAL_HOUR_OF_DAY, 0);
  UErrorCode status = U_ZERO_ERROR;
  const UDate ms = cal->getTime(status);
  if (U_FAILURE(status))
    return date;
  return calendarDate(ms);
}

std::optional<Date> Calendar::adding(CalendarUnit unit, long long value, Date date) const {
  if (!calendarFinite(date))
    return std::nullopt;
  // ICU's add takes an int32_t amount, so a larger count is refused instead of being cut down to
  // some other number.
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    return std::nullopt;
  }
  std::unique_ptr<icu::Calendar> cal(impl_->prototype->clone());
  UErrorCode status = U_ZERO_ERROR;
  const double seconds = date.unixSeconds();
  const double whole = std::floor(seconds);
  cal->setTime(whole * 1000.0, status);
  // ICU does nothing when status already holds a failure, so the single check after getTime covers
  // setTime, add and getTime together.
  cal->add(calendarField(unit), static_cast<int32_t>(value), status);
  const UDate ms = cal->getTime(status);
  if (U_FAILURE(status))
    return std::nullopt;
  // Puts back the fraction split off above, so moving 10:00:00.25 by one day gives 10:00:00.25.
  const Date result = calendarDate(ms).addingTimeInterval(seconds - whole);
  if (!calendarFinite(result))
    return std::nullopt;
  return result;
}

// Compares local calendar fields, not elapsed time: 23:59 and 00:01 two minutes later are
// different days. The answer therefore depends on the calendar's time zone.
bool Calendar::isDateInSameDay(Date a, Date b) const {
  const DateComponents x = components(a);
  const DateComponents y = components(b);
  return x.year == y.year && x.month == y.month && x.day == y.day;
}

std::vector<std::string> Calendar::weekdaySymbols() const {
  UErrorCode status = U_ZERO_ERROR;
  icu::DateFormatSymbols symbols(impl_->locale, status);
  if (U_FAILURE(status))
    return {};
  int32_t count = 0;
  // The array belongs to symbols, so the names are copied out before that object goes away.
  const icu::UnicodeString* names =
      symbols.getWeekdays(count, icu::DateFormatSymbols::FORMAT, icu::DateFormatSymbols::WIDE);
  std::vector<std::string> out;
  // ICU's array is indexed by UCAL_SUNDAY (1) ... UCAL_SATURDAY (7); entry 0 is empty.
  for (int32_t i = UCAL_SUNDAY; i <= UCAL_SATURDAY && i < count; ++i) {
    out.push_back(calendarUTF8(names[i]));
  }
  return out;
}

std::vector<std::string> Calendar::monthSymbols() const {
  UErrorCode status = U_ZERO_ERROR;
  icu::DateFormatSymbols symbols(impl_->locale, status);
  if (U_FAILURE(status))
    return {};
  int32_t count = 0;
  const icu::UnicodeString* names =
      symbols.getMonths(count, icu::DateFormatSymbols::FORMAT, icu::DateFormatSymbols::WIDE);
  std::vector<std::string> out;
  // Unlike the weekday array, this one starts at index 0 with January. The limit of 12 leaves out
  // any further entry.
  for (int32_t i = 0; i < count && i < 12; ++i)
    out.push_back(calendarUTF8(names[i]));
  return out;
}

// ---- DateFormatter --------------------------------------------------------------------------

DateFormatter::DateFormatter(std::string_view pattern, std::string locale, TimeZone timeZone)
    : impl_(std::make_unique<Impl>()) {
  const icu::Locale icuLocale(locale.c_str());
  const auto icuPattern = icu::UnicodeString::fromUTF8(
      icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
  UErrorCode status = U_ZERO_ERROR;
  impl_->format = std::make_unique<icu::SimpleDateFormat>(icuPattern, icuLocale, status);
  if (U_FAILURE(status)) {
    throw std::invalid_argument("date pattern \"" + std::string(pattern) + "\" in locale \"" +
                                locale + "\": " + u_errorName(status));
  }
  // Always the Gregorian calendar, whatever calendar the locale prefers.
  impl_->format->adoptCalendar(calendarMake(timeZone, icuLocale).release());
  // Has to follow adoptCalendar: calendarMake returns a lenient calendar, and adopting it later
  // would undo this setting.
  impl_->format->setLenient(false);
  impl_->format->setBooleanAttribute(UDAT_PARSE_ALLOW_WHITESPACE, false, status);
  impl_->format->setBooleanAttribute(UDAT_PARSE_ALLOW_NUMERIC, false, status);
  impl_->format->setBooleanAttribute(UDAT_PARSE_PARTIAL_LITERAL_MATCH, false, status);
  impl_->format->setBooleanAttribute(UDAT_PARSE_MULTIPLE_PATTERNS_FOR_MATCH, false, status);
  // One check covers the four attribute calls, which share status.
  if (U_FAILURE(status)) {
    throw std::invalid_argument("date pattern \"" + std::string(pattern) +
                                "\": " + u_errorName(status));
  }
}

// Defaulted here and not in the header because unique_ptr needs the complete Impl to destroy it. A
// moved-from formatter has no Impl, so it may only be destroyed or assigned to.
DateFormatter::~DateFormatter() = default;
DateFormatter::DateFormatter(DateFormatter&&) noexcept = default;
DateFormatter& DateFormatter::operator=(DateFormatter&&) noexcept = default;

std::string DateFormatter::format(Date date) const {
  if (!calendarFinite(date))
    return {};
  icu::UnicodeString out;
  {
    std::lock_guard guard(impl_->lock);
    impl_->format->format(calendarUDate(date), out);
  }
  return calendarUTF8(out);
}

std::optional<Date> DateFormatter::parse(std::string_view text) const {
  const auto input = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  icu::ParsePosition position(0);
  UDate ms = 0;
  {
    std::lock_guard guard(impl_->lock);
    ms = impl_->format->parse(input, position);
  }
  // Success is judged by position, since the returned time can be 0 for a real date too. Both
  // numbers count UTF-16 units. With pattern "yyyy-MM-dd", the text "2024-05-01x" stops at index
  // 10 of 11 and is refused.
  if (position.getErrorIndex() >= 0 || position.getIndex() != input.length())
    return std::nullopt;
  return calendarDate(ms);
}

}  // namespace zarodido
