#include "Triage/TicketWhen.h"

#include "Shell/AppStore.h"

#include <QApplication>
#include <QClipboard>

#include <unicode/dtptngen.h>
#include <unicode/locid.h>

#include <memory>

namespace brisvane {
namespace {

using zarodido::Date;

/// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's civil-days algorithm).
long long civilDays(int year, int month, int day) {
  const int y = month <= 2 ? year - 1 : year;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int mp = (month + 9) % 12;
  const int doy = (153 * mp + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return static_cast<long long>(era) * 146097 + doe - 719468;
}

/// The locale's best pattern for a skeleton; the skeleton itself when ICU has none.
std::string bestPattern(const std::string& locale, const char* skeleton) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale where(locale.c_str());
  std::unique_ptr<icu::DateTimePatternGenerator> generator(icu::DateTimePatternGenerator::createInstance(where, status));
  if (U_FAILURE(status) || !generator) return skeleton;
  const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(skeleton), status);
  if (U_FAILURE(status)) return skeleton;
  std::string out;
  pattern.toUTF8String(out);
  return out;
}

std::string formatted(Date date, const std::string& locale, const zarodido::Calendar& calendar, const char* skeleton) {
  try {
    const zarodido::DateFormatter formatter(bestPattern(locale, skeleton), locale, calendar.timeZone());
    return formatter.format(date);
  } catch (const std::invalid_argument&) {
    const zarodido::DateFormatter formatter(bestPattern("", skeleton), "", calendar.timeZone());
    return formatter.format(date);
  }
}

} // namespace

TicketWhen::Parts TicketWhen::parts(Date date, Date now, const zarodido::Calendar& calendar, const std::string& locale) {
  const auto day = calendar.components(calendar.startOfDay(date));
  const auto today = calendar.components(calendar.startOfDay(now));
  const long long count = civilDays(day.year, day.month, day.day) - civilDays(today.year, today.month, today.day);
  const auto fields = calendar.components(date);
  Parts out;
  // "j" is the locale's hour (12- or 24-hour, with its day-period marker where it uses one).
  if (fields.hour != 0 || fields.minute != 0) out.time = formatted(date, locale, calendar, "jm");
  if (count == -1) out.day = "Yesterday";
  else if (count == 0) out.day = "Today";
  else if (count == 1) out.day = "Tomorrow";
  else out.day = formatted(date, locale, calendar, fields.year != calendar.components(now).year ? "yEEEdMMM" : "EEEdMMM");
  return out;
}

void TicketClipboard::copy(const std::string& reference, AppStore& store) {
  QApplication::clipboard()->clear();
  QApplication::clipboard()->setText(QString::fromStdString(reference));
  store.flash("Copied booking reference " + reference);
}

} // namespace brisvane
