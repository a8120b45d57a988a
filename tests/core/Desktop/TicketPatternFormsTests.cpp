#include "Desktop/TicketPatternForms.h"
#include "Desktop/TicketReaders.h"

#include "Support/Text/Regex.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zarodido::ticket_pattern_forms_tests {
namespace {

using text::Regex;

std::vector<std::vector<std::string>> matches(const Regex& regex, const std::string& line) {
  std::vector<std::vector<std::string>> out;
  for (const auto& match : regex.allMatches(line)) {
    std::vector<std::string> groups = {std::to_string(match.range(0)->begin)};
    for (std::size_t g = 0; g <= match.groupCount(); ++g)
      groups.push_back(match.participated(g) ? std::string(match.text(g)) : "<none>");
    out.push_back(std::move(groups));
  }
  return out;
}

/// Lines where blanks sit next to every optional part of the patterns, in runs short enough for
/// the plain forms to finish.
std::vector<std::string> corpus() {
  const std::string run(40, ' ');
  const std::string tabs = " \t \t";
  std::vector<std::string> lines = {
      "Seat: 12A, Row  7, Coach:C12, terminal 2, platform   9b, stand",
      "seat" + run + ":" + run + "14C" + run + "row" + run + "x",
      "Seats 1a , 2b,3c   and seat   : 4",
      "Booking reference: KQ4R7T; booking ref. AB12CD; order # 12345; ticket no.ZX9",
      "booking" + tabs + "reference" + tabs + ":" + tabs + "QWERT1" + tabs + "ticket is 99999",
      "confirmation" + run + "code" + run + "-" + run + "XY12Z record locator AB1CD2",
      "PNR ABCDEF and booking number" + run,
      "Your flight KA 218; flight number: BA0412; flight" + run + "no." + run + "X7 9",
      "Summer Jazz Night | Order #AB12CD",
      "Show" + run + "-" + run + "booking" + run + "no." + run + "AB-12-CD" + run,
      "Tour :: ref AB12 ::   confirmation   :   XY-99  ",
      "  - order 1234  - pnr ABCD",
      "Lakeside Hall is confirmed!   and it" + run + "has been" + run + "confirmed today",
      "x  is confirmed   ",
      "City Marathon | Your e-ticket",
      "A" + run + "|" + run + "B — C – D |E",
      " |  leading | and trailing |  ",
      "",
  };
  return lines;
}

TEST(TicketPatternForms, CompiledFormsMatchWhatThePlainFormsMatch) {
  namespace f = ticket_pattern_forms;
  struct Pair {
    const char* name;
    f::Form form;
    bool caseInsensitive;
  };
  for (const Pair& pair : std::vector<Pair>{{"seatWord", f::seatWord, true},
                                            {"placeWord", f::placeWord, true},
                                            {"reference", f::reference, true},
                                            {"seat", f::seat, true},
                                            {"flightNumber", f::flightNumber, false},
                                            {"trailingReference", f::trailingReference, true},
                                            {"confirmationTail", f::confirmationTail, true},
                                            {"segmentSeparator", f::segmentSeparator, false}}) {
    SCOPED_TRACE(pair.name);
    const text::RegexOptions options{.caseInsensitive = pair.caseInsensitive};
    const Regex plain(pair.form.plain, options);
    const Regex compiled(pair.form.compiled, options);
    EXPECT_NE(pair.form.plain, pair.form.compiled);
    for (const std::string& line : corpus()) {
      SCOPED_TRACE(line);
      EXPECT_EQ(matches(compiled, line), matches(plain, line));
      EXPECT_EQ(compiled.replaceFirst(line, "#"), plain.replaceFirst(line, "#"));
    }
  }
}

TEST(TicketPatternForms, RouteSearchFindsWhatTheWholeLinePatternFinds) {
  const Regex routeCodes(
      R"(([A-Z][\w'’.-]*(?: [A-Z][\w'’.-]*){0,2}) \([A-Z]{3}\)\s*(?:to|→|-|–)\s*([A-Z][\w'’.-]*(?: [A-Z][\w'’.-]*){0,2}) \([A-Z]{3}\))");
  const std::vector<std::string> lines = {
      "London (LHR) to Accra (ACC)",
      "Flights: Accra (ACC) – London (LHR)",
      "xLondon (LHR)-Accra (ACC)",
      "Outbound New York City (JFK)   to   San Juan (SJU) then Ponce (PSE) to Miami (MIA)",
      "One Two Three Four (ABC) to Five Six Seven Eight (DEF)",
      "St. John's (YYT)→Halifax (YHZ)",
      "(ABC) (DEF) Paris (CDG) to Rome (FCO)",
      "Paris (CDG) (ORY) to Rome (FCO)",
      "Paris (CDG) to rome (FCO) and Oslo (OSL) to Bergen (BGO)",
      "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA (AAA) to BBBBBBBBBBBB (BBB)",
      "london (LHR) to accra (ACC)",
      "Lisbon (LIS) – (OPO) Porto",
      "Nothing here",
  };
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    std::optional<std::string> expected;
    if (const auto match = routeCodes.firstMatch(line))
      expected = std::string(match->text(1)) + " → " + std::string(match->text(2));
    EXPECT_EQ(TicketReaders::routeOf("", {line}), expected);
  }
}

} // namespace
} // namespace zarodido::ticket_pattern_forms_tests
