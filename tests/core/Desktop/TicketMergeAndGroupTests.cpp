#include "Desktop/TicketExtractor.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zarodido::ticket_merge_and_group_tests {
namespace {

constexpr double hour = 3'600;
constexpr double day = 86'400;
const Date base = Date::fromUnixSeconds(20'000 * day); // midnight UTC of day 20000

Ticket ticket(TicketKind kind, std::string title, std::optional<Date> start,
              std::optional<std::string> reference = std::nullopt, bool guessed = false,
              bool cancelled = false) {
  Ticket t;
  t.kind = kind;
  t.title = std::move(title);
  t.start = start;
  t.reference = std::move(reference);
  t.guessed = guessed;
  t.cancelled = cancelled;
  return t;
}

ListedTicket listed(Ticket t, int64_t message, double receivedOffset) {
  return ListedTicket{std::move(t), message, base.addingTimeInterval(receivedOffset)};
}

TEST(TicketModel, KindsAndListedIds) {
  EXPECT_EQ(ticketKindFromString("flight"), TicketKind::flight);
  EXPECT_EQ(ticketKindFromString("Flight"), std::nullopt);
  EXPECT_EQ(toString(TicketKind::bus), "bus");
  const ListedTicket dated =
      listed(ticket(TicketKind::event, "Gala", base.addingTimeInterval(0.9)), 7, 0);
  const ListedTicket undated = listed(ticket(TicketKind::event, "Gala", std::nullopt), 7, 0);
  EXPECT_EQ(dated.id(), "7|event|Gala|1728000000");
  EXPECT_EQ(undated.id(), "7|event|Gala|");
  const ListedTicket beforeEpoch =
      listed(ticket(TicketKind::bus, "X", Date::fromUnixSeconds(-1.5)), -2, 0);
  EXPECT_EQ(beforeEpoch.id(), "-2|bus|X|-1");
}

TEST(TicketMerge, SameBookingFromTwoMessages) {
  Ticket older = ticket(TicketKind::flight, "A → B", base.addingTimeInterval(9 * hour), "AB12CD");
  older.seat = "12A";
  older.passenger = "Ama";
  older.detail = "KX 1";
  Ticket newer = ticket(TicketKind::flight, "A → B", base.addingTimeInterval(10 * hour), "AB12CD");
  newer.detail = "KX 2";
  newer.end = base.addingTimeInterval(12 * hour);
  const auto merged = TicketExtractor::merge({listed(newer, 2, 2 * day), listed(older, 1, day)});
  ASSERT_EQ(merged.size(), 1u);
  Ticket expected = newer;
  expected.seat = "12A";
  expected.passenger = "Ama";
  EXPECT_EQ(merged[0], listed(expected, 2, 2 * day));
}

TEST(TicketMerge, KeysKeepApartWhatIsNotTheSameBooking) {
  struct Row {
    const char* name;
    std::vector<ListedTicket> input;
    std::size_t entries;
  };
  const Date nine = base.addingTimeInterval(9 * hour);
  const std::vector<Row> rows = {
      {"withAndWithoutStart",
       {listed(ticket(TicketKind::flight, "A → B", nine, "R1"), 1, 0),
        listed(ticket(TicketKind::flight, "A → B", std::nullopt, "R1"), 2, day)},
       2},
      {"sameReferenceOtherTitle",
       {listed(ticket(TicketKind::flight, "A → B", nine, "R1"), 1, 0),
        listed(ticket(TicketKind::flight, "Your flight", nine, "R1", true), 2, day)},
       2},
      {"undatedWithoutReferenceAcrossMessages",
       {listed(ticket(TicketKind::event, "Gala", std::nullopt), 1, 0),
        listed(ticket(TicketKind::event, "Gala", std::nullopt), 2, day)},
       2},
      {"undatedWithoutReferenceInOneMessage",
       {listed(ticket(TicketKind::event, "Gala", std::nullopt), 1, 0),
        listed(ticket(TicketKind::event, "Gala", std::nullopt), 1, 0)},
       1},
      {"datedWithoutReferenceSameUTCDay",
       {listed(ticket(TicketKind::event, "Gala", base.addingTimeInterval(1 * hour)), 1, 0),
        listed(ticket(TicketKind::event, "Gala", base.addingTimeInterval(23 * hour)), 2, day)},
       1},
      // 23:30 and 00:30 UTC: the same evening in New York, two UTC days.
      {"datedWithoutReferenceOtherUTCDay",
       {listed(ticket(TicketKind::event, "Gala", base.addingTimeInterval(-0.5 * hour)), 1, 0),
        listed(ticket(TicketKind::event, "Gala", base.addingTimeInterval(0.5 * hour)), 2, day)},
       2},
      {"referenceCaseMatters",
       {listed(ticket(TicketKind::flight, "A → B", nine, "ab12cd"), 1, 0),
        listed(ticket(TicketKind::flight, "A → B", nine, "AB12CD"), 2, day)},
       2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(TicketExtractor::merge(row.input).size(), row.entries);
  }
}

TEST(TicketMerge, CancellationsReachBookingsReceivedUpToThem) {
  const Date nine = base.addingTimeInterval(9 * hour);
  const Ticket booking = ticket(TicketKind::flight, "A → B", nine, "R1");
  const Ticket cancellation = ticket(TicketKind::flight, "? → B", std::nullopt, "R1", false, true);
  struct Row {
    const char* name;
    double bookingReceived;
    double cancellationReceived;
    bool bookingCancelled;
  };
  for (const Row& row : std::vector<Row>{{"cancelledLater", 0, day, true},
                                         {"rebookedAfterCancellation", day, 0, false},
                                         {"sameInstant", day, day, true}}) {
    SCOPED_TRACE(row.name);
    const auto merged = TicketExtractor::merge({listed(booking, 1, row.bookingReceived),
                                                listed(cancellation, 2, row.cancellationReceived)});
    ASSERT_EQ(merged.size(), 2u);
    const ListedTicket& entry = merged[0].messageID == 1 ? merged[0] : merged[1];
    EXPECT_EQ(entry.ticket.cancelled, row.bookingCancelled);
  }
  // Another kind with the same reference is left alone.
  const auto otherKind = TicketExtractor::merge(
      {listed(ticket(TicketKind::train, "A → B", nine, "R1"), 1, 0), listed(cancellation, 2, day)});
  EXPECT_FALSE(otherKind[0].ticket.cancelled);
}

TEST(TicketMerge, GuessesCannotClearACancellationButStructuredDataCan) {
  const Date nine = base.addingTimeInterval(9 * hour);
  const Ticket cancelled = ticket(TicketKind::flight, "A → B", nine, "R1", false, true);
  const Ticket guessedReminder = ticket(TicketKind::flight, "A → B", nine, "R1", true, false);
  const Ticket structuredRebooking = ticket(TicketKind::flight, "A → B", nine, "R1", false, false);

  auto merged = TicketExtractor::merge({listed(cancelled, 1, 0), listed(guessedReminder, 2, day)});
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_TRUE(merged[0].ticket.cancelled);
  EXPECT_FALSE(merged[0].ticket.guessed);

  merged = TicketExtractor::merge({listed(cancelled, 1, 0), listed(structuredRebooking, 2, day)});
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_FALSE(merged[0].ticket.cancelled);
}

TEST(TicketMerge, OrderAndTies) {
  const Date nine = base.addingTimeInterval(9 * hour);
  Ticket first = ticket(TicketKind::event, "Gala", nine);
  first.seat = "1";
  Ticket second = ticket(TicketKind::event, "Gala", nine);
  second.seat = "2";
  // Equal receipt: the later input wins field conflicts.
  auto merged = TicketExtractor::merge({listed(first, 1, day), listed(second, 2, day)});
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].ticket.seat, "2");
  // Output follows each booking's oldest message.
  merged = TicketExtractor::merge({listed(ticket(TicketKind::event, "Late", nine), 3, 3 * day),
                                   listed(ticket(TicketKind::event, "Early", nine), 4, day),
                                   listed(ticket(TicketKind::event, "Late", nine), 5, 0)});
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0].ticket.title, "Late");
  EXPECT_EQ(merged[0].messageID, 3);
  EXPECT_EQ(merged[1].ticket.title, "Early");
  EXPECT_TRUE(TicketExtractor::merge({}).empty());
}

TEST(TicketGroup, SplitsAndOrders) {
  const Date now = base.addingTimeInterval(100 * day);
  const auto dated = [&](const char* title, double startOffset, std::optional<double> endOffset,
                         int64_t id) {
    Ticket t = ticket(TicketKind::flight, title, now.addingTimeInterval(startOffset));
    if (endOffset)
      t.end = now.addingTimeInterval(*endOffset);
    return listed(t, id, 0);
  };
  const auto undated = [&](const char* title, double receivedBeforeNow, int64_t id) {
    return ListedTicket{ticket(TicketKind::event, title, std::nullopt), id,
                        now.addingTimeInterval(-receivedBeforeNow)};
  };
  const ListedTicket departed5h = dated("departed5h", -5 * hour, std::nullopt, 1);
  const ListedTicket departed7h = dated("departed7h", -7 * hour, std::nullopt, 2);
  const ListedTicket endedExactly6h = dated("endedExactly6h", -8 * hour, -6 * hour, 3);
  const ListedTicket festival = dated("festival", -day, day, 4);
  const ListedTicket inAnHour = dated("inAnHour", hour, std::nullopt, 5);
  const ListedTicket sameStartA = dated("sameStartA", 2 * day, std::nullopt, 6);
  const ListedTicket sameStartB = dated("sameStartB", 2 * day, std::nullopt, 7);
  const ListedTicket endBeforeStart = dated("endBeforeStart", day, -7 * hour, 8);
  const ListedTicket recent = undated("recent", 59 * day, 9);
  const ListedTicket newest = undated("newest", day, 10);
  const ListedTicket tooOld = undated("tooOld", 61 * day, 11);

  const TicketGroups groups =
      TicketExtractor::group({departed5h, departed7h, endedExactly6h, festival, inAnHour,
                              sameStartA, sameStartB, endBeforeStart, recent, newest, tooOld},
                             now);
  EXPECT_EQ(groups.upcoming, (std::vector<ListedTicket>{festival, endedExactly6h, departed5h,
                                                        inAnHour, sameStartA, sameStartB}));
  EXPECT_EQ(groups.undated, (std::vector<ListedTicket>{newest, recent}));
  EXPECT_EQ(groups.past, (std::vector<ListedTicket>{endBeforeStart, departed7h}));
  EXPECT_EQ(TicketExtractor::group({}, now), TicketGroups{});
}

} // namespace
} // namespace zarodido::ticket_merge_and_group_tests
