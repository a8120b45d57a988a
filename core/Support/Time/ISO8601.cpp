/*
 * Writes dates as UTC descriptions or ISO 8601 text and reads ISO 8601 back, using integer
 * civil-date arithmetic without ICU. The formatters pin the date to a bounded range, split it into
 * days and second of day, and turn the days into year, month and day. The parser goes the other
 * way: it checks fixed positions and field ranges, then builds Unix seconds and subtracts the zone
 * offset. Divisions of possibly negative values are adjusted to round down, so dates before 1970
 * work too.
 */
#include "Support/Time/ISO8601.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zarodido {

namespace {

struct ISOCivil {
  long long year;
  unsigned month;
  unsigned day;
};

// Howard Hinnant's days/civil algorithms (proleptic Gregorian, any year).
ISOCivil isoCivilFromDays(long long z) {
  // Moves day 0 from 1970-01-01 to 0000-03-01. With years starting in March, the leap day comes
  // last and month lengths follow one formula. For z = 0 this gives era 4, year of era 369, day of
  // year 306, and so 1970-01-01.
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long y = static_cast<long long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {m <= 2 ? y + 1 : y, m, d};
}

bool isoIsLeap(long long y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// m must be 1 to 12, as it indexes the table.
unsigned isoDaysInMonth(long long y, unsigned m) {
  static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isoIsLeap(y) ? 29 : days[m - 1];
}

// Reads exactly n ASCII digits at text[pos]; -1 when they are not all digits.
long long isoDigits(std::string_view text, std::size_t pos, std::size_t n) {
  // Also makes positions past the end harmless to ask for; the parser relies on this when it reads
  // the zone offset.
  if (pos + n > text.size())
    return -1;
  long long v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (text[i] < '0' || text[i] > '9')
      return -1;
    v = v * 10 + (text[i] - '0');
  }
  return v;
}

// The inverse of isoCivilFromDays: 2000-03-01 gives era 5, day of era 0, and so 730485 - 719468 =
// 11017.
long long isoDaysFromCivil(long long y, unsigned m, unsigned d) {
  y -= m <= 2 ? 1 : 0;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

// Whole seconds since 1970, rounded down, for a date pinned to ±300,000 years (NaN to 1970) so
// that the integer arithmetic of the formatters stays defined.
double isoPinnedUnixSeconds(Date date) {
  const double unixSeconds = date.unixSeconds();
  // std::clamp cannot bring NaN into range, so it is handled first. Infinities are clamped like
  // other large values.
  if (std::isnan(unixSeconds))
    return 0;
  return std::clamp(unixSeconds, -1e13, 1e13);
}

}  // namespace

std::string formatUTCDescription(Date date) {
  const auto seconds = static_cast<long long>(std::floor(isoPinnedUnixSeconds(date)));
  // Plain division rounds toward zero; the adjustment rounds down. Second -1 gives day -1 and
  // second of day 86399, which is 1969-12-31 23:59:59.
  const long long days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  const long long secondOfDay = seconds - days * 86400;
  const ISOCivil c = isoCivilFromDays(days);
  char buffer[64];
  const int n = std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02u %02lld:%02lld:%02lld +0000",
                              c.year, c.month, c.day, secondOfDay / 3600, secondOfDay / 60 % 60,
                              secondOfDay % 60);
  return std::string(buffer, static_cast<std::size_t>(n));
}

std::string formatISO8601(Date date, const ISO8601FormatOptions& options) {
  // Dates beyond ±300,000 years (and NaN) have no text form; they are pinned to that range (NaN
  // to 1970) so the integer arithmetic below stays defined.
  date = Date::fromUnixSeconds(isoPinnedUnixSeconds(date));
  // The text shows offsets in hours and minutes only. Dropping odd seconds here, before the offset
  // is applied, keeps the printed time and printed offset in agreement.
  const int offset = options.timeZone.secondsFromGMT(date) / 60 * 60;
  // Round to microseconds first so that a date read from ".123" does not print as ".122".
  const double micros = std::round((date.unixSeconds() + offset) * 1e6);
  // Milliseconds are cut, not rounded, so .9996 prints as .999. The value stays a double until
  // after the division, as microseconds at the range's ends would overflow long long.
  const auto totalMillis = static_cast<long long>(std::floor(micros / 1000.0));
  long long seconds = totalMillis >= 0 ? totalMillis / 1000 : (totalMillis - 999) / 1000;
  const long long millis = totalMillis - seconds * 1000;
  long long days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  const long long secondOfDay = seconds - days * 86400;
  const ISOCivil c = isoCivilFromDays(days);

  char buffer[64];
  int n =
      std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02lld:%02lld:%02lld", c.year, c.month,
                    c.day, secondOfDay / 3600, secondOfDay / 60 % 60, secondOfDay % 60);
  std::string out(buffer, static_cast<std::size_t>(n));
  if (options.fractionalSeconds) {
    n = std::snprintf(buffer, sizeof buffer, ".%03lld", millis);
    out.append(buffer, static_cast<std::size_t>(n));
  }
  if (offset == 0) {
    out.push_back('Z');
  } else {
    // The sign is printed once and the fields come from the magnitude: -12600 gives "-03:30".
    const int magnitude = offset < 0 ? -offset : offset;
    n = std::snprintf(buffer, sizeof buffer, "%c%02d:%02d", offset < 0 ? '-' : '+',
                      magnitude / 3600, magnitude / 60 % 60);
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

std::optional<Date> parseISO8601(std::string_view text, ISO8601Fraction fraction) {
  // yyyy-MM-ddTHH:mm:ss is 19 characters.
  if (text.size() < 20)
    return std::nullopt;
  const long long year = isoDigits(text, 0, 4);
  const long long month = isoDigits(text, 5, 2);
  const long long day = isoDigits(text, 8, 2);
  const long long hour = isoDigits(text, 11, 2);
  const long long minute = isoDigits(text, 14, 2);
  const long long second = isoDigits(text, 17, 2);
  if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0)
    return std::nullopt;
  if (text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') || text[13] != ':' ||
      text[16] != ':') {
    return std::nullopt;
  }
  // The month test comes first, so isoDaysInMonth runs only with a valid month. Second 60 is
  // refused.
  if (month < 1 || month > 12 || day < 1 ||
      day > isoDaysInMonth(year, static_cast<unsigned>(month)) || hour > 23 || minute > 59 ||
      second > 59) {
    return std::nullopt;
  }

  std::size_t pos = 19;
  double fractionValue = 0;
  // The length check above guarantees a character at index 19. With a policy that is neither
  // forbidden nor required, the fraction may be present or absent.
  if (text[pos] == '.') {
    if (fraction == ISO8601Fraction::forbidden)
      return std::nullopt;
    ++pos;
    const std::size_t start = pos;
    // Each digit weighs a tenth of the one before, so ".25" adds 0.2 and 0.05. The number of
    // digits is not limited.
    double scale = 0.1;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      fractionValue += (text[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start)
      return std::nullopt;
  } else if (fraction == ISO8601Fraction::required) {
    return std::nullopt;
  }

  if (pos >= text.size())
    return std::nullopt;
  long long offsetSeconds = 0;
  if (text[pos] == 'Z' || text[pos] == 'z') {
    ++pos;
  } else if (text[pos] == '+' || text[pos] == '-') {
    const long long oh = isoDigits(text, pos + 1, 2);
    const long long om = isoDigits(text, pos + 4, 2);
    // The colon is mandatory, so "+0530" is refused while "+05:30" passes.
    if (oh < 0 || om < 0 || pos + 3 >= text.size() || text[pos + 3] != ':' || oh > 23 || om > 59) {
      return std::nullopt;
    }
    offsetSeconds = (oh * 3600 + om * 60) * (text[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != text.size())
    return std::nullopt;

  const long long days =
      isoDaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  // Local time minus offset is UTC: 1970-01-01T01:30:00+02:00 gives 5400 - 7200 = -1800. The
  // fraction is added afterwards and always counts forward, also before 1970.
  const long long unix = days * 86400 + hour * 3600 + minute * 60 + second - offsetSeconds;
  return Date::fromUnixSeconds(static_cast<double>(unix) + fractionValue);
}

}  // namespace zarodido
