// Reading the start of a booking and its route from free text in English date styles.

#include "Desktop/TicketReaders.h"

#include "Desktop/RegexRuns.h"
#include "Desktop/TextLines.h"
#include "Support/Text/Regex.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"
#include "Support/Time/Calendar.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace zarodido {

namespace ticket_dates_detail {

using text::Regex;
using text::RegexOptions;

constexpr RegexOptions insensitive{.caseInsensitive = true};

constexpr std::size_t cueWindowUnits = 120;
constexpr double graceSeconds = 43'200;         // a timed start may lie 12 hours before the message
constexpr double plausibleSeconds = 63'072'000; // 730 days either side of the message

struct DateForm {
  Regex re;
  std::size_t year;
  std::size_t month;
  std::size_t day;
  bool monthIsName;
};

struct Patterns {
  Regex dateCue{
      R"(\b(depart(?:s|ure|ing)?|flight date|travel date|event date|date of (?:travel|event)|outbound|starts?|doors open|gates open|kick-?off|show ?time|when|date[\s]*:|(?:mon|tues?|wed(?:nes)?|thu(?:rs)?|fri|sat(?:ur)?|sun)(?:day)?(?=\.?,?[\s]*(?:[•·|-][\s]*)?(?:\d{1,2}(?:st|nd|rd|th)?\s|(jan(?:uary)?|feb(?:ruary)?|mar(?:ch)?|apr(?:il)?|may|june?|july?|aug(?:ust)?|sep(?:t(?:ember)?)?|oct(?:ober)?|nov(?:ember)?|dec(?:ember)?)\b))))",
      insensitive};
  std::array<DateForm, 3> dateForms{
      DateForm{
          Regex(
              R"(\b(\d{1,2})(?:st|nd|rd|th)?[\s]+(jan(?:uary)?|feb(?:ruary)?|mar(?:ch)?|apr(?:il)?|may|june?|july?|aug(?:ust)?|sep(?:t(?:ember)?)?|oct(?:ober)?|nov(?:ember)?|dec(?:ember)?)\.?,?[\s]+(\d{4})(?:[^\d\n]{0,12}?(\d{1,2})[:.h](\d{2})[\s]*([ap]\.?m\.?)?)?)",
              insensitive),
          3, 2, 1, true},
      DateForm{
          Regex(
              R"(\b(jan(?:uary)?|feb(?:ruary)?|mar(?:ch)?|apr(?:il)?|may|june?|july?|aug(?:ust)?|sep(?:t(?:ember)?)?|oct(?:ober)?|nov(?:ember)?|dec(?:ember)?)\.?[\s]+(\d{1,2})(?:st|nd|rd|th)?,?[\s]+(\d{4})(?:[^\d\n]{0,12}?(\d{1,2})[:.h](\d{2})[\s]*([ap]\.?m\.?)?)?)",
              insensitive),
          3, 1, 2, true},
      DateForm{
          Regex(
              R"(\b(\d{4})-(\d{2})-(\d{2})(?:[^\d\n]{0,12}?(\d{1,2})[:.h](\d{2})[\s]*([ap]\.?m\.?)?)?)",
              insensitive),
          1, 2, 3, false}};
  Regex routeCodes{
      R"(([A-Z][\w'’.-]*(?: [A-Z][\w'’.-]*){0,2}) \([A-Z]{3}\)[\s]*(?:to|→|-|–)[\s]*([A-Z][\w'’.-]*(?: [A-Z][\w'’.-]*){0,2}) \([A-Z]{3}\))"};
  // The parts of routeCodes that its search below is built from.
  Regex codeToken{R"( \([A-Z]{3}\))"};
  Regex wordRun{R"([\w'’.-]+)"};
  Regex routeSubject{
      R"((?:^|[-–:|][\s]+|\bfor[\s]+|\bfrom[\s]+)([A-Z][\w'’.-]*(?: [A-Z][\w'’.-]*){0,2}) to ([A-Z][\w'’.-]*(?: [A-Z][\w'’.-]*){0,2})[\s]*$)"};
};

const Patterns& patterns() {
  static const Patterns compiled;
  return compiled;
}

constexpr std::array<std::string_view, 12> monthNames = {"jan", "feb", "mar", "apr", "may", "jun",
                                                         "jul", "aug", "sep", "oct", "nov", "dec"};

/// The value of a group of ASCII digits; nothing when it took no part or holds anything else.
std::optional<int> integerOf(const text::RegexMatch& match, std::size_t group) {
  if (!match.participated(group))
    return std::nullopt;
  return desktop_text::asciiInteger(match.text(group));
}

/// line from byte `begin` for at most `units` UTF-16 code units (never splitting a scalar).
std::string_view unitWindow(std::string_view line, std::size_t begin, std::size_t units) {
  std::size_t position = begin;
  std::size_t counted = 0;
  while (position < line.size()) {
    const auto decoded = text::decodeScalar(line, position);
    const std::size_t width = decoded.scalar >= 0x10000 ? 2 : 1;
    if (counted + width > units)
      break;
    counted += width;
    position += decoded.length;
  }
  return line.substr(begin, position - begin);
}

struct Candidate {
  Date at;
  bool timed;
  bool cued;
};

class DateReader {
public:
  DateReader(Date sent, const TimeZone& zone) : sent_(sent), calendar_(zone) {}

  /// Appends at most one candidate read from textToRead; whether it did.
  bool read(std::string_view textToRead, bool cued) {
    // Every date form needs a digit; most text has none, so the patterns need not run.
    if (!desktop_text::containsDecimalDigit(textToRead))
      return false;
    for (const DateForm& form : patterns().dateForms) {
      const auto match = desktop_regex::firstMatch(form.re, textToRead);
      if (!match)
        continue;
      const auto year = integerOf(*match, form.year);
      if (!year)
        continue;
      int monthIndex = -1;
      if (form.monthIsName) {
        const std::string prefix =
            text::lowercased(text::prefixCharacters(match->text(form.month), 3));
        for (std::size_t i = 0; i < monthNames.size(); ++i)
          if (monthNames[i] == prefix)
            monthIndex = static_cast<int>(i);
      } else {
        monthIndex = integerOf(*match, form.month).value_or(0) - 1;
      }
      const int day = integerOf(*match, form.day).value_or(0);
      if (monthIndex < 0 || day < 1 || day > 31)
        continue;
      const std::size_t count = match->groupCount();
      const auto hourRead = integerOf(*match, count - 2);
      int hour = hourRead.value_or(0);
      const int minute = integerOf(*match, count - 1).value_or(0);
      if (match->participated(count)) {
        const std::string marker = text::lowercased(match->text(count));
        if (marker.find('p') != std::string::npos && hour < 12)
          hour += 12;
        if (marker.find('a') != std::string::npos && hour == 12)
          hour = 0;
      }
      const auto at = calendar_.date(*year, monthIndex + 1, day, hour, minute, 0);
      if (!at)
        continue;
      if (std::fabs(at->timeIntervalSince(sent_)) < plausibleSeconds) {
        candidates_.push_back(Candidate{*at, hourRead.has_value(), cued});
        return true;
      }
    }
    return false;
  }

  std::optional<TicketDate> best() const {
    const Date earliest = sent_.addingTimeInterval(-graceSeconds);
    for (const Candidate& c : candidates_)
      if (c.cued && c.timed && c.at >= earliest)
        return TicketDate{c.at, c.timed};
    for (const Candidate& c : candidates_)
      if (c.timed && c.at >= earliest)
        return TicketDate{c.at, c.timed};
    for (const Candidate& c : candidates_)
      if (c.cued)
        return TicketDate{c.at, c.timed};
    return std::nullopt;
  }

private:
  Date sent_;
  Calendar calendar_;
  std::vector<Candidate> candidates_;
};

std::optional<std::string> routeFrom(const std::optional<text::RegexMatch>& match) {
  if (!match)
    return std::nullopt;
  return std::string(match->text(1)) + " → " + std::string(match->text(2));
}

/// The first match of routeCodes in text, as a search over the whole text finds it. Run from
/// every capital letter, the pattern would read each long word again for every capital in it; so
/// it runs instead over one stretch per pair of code tokens " (XXX)": from the start of the (up
/// to three) blank-separated words before the first token, which are all the first name can
/// span, to the end of the next token, which ends the second name (neither a name nor what joins
/// them can hold "("). The stretches are taken in order and barely overlap, so the leftmost match
/// is found in linear time.
std::optional<std::string> routeWithCodes(std::string_view line) {
  const Patterns& p = patterns();
  const auto tokens = desktop_regex::allMatches(p.codeToken, line);
  if (tokens.size() < 2)
    return std::nullopt;
  std::vector<text::RegexRange> runs;
  for (const auto& run : desktop_regex::allMatches(p.wordRun, line))
    runs.push_back(*run.range(0));
  const auto runEndingAt = [&](std::size_t end) -> const text::RegexRange* {
    const auto found = std::lower_bound(
        runs.begin(), runs.end(), end,
        [](const text::RegexRange& run, std::size_t value) { return run.end < value; });
    return found != runs.end() && found->end == end ? &*found : nullptr;
  };
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    std::size_t start = tokens[i].range(0)->begin;
    std::size_t end = start;
    for (int words = 0; words < 3; ++words) {
      const text::RegexRange* run = runEndingAt(end);
      if (!run)
        break;
      start = run->begin;
      if (run->begin == 0 || line[run->begin - 1] != ' ')
        break;
      end = run->begin - 1;
    }
    if (start == tokens[i].range(0)->begin)
      continue; // no name before this token
    const std::string_view stretch = line.substr(start, tokens[i + 1].range(0)->end - start);
    if (auto route = routeFrom(desktop_regex::firstMatch(p.routeCodes, stretch)))
      return route;
  }
  return std::nullopt;
}

} // namespace ticket_dates_detail

std::optional<TicketDate> TicketReaders::bestDate(const std::vector<std::string>& lines, Date sent,
                                                  const TimeZone& zone) {
  using namespace ticket_dates_detail;
  DateReader reader(sent, zone);
  for (const std::string& line : lines) {
    const auto cues = desktop_regex::allMatches(patterns().dateCue, line);
    bool found = false;
    for (const auto& cue : cues)
      found = reader.read(unitWindow(line, cue.range(0)->begin, cueWindowUnits), true) || found;
    if (!found)
      reader.read(line, false);
  }
  return reader.best();
}

std::optional<std::string> TicketReaders::routeOf(std::string_view cleanedSubject,
                                                  const std::vector<std::string>& lines) {
  using namespace ticket_dates_detail;
  const Patterns& p = patterns();
  if (auto route = routeWithCodes(cleanedSubject))
    return route;
  for (const std::string& line : lines)
    if (auto route = routeWithCodes(line))
      return route;
  return routeFrom(desktop_regex::firstMatch(p.routeSubject, cleanedSubject));
}

} // namespace zarodido
