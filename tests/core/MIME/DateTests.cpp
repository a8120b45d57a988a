/*
 * Checks how header dates turn into seconds since 1970, and how day numbers turn into calendar
 * dates and back. Most tests are tables of text and expected time that go through one helper,
 * which parses each text and compares both whether a date came out and its value. Expected times
 * are built as UTC by the platform's own calendar code, so they do not lean on the conversions
 * under test. One test instead compares the parser with itself on two spellings of the same text,
 * and the last walks the calendar day by day.
 */
#include "MIME/MIMEHeaderCodec.h"

#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace zarodido {
namespace {

// timegm reads the fields as UTC, so the result does not depend on the time zone of the machine;
// mktime would. The tm structure counts years from 1900 and months from 0, so 1 July 2003 goes in
// as year 103, month 6, day 1.
double utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  return static_cast<double>(timegm(&t));
}

struct DateCase {
  std::string text;
  std::optional<double> expected; // seconds since 1970, none for "no date"
};

void expectDates(const std::vector<DateCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto date = MIMEHeaderCodec::parseDate(c.text);
    // This must stop the helper before the dereference below, since a date where none was expected
    // would read an empty optional. It leaves just the helper: later rows are skipped, but the
    // calling test goes on.
    ASSERT_EQ(date.has_value(), c.expected.has_value());
    if (date) {
      // Exact comparison works because whole seconds of this size have exact double values.
      EXPECT_EQ(date->unixSeconds(), *c.expected);
    }
  }
}

// Short years pin the rule: 49 gives 2049, 50 gives 1950, 103 gives 1900 + 103 = 2003, and a
// single 0 gives 2000, while four zeros give no date. Folded lines and comments count as blanks.
TEST(DateParsing, Rfc5322AndObsoleteForms) {
  const double base = utc(2003, 7, 1, 8, 52, 37);
  expectDates({
      {"Tue, 1 Jul 2003 10:52:37 +0200", base},
      {"1 Jul 2003 10:52:37 +0200", base},
      {"Tue, 1 Jul 2003 10:52:37 +0200 (CEST)", base},
      {"Tue, Jul 1 2003 10:52:37 +0200", base},
      {"Fri, 21 Nov 1997 09:55:06 -0600", utc(1997, 11, 21, 15, 55, 6)},
      {"21 Nov 97 09:55:06 GMT", utc(1997, 11, 21, 9, 55, 6)},
      {"Thu,\r\n      13\r\n        Feb\r\n          1969\r\n      23:32\r\n"
       "               -0330 (Newfoundland Time)",
       utc(1969, 2, 14, 3, 2, 0)},
      {"Tue, 1 Jul 03 10:52:37 +0000", utc(2003, 7, 1, 10, 52, 37)},
      {"1 Jul 99 00:00 +0000", utc(1999, 7, 1)},
      {"1 Jul 49 00:00 +0000", utc(2049, 7, 1)},
      {"1 Jul 50 00:00 +0000", utc(1950, 7, 1)},
      {"1 Jul 103 00:00 +0000", utc(2003, 7, 1)},
      {"1 Jul 0 00:00 +0000", utc(2000, 7, 1)},
      {"1 Jul 0000 00:00 +0000", std::nullopt},
  });
}

// Offsets are subtracted to reach UTC: 10:52:37 +14 is 20:52:37 the day before. A zone that is
// unknown (CEST), out of range (+1500, +0960), too long or placed before the date leaves the time
// as UTC instead of refusing it, and of two zones the later wins. An offset glued to the seconds
// spoils the whole date.
TEST(DateParsing, ZonesMeridiansAndOffsets) {
  expectDates({
      {"1 Jul 2003 10:52:37 EST", utc(2003, 7, 1, 15, 52, 37)},
      {"1 Jul 2003 10:52:37 PDT", utc(2003, 7, 1, 17, 52, 37)},
      {"1 Jul 2003 10:52:37 CEST", utc(2003, 7, 1, 10, 52, 37)},
      {"1 Jul 2003 10:52 PM", utc(2003, 7, 1, 22, 52)},
      {"1 Jul 2003 12:05 AM", utc(2003, 7, 1, 0, 5)},
      {"1 Jul 2003 12:05 pm", utc(2003, 7, 1, 12, 5)},
      {"+0200 1 Jul 2003 10:52:37", utc(2003, 7, 1, 10, 52, 37)},
      {"1 Jul 2003 10:52:37 +1500", utc(2003, 7, 1, 10, 52, 37)},
      {"1 Jul 2003 10:52:37 +0960", utc(2003, 7, 1, 10, 52, 37)},
      {"1 Jul 2003 10:52:37 +14", utc(2003, 6, 30, 20, 52, 37)},
      {"1 Jul 2003 10:52:37 +0530", utc(2003, 7, 1, 5, 22, 37)},
      {"1 Jul 2003 10:52:37 +05:30", utc(2003, 7, 1, 5, 22, 37)},
      {"1 Jul 2003 10:52:37 GMT+2", utc(2003, 7, 1, 8, 52, 37)},
      {"1 Jul 2003 10:52:37 UTC-0130", utc(2003, 7, 1, 12, 22, 37)},
      {"1 Jul 2003 10:52:37 +0200 EST", utc(2003, 7, 1, 15, 52, 37)},
      {"1 Jul 2003 10:52:37 GMT+99999999999999999999", utc(2003, 7, 1, 10, 52, 37)},
      {"1 Jul 2003 10:52:37 GMT+9223372036854775807", utc(2003, 7, 1, 10, 52, 37)},
      {"1 Jul 2003 10:52:37+0200", std::nullopt},
  });
}

// Fractions of a second are dropped, and a date without a time means midnight UTC. The T must be a
// capital and the separators must be hyphens.
TEST(DateParsing, IsoForms) {
  expectDates({
      {"2003-07-01T10:52:37Z", utc(2003, 7, 1, 10, 52, 37)},
      {"2003-07-01T10:52:37.123+02:00", utc(2003, 7, 1, 8, 52, 37)},
      {"2003-07-01 10:52:37 +0200", utc(2003, 7, 1, 8, 52, 37)},
      {"2003-07-01", utc(2003, 7, 1)},
      {"2003-07-01t10:52:37Z", std::nullopt},
      {"2003/07/01 10:52:37", std::nullopt},
      {"2003-07-xx", std::nullopt},
  });
}

// Days up to 31 roll over into the next month: 31 February is 3 March in 2003 but 2 March in the
// leap year 2004. Day 32 is refused. Second 60 is accepted and carries into the next day, while
// hour 24 is refused.
TEST(DateParsing, RangesAndRefusals) {
  std::string twenty;
  for (int i = 0; i < 20; ++i)
    twenty += "x ";
  std::string nineteen = "1 Jul 2003";
  // Three words of date and sixteen more make nineteen, which must still be read.
  for (int i = 0; i < 16; ++i)
    nineteen += " x";
  expectDates({
      {"31 Feb 2003 00:00 +0000", utc(2003, 3, 3)},
      {"31 Feb 2004 00:00 +0000", utc(2004, 3, 2)},
      {"32 Feb 2003 00:00 +0000", std::nullopt},
      {"1 Jul 2003 23:59:60 +0000", utc(2003, 7, 2)},
      {"1 Jul 2003 24:00 +0000", std::nullopt},
      {"1 Jul 2003", utc(2003, 7, 1)},
      {"Tue, 1 Jul 10:52:37 +0200", std::nullopt},
      {"1 Jul 2003 10:xx:37", std::nullopt},
      {"1 Jul 2003 99999999999999999999:00", std::nullopt},
      {"1 Jul 99999999999999999999", std::nullopt},
      {"1 Jul 10000", std::nullopt},
      {twenty, std::nullopt},
      {nineteen, utc(2003, 7, 1)},
      {"", std::nullopt},
      {"(only a comment)", std::nullopt},
  });
}

// The common "[Day, ]D Mon YYYY H[H]:M[M][:S[S]] +HHMM" form is read by a shortcut; the same
// text with every space doubled never takes it, so each pair must agree (boundaries of every
// field, time parts of one digit and of three, zones the reader ignores, a weekday that is a
// month name, comments).
TEST(DateParsing, TheCommonFormReadsAsTheGeneralReading) {
  const std::vector<std::string> texts = {
      "Tue, 5 Mar 2024 10:00:00 +0000",
      "tue, 05 mar 2024 10:00 -0330",
      "SUN, 31 DEC 9999 23:59:60 -1459",
      "Mon, 1 Jan 0001 00:00:00 +1459",
      "1 Jan 0000 00:00:00 +0000",
      "31 Feb 2003 00:00 +0000",
      "32 Jan 2003 00:00 +0000",
      "0 Jan 2003 00:00 +0000",
      "1 Jul 2003 24:00 +0000",
      "1 Jul 2003 23:60 +0000",
      "1 Jul 2003 10:52:37 +1500",
      "1 Jul 2003 10:52:37 -0960",
      "1 Jul 2003 10:52:37 +0059",
      "Jan, 5 Mar 2024 10:00:00 +0000",
      "Xyz, 5 Mar 2024 10:00:00 +0000",
      "Tue, 5 Mxr 2024 10:00:00 +0000",
      "Tue, 5 Mar 2024 10:00:00 +0000 (UTC)",
      "Tue, 5 Mar 2024 10:00:00 +0000 ()",
      "Tue, 5 Mar 2024 10:00:00 +0000 (a (b) c)",
      "Tue, 5 Mar 2024 10:00:00 +0000 (UTC) EST",
      "Tue, 5 Mar 2024 10:00:00 +0000 EST",
      "Tue, 5 Mar 2024 10:00:00 +00000",
      "Tue, 5 Mar 20245 10:00:00 +0000",
      "Tue, 123 Mar 2024 10:00:00 +0000",
      "Tue, 5 Mar 2024 1:00:00 +0000",
      "Tue, 5 Mar 2024 10:00:0 +0000",
      "Tue, 5 Mar 2024 10:5:7 +0000",
      "Tue, 5 Mar 2024 0:0 -0000",
      "Tue, 5 Mar 2024 9:59:60 +0100",
      "Tue, 5 Mar 2024 100:00 +0000",
      "Tue, 5 Mar 2024 10:123:00 +0000",
      "Tue, 5 Mar 2024 10:12:345 +0000",
      "Tue, 5 Mar 2024 10::00 +0000",
      "Tue, 5 Mar 2024 :10:00 +0000",
      "Tue, 5 Mar 2024 10:5:7.25 +0000",
      "Tue, 5 Mar 2024 10:00:00 0000",
  };
  for (const std::string& text : texts) {
    std::string spaced;
    for (char c : text)
      spaced += c == ' ' ? std::string("  ") : std::string(1, c);
    SCOPED_TRACE(text);
    const auto common = MIMEHeaderCodec::parseDate(text);
    const auto general = MIMEHeaderCodec::parseDate(spaced);
    ASSERT_EQ(common.has_value(), general.has_value());
    if (common) {
      EXPECT_EQ(common->unixSeconds(), general->unixSeconds());
    }
  }
  // Agreement between two readings would not notice both being wrong alike, so one text is also
  // held to a known time: 10:00 + 3:30 = 13:30 UTC.
  expectDates({{"Tue, 5 Mar 2024 10:00:00 -0330 (NST)", utc(2024, 3, 5, 13, 30)}});
}

TEST(CivilCalendar, ConvertsBothWays) {
  EXPECT_EQ(MIMEHeaderCodec::civilFromDays(0), (MIMEHeaderCodec::CivilDate{1970, 1, 1}));
  EXPECT_EQ(MIMEHeaderCodec::civilFromDays(-1), (MIMEHeaderCodec::CivilDate{1969, 12, 31}));
  // From 1970 to 2000 there are 30 * 365 + 7 leap days = 10957 days, then 31 + 29 for January and
  // February, giving 11017.
  EXPECT_EQ(MIMEHeaderCodec::daysFromCivil(2000, 3, 1), 11017);
  const int64_t first = MIMEHeaderCodec::daysFromCivil(1, 1, 1);
  const int64_t last = MIMEHeaderCodec::daysFromCivil(9999, 12, 31);
  // Starting one day early, in year 0, lets the first pass of the loop check the step into year 1
  // like other steps.
  MIMEHeaderCodec::CivilDate previous = MIMEHeaderCodec::civilFromDays(first - 1);
  for (int64_t day = first; day <= last; ++day) {
    const auto civil = MIMEHeaderCodec::civilFromDays(day);
    // Both checks in the loop stop at the first bad day; otherwise one mistake could print
    // millions of failures.
    ASSERT_EQ(MIMEHeaderCodec::daysFromCivil(civil.y, civil.m, civil.d), day);
    // Consecutive days: the next day of the month, or day 1 of the next month or year.
    const bool nextDay =
        civil.y == previous.y && civil.m == previous.m && civil.d == previous.d + 1;
    const bool nextMonth = civil.d == 1 && ((civil.y == previous.y && civil.m == previous.m + 1) ||
                                            (civil.y == previous.y + 1 && civil.m == 1));
    ASSERT_TRUE(nextDay || nextMonth) << day;
    previous = civil;
  }
  EXPECT_EQ(MIMEHeaderCodec::civilFromDays(first), (MIMEHeaderCodec::CivilDate{1, 1, 1}));
}

} // namespace
} // namespace zarodido
