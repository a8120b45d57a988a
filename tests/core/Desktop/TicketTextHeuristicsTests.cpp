#include "Desktop/TicketExtractor.h"
#include "Desktop/TicketReaders.h"

#include "Support/Time/ISO8601.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zarodido::ticket_text_heuristics_tests {
namespace {

const TimeZone london = *TimeZone::named("Europe/London");
const Date sent = *parseISO8601("2026-03-02T10:00:00Z");

std::optional<Ticket> guess(const std::string& subject, const std::vector<std::string>& lines,
                            std::optional<std::string> from = std::nullopt,
                            std::vector<std::string> attachments = {}, bool force = false,
                            bool trusted = true) {
  return TicketReaders::fromText(subject, lines, from, attachments, sent, force, trusted, london);
}

TEST(TicketTextTitle, TitlesFromSubjects) {
  struct Row {
    const char* subject;
    const char* title;
  };
  for (const Row& row : std::vector<Row>{
           {"Summer Jazz Night | Order #AB12CD", "Summer Jazz Night"},
           {"Summer Jazz Night – Booking ref: AB12CD", "Summer Jazz Night – Booking ref: AB12CD"},
           {"City Marathon | Your e-ticket", "City Marathon"},
           {"Your booking for Lakeside Hall is confirmed!", "Lakeside Hall"},
           {"Ama, here are your tickets for Jazz on the Lawn!", "Jazz on the Lawn"},
           {"Order confirmed: Harbour Lights", "Harbour Lights"},
           {"You’re going to Riverside Sessions", "Riverside Sessions"},
           {"Your tickets for indie night!!", "Your tickets for indie night"},
           {"See you at 9 Bridges Run", "9 Bridges Run"},
           {"Big Day Out — Festival pass — Entry", "Big Day Out — Festival pass — Entry"},
           {"Booking confirmation - PNR ABC-123", "Booking confirmation"},
       }) {
    SCOPED_TRACE(row.subject);
    EXPECT_EQ(TicketReaders::titleOf(row.subject), row.title);
  }
}

TEST(TicketTextSubject, CleansReplyPrefixesAndVetoes) {
  EXPECT_EQ(TicketReaders::cleanSubject("  RE: Fwd:fw: AW: TR:  Your e-ticket  "), "Your e-ticket");
  EXPECT_EQ(TicketReaders::cleanSubject("Re: Re:"), "");
  for (const char* subject :
       {"Re: Fwd:", "Ticket #4521 has been updated", "Your support request",
        "Parking penalty notice", "Win tickets to the final", "Tickets on sale now",
        "Flights from $49 to Lisbon", "20% off boarding pass upgrades"}) {
    SCOPED_TRACE(subject);
    EXPECT_FALSE(
        TicketExtractor::worthReading(subject, std::nullopt, "Your e-ticket, Seat 12A", {}));
    EXPECT_EQ(guess(subject,
                    {"Booking reference: AB12CD", "Seat 12A", "Departs 3 March 2026 14:05",
                     "Passenger: Ama", "Show this e-ticket at the gate"},
                    std::nullopt, {"boarding-pass.pkpass"}),
              std::nullopt);
  }
}

TEST(TicketTextSubject, ForceSkipsTheVetoesAndTheThreshold) {
  const auto forced = guess("Win tickets to the final", {"nothing here"}, std::nullopt, {}, true);
  ASSERT_TRUE(forced);
  EXPECT_TRUE(forced->guessed);
  EXPECT_EQ(forced->title, "Win tickets to the final");
  // Negative score, empty subject: still a ticket when forced; its title is empty.
  const auto empty =
      guess("Re:", {"Unsubscribe", "Your driver is on the way"}, std::nullopt, {}, true);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->title, "");
  EXPECT_EQ(empty->kind, TicketKind::event);
}

TEST(TicketTextScore, SignalsAddUp) {
  struct Row {
    const char* name;
    std::string subject;
    std::vector<std::string> lines;
    std::vector<std::string> attachments;
    std::optional<std::string> from;
    bool trusted;
    bool ticket;
  };
  const std::vector<Row> rows = {
      // sTicket 3 + two bTicket lines = 5.
      {"five", "Your e-ticket", {"Seat 12", "Venue: Hall"}, {}, std::nullopt, true, false},
      // ... plus a third bTicket line = 6.
      {"six",
       "Your e-ticket",
       {"Seat 12", "Venue: Hall", "Doors open"},
       {},
       std::nullopt,
       true,
       true},
      // Only five of the six matching bTicket patterns count: 3 + 5 - 3 (feedback) = 5.
      {"fiveTicketWordsAtMost",
       "Your e-ticket",
       {"Seat 12", "Venue: Hall", "Doors open", "QR code", "Admits one", "Gate B12", "feedback"},
       {},
       std::nullopt,
       true,
       false},
      // A pass file alone gives 6; a ticket PDF next to it adds nothing more.
      {"passFile", "Hello", {"Hi"}, {"trip.pkpass", "ticket.pdf"}, std::nullopt, true, true},
      {"passAndPDFAddSixNotNine",
       "Hello",
       {"feedback"},
       {"trip.pkpass", "ticket.pdf"},
       std::nullopt,
       true,
       false},
      {"ticketPDFOnly", "Hello", {"Hi"}, {"ticket.pdf"}, std::nullopt, true, false},
      // A known carrier counts only when the sender is trusted: 3 + 3.
      {"trustedCarrier",
       "Your e-ticket",
       {"Hi"},
       {},
       "Bookings <no-reply@easyjet.com>",
       true,
       true},
      {"untrustedCarrier",
       "Your e-ticket",
       {"Hi"},
       {},
       "Bookings <no-reply@easyjet.com>",
       false,
       false},
      // A cued date with a time counts two (3 + 1 + 2), one without a time one (3 + 1 + 1).
      {"timedDate",
       "Your e-ticket",
       {"Seat 1", "Date: 3 March 2026 14:05"},
       {},
       std::nullopt,
       true,
       true},
      {"untimedDate",
       "Your e-ticket",
       {"Seat 1", "Date: 3 March 2026"},
       {},
       std::nullopt,
       true,
       false},
      // A reference counts one: 3 + 1 (the words "Booking reference") + 1 (the date) + 1.
      {"reference",
       "Your e-ticket",
       {"Booking reference: AB12CD", "Date: 3 March 2026"},
       {},
       std::nullopt,
       true,
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(
        guess(row.subject, row.lines, row.from, row.attachments, false, row.trusted).has_value(),
        row.ticket);
  }
}

TEST(TicketTextFields, ReferenceChoice) {
  struct Row {
    std::vector<std::string> lines;
    std::optional<std::string> reference;
  };
  for (const Row& row : std::vector<Row>{
           {{"Booking reference: KXRTPB"}, "KXRTPB"},
           {{"Booking reference: AUDIOS", "Confirmation code: K7QX2M"}, "K7QX2M"},
           {{"PNR: ABCDEFG"}, std::nullopt},
           {{"Order number: ab12cd3"}, std::nullopt},
           {{"Record locator KQ4R7T"}, "KQ4R7T"},
           {{"Ticket # 0012345678"}, "0012345678"},
       }) {
    const auto ticket = guess("Your e-ticket", row.lines, std::nullopt, {"pass.pkpass"});
    ASSERT_TRUE(ticket);
    EXPECT_EQ(ticket->reference, row.reference) << row.lines.front();
  }
}

TEST(TicketTextFields, KindSeatVenueAndFlightNumber) {
  struct Row {
    const char* name;
    std::string subject;
    std::vector<std::string> lines;
    std::optional<std::string> from;
    bool trusted;
    TicketKind kind;
    std::optional<std::string> detail;
    std::optional<std::string> seat;
  };
  const std::vector<Row> rows = {
      {"flightBeatsTrainOnATie",
       "Your e-ticket",
       {"flight", "train"},
       std::nullopt,
       true,
       TicketKind::flight,
       std::nullopt,
       std::nullopt},
      {"trustedAirlineMakesAFlight",
       "Your e-ticket",
       {"Hi"},
       "x@ryanair.com",
       true,
       TicketKind::flight,
       std::nullopt,
       std::nullopt},
      {"untrustedAirlineStaysAnEvent",
       "Your e-ticket",
       {"Hi"},
       "x@ryanair.com",
       false,
       TicketKind::event,
       std::nullopt,
       std::nullopt},
      {"trustedSellerStaysAnEvent",
       "Your e-ticket",
       {"Hi"},
       "x@eventbrite.com",
       true,
       TicketKind::event,
       std::nullopt,
       std::nullopt},
      {"subjectWordsCountTwice",
       "Your bus e-ticket",
       {"train"},
       std::nullopt,
       true,
       TicketKind::bus,
       std::nullopt,
       std::nullopt},
      {"seatsUpperCased",
       "Your e-ticket",
       {"Seats: 12a, 12b"},
       std::nullopt,
       true,
       TicketKind::event,
       std::nullopt,
       "12A, 12B"},
      {"venueTrimmed",
       "Your e-ticket",
       {"Location:  Town Hall, Leeds;."},
       std::nullopt,
       true,
       TicketKind::event,
       "Town Hall, Leeds",
       std::nullopt},
      {"flightNumberFromSubject",
       "Your e-ticket for flight KA218",
       {"Venue: Gate area"},
       std::nullopt,
       true,
       TicketKind::flight,
       "KA218",
       std::nullopt},
      {"flightWithoutNumberKeepsVenue",
       "Your e-ticket",
       {"flight", "Venue: Terminal 2"},
       std::nullopt,
       true,
       TicketKind::flight,
       "Terminal 2",
       std::nullopt},
      {"emptyVenueIsNoDetail",
       "Your e-ticket",
       {"Venue: ..."},
       std::nullopt,
       true,
       TicketKind::event,
       std::nullopt,
       std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto ticket = guess(row.subject, row.lines, row.from, {"x.pkpass"}, false, row.trusted);
    ASSERT_TRUE(ticket);
    EXPECT_EQ(ticket->kind, row.kind);
    EXPECT_EQ(ticket->detail, row.detail);
    EXPECT_EQ(ticket->seat, row.seat);
  }
}

TEST(TicketTextFields, JourneyTitlesComeFromTheRoute) {
  const auto routed =
      guess("Your e-ticket", {"flight", "Accra (ACC) to London (LHR)"}, std::nullopt, {"x.pkpass"});
  ASSERT_TRUE(routed);
  EXPECT_EQ(routed->title, "Accra → London");
  const auto unrouted =
      guess("Your flight e-ticket", {"accra (ACC) to london (LHR)"}, std::nullopt, {"x.pkpass"});
  ASSERT_TRUE(unrouted);
  EXPECT_EQ(unrouted->title, "Your flight e-ticket");
}

TEST(TicketTextSender, KindOfTheSendersDomain) {
  struct Row {
    std::optional<std::string> from;
    std::optional<TicketKind> kind;
  };
  for (const Row& row : std::vector<Row>{
           {"Eurostar <tickets@eurostar.com>", TicketKind::train},
           {"no-reply@mail.flixbus.de", TicketKind::bus},
           {"x@news.kenya-airways.co.ke", TicketKind::flight},
           {"x@ba.com", TicketKind::flight},
           {"x@tickets.ticketmaster.co.uk", TicketKind::event},
           {"x@example.co.uk", std::nullopt},
           {"x@co.uk", std::nullopt},
           {"x@localhost", std::nullopt},
           {"no at sign", std::nullopt},
           {"@", std::nullopt},
           {"x@ryanair.com@evil.example", TicketKind::flight},
           {std::nullopt, std::nullopt},
       }) {
    EXPECT_EQ(TicketReaders::senderKind(row.from), row.kind) << row.from.value_or("(none)");
  }
}

TEST(TicketTextScan, WorthReading) {
  struct Row {
    const char* name;
    std::string subject;
    std::optional<std::string> from;
    std::string preview;
    std::vector<std::string> attachments;
    bool worth;
  };
  for (const Row& row : std::vector<Row>{
           {"emptySubject", "Fwd: ", "x@ryanair.com", "Seat 12A", {}, false},
           {"ticketSubject", "Your boarding pass", std::nullopt, "", {}, true},
           {"bookedSubject", "Registration confirmed", std::nullopt, "", {}, true},
           {"carrierWithoutVerdict", "Hello", "x@ryanair.com", "", {}, true},
           {"passFile", "Hello", std::nullopt, "", {"Wallet.PKPASS"}, true},
           {"previewWords", "Hello", std::nullopt, "Doors open at 7", {}, true},
           {"nothing", "Hello", std::nullopt, "How are you?", {"photo.jpg"}, false},
       }) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(TicketExtractor::worthReading(row.subject, row.from, row.preview, row.attachments),
              row.worth);
  }
}

TEST(TicketTextEntry, StructuredDataFirstTextOtherwise) {
  const std::string html = R"(<script type="application/ld+json">{"@type":"EventReservation",)"
                           R"("reservationFor":{"name":"Gala"}}</script>)";
  const std::string order = R"(<script type="application/ld+json">{"@type":"Order"}</script>)";
  const std::vector<std::string> lines = {"Doors open", "Venue: Hall", "Seat 12"};
  const auto call = [&](std::optional<std::string> body, std::optional<bool> dmarc) {
    return TicketReaders::extract("Spring Ball | Your e-ticket", lines, body, sent, std::nullopt,
                                  {}, false, dmarc, london);
  };
  ASSERT_EQ(call(html, std::nullopt).size(), 1u);
  EXPECT_FALSE(call(html, std::nullopt)[0].guessed);
  EXPECT_FALSE(call(html, true)[0].guessed);
  for (const auto& [body, dmarc] :
       std::vector<std::pair<std::optional<std::string>, std::optional<bool>>>{
           {html, false}, {order, true}, {std::string(), std::nullopt}, {std::nullopt, true}}) {
    const auto tickets = call(body, dmarc);
    ASSERT_EQ(tickets.size(), 1u);
    EXPECT_TRUE(tickets[0].guessed);
    EXPECT_EQ(tickets[0].title, "Spring Ball");
  }
}

} // namespace
} // namespace zarodido::ticket_text_heuristics_tests

namespace zarodido::ticket_text_heuristics_tests {
namespace {

TEST(TicketTextHostile, AbandonedRunsCountAsNoMatchAndNothingThrows) {
  // A megabyte of digits exhausts the engine's backtracking stack on "\b\d+ nights?\b": that run
  // finds nothing, the rest of the reading goes on.
  const std::vector<std::string> lines = {std::string(1 << 20, '7'), "Seat 12A"};
  std::vector<Ticket> tickets;
  EXPECT_NO_THROW(tickets = TicketReaders::extract("Your e-ticket", lines, std::nullopt, sent,
                                                   std::nullopt, {}, true, std::nullopt, london));
  ASSERT_EQ(tickets.size(), 1u);
  EXPECT_EQ(tickets[0].seat, "12A");
}

TEST(TicketTextHostile, LongRunsInsideAPatternStillMatch) {
  // Two million blanks where a pattern loops over white space: more than the engine's
  // backtracking stack holds when the loop keeps a frame per character, so a pattern written that
  // way gives up and the field is missed.
  const std::string blanks(2'000'000, ' ');
  const struct {
    const char* name;
    std::vector<std::string> lines;
    std::optional<std::string> detail;
    std::optional<std::string> seat;
  } rows[] = {
      {"venueAfterBlanks", {"Venue:" + blanks + "Town Hall"}, "Town Hall", std::nullopt},
      {"venueBlanksBeforeTheColon", {"Venue" + blanks + ": Town Hall"}, "Town Hall", std::nullopt},
      {"seatAfterBlanks", {"Seat" + blanks + "12A"}, std::nullopt, "12A"},
  };
  for (const auto& r : rows) {
    const auto ticket = guess("Your e-ticket", r.lines, std::nullopt, {}, true);
    ASSERT_TRUE(ticket) << r.name;
    EXPECT_EQ(ticket->detail, r.detail) << r.name;
    EXPECT_EQ(ticket->seat, r.seat) << r.name;
  }
}

} // namespace
} // namespace zarodido::ticket_text_heuristics_tests
