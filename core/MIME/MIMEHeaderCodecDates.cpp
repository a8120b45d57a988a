// Date fields and the civil-calendar arithmetic shared with the writer of Date fields.

#include "MIME/MIMEHeaderCodec.h"

#include "MIME/MIMEText.h"

#include "Support/Text/Unicode.h"

#include <algorithm>
#include <iterator>

namespace zarodido::MIMEHeaderCodec {

namespace {

// Turns the text of a date field into a moment in Unix time, and supplies the month and zone
// tables and the day-number arithmetic. parseDate first tries a strict reader for the usual
// layout, then a tolerant one that cleans the text, cuts it into tokens and reads them in order.
// Both fill one DateState; the strict reader writes to it only on success, so the tolerant one
// starts from an untouched state. What a token means depends on what earlier tokens have set.
// Completeness, am/pm and ranges are settled only at the end, before the date becomes a day count
// and the offset is subtracted.
constexpr std::size_t dateMaxTokens = 19;
// No part of a date is this long: a longer token makes the text unreadable as a date, so that a
// token (a list of its characters) costs at most a few kilobytes however long the field.
constexpr std::size_t dateMaxTokenCharacters = 256;

using DateToken = std::vector<std::string_view>; // the token's characters

std::string dateJoin(const DateToken& token) {
  return mimetext::join(token, 0, token.size());
}

// An empty range counts as numeric, so callers rely on tokens never being empty; the tokenizer
// pushes only non-empty ones.
bool dateAllNumeric(const DateToken& token, std::size_t from = 0) {
  for (std::size_t i = from; i < token.size(); ++i) {
    if (!mimetext::isNumericCharacter(token[i]))
      return false;
  }
  return true;
}

std::optional<std::size_t> dateFind(const DateToken& token, std::string_view a,
                                    std::string_view b = {}, std::string_view c = {}) {
  for (std::size_t i = 0; i < token.size(); ++i) {
    if (token[i] == a || (!b.empty() && token[i] == b) || (!c.empty() && token[i] == c))
      return i;
  }
  return std::nullopt;
}

// Pieces of a token split at a one-character separator, empty pieces dropped.
std::vector<std::string> dateSplit(const DateToken& token, std::string_view separator,
                                   std::size_t begin = 0, std::size_t end = SIZE_MAX) {
  std::vector<std::string> pieces;
  std::string current;
  // The default end of SIZE_MAX is cut here to the token's length, so leaving it out means the
  // whole token.
  end = std::min(end, token.size());
  for (std::size_t i = begin; i < end; ++i) {
    if (token[i] == separator) {
      if (!current.empty())
        pieces.push_back(std::move(current));
      // A moved-from string has an unspecified value; clearing it makes the next piece start
      // empty.
      current.clear();
    } else {
      current.append(token[i]);
    }
  }
  if (!current.empty())
    pieces.push_back(std::move(current));
  return pieces;
}

// Hours and minutes of a digit run: more than two digits are HHMM, else HH.
std::optional<int64_t> dateOffsetSeconds(int64_t value, std::size_t digitCount) {
  // "0530" and "530" both give 5 hours 30 minutes, while "05" gives 5 hours. The digit count has
  // to be passed in because the number alone has lost its leading zeros.
  const int64_t hours = digitCount > 2 ? value / 100 : value;
  const int64_t minutes = digitCount > 2 ? value % 100 : 0;
  int64_t seconds = 0;
  int64_t minuteSeconds = 0;
  if (__builtin_mul_overflow(hours, int64_t{3600}, &seconds) ||
      __builtin_mul_overflow(minutes, int64_t{60}, &minuteSeconds) ||
      __builtin_add_overflow(seconds, minuteSeconds, &seconds)) {
    return std::nullopt;
  }
  return seconds;
}

// The date parts are optional so that parseDate can tell a missing one from zero. A missing time
// or zone instead means midnight and UTC. timeSeen also gates the zone steps: a sign or zone name
// counts only after the time.
struct DateState {
  std::optional<int64_t> year, month, day;
  int64_t hour = 0, minute = 0, second = 0, offset = 0;
  bool timeSeen = false;
  bool am = false, pm = false;
};

// fail rejects the whole date; next also covers tokens that were recognised as nothing and are
// skipped.
enum class DateStep { next, fail };

// The first test that matches consumes the token, so their order matters. Weekday names match none
// of them and change nothing. Values are stored without range checks, which parseDate makes later.
DateStep dateReadToken(const DateToken& token, DateState& s) {
  // Time.
  if (!s.timeSeen && dateFind(token, ":") && mimetext::isNumericCharacter(token.front())) {
    // Anything from the dot on is left out, so "10:15:30.250" reads as 10:15:30.
    const std::size_t dot = dateFind(token, ".").value_or(token.size());
    const auto pieces = dateSplit(token, ":", 0, dot);
    if (pieces.size() != 2 && pieces.size() != 3)
      return DateStep::fail;
    std::vector<int64_t> values;
    for (const auto& p : pieces) {
      auto v = mimetext::toInt64(p);
      if (!v)
        return DateStep::fail;
      values.push_back(*v);
    }
    s.hour = values[0];
    s.minute = values[1];
    s.second = values.size() == 3 ? values[2] : 0;
    s.timeSeen = true;
    return DateStep::next;
  }
  // Meridian.
  const std::string lower = text::lowercased(dateJoin(token));
  if (lower == "am" || lower == "pm") {
    // Both flags are set together, so a later marker replaces an earlier one and they are never
    // both true.
    s.am = lower == "am";
    s.pm = lower == "pm";
    return DateStep::next;
  }
  // Numeric offset.
  if (s.timeSeen && (mimetext::isCharacter(token.front(), '+') || mimetext::isCharacter(token.front(), '-'))) {
    // Colons are skipped, so "+05:30" yields the digits 0530. Any other non-digit means the token
    // is not an offset, and it goes on to the later tests.
    bool offsetShaped = true;
    std::string digits;
    for (std::size_t i = 1; i < token.size(); ++i) {
      if (mimetext::isCharacter(token[i], ':'))
        continue;
      if (!mimetext::isNumericCharacter(token[i])) {
        offsetShaped = false;
        break;
      }
      digits.append(token[i]);
    }
    if (offsetShaped) {
      const auto v = mimetext::toInt64(digits);
      if (v && digits.size() > 0) {
        const std::size_t count = mimetext::characters(digits).size();
        const int64_t hours = count > 2 ? *v / 100 : *v;
        const int64_t minutes = count > 2 ? *v % 100 : 0;
        // "+0530" gives 5 * 3600 + 30 * 60 = 19800 seconds. An offset outside these limits is
        // consumed but leaves the earlier value in place rather than failing the date.
        if (hours < 15 && minutes < 60) {
          const int64_t seconds = hours * 3600 + minutes * 60;
          s.offset = mimetext::isCharacter(token.front(), '-') ? -seconds : seconds;
        }
      }
      return DateStep::next;
    }
  }
  // Number.
  if (dateAllNumeric(token)) {
    const auto v = mimetext::toInt64(dateJoin(token));
    if (!v)
      return DateStep::fail;
    // The first number of one or two digits is the day and the next number the year; "2024" before
    // any day goes straight to the year. Once both are set, further numbers are ignored.
    if (!s.day && token.size() <= 2) {
      s.day = *v;
    } else if (!s.year) {
      // Two digits pivot at 50: "49" is 2049 and "50" is 1950. Three digits count from 1900, so
      // "124" is 2024.
      if (token.size() <= 2)
        s.year = *v > 49 ? 1900 + *v : 2000 + *v;
      else if (token.size() == 3)
        s.year = 1900 + *v;
      else
        s.year = *v;
    }
    return DateStep::next;
  }
  // Month.
  if (!s.month) {
    // Only the first three characters are compared, so "September" and "Sept" both find "sep".
    const std::string prefix(text::prefixCharacters(lower, 3));
    const auto& table = months();
    if (auto found = table.find(prefix); found != table.end()) {
      s.month = found->second;
      return DateStep::next;
    }
  }
  // Zone.
  if (!s.timeSeen)
    return DateStep::next;
  // These characters are views into lower, which must stay unchanged while they are in use.
  const DateToken lowerChars = mimetext::characters(lower);
  const auto sign = dateFind(lowerChars, "+", "-");
  // A sign after at least one other character, as in "gmt-0330"; here the digits 0330 give 12600
  // seconds, stored as -12600.
  if (sign && *sign > 0) {
    std::string digits;
    for (std::size_t i = *sign + 1; i < lowerChars.size(); ++i) {
      if (mimetext::isNumericCharacter(lowerChars[i]))
        digits.append(lowerChars[i]);
    }
    if (digits.empty())
      return DateStep::next;
    const auto v = mimetext::toInt64(digits);
    if (!v)
      return DateStep::next; // digits that do not read as a 64-bit integer: ignored
    const auto seconds = dateOffsetSeconds(*v, mimetext::characters(digits).size());
    if (!seconds)
      return DateStep::next;
    s.offset = mimetext::isCharacter(lowerChars[*sign], '-') ? -*seconds : *seconds;
    return DateStep::next;
  }
  const auto& table = zones();
  // An unknown name leaves the offset as it was.
  if (auto found = table.find(lower); found != table.end())
    s.offset = int64_t{found->second} * 3600;
  return DateStep::next;
}

// The form nearly every date field takes, "[Day, ]D Mon YYYY H[H]:M[M][:S[S]] +HHMM" in ASCII
// with single spaces and at most one closing comment without parentheses inside, read without
// allocating. Fills s as the general reading below would for the same text and returns true;
// false for any other text, which then takes the general way.
bool dateReadCommonForm(std::string_view text, DateState& s) {
  // One cursor shared by the lambdas below. A failed read may leave it advanced, which is harmless
  // because every failure returns at once and s has not been touched.
  std::size_t at = 0;
  // Stops after `most` digits, so a surplus digit stays in the text and makes the next separator
  // test fail. With four digits at most, the value cannot overflow.
  const auto digits = [&](std::size_t least, std::size_t most) -> std::optional<int64_t> {
    int64_t value = 0;
    std::size_t count = 0;
    while (at < text.size() && count < most && text[at] >= '0' && text[at] <= '9') {
      value = value * 10 + (text[at] - '0');
      ++at;
      ++count;
    }
    if (count < least)
      return std::nullopt;
    return value;
  };
  const auto take = [&](char c) {
    if (at < text.size() && text[at] == c) {
      ++at;
      return true;
    }
    return false;
  };
  const auto lowerLetters = [&](char out[3]) {
    for (int i = 0; i < 3; ++i, ++at) {
      if (at >= text.size())
        return false;
      // Setting this bit folds upper case to lower; no byte other than an ASCII letter lands
      // between 'a' and 'z'.
      const char c = static_cast<char>(text[at] | 0x20);
      if (c < 'a' || c > 'z')
        return false;
      out[i] = c;
    }
    return true;
  };
  // The weekday is checked but not stored, nor compared with the date.
  static constexpr std::string_view weekdays[] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
  static constexpr std::string_view monthNames[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                    "jul", "aug", "sep", "oct", "nov", "dec"};
  if (at < text.size() && text[at] > '9') {
    char name[3];
    if (!lowerLetters(name) ||
        std::ranges::find(weekdays, std::string_view(name, 3)) == std::end(weekdays) ||
        !take(',') || !take(' '))
      return false;
  }
  const auto day = digits(1, 2);
  if (!day || !take(' '))
    return false;
  char name[3];
  if (!lowerLetters(name))
    return false;
  const auto month = std::ranges::find(monthNames, std::string_view(name, 3));
  if (month == std::end(monthNames) || !take(' '))
    return false;
  // Exactly four digits: shorter years need the century rules of the general reading.
  const auto year = digits(4, 4);
  if (!year || !take(' '))
    return false;
  // One digit or two for each part of the time: the general reading takes any number, and some
  // writers leave out the leading zeros ("10:5:7").
  const auto hour = digits(1, 2);
  if (!hour || !take(':'))
    return false;
  const auto minute = digits(1, 2);
  if (!minute)
    return false;
  std::optional<int64_t> second = 0;
  // Seconds may be left out, but a second colon must have digits after it.
  if (take(':') && !(second = digits(1, 2)))
    return false;
  if (!take(' ') || at >= text.size() || (text[at] != '+' && text[at] != '-'))
    return false;
  const bool west = text[at++] == '-';
  const auto zone = digits(4, 4);
  if (!zone)
    return false;
  if (at < text.size()) {
    // " (comment)" and nothing after it.
    if (!take(' ') || !take('('))
      return false;
    // The first parenthesis after the opening one must close the comment and end the text; nested
    // comments go to the general reading.
    const std::size_t close = text.find_first_of("()", at);
    if (close == std::string_view::npos || text[close] != ')' || close + 1 != text.size())
      return false;
  }
  s.day = *day;
  // The position in monthNames is zero-based, so "jan" at 0 becomes 1.
  s.month = static_cast<int64_t>(month - std::begin(monthNames)) + 1;
  s.year = *year;
  s.hour = *hour;
  s.minute = *minute;
  s.second = *second;
  s.timeSeen = true;
  // As the general reading: an offset of 15 hours or more, or of 60 minutes or more, is ignored.
  const int64_t hours = *zone / 100;
  const int64_t minutes = *zone % 100;
  // "-0730" is read as 730, giving 7 hours and 30 minutes, so -27000.
  if (hours < 15 && minutes < 60)
    s.offset = (west ? -1 : 1) * (hours * 3600 + minutes * 60);
  return true;
}

} // namespace

// Keys are lower-case and three letters long, so callers must fold and cut a name before the
// lookup.
const std::map<std::string, int>& months() {
  static const std::map<std::string, int> table = {
      {"jan", 1}, {"feb", 2}, {"mar", 3}, {"apr", 4},  {"may", 5},  {"jun", 6},
      {"jul", 7}, {"aug", 8}, {"sep", 9}, {"oct", 10}, {"nov", 11}, {"dec", 12}};
  return table;
}

// Values are whole hours east of UTC, negative to the west; keys are lower-case.
const std::map<std::string, int>& zones() {
  static const std::map<std::string, int> table = {
      {"ut", 0},   {"utc", 0},  {"gmt", 0},  {"z", 0},    {"est", -5}, {"edt", -4},
      {"cst", -6}, {"cdt", -5}, {"mst", -7}, {"mdt", -6}, {"pst", -8}, {"pdt", -7}};
  return table;
}

// Days from 1970-01-01 in the Gregorian calendar, negative before it. Years are counted from
// March, which puts the leap day last and keeps it from shifting the months before it. m must be 1
// to 12.
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
  if (m <= 2)
    y -= 1;
  // Division truncates toward zero; the shift by 399 makes it round down for negative years, so
  // yoe stays within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t mp = m <= 2 ? m + 9 : m - 3;
  // (153 * mp + 2) / 5 is the number of days before the month, counted from March: 0 for March, 31
  // for April, 61 for May.
  const int64_t doy = (153 * mp + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days. For 1970-01-01, era is 4 and doe 135080: 584388 + 135080
  // - 719468 = 0.
  return era * 146097 + doe - 719468;
}

// The inverse of daysFromCivil; the two must keep the same constants and March-based year.
CivilDate civilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes out the leap days so that dividing by 365 gives the year. On an era's last day, 146096 -
  // 100 + 4 - 1 = 145999, which gives 399 and not 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  return CivilDate{m <= 2 ? y + 1 : y, m, d};
}

namespace {
// Every form the reader accepts, by tokens; fills s as far as the text allows. False when a token
// fails to read.
bool dateReadAnyForm(std::string_view text, DateState& s);
} // namespace

std::optional<Date> parseDate(std::string_view text) {
  DateState s;
  if (!dateReadCommonForm(text, s) && !dateReadAnyForm(text, s))
    return std::nullopt;
  // Completion and ranges.
  if (!s.year || !s.month || !s.day)
    return std::nullopt;
  // 12 pm stays 12 and 12 am becomes 0; an hour already past 12 is left alone.
  if (s.pm && s.hour < 12)
    s.hour += 12;
  if (s.am && s.hour == 12)
    s.hour = 0;
  // Second 60 is let through for leap seconds and counts as the first second of the next minute.
  // Checking here also keeps the arithmetic below small.
  if (*s.day < 1 || *s.day > 31 || *s.month < 1 || *s.month > 12 || s.hour < 0 || s.hour > 23 ||
      s.minute < 0 || s.minute > 59 || s.second < 0 || s.second > 60 || *s.year < 1 ||
      *s.year > 9999) {
    return std::nullopt;
  }
  const int64_t days = daysFromCivil(*s.year, *s.month, *s.day);
  int64_t seconds = days * 86400 + s.hour * 3600 + s.minute * 60 + s.second;
  // Local time minus its offset is UTC: 10:00 +0200 becomes 08:00. An offset taken from a zone
  // token with a sign can be huge, hence the overflow check.
  if (__builtin_sub_overflow(seconds, s.offset, &seconds))
    return std::nullopt;
  return Date::fromUnixSeconds(static_cast<double>(seconds));
}

namespace {

bool dateReadAnyForm(std::string_view text, DateState& s) {
  // 1. Comments out, commas to spaces.
  std::string cleaned;
  // A stray ")" is dropped, and an unclosed "(" hides the rest of the text.
  int depth = 0;
  for (std::string_view ch : mimetext::CharacterWalk(text)) {
    if (mimetext::isCharacter(ch, '(')) {
      ++depth;
    } else if (mimetext::isCharacter(ch, ')')) {
      if (depth > 0)
        --depth;
    } else if (depth == 0) {
      if (mimetext::isCharacter(ch, ','))
        cleaned.push_back(' ');
      else
        cleaned.append(ch);
    }
  }
  // 2. Tokens, as character lists into `cleaned`.
  std::vector<DateToken> tokens;
  {
    // The views point into cleaned, which must not change from here on.
    DateToken current;
    for (std::string_view ch : mimetext::CharacterWalk(cleaned)) {
      if (mimetext::isCharacter(ch, ' ') || mimetext::isCharacter(ch, '\t') ||
          mimetext::isCharacter(ch, '\r') || mimetext::isCharacter(ch, '\n') || ch == "\r\n") {
        if (!current.empty())
          tokens.push_back(std::move(current));
        current.clear();
        // Checked while reading, so an overlong field is given up at its twentieth token.
        if (tokens.size() > dateMaxTokens)
          return false;
      } else {
        current.push_back(ch);
        if (current.size() > dateMaxTokenCharacters)
          return false;
      }
    }
    if (!current.empty())
      tokens.push_back(std::move(current));
  }
  if (tokens.empty() || tokens.size() > dateMaxTokens)
    return false;

  // Split pieces of the ISO form are kept alive here, since tokens view into them.
  std::vector<std::string> isoStorage;
  // Short strings may hold their characters inside the object, so a reallocation would leave the
  // tokens' views dangling.
  isoStorage.reserve(3);
  // 3. ISO form.
  const DateToken& first = tokens.front();
  if (first.size() >= 10 && dateAllNumeric(DateToken(first.begin(), first.begin() + 4)) &&
      mimetext::isCharacter(first[4], '-')) {
    // Split once, at the first upper-case "T".
    const std::size_t tAt = dateFind(first, "T").value_or(first.size());
    std::vector<std::string> tPieces;
    for (auto piece :
         {mimetext::join(first, 0, tAt), mimetext::join(first, tAt + 1, first.size())}) {
      if (!piece.empty())
        tPieces.push_back(std::move(piece));
    }
    if (tPieces.empty())
      return false;
    const DateToken datePiece = mimetext::characters(tPieces[0]);
    const auto parts = dateSplit(datePiece, "-");
    if (parts.size() != 3)
      return false;
    const auto y = mimetext::toInt64(parts[0]);
    const auto m = mimetext::toInt64(parts[1]);
    const auto d = mimetext::toInt64(parts[2]);
    if (!y || !m || !d)
      return false;
    s.year = *y;
    s.month = *m;
    s.day = *d;
    std::optional<std::string> timePiece;
    if (tPieces.size() > 1)
      timePiece = tPieces[1];
    // The time after the "T" takes the place of the date token, so that the loop below reads it
    // like any other time.
    tokens.erase(tokens.begin());
    if (timePiece) {
      isoStorage.push_back(*timePiece);
      tokens.insert(tokens.begin(), mimetext::characters(isoStorage.back()));
    }
    if (!tokens.empty()) {
      // A copy, since tokens[0] is overwritten before the second half is taken from it. With a
      // date alone in the first token, this is the token after it, so "2024-03-05 10:15:30Z" works
      // too.
      const DateToken head = tokens.front();
      const auto at = dateFind(head, "Z", "+", "-");
      if (at && *at > 0) {
        // "10:15:30-0500" becomes "10:15:30" and "-0500". The time must come first, because the
        // offset is read only once timeSeen is set.
        tokens[0] = DateToken(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(*at));
        tokens.insert(tokens.begin() + 1,
                      DateToken(head.begin() + static_cast<std::ptrdiff_t>(*at), head.end()));
      }
    }
  }
  // 4. The tokens in order.
  for (const auto& token : tokens) {
    if (dateReadToken(token, s) == DateStep::fail)
      return false;
  }
  return true;
}

} // namespace

} // namespace zarodido::MIMEHeaderCodec
