// Date fields and the civil-calendar arithmetic shared with the writer of Date fields.

#include "MIME/MIMEHeaderCodec.h"

#include "MIME/MIMEText.h"

#include "Support/Text/Unicode.h"

namespace zarodido::MIMEHeaderCodec {

namespace {

constexpr std::size_t dateMaxTokens = 19;

using DateToken = std::vector<std::string_view>; // the token's characters

std::string dateJoin(const DateToken& token) {
  return mimetext::join(token, 0, token.size());
}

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
  end = std::min(end, token.size());
  for (std::size_t i = begin; i < end; ++i) {
    if (token[i] == separator) {
      if (!current.empty())
        pieces.push_back(std::move(current));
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

struct DateState {
  std::optional<int64_t> year, month, day;
  int64_t hour = 0, minute = 0, second = 0, offset = 0;
  bool timeSeen = false;
  bool am = false, pm = false;
};

enum class DateStep { next, fail };

DateStep dateReadToken(const DateToken& token, DateState& s) {
  // Time.
  if (!s.timeSeen && dateFind(token, ":") && mimetext::isNumericCharacter(token.front())) {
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
    s.am = lower == "am";
    s.pm = lower == "pm";
    return DateStep::next;
  }
  // Numeric offset.
  if (s.timeSeen && (mimetext::isCharacter(token.front(), '+') || mimetext::isCharacter(token.front(), '-'))) {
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
    if (!s.day && token.size() <= 2) {
      s.day = *v;
    } else if (!s.year) {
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
  const DateToken lowerChars = mimetext::characters(lower);
  const auto sign = dateFind(lowerChars, "+", "-");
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
  if (auto found = table.find(lower); found != table.end())
    s.offset = int64_t{found->second} * 3600;
  return DateStep::next;
}

} // namespace

const std::map<std::string, int>& months() {
  static const std::map<std::string, int> table = {
      {"jan", 1}, {"feb", 2}, {"mar", 3}, {"apr", 4},  {"may", 5},  {"jun", 6},
      {"jul", 7}, {"aug", 8}, {"sep", 9}, {"oct", 10}, {"nov", 11}, {"dec", 12}};
  return table;
}

const std::map<std::string, int>& zones() {
  static const std::map<std::string, int> table = {
      {"ut", 0},   {"utc", 0},  {"gmt", 0},  {"z", 0},    {"est", -5}, {"edt", -4},
      {"cst", -6}, {"cdt", -5}, {"mst", -7}, {"mdt", -6}, {"pst", -8}, {"pdt", -7}};
  return table;
}

int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
  if (m <= 2)
    y -= 1;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t mp = m <= 2 ? m + 9 : m - 3;
  const int64_t doy = (153 * mp + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

CivilDate civilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  return CivilDate{m <= 2 ? y + 1 : y, m, d};
}

std::optional<Date> parseDate(std::string_view text) {
  // 1. Comments out, commas to spaces.
  std::string cleaned;
  int depth = 0;
  for (auto ch : mimetext::characters(text)) {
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
    DateToken current;
    for (auto ch : mimetext::characters(cleaned)) {
      if (mimetext::isCharacter(ch, ' ') || mimetext::isCharacter(ch, '\t') ||
          mimetext::isCharacter(ch, '\r') || mimetext::isCharacter(ch, '\n') || ch == "\r\n") {
        if (!current.empty())
          tokens.push_back(std::move(current));
        current.clear();
        if (tokens.size() > dateMaxTokens)
          return std::nullopt;
      } else {
        current.push_back(ch);
      }
    }
    if (!current.empty())
      tokens.push_back(std::move(current));
  }
  if (tokens.empty() || tokens.size() > dateMaxTokens)
    return std::nullopt;

  DateState s;
  // Split pieces of the ISO form are kept alive here, since tokens view into them.
  std::vector<std::string> isoStorage;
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
      return std::nullopt;
    const DateToken datePiece = mimetext::characters(tPieces[0]);
    const auto parts = dateSplit(datePiece, "-");
    if (parts.size() != 3)
      return std::nullopt;
    const auto y = mimetext::toInt64(parts[0]);
    const auto m = mimetext::toInt64(parts[1]);
    const auto d = mimetext::toInt64(parts[2]);
    if (!y || !m || !d)
      return std::nullopt;
    s.year = *y;
    s.month = *m;
    s.day = *d;
    std::optional<std::string> timePiece;
    if (tPieces.size() > 1)
      timePiece = tPieces[1];
    tokens.erase(tokens.begin());
    if (timePiece) {
      isoStorage.push_back(*timePiece);
      tokens.insert(tokens.begin(), mimetext::characters(isoStorage.back()));
    }
    if (!tokens.empty()) {
      const DateToken head = tokens.front();
      const auto at = dateFind(head, "Z", "+", "-");
      if (at && *at > 0) {
        tokens[0] = DateToken(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(*at));
        tokens.insert(tokens.begin() + 1,
                      DateToken(head.begin() + static_cast<std::ptrdiff_t>(*at), head.end()));
      }
    }
  }
  // 4. The tokens in order.
  for (const auto& token : tokens) {
    if (dateReadToken(token, s) == DateStep::fail)
      return std::nullopt;
  }
  // 5. Completion and ranges.
  if (!s.year || !s.month || !s.day)
    return std::nullopt;
  if (s.pm && s.hour < 12)
    s.hour += 12;
  if (s.am && s.hour == 12)
    s.hour = 0;
  if (*s.day < 1 || *s.day > 31 || *s.month < 1 || *s.month > 12 || s.hour < 0 || s.hour > 23 ||
      s.minute < 0 || s.minute > 59 || s.second < 0 || s.second > 60 || *s.year < 1 ||
      *s.year > 9999) {
    return std::nullopt;
  }
  const int64_t days = daysFromCivil(*s.year, *s.month, *s.day);
  int64_t seconds = days * 86400 + s.hour * 3600 + s.minute * 60 + s.second;
  if (__builtin_sub_overflow(seconds, s.offset, &seconds))
    return std::nullopt;
  return Date::fromUnixSeconds(static_cast<double>(seconds));
}

} // namespace zarodido::MIMEHeaderCodec
