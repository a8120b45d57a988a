/*
 * Reads whole mails from the fixtures directory, parses them and compares the tickets found with
 * complete expected values. readFixture does the work between the MIME parser and the extractor:
 * it splits the text body into lines, gathers the attachment names and derives the DMARC verdict.
 * The first test covers each mail alone, the next folds a cancellation into its booking and groups
 * the result, and the last asks only whether a mail deserves a full reading.
 */
#include "Desktop/TicketExtractor.h"
#include "Desktop/TicketReaders.h"

#include "MIME/DefaultMIMEParser.h"
#include "Support/Time/ISO8601.h"
#include "support/SourceTree.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace zarodido::ticket_fixture_tests {
namespace {

/// What the app's tickets model hands the extractor for one stored message.
struct MessageInput {
  std::string subject;
  std::vector<std::string> text;
  std::optional<std::string> html;
  Date date;
  std::optional<std::string> from;
  std::vector<std::string> attachments;
  // Has three states: empty means that no verdict was found or that there is no HTML body, which
  // differs from a failed check.
  std::optional<bool> dmarcPass;
};

MessageInput readFixture(const std::string& name) {
  const auto path = testsupport::requireInSourceTree("tests/fixtures/insights/" + name);
  // Text mode could change line ends on Windows; binary mode hands the parser the exact bytes of
  // the file.
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>()};
  const ParsedMessage parsed = DefaultMIMEParser().parse(bytes, MIMELimits::standard());
  MessageInput input;
  input.subject = parsed.headers.subject;
  const std::string body = parsed.textBody.value_or("");
  // The bound is <= so that the text after the last line break is kept even when empty: "a\nb\n"
  // gives "a", "b" and "", and an empty body gives one empty line. After the last piece start is
  // size + 1, which ends the loop.
  for (std::size_t start = 0; start <= body.size();) {
    // On the last line find returns npos, the largest value of its type, so min puts the end at
    // the body's size.
    const std::size_t end = std::min(body.find('\n', start), body.size());
    input.text.push_back(body.substr(start, end - start));
    start = end + 1;
  }
  input.date = parsed.headers.date.value_or(Date());
  input.from = parsed.headers.raw.first("From");
  for (const AttachmentInfo& attachment : parsed.attachments)
    input.attachments.push_back(attachment.filename);
  // As the app does: the verdict goes with an HTML body only.
  if (parsed.htmlBody && !parsed.htmlBody->empty()) {
    input.html = parsed.htmlBody;
    const std::string results = parsed.headers.raw.first("Authentication-Results").value_or("");
    if (results.find("dmarc=pass") != std::string::npos)
      input.dmarcPass = true;
    else if (results.find("dmarc=fail") != std::string::npos)
      input.dmarcPass = false;
  }
  return input;
}

std::vector<Ticket> extract(const MessageInput& input, const TimeZone& zone, bool force = false) {
  return TicketReaders::extract(input.subject, input.text, input.html, input.date, input.from,
                                input.attachments, force, input.dmarcPass, zone);
}

Date at(const char* iso) {
  return *parseISO8601(iso);
}

// The identifier must be one that named knows, since the result is dereferenced without a check.
TimeZone zone(const char* identifier) {
  return *TimeZone::named(identifier);
}

struct FixtureCase {
  const char* file;
  const char* zone;
  // Order counts, and an empty list requires that no ticket is found, as for the hotel mail.
  std::vector<Ticket> tickets;
};

void PrintTo(const FixtureCase& c, std::ostream* out) {
  *out << c.file;
}

class TicketFixtureTest : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(TicketFixtureTest, ExtractsExactlyTheExpectedTickets) {
  const FixtureCase& c = GetParam();
  EXPECT_EQ(extract(readFixture(c.file), zone(c.zone)), c.tickets);
}

// Ticket fields are given by position. The last two flags mark a cancelled booking and a ticket
// guessed from text: the cancelled flight sets the first, the DMARC failure and the two text mails
// set the second. Times are UTC, so the departure at 08:40 in May is 09:40 in London.
INSTANTIATE_TEST_SUITE_P(
    ConfirmationMails, TicketFixtureTest,
    ::testing::Values(
        // Two reservation objects of one flight fold into one ticket naming both travellers;
        // the arrival airport without a city shows its code.
        FixtureCase{"flight-confirmation-jsonld.eml",
                    "Europe/London",
                    {Ticket{TicketKind::flight, "London → ACC", "SW 412",
                            at("2026-05-14T08:40:00Z"), at("2026-05-14T16:05:00Z"), "QX7B2K", "14A",
                            "Ama Mensah, Kofi Mensah", false, false}}},
        FixtureCase{
            "flight-cancelled-jsonld.eml",
            "Europe/London",
            {Ticket{TicketKind::flight, "London → ACC", "SW 412", at("2026-05-14T08:40:00Z"),
                    std::nullopt, "QX7B2K", std::nullopt, "Ama Mensah", true, false}}},
        // The sender failed DMARC: its JSON-LD (seat 1A, two passengers' flight) is not
        // believed; the text gives a guessed ticket, without trusting the sender's domain.
        FixtureCase{
            "flight-dmarc-fail.eml",
            "Europe/London",
            {Ticket{TicketKind::flight, "London → Accra", std::nullopt, at("2026-05-14T08:40:00Z"),
                    std::nullopt, "ZZ9PLM", std::nullopt, std::nullopt, false, true}}},
        // Local times without a zone are read in the zone of the machine.
        FixtureCase{"train-jsonld.eml",
                    "Europe/Berlin",
                    {Ticket{TicketKind::train, "Berlin → München Hbf", "ICE 1005",
                            at("2026-07-02T05:15:00Z"), at("2026-07-02T09:12:00Z"), "TK-99812",
                            "61", "Jonas Weber", false, false}}},
        // The entity-encoded JSON is read on the second reading, where "&amp;amp;" becomes
        // "&amp;"; a numeric reservation number reads as its digits.
        FixtureCase{"concert-jsonld-entities.eml",
                    "Europe/London",
                    {Ticket{TicketKind::event, "The Lanterns &amp; Friends: Live", "Roundhouse",
                            at("2026-09-20T18:30:00Z"), at("2026-09-20T22:00:00Z"), "48812345",
                            "C12", "Ama Mensah", false, false}}},
        // A hotel stay is no ticket: not read from JSON-LD, and its text scores below the bar.
        FixtureCase{"hotel-jsonld.eml", "Europe/London", {}},
        FixtureCase{
            "flight-text.eml",
            "Europe/London",
            {Ticket{TicketKind::flight, "Accra → Nairobi", "KA 218", at("2026-05-21T21:40:00Z"),
                    std::nullopt, "KQ4R7T", "23C", std::nullopt, false, true}}},
        FixtureCase{"concert-text.eml",
                    "Europe/London",
                    {Ticket{TicketKind::event, "Midnight Orchard",
                            "The Crescent, 12 Harbour Road, Leith", at("2026-04-18T18:30:00Z"),
                            std::nullopt, "CR55120", std::nullopt, std::nullopt, false, true}}}),
    [](const auto& info) {
      // GoogleTest takes only letters, digits and underscores in a parameter name, so
      // "flight-text.eml" loses its ending and becomes "flight_text".
      std::string name = info.param.file;
      name = name.substr(0, name.find('.'));
      for (char& c : name)
        if (c == '-')
          c = '_';
      return name;
    });

TEST(TicketFixtureMerge, ACancellationFoldsIntoItsBooking) {
  const TimeZone london = zone("Europe/London");
  const MessageInput confirmation = readFixture("flight-confirmation-jsonld.eml");
  const MessageInput cancellation = readFixture("flight-cancelled-jsonld.eml");
  std::vector<ListedTicket> listed;
  // The app lists newest first; merge orders by receipt itself.
  for (const Ticket& ticket : extract(cancellation, london))
    listed.push_back(ListedTicket{ticket, 2, cancellation.date});
  for (const Ticket& ticket : extract(confirmation, london))
    listed.push_back(ListedTicket{ticket, 1, confirmation.date});

  const std::vector<ListedTicket> merged = TicketExtractor::merge(listed);
  // A value comes from the newer mail where it has one, else from the booking: the travellers go
  // from two names to Ama Mensah alone, while the arrival time and seat 14A, which the
  // cancellation lacks, are kept. The id 2 and the receipt date are the cancellation's too.
  const ListedTicket expected{Ticket{TicketKind::flight, "London → ACC", "SW 412",
                                     at("2026-05-14T08:40:00Z"), at("2026-05-14T16:05:00Z"),
                                     "QX7B2K", "14A", "Ama Mensah", true, false},
                              2, at("2026-03-20T16:02:00Z")};
  EXPECT_EQ(merged, std::vector<ListedTicket>{expected});

  // On 1 April the departure on 14 May still lies ahead, so the ticket lands in the first list
  // although it is cancelled.
  const TicketGroups groups = TicketExtractor::group(merged, at("2026-04-01T00:00:00Z"));
  EXPECT_EQ(groups, (TicketGroups{{expected}, {}, {}}));
}

TEST(TicketFixtureScan, WorthReadingLetsTheBookingsThroughFromTheListRowAlone) {
  for (const char* file :
       {"flight-confirmation-jsonld.eml", "flight-text.eml", "concert-text.eml"}) {
    SCOPED_TRACE(file);
    const MessageInput input = readFixture(file);
    // The parsed body lines and the HTML are not handed over, so the subject, sender and
    // attachment names have to be enough, also for the two mails whose tickets are read from plain
    // text.
    EXPECT_TRUE(TicketExtractor::worthReading(input.subject, input.from, "", input.attachments));
  }
}

} // namespace
} // namespace zarodido::ticket_fixture_tests
