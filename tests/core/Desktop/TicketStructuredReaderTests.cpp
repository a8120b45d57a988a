#include "Desktop/TicketReaders.h"

#include "Support/Time/ISO8601.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zarodido::ticket_structured_reader_tests {
namespace {

const TimeZone berlin = *TimeZone::named("Europe/Berlin");

Date at(const char* iso) {
  return *parseISO8601(iso);
}

std::string script(const std::string& json, const std::string& type = "\"application/ld+json\"") {
  return "<html><head><script type=" + type + ">" + json + "</script></head><body></body></html>";
}

/// A flight reservation object with the given fields spliced in.
std::string flight(const std::string& extra, const std::string& flightExtra = "") {
  return R"({"@type":"FlightReservation",)" + extra +
         R"("reservationFor":{"@type":"Flight","flightNumber":"77",)"
         R"("airline":{"iataCode":"KX","name":"Kestrel"},)"
         R"("departureAirport":{"iataCode":"ACC"},"arrivalAirport":{"iataCode":"LOS"},)" +
         flightExtra + R"("departureTime":"2026-03-14T09:30:00Z"}})";
}

std::vector<Ticket> read(const std::string& html) {
  return TicketReaders::fromJSONLD(html, berlin);
}

std::optional<Ticket> only(const std::string& html) {
  const auto tickets = read(html);
  if (tickets.size() != 1)
    return std::nullopt;
  return tickets.front();
}

TEST(TicketJSONLD, FindsScriptsInEveryAllowedForm) {
  const std::string json = flight("");
  EXPECT_TRUE(read("<script>" + json + "</script>").empty()) << "no ld+json type";
  EXPECT_EQ(read(script(json)).size(), 1u);
  EXPECT_EQ(read(script(json, "'application/ld+json'")).size(), 1u);
  EXPECT_EQ(read(script(json, "application/ld+json")).size(), 1u);
  EXPECT_EQ(read("<SCRIPT Type = \"APPLICATION/LD+JSON\" id=x>" + json + "</SCRIPT>").size(), 1u);
  EXPECT_EQ(read(script("  <!-- " + json + " -->  ")).size(), 1u);
  std::string entities = json;
  for (std::size_t i; (i = entities.find('"')) != std::string::npos;)
    entities.replace(i, 1, "&quot;");
  EXPECT_EQ(read(script(entities)).size(), 1u);
  EXPECT_TRUE(read(script("{not json")).empty());
  // A script that is never closed, or a tag that never ends, gives nothing.
  EXPECT_TRUE(read("<script type=\"application/ld+json\">" + json).empty());
  EXPECT_TRUE(read("<script type=\"application/ld+json\"" + json).empty());
}

TEST(TicketJSONLD, ReadsEveryScriptInDocumentOrder) {
  const std::string event = R"({"@type":"EventReservation","reservationFor":{"name":"Gala"}})";
  const auto tickets = read(script(flight("")) + "<p>x</p>" + script(event) +
                            "<script type=\"text/javascript\">var a = 1;</script>");
  ASSERT_EQ(tickets.size(), 2u);
  EXPECT_EQ(tickets[0].kind, TicketKind::flight);
  EXPECT_EQ(tickets[1].title, "Gala");
}

TEST(TicketJSONLD, TravellersOfOneJourneyFoldIntoOneTicket) {
  const std::string a = flight(R"("underName":{"name":"Ama"},"airplaneSeat":"1A",)");
  const std::string b = flight(R"("underName":{"name":"Kofi"},"airplaneSeat":"1B",)");
  const std::string again = flight(R"("underName":{"name":"Ama"},)");
  const auto ticket = only(script("[" + a + "," + b + "," + again + "]"));
  ASSERT_TRUE(ticket);
  EXPECT_EQ(ticket->passenger, "Ama, Kofi");
  EXPECT_EQ(ticket->seat, "1A");
  EXPECT_EQ(ticket->title, "ACC → LOS");
  EXPECT_EQ(ticket->detail, "KX 77");
}

TEST(TicketJSONLD, GraphsTypesAndKinds) {
  const auto graph = read(script(R"({"@graph":[{"@type":"Organization","name":"Rail"},)"
                                 R"({"@type":"TrainReservation","reservationFor":)"
                                 R"({"departureStation":"Leeds","arrivalStation":"York"}}]})"));
  ASSERT_EQ(graph.size(), 1u);
  EXPECT_EQ(graph[0].kind, TicketKind::train);
  EXPECT_EQ(graph[0].title, "Leeds → York");

  struct Row {
    std::string type;
    std::optional<TicketKind> kind;
  };
  for (const Row& row :
       std::vector<Row>{{R"("https://schema.org/FlightReservation")", TicketKind::flight},
                        {R"("HTTP://SCHEMA.ORG/BusReservation")", TicketKind::bus},
                        {R"(["Thing","BusReservation","FlightReservation"])", TicketKind::flight},
                        {R"("flightreservation")", std::nullopt},
                        {R"("LodgingReservation")", std::nullopt},
                        {R"(42)", std::nullopt}}) {
    SCOPED_TRACE(row.type);
    const auto tickets = read(script(R"({"@type":)" + row.type +
                                     R"(,"reservationFor":{"departureAirport":"A",)"
                                     R"("departureBusStop":"B"}})"));
    if (!row.kind) {
      EXPECT_TRUE(tickets.empty());
      continue;
    }
    ASSERT_EQ(tickets.size(), 1u);
    EXPECT_EQ(tickets[0].kind, *row.kind);
  }
}

TEST(TicketJSONLD, JourneysNeedAnEndAndEventsAName) {
  EXPECT_TRUE(read(script(R"({"@type":"FlightReservation","reservationFor":{"flightNumber":"1"}})"))
                  .empty());
  EXPECT_TRUE(read(script(R"({"@type":"FlightReservation"})")).empty());
  EXPECT_TRUE(
      read(script(R"({"@type":"EventReservation","reservationFor":{"location":"Hall"}})")).empty());
  const auto arrivalOnly = only(script(
      R"({"@type":"FlightReservation","reservationFor":{"arrivalAirport":{"name":"Heathrow","iataCode":"LHR"}}})"));
  ASSERT_TRUE(arrivalOnly);
  EXPECT_EQ(arrivalOnly->title, "? → LHR");
  EXPECT_EQ(arrivalOnly->detail, std::nullopt);
}

TEST(TicketJSONLD, ServiceAndPlaceTexts) {
  struct Row {
    std::string json;
    std::optional<std::string> detail;
  };
  const std::vector<Row> rows = {
      {R"({"@type":"FlightReservation","reservationFor":{"departureAirport":"A","airline":{"name":"Kestrel Air"},"flightNumber":"218"}})",
       "Kestrel Air 218"},
      {R"({"@type":"FlightReservation","reservationFor":{"departureAirport":"A","flightNumber":"218"}})",
       "218"},
      {R"({"@type":"BusReservation","reservationFor":{"departureBusStop":"A","provider":{"name":"Coastline"}}})",
       "Coastline"},
      {R"({"@type":"TrainReservation","reservationFor":{"departureStation":"A","trainName":"Night Star"}})",
       "Night Star"},
      {R"({"@type":"EventReservation","reservationFor":{"name":"Gala","location":{"name":"Town Hall","address":{"addressLocality":"Leeds"}}}})",
       "Town Hall"},
      {R"({"@type":"EventReservation","reservationFor":{"name":"Gala","location":{"name":"Hall","iataCode":"XYZ"}}})",
       "Hall (XYZ)"},
      {R"({"@type":"EventReservation","reservationFor":{"name":"Gala","location":{"address":{"addressLocality":"Leeds"}}}})",
       "Leeds"},
      {R"({"@type":"EventReservation","reservationFor":{"name":"Gala","location":"  Open Air Stage "}})",
       "Open Air Stage"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.json);
    const auto ticket = only(script(row.json));
    ASSERT_TRUE(ticket);
    EXPECT_EQ(ticket->detail, row.detail);
  }
}

TEST(TicketJSONLD, ValueReadersTolerateAnyShape) {
  struct Row {
    std::string extra;
    std::optional<std::string> reference;
    std::optional<std::string> passenger;
    bool cancelled;
  };
  const std::vector<Row> rows = {
      {R"("reservationNumber":123456,)", "123456", std::nullopt, false},
      {R"("reservationNumber":12.5,)", "12.5", std::nullopt, false},
      {R"("reservationNumber":true,)", std::nullopt, std::nullopt, false},
      {R"("reservationNumber":["AB12"],)", std::nullopt, std::nullopt, false},
      {R"("reservationNumber":"  ","reservedTicket":{"ticketNumber":"T-1"},)", "T-1", std::nullopt,
       false},
      {R"("underName":[{"name":"Ama"},{"name":"Kofi"}],)", std::nullopt, "Ama", false},
      {R"("underName":"Kofi",)", std::nullopt, "Kofi", false},
      {R"("reservationStatus":"ReservationCancelled",)", std::nullopt, std::nullopt, true},
      {R"("reservationStatus":"http://schema.org/ReservationCancelled",)", std::nullopt,
       std::nullopt, true},
      {R"("reservationStatus":"https://schema.org/ReservationConfirmed",)", std::nullopt,
       std::nullopt, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.extra);
    const auto ticket = only(script(flight(row.extra)));
    ASSERT_TRUE(ticket);
    EXPECT_EQ(ticket->reference, row.reference);
    EXPECT_EQ(ticket->passenger, row.passenger);
    EXPECT_EQ(ticket->cancelled, row.cancelled);
  }
}

struct ISOCase {
  const char* text;
  std::optional<const char*> utc;
};

class TicketParseISOTest : public ::testing::TestWithParam<ISOCase> {};

TEST_P(TicketParseISOTest, ReadsTheDate) {
  const auto parsed = TicketReaders::parseISO(GetParam().text, berlin);
  if (!GetParam().utc)
    EXPECT_EQ(parsed, std::nullopt);
  else
    EXPECT_EQ(parsed, at(*GetParam().utc));
}

// Local times are read in Europe/Berlin (UTC+1 in March, +2 from 29 March 2026).
INSTANTIATE_TEST_SUITE_P(
    Texts, TicketParseISOTest,
    ::testing::Values(ISOCase{"2026-03-14", "2026-03-14T00:00:00Z"},
                      ISOCase{"2026-03-14T09:30", "2026-03-14T08:30:00Z"},
                      ISOCase{"2026-03-14 09:30:00+01:00", "2026-03-14T08:30:00Z"},
                      ISOCase{"2026-03-14T09:30:15.250z", "2026-03-14T09:30:15Z"},
                      ISOCase{"2026-03", "2026-03-01T00:00:00Z"},
                      ISOCase{"+002026-03-14", "2026-03-14T00:00:00Z"},
                      ISOCase{"2026-03-14T09:30+0530", "2026-03-14T04:00:00Z"},
                      ISOCase{"2026-03-14T09:30+05:30", "2026-03-14T04:00:00Z"},
                      ISOCase{"2026-03-14T09:30+05", "2026-03-14T04:30:00Z"},
                      ISOCase{"2026-03-14T09:30-03:30", "2026-03-14T13:00:00Z"},
                      ISOCase{"2026-03-14+02:00", "2026-03-13T22:00:00Z"},
                      ISOCase{"2026-02-31", "2026-03-03T00:00:00Z"},
                      // The night the clocks go forward: 02:30 does not exist in Berlin.
                      ISOCase{"2026-03-29T02:30", "2026-03-29T01:30:00Z"},
                      ISOCase{"2026-07-01T12:00", "2026-07-01T10:00:00Z"},
                      ISOCase{"20260314", std::nullopt}, ISOCase{"2026-13-01", std::nullopt},
                      ISOCase{"2026-03-14T24:00", std::nullopt},
                      ISOCase{"2026-03-14T09:60", std::nullopt},
                      ISOCase{"2026-03-14 soon", std::nullopt}, ISOCase{"", std::nullopt}));

TEST(TicketJSONLD, TimesAreCutToWholeSeconds) {
  const auto ticket = only(script(R"({"@type":"EventReservation","reservationFor":{"name":"Gala",)"
                                  R"("startDate":"2026-03-14T09:30:15.750Z","endDate":"soon"}})"));
  ASSERT_TRUE(ticket);
  EXPECT_EQ(ticket->start, at("2026-03-14T09:30:15Z"));
  EXPECT_EQ(ticket->end, std::nullopt);
}

TEST(TicketJSONLD, DecodeHTMLReplacesOnlyTheFiveEntitiesAmpersandLast) {
  EXPECT_EQ(
      TicketReaders::decodeHTML("&quot;a&quot; &#39;b&apos; &lt;c&gt; &amp;lt; &nbsp; &QUOT;"),
      "\"a\" 'b' <c> &lt; &nbsp; &QUOT;");
}

TEST(TicketJSONLD, HostileHTMLStaysLinear) {
  // Many unfinished script tags before one real script: each candidate is checked in the text up
  // to its own tag's end, never by running the script pattern to the end of the document.
  std::string html = "ld+json ";
  for (int i = 0; i < 20'000; ++i)
    html += "<script <script type=x ";
  html += "><p>" + script(flight(""));
  EXPECT_EQ(read(html).size(), 1u);
}

TEST(TicketJSONLD, LongRunsInsideAPatternStillMatch) {
  // Two million blanks or digits where a pattern loops over white space or digits: more than the
  // engine's backtracking stack holds when the loop keeps a frame per character, so a pattern
  // written that way gives up and the script or the date is missed.
  const std::string blanks(2'000'000, ' ');
  const std::string digits(2'000'000, '7');
  EXPECT_EQ(read("<script type" + blanks + "=" + blanks + "\"application/ld+json\">" + flight("") +
                 "</script>")
                .size(),
            1u);
  const struct {
    const char* name;
    std::string text;
    const char* utc;
  } dates[] = {
      {"blanksBeforeTheZone", "2026-03-14T09:30" + blanks + "Z", "2026-03-14T09:30:00Z"},
      {"longFraction", "2026-03-14T09:30:15." + digits + "Z", "2026-03-14T09:30:15Z"},
  };
  for (const auto& d : dates)
    EXPECT_EQ(TicketReaders::parseISO(d.text, berlin), at(d.utc)) << d.name;
}

} // namespace
} // namespace zarodido::ticket_structured_reader_tests
