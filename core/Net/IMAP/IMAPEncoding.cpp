/*
 * Turns dates, mailbox names, quoted strings, flags and UID groups into the forms IMAP needs, and
 * reads dates, names, flags and sequence sets back. Dates pass through a day count: encUTCParts
 * splits a clamped Date for the two writers, while IMAPDate::parse rebuilds seconds with
 * daysFromCivil, the inverse of encCivilFromDays. A mailbox name is checked, then encoded, then
 * quoted, in that order. encForEachPiece does the splitting for both dates and sequence sets.
 * Unreadable input makes the date reader return nothing and the name decoder keep the raw text,
 * while expand throws.
 */
#include "Net/IMAP/IMAPEncoding.h"

#include "Net/IMAP/IMAPWireText.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace zarodido {

namespace {

// ---- sanitising -------------------------------------------------------------------------------

// ---- dates ------------------------------------------------------------------------------------

// Calls take(piece) for each piece of text between separators, empty ones only unless dropEmpty;
// stops early when take returns false.
template <class Take>
void encForEachPiece(std::string_view text, char separator, bool dropEmpty, Take take) {
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find(separator, start);
    std::string_view piece =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if ((!dropEmpty || !piece.empty()) && !take(piece))
      return;
    if (end == std::string_view::npos)
      return;
    // start may now equal text.size(), which substr accepts, so "a-" ends with an empty piece and
    // empty text is one empty piece.
    start = end + 1;
  }
}

// The pieces encForEachPiece hands over when there are exactly N of them; none otherwise.
// Allocates nothing.
template <std::size_t N>
std::optional<std::array<std::string_view, N>> encSplitExactly(std::string_view text,
                                                                char separator, bool dropEmpty) {
  std::array<std::string_view, N> pieces;
  std::size_t count = 0; // N + 1 for too many
  // The count also rises for the piece that no longer fits, and returning false then ends the
  // walk: "1-2-3-4" with N = 3 stops at count 4 and is refused. The views point into text, so they
  // last as long as its bytes do.
  encForEachPiece(text, separator, dropEmpty, [&](std::string_view piece) {
    if (count < N)
      pieces[count] = piece;
    return ++count <= N;
  });
  if (count != N)
    return std::nullopt;
  return pieces;
}

struct EncCivil {
  int64_t year;
  int64_t month;
  int64_t day;
};

// Works in years that begin in March, so a leap day falls at the end of a year and needs no
// special case. Day 0 becomes 719468: era 4, dayOfEra 135080, yearOfEra 369, dayOfYear 306,
// shiftedMonth 10, hence 1 January, and the year is 369 + 1600 + 1 = 1970.
EncCivil encCivilFromDays(int64_t days) {
  days += 719468;
  // 146097 is the number of days in 400 Gregorian years. Integer division truncates toward zero,
  // so negative counts are shifted first to round down; -1 gives era -1, which keeps dayOfEra in
  // 0..146096.
  int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  int64_t dayOfEra = days - era * 146097;
  // The corrections take out the leap days passed so far, so that dividing by 365 does not run
  // ahead of the true year.
  int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // From March on, five months in a row span 153 days, which lets one linear formula give the
  // month. January and February come out as 10 and 11 and belong to the next calendar year.
  int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
  int64_t day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
  int64_t month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
  int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

struct EncUTCParts {
  EncCivil civil;
  int64_t secondOfDay;
};

// Floors before splitting, so half a second before the epoch counts as second -1 and falls on 31
// December 1969 at 23:59:59.
EncUTCParts encUTCParts(Date date) {
  // Clamped to years 1..9999 so that the conversion to an integer is always defined.
  constexpr double earliest = -62135596800.0; // 0001-01-01T00:00:00Z
  constexpr double latest = 253402300799.0;   // 9999-12-31T23:59:59Z
  double seconds = date.unixSeconds();
  // std::clamp would pass NaN through, and converting NaN to an integer is undefined, so NaN is
  // read as the epoch.
  if (std::isnan(seconds))
    seconds = 0;
  seconds = std::clamp(std::floor(seconds), earliest, latest);
  auto whole = static_cast<int64_t>(seconds);
  // Rounds down for negative times as well: -1 gives day -1 and second 86399, so secondOfDay stays
  // within 0..86399.
  int64_t days = whole >= 0 ? whole / 86400 : -((-whole + 86399) / 86400);
  return {encCivilFromDays(days), whole - days * 86400};
}

// ---- modified UTF-7 ---------------------------------------------------------------------------

constexpr std::string_view encB64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

// The inverse of encB64Alphabet. Standard base64's '/' and '=' give -1, which makes
// encDecodeShifted refuse the run.
int encB64Value(char c) {
  if (c >= 'A' && c <= 'Z')
    return c - 'A';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 26;
  if (c >= '0' && c <= '9')
    return c - '0' + 52;
  if (c == '+')
    return 62;
  if (c == ',')
    return 63;
  return -1;
}

// Writes the pending UTF-16 units as one shifted run and empties pending. Does nothing when there
// are none, so encode may call it before each printable character. U+00E9 becomes bytes 00 E9,
// digits 0, 14 and 36, and so "&AOk-".
void encFlushUTF16(std::string& out, std::u16string& pending) {
  if (pending.empty())
    return;
  std::vector<uint8_t> raw;
  raw.reserve(pending.size() * 2);
  // The high byte goes first whatever the byte order of the machine, as the encoding asks for
  // UTF-16BE.
  for (char16_t unit : pending) {
    raw.push_back(static_cast<uint8_t>(unit >> 8));
    raw.push_back(static_cast<uint8_t>(unit & 0xFF));
  }
  out.push_back('&');
  std::size_t i = 0;
  for (; i + 3 <= raw.size(); i += 3) {
    uint32_t group = (uint32_t{raw[i]} << 16) | (uint32_t{raw[i + 1]} << 8) | raw[i + 2];
    out.push_back(encB64Alphabet[(group >> 18) & 0x3F]);
    out.push_back(encB64Alphabet[(group >> 12) & 0x3F]);
    out.push_back(encB64Alphabet[(group >> 6) & 0x3F]);
    out.push_back(encB64Alphabet[group & 0x3F]);
  }
  std::size_t rest = raw.size() - i;
  // Two leftover bytes need three digits with two zero bits at the end, and one leftover byte
  // needs two digits with four. encDecodeShifted insists on those zero bits.
  if (rest == 2) {
    uint32_t group = (uint32_t{raw[i]} << 16) | (uint32_t{raw[i + 1]} << 8);
    out.push_back(encB64Alphabet[(group >> 18) & 0x3F]);
    out.push_back(encB64Alphabet[(group >> 12) & 0x3F]);
    out.push_back(encB64Alphabet[(group >> 6) & 0x3F]);
  } else if (rest == 1) {
    uint32_t group = uint32_t{raw[i]} << 16;
    out.push_back(encB64Alphabet[(group >> 18) & 0x3F]);
    out.push_back(encB64Alphabet[(group >> 12) & 0x3F]);
  }
  out.push_back('-');
  pending.clear();
}

/// The text of one shifted run, or absent when it is not a clean encoding.
std::optional<std::string> encDecodeShifted(std::string_view run) {
  std::vector<uint8_t> raw;
  uint32_t accumulator = 0;
  int bits = 0;
  for (char c : run) {
    int value = encB64Value(c);
    if (value < 0)
      return std::nullopt;
    // At most six unread bits remain from the digits before, so 24 bits are ample, and the mask
    // drops those already turned into bytes.
    accumulator = ((accumulator << 6) | static_cast<uint32_t>(value)) & 0xFFFFFF;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      raw.push_back(static_cast<uint8_t>((accumulator >> bits) & 0xFF));
    }
  }
  // Six bits left over mean a last digit that completed no byte, and a set bit means padding that
  // encFlushUTF16 would not write. "AOk" leaves 00 and passes; "AOl" leaves 01 and is refused.
  if (bits >= 6 || (accumulator & ((1u << bits) - 1)) != 0)
    return std::nullopt;
  if (raw.empty() || raw.size() % 2 != 0)
    return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < raw.size(); i += 2) {
    char32_t unit = (char32_t{raw[i]} << 8) | raw[i + 1];
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // A high surrogate needs its partner's two bytes, up to index i + 3, inside the run.
      if (i + 3 >= raw.size())
        return std::nullopt;
      char32_t low = (char32_t{raw[i + 2]} << 8) | raw[i + 3];
      if (low < 0xDC00 || low > 0xDFFF)
        return std::nullopt;
      // Joins the pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
      text::appendScalar(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
      // Skips the low surrogate; the loop's own step skips the high one.
      i += 2;
      continue;
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF)
      return std::nullopt;
    if (unit == 0 || unit == U'\r' || unit == U'\n')
      return std::nullopt;
    text::appendScalar(out, unit);
  }
  return out;
}

// ---- flags ------------------------------------------------------------------------------------

constexpr std::string_view encKeywordSpecials = "(){ %*\"\\]";

} // namespace

namespace IMAPDate {

// The parser numbers months by their index here and upper-cases the second and third letters by
// arithmetic, so each entry must be one capital and two lower-case ASCII letters.
const std::array<std::string_view, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Uses the same March-based years as encCivilFromDays. For 17 July 1996 the era is 4, yearOfEra
// 396, dayOfYear 138 and dayOfEra 144774, which gives day 9694. The day is simply added, so one
// past the end of its month runs on into the next.
int64_t daysFromCivil(int64_t year, int64_t month, int64_t day) {
  year -= month <= 2 ? 1 : 0;
  int64_t era = (year >= 0 ? year : year - 399) / 400;
  int64_t yearOfEra = year - era * 400;
  int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

std::optional<Date> parse(std::string_view input) {
  // Every message of a summary has one: the date is read without allocating.
  auto pieces = encSplitExactly<3>(input, ' ', true);
  if (!pieces)
    return std::nullopt;
  // Empty pieces count here, so "17-Jul--1996" has four pieces and is refused.
  auto dateParts = encSplitExactly<3>((*pieces)[0], '-', false);
  if (!dateParts)
    return std::nullopt;
  auto day = imapwire::parseSignedDecimal((*dateParts)[0]);
  auto year = imapwire::parseSignedDecimal((*dateParts)[2]);
  if (!day || !year || *day < 1 || *day > 31 || *year < 1970 || *year > 9999)
    return std::nullopt;
  const std::string_view monthPiece = (*dateParts)[1];
  const bool asciiMonth = std::all_of(monthPiece.begin(), monthPiece.end(),
                                      [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // Full upper case only for a piece that is not ASCII (a few such letters upper-case to ASCII).
  const std::string monthName = asciiMonth ? std::string() : imapwire::upperCased(monthPiece);
  int64_t month = 0;
  for (std::size_t i = 0; i < months.size(); ++i) {
    char upper[3] = {months[i][0], static_cast<char>(months[i][1] - 'a' + 'A'),
                     static_cast<char>(months[i][2] - 'a' + 'A')};
    const std::string_view upperMonth(upper, 3);
    if (asciiMonth ? imapwire::isNamed(monthPiece, upperMonth) : monthName == upperMonth)
      month = static_cast<int64_t>(i) + 1;
  }
  if (month == 0)
    return std::nullopt;
  auto timeParts = encSplitExactly<3>((*pieces)[1], ':', false);
  if (!timeParts)
    return std::nullopt;
  const auto& times = *timeParts;
  auto hour = imapwire::parseSignedDecimal(times[0]);
  auto minute = imapwire::parseSignedDecimal(times[1]);
  auto second = imapwire::parseSignedDecimal(times[2]);
  // A second of 60 is let through for leap seconds; the sum below carries it into the next minute.
  if (!hour || !minute || !second || *hour < 0 || *hour > 23 || *minute < 0 || *minute > 59 ||
      *second < 0 || *second > 60)
    return std::nullopt;
  std::string_view zone = (*pieces)[2];
  if (zone.size() != 5 || (zone[0] != '+' && zone[0] != '-'))
    return std::nullopt;
  auto zoneHours = imapwire::parseSignedDecimal(zone.substr(1, 2));
  auto zoneMinutes = imapwire::parseSignedDecimal(zone.substr(3, 2));
  if (!zoneHours || !zoneMinutes)
    return std::nullopt;
  // The offset is local time minus UTC and is therefore subtracted: for -0700 it is -25200, so
  // 02:44:25 becomes 09:44:25 UTC.
  int64_t offset = (zone[0] == '-' ? -1 : 1) * (*zoneHours * 3600 + *zoneMinutes * 60);
  int64_t unixSeconds =
      daysFromCivil(*year, month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second - offset;
  return Date::fromUnixSeconds(static_cast<double>(unixSeconds));
}

std::string appendDateTime(Date date) {
  auto parts = encUTCParts(date);
  int64_t s = parts.secondOfDay;
  // The fixed "+0000" holds because encUTCParts splits in UTC. Its months run 1..12, so month - 1
  // is a valid index.
  return fmt::format("{:>2}-{}-{:04} {:02}:{:02}:{:02} +0000", parts.civil.day,
                     months[static_cast<std::size_t>(parts.civil.month - 1)], parts.civil.year,
                     s / 3600, (s / 60) % 60, s % 60);
}

std::string searchDate(Date date) {
  auto parts = encUTCParts(date);
  return fmt::format("{}-{}-{:04}", parts.civil.day,
                     months[static_cast<std::size_t>(parts.civil.month - 1)], parts.civil.year);
}

} // namespace IMAPDate

namespace ModifiedUTF7 {

std::string encode(std::string_view name) {
  std::string out;
  std::u16string pending;
  std::size_t offset = 0;
  while (offset < name.size()) {
    auto decoded = text::decodeScalar(name, offset);
    // The loop moves on by what decodeScalar reports, so it ends only if that length is at least
    // one.
    offset += decoded.length;
    char32_t c = decoded.scalar;
    if (c >= 0x20 && c <= 0x7E) {
      // Pending units stand before this character in the name and must be written first, or the
      // text would change order.
      encFlushUTF16(out, pending);
      out.push_back(static_cast<char>(c));
      if (c == U'&')
        out.push_back('-');
    } else if (c >= 0x10000) {
      // Splits a scalar beyond the BMP into a surrogate pair: U+1F600 leaves 0xF600, giving D83D
      // and DE00.
      char32_t v = c - 0x10000;
      pending.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      pending.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      // Control characters and DEL land here too and are encoded like other non-printable text.
      pending.push_back(static_cast<char16_t>(c));
    }
  }
  // A name that ends in non-ASCII text still has its last run waiting.
  encFlushUTF16(out, pending);
  return out;
}

std::string decode(std::string_view input) {
  std::string out;
  std::size_t i = 0;
  while (i < input.size()) {
    char c = input[i];
    if (c != '&') {
      out.push_back(c);
      ++i;
      continue;
    }
    // '-' is not in the base64 alphabet, so the first one after "&" closes the run.
    std::size_t dash = input.find('-', i + 1);
    if (dash == std::string_view::npos) {
      out.append(input.substr(i));
      break;
    }
    std::string_view run = input.substr(i + 1, dash - i - 1);
    if (run.empty()) {
      out.push_back('&');
    } else if (auto decoded = encDecodeShifted(run)) {
      out.append(*decoded);
    } else {
      out.append(input.substr(i, dash - i + 1));
    }
    i = dash + 1;
  }
  // Bytes outside runs were copied unchecked, so the repair covers the whole text once it is
  // joined.
  return text::repairedUTF8(out);
}

} // namespace ModifiedUTF7

namespace IMAPQuote {

std::optional<std::string> quoted(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out.push_back('"');
  for (char c : value) {
    // A backslash cannot carry these three bytes in a quoted string, so the value is refused
    // instead of altered.
    if (c == '\0' || c == '\r' || c == '\n')
      return std::nullopt;
    if (c == '"' || c == '\\')
      out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string mailbox(std::string_view name) {
  return mailbox(name, IMAPMailboxNames::modifiedUTF7);
}

std::string mailbox(std::string_view name, IMAPMailboxNames form) {
  bool valid = !name.empty();
  for (char c : name) {
    // Where char is signed, a byte such as 0xE9 would be negative and pass for a control character
    // without this conversion.
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F)
      valid = false;
  }
  // The modified UTF-7 form skips this check, since encode writes ASCII whatever bytes it is
  // given.
  if (form == IMAPMailboxNames::utf8)
    valid = valid && text::isValidUTF8(name);
  if (!valid)
    throw MailError::protocolViolation(ProtocolIssueKind::invalidInput, "invalid mailbox name");
  // Neither form holds NUL, CR or LF, so quoting cannot fail.
  return *IMAPQuote::quoted(form == IMAPMailboxNames::utf8 ? std::string(name)
                                                           : ModifiedUTF7::encode(name));
}

bool isASCIIQuotable(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b >= 0x20 && b <= 0x7E;
  });
}

bool isValidKeyword(std::string_view keyword) {
  if (keyword.empty() || keyword.size() > 100)
    return false;
  return std::all_of(keyword.begin(), keyword.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    // The backslash among the specials keeps a keyword from passing for a system flag, and the
    // brackets, spaces and quotes would break the list that wire builds.
    return b >= 0x21 && b <= 0x7E && encKeywordSpecials.find(c) == std::string_view::npos;
  });
}

} // namespace IMAPQuote

namespace IMAPFlagCodec {

std::string wire(const MessageFlags& flags) {
  struct Named {
    MessageFlags::System bit;
    std::string_view word;
  };
  // The order of this table is the order of the words on the wire.
  static constexpr Named systemWords[] = {
      {MessageFlags::System::seen, "\\Seen"},       {MessageFlags::System::answered, "\\Answered"},
      {MessageFlags::System::flagged, "\\Flagged"}, {MessageFlags::System::deleted, "\\Deleted"},
      {MessageFlags::System::draft, "\\Draft"},
  };
  std::string out = "(";
  auto addWord = [&out](std::string_view word) {
    // Beyond the opening bracket something has been written, so a separator is due.
    if (out.size() > 1)
      out.push_back(' ');
    out.append(word);
  };
  for (const auto& named : systemWords) {
    if (flags.system.contains(named.bit))
      addWord(named.word);
  }
  for (const auto& keyword : flags.keywords) { // a std::set: already in byte order
    if (!IMAPQuote::isValidKeyword(keyword))
      throw MailError::protocolViolation(ProtocolIssueKind::invalidInput, "invalid keyword");
    addWord(keyword);
  }
  out.push_back(')');
  return out;
}

MessageFlags parse(const std::vector<std::string>& words) {
  MessageFlags flags;
  for (const auto& word : words)
    addWord(flags, word);
  return flags;
}

// The order of the tests matters: the general backslash test must follow the five known names, or
// they would be dropped, and must precede the keyword branch, or unknown system words would be
// stored as keywords.
void addWord(MessageFlags& flags, std::string_view word) {
  // No non-ASCII letter lower-cases to an ASCII letter of these names, so ASCII case suffices.
  if (imapwire::isNamed(word, "\\SEEN"))
    flags.system.insert(MessageFlags::System::seen);
  else if (imapwire::isNamed(word, "\\ANSWERED"))
    flags.system.insert(MessageFlags::System::answered);
  else if (imapwire::isNamed(word, "\\FLAGGED"))
    flags.system.insert(MessageFlags::System::flagged);
  else if (imapwire::isNamed(word, "\\DELETED"))
    flags.system.insert(MessageFlags::System::deleted);
  else if (imapwire::isNamed(word, "\\DRAFT"))
    flags.system.insert(MessageFlags::System::draft);
  else if (!word.empty() && word.front() == '\\')
    return; // \Recent, \* and unknown system words
  else
    flags.keywords.insert(std::string(word));
}

} // namespace IMAPFlagCodec

namespace IMAPSequenceSet {

std::vector<uint32_t> expand(std::string_view input, int64_t maxCount) {
  auto number = [](std::string_view piece) -> uint32_t {
    auto value = imapwire::parseUnsignedDecimal(piece);
    if (!value || *value > UINT32_MAX)
      throw imapwire::malformed("bad sequence set");
    return static_cast<uint32_t>(*value);
  };
  // Hands each piece's bounds to take, in order, reading the pieces where they stand.
  const auto forEachRange = [&](auto&& take) {
    encForEachPiece(input, ',', true, [&](std::string_view piece) {
      const std::size_t colon = piece.find(':');
      if (colon != std::string_view::npos && piece.find(':', colon + 1) != std::string_view::npos)
        throw imapwire::malformed("bad sequence set");
      // Without a colon, colon is npos and substr(0, npos) is the whole piece.
      const uint32_t first = number(piece.substr(0, colon));
      const uint32_t last =
          colon == std::string_view::npos ? first : number(piece.substr(colon + 1));
      take(std::min(first, last), std::max(first, last));
      return true;
    });
  };
  // The first pass checks the set and counts its numbers, so the list is made once at its size
  // and never beyond maxCount: a set of a million ",1" costs the numbers, not a growing list.
  int64_t count = 0;
  forEachRange([&](uint32_t lo, uint32_t hi) {
    // hi - lo is one less than the size of the range, so the strict comparison admits exactly
    // maxCount numbers. With maxCount 3, "1:3" passes as 0 + 2 < 3, and a further ",7" fails as 3
    // + 0 < 3 does not hold.
    if (!(count + static_cast<int64_t>(hi - lo) < maxCount))
      throw MailError::protocolViolation(ProtocolIssueKind::responseTooLarge,
                                         "sequence set too large");
    count += static_cast<int64_t>(hi - lo) + 1;
  });
  std::vector<uint32_t> numbers;
  numbers.reserve(static_cast<std::size_t>(count));
  forEachRange([&](uint32_t lo, uint32_t hi) {
    // The counter is 64 bits wide because hi may be UINT32_MAX, where a 32-bit one would wrap and
    // loop forever.
    for (uint64_t n = lo; n <= hi; ++n)
      numbers.push_back(static_cast<uint32_t>(n));
  });
  return numbers;
}

} // namespace IMAPSequenceSet

std::vector<UIDSet> chunked(const UIDSet& set, int64_t limit) {
  const uint64_t groupLimit = limit < 1 ? 1 : static_cast<uint64_t>(limit);
  std::vector<UIDSet> groups;
  UIDSet current;
  uint64_t currentCount = 0;
  // Ends the group being filled, if it holds something, and resets both variables together so that
  // the count keeps matching the ranges.
  auto close = [&] {
    if (!current.ranges.empty())
      groups.push_back(std::move(current));
    current = UIDSet();
    currentCount = 0;
  };
  for (const auto& range : set.ranges) {
    // An open range has no known count, so it cannot share a group. The group before it is closed
    // first to keep the order.
    if (!range.upper) {
      close();
      groups.push_back(UIDSet(std::vector<UIDRange>{range}));
      continue;
    }
    // In 64 bits, pieceUpper + 1 cannot wrap when a range ends at the largest 32-bit UID.
    uint64_t lower = range.lower.rawValue();
    uint64_t upper = range.upper->rawValue();
    if (upper < lower)
      continue;
    while (lower <= upper) {
      // Room is at least 1, because a group is closed as soon as it is full. With 1:5,8:9 and
      // limit 3, the second group holds 4:5, leaving room 1 for 8, and 9 starts the third.
      uint64_t room = groupLimit - currentCount;
      uint64_t take = std::min(room, upper - lower + 1);
      uint64_t pieceUpper = lower + take - 1;
      current.ranges.emplace_back(IMAPUID(static_cast<uint32_t>(lower)),
                                  IMAPUID(static_cast<uint32_t>(pieceUpper)));
      currentCount += take;
      if (currentCount >= groupLimit)
        close();
      lower = pieceUpper + 1;
    }
  }
  close();
  return groups;
}

} // namespace zarodido
