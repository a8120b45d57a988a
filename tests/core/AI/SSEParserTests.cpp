#include "AI/SSEParser.h"

#include "Contracts/MailError.h"
#include "support/MailErrorCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarodido::sse_parser_tests {
namespace {

using namespace std::string_literals;

using Events = std::vector<SSEEvent>;

SSEEvent event(std::optional<std::string> name, std::string data,
               std::optional<std::string> id = std::nullopt) {
  return SSEEvent{std::move(name), std::move(data), std::move(id)};
}

/// Every event of bytes fed in the given pieces, finish() included.
Events parseInPieces(const std::vector<std::string>& pieces, std::size_t limit = 1024) {
  SSEParser parser(limit);
  Events events;
  const auto take = [&events](SSEEvent&& e) { events.push_back(std::move(e)); };
  for (const std::string& piece : pieces)
    parser.feed(piece, take);
  parser.finish(take);
  return events;
}

Events parse(const std::string& bytes) {
  return parseInPieces({bytes});
}

// A stream as providers send it, with every feature the format has: a byte-order mark, comments,
// a named event, multi-line data, an id that carries over, all three line endings, a field
// without a colon, an ignored retry field, and a last block without its blank line.
const std::string recordedStream = "\xEF\xBB\xBF"
                                   ": keep-alive comment\n"
                                   "event: message_start\r\n"
                                   "data: {\"type\":\"message_start\"}\r\n"
                                   "\r\n"
                                   "id: 7\n"
                                   "data: first line\r"
                                   "data:second line\r"
                                   "\r"
                                   "retry: 100\n"
                                   "event: content_block_delta\n"
                                   "data:  two spaces\n"
                                   "data\n"
                                   "\n"
                                   ":\n"
                                   "\n"
                                   "data: caf\xC3\xA9 \xE2\x98\x95\n"
                                   "\n"
                                   "event: message_stop\n"
                                   "data: {\"type\":\"message_stop\"}";

const Events recordedEvents = {
    event("message_start", "{\"type\":\"message_start\"}"),
    event(std::nullopt, "first line\nsecond line", "7"),
    event("content_block_delta", " two spaces\n", "7"),
    event(std::nullopt, "caf\xC3\xA9 \xE2\x98\x95", "7"),
    event("message_stop", "{\"type\":\"message_stop\"}", "7"),
};

TEST(SSEParser, ARecordedStreamGivesItsEventsInOnePiece) {
  EXPECT_EQ(parse(recordedStream), recordedEvents);
}

TEST(SSEParser, EverySplitPointOfTheRecordedStreamGivesTheSameEvents) {
  for (std::size_t split = 0; split <= recordedStream.size(); ++split) {
    const Events events =
        parseInPieces({recordedStream.substr(0, split), recordedStream.substr(split)});
    ASSERT_EQ(events, recordedEvents) << "split at byte " << split;
  }
}

TEST(SSEParser, EveryPairOfSplitPointsGivesTheSameEvents) {
  const std::size_t n = recordedStream.size();
  for (std::size_t first = 0; first <= n; ++first)
    for (std::size_t second = first; second <= n; ++second) {
      const Events events = parseInPieces({recordedStream.substr(0, first),
                                           recordedStream.substr(first, second - first),
                                           recordedStream.substr(second)});
      ASSERT_EQ(events, recordedEvents) << "splits at " << first << " and " << second;
    }
}

TEST(SSEParser, OneByteAtATimeGivesTheSameEvents) {
  std::vector<std::string> bytes;
  for (const char c : recordedStream)
    bytes.emplace_back(1, c);
  EXPECT_EQ(parseInPieces(bytes), recordedEvents);
}

struct ParseCase {
  const char* name;
  std::string bytes;
  Events events;
};

void PrintTo(const ParseCase& c, std::ostream* out) {
  *out << c.name;
}

class SSEParserCases : public ::testing::TestWithParam<ParseCase> {};

TEST_P(SSEParserCases, GivesExactlyTheseEvents) {
  EXPECT_EQ(parse(GetParam().bytes), GetParam().events);
}

INSTANTIATE_TEST_SUITE_P(
    Format, SSEParserCases,
    ::testing::Values(
        ParseCase{"multiLineData", "data: a\ndata: b\n\n", {event(std::nullopt, "a\nb")}},
        ParseCase{"nameDoesNotCarryOver",
                  "event: x\ndata: 1\n\ndata: 2\n\n",
                  {event("x", "1"), event(std::nullopt, "2")}},
        ParseCase{"idCarriesOver",
                  "id: 7\ndata: a\n\ndata: b\n\n",
                  {event(std::nullopt, "a", "7"), event(std::nullopt, "b", "7")}},
        ParseCase{"idWithNULIsIgnored",
                  "id: 1\ndata: a\n\nid: 2\0x\ndata: b\n\n"s,
                  {event(std::nullopt, "a", "1"), event(std::nullopt, "b", "1")}},
        ParseCase{"oneLeadingSpaceGoes",
                  "data:x\n\ndata: x\n\ndata:  x\n\n",
                  {event(std::nullopt, "x"), event(std::nullopt, "x"), event(std::nullopt, " x")}},
        ParseCase{"fieldWithoutColonIsEmptyData", "data\n\n", {event(std::nullopt, "")}},
        ParseCase{"commentAndBlankLineDispatchNothing", ": hello\n\n\n", {}},
        ParseCase{
            "blankLineClearsAPendingName", "event: x\n\ndata: 1\n\n", {event(std::nullopt, "1")}},
        ParseCase{"eventWithoutDataDispatchesNothing", "event: x\nid: 3\n\n", {}},
        ParseCase{"emptyEventNameIsPresent", "event:\ndata: 1\n\n", {event("", "1")}},
        ParseCase{"carriageReturnsOnly", "data: a\rdata: b\r\r", {event(std::nullopt, "a\nb")}},
        ParseCase{"crLfPairs", "data: a\r\ndata: b\r\n\r\n", {event(std::nullopt, "a\nb")}},
        ParseCase{"unknownFieldsAndRetryIgnored",
                  "retry: 5\nfoo: bar\nData: no\ndata: yes\n\n",
                  {event(std::nullopt, "yes")}},
        ParseCase{"byteOrderMarkSkipped",
                  "\xEF\xBB\xBF"
                  "data: a\n\n",
                  {event(std::nullopt, "a")}},
        ParseCase{"partialMarkKeptAsText",
                  "\xEF\xBB"
                  "data: a\n\ndata: b\n\n",
                  {event(std::nullopt, "b")}},
        ParseCase{"markLaterIsText",
                  "data: a\n\n\xEF\xBB\xBF"
                  "data: b\n\n",
                  {event(std::nullopt, "a")}},
        ParseCase{"invalidUTF8BecomesReplacement",
                  "data: a\xFF"
                  "b\n\n",
                  {event(std::nullopt, "a\xEF\xBF\xBD"
                                       "b")}},
        ParseCase{"finalEventWithoutBlankLine", "data: last", {event(std::nullopt, "last")}},
        ParseCase{"finalLineEndedButUnclosed", "data: last\n", {event(std::nullopt, "last")}},
        ParseCase{"endInTheMiddleOfALine", "data: par", {event(std::nullopt, "par")}}));

TEST(SSEParser, ACrLfPairSplitAcrossCallsEndsOneLine) {
  EXPECT_EQ(parseInPieces({"data: a\r", "\ndata: b\r", "\n\r", "\n"}),
            Events{event(std::nullopt, "a\nb")});
}

TEST(SSEParser, ALineOfExactlyTheLimitPassesAndOneByteMoreFails) {
  const std::size_t limit = 64;
  const std::string exact = "data: " + std::string(limit - 6, 'x');
  EXPECT_EQ(parseInPieces({exact + "\n\n"}, limit),
            Events{event(std::nullopt, std::string(limit - 6, 'x'))});

  const auto issue = testsupport::thrownMailErrorOf<MailError::ProtocolViolation>(
      [&] { parseInPieces({exact + "y\n\n"}, limit); });
  EXPECT_EQ(issue.kind, ProtocolIssueKind::responseTooLarge);
  EXPECT_EQ(issue.detail, "SSE line too long");
}

TEST(SSEParser, TheLimitCountsALineAcrossCalls) {
  SSEParser parser(10);
  const auto none = [](SSEEvent&&) { FAIL() << "no event was complete"; };
  parser.feed("data:", none);
  parser.feed(" 1234", none); // 10 bytes: still within the limit
  EXPECT_THROW(parser.feed("5", none), MailError);
}

// Handed over one at a time, events leave as they complete: the ones before a line too long
// have been taken when it fails, and the end of the stream gives its last one the same way.
TEST(SSEParser, EventsHandedOverAsTheyComplete) {
  SSEParser parser(16);
  Events taken;
  const auto take = [&taken](SSEEvent&& e) { taken.push_back(std::move(e)); };
  EXPECT_THROW(parser.feed("data: a\n\nid: 1\ndata: b\n\ndata: " + std::string(20, 'x'), take),
               MailError);
  EXPECT_EQ(taken, (Events{event(std::nullopt, "a"), event(std::nullopt, "b", "1")}));

  SSEParser ending(1024);
  Events last;
  ending.feed("event: e\ndata: c", [&last](SSEEvent&& e) { last.push_back(std::move(e)); });
  EXPECT_TRUE(last.empty());
  ending.finish([&last](SSEEvent&& e) { last.push_back(std::move(e)); });
  EXPECT_EQ(last, Events{event("e", "c")});
}

TEST(SSEParser, AMegabyteLineWithoutEndFailsWithoutHoldingIt) {
  SSEParser parser(SSEParser::transportLineLimit);
  const std::string block(65536, 'z');
  bool failed = false;
  for (int i = 0; i < 16 && !failed; ++i) {
    try {
      parser.feed(block, [](SSEEvent&&) {});
    } catch (const MailError&) {
      failed = true;
      EXPECT_EQ(i, 4); // 262,144 bytes fit; the fifth block overflows
    }
  }
  EXPECT_TRUE(failed);
}

} // namespace
} // namespace zarodido::sse_parser_tests
