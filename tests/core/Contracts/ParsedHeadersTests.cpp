/*
 * Checks how parsed message headers are written to JSON, read back, compared and hashed. A minimal
 * set with one sender shows what is left out, and a full set shows that each field survives a
 * round trip through text. The last test takes keys away from the minimal form to separate the
 * required ones from the optional.
 */
#include "Contracts/ParsedHeaders.h"

#include "Support/JSON/Coding.h"

#include <gtest/gtest.h>

#include <string>

namespace zarodido {
namespace {

ParsedHeaders parsedHeadersMinimal() {
  ParsedHeaders headers;
  headers.from = {MailAddress("a@example.com")};
  return headers;
}

// The raw fields and the parsed ones are filled in independently and nothing is parsed here. That
// is why raw holds only From and Subject while the other lists have entries.
ParsedHeaders parsedHeadersFull() {
  ParsedHeaders headers;
  headers.raw = MessageHeaders{{{"From", "Ann <a@example.com>"}, {"Subject", "=?utf-8?q?Hi?="}}};
  headers.from = {MailAddress("Ann", "a@example.com")};
  headers.sender = MailAddress("s@example.com");
  headers.replyTo = {MailAddress("r@example.com")};
  headers.to = {MailAddress("t1@example.com"), MailAddress("T2", "t2@example.com")};
  headers.cc = {MailAddress("c@example.com")};
  headers.bcc = {MailAddress("b@example.com")};
  headers.subject = "Hi";
  headers.date = Date(786297600.25);
  headers.messageID = InternetMessageID("m1@example.com");
  headers.inReplyTo = {InternetMessageID("p@example.com")};
  headers.references = {InternetMessageID("o@example.com"), InternetMessageID("p@example.com")};
  return headers;
}

// Optional single values such as date and sender have no key when absent. Lists, the subject and
// raw are written even when empty, because reading requires them.
TEST(ParsedHeaders, AbsentOptionalsAreLeftOutAndEmptyListsWritten) {
  const std::string text = json::write(json::Value(parsedHeadersMinimal()));
  EXPECT_EQ(text, R"({"bcc":[],"cc":[],"from":[{"email":"a@example.com"}],"inReplyTo":[],)"
                  R"("raw":{"fields":[]},"references":[],"replyTo":[],"subject":"","to":[]})");
  EXPECT_EQ(json::decode<ParsedHeaders>(json::parse(text)), parsedHeadersMinimal());
}

TEST(ParsedHeaders, FullHeadersRoundTrip) {
  const ParsedHeaders headers = parsedHeadersFull();
  const json::Value value(headers);
  // A quarter second is exact in binary, so the text has no rounding digits and the date compares
  // equal afterwards.
  EXPECT_EQ(json::write(value["date"]), "786297600.25");
  EXPECT_EQ(json::write(value["messageID"]), R"({"value":"m1@example.com"})");
  EXPECT_EQ(json::write(value["sender"]), R"({"email":"s@example.com"})");
  const auto decoded = json::decode<ParsedHeaders>(json::parse(json::write(value)));
  EXPECT_EQ(decoded, headers);
  // Equal headers must hash equally, or a decoded copy would not be found in a hashed container.
  EXPECT_EQ(std::hash<ParsedHeaders>{}(decoded), std::hash<ParsedHeaders>{}(headers));
}

TEST(ParsedHeaders, DecodingNeedsEveryListAndTheSubject) {
  const json::Value good(parsedHeadersMinimal());
  for (const char* key :
       {"raw", "from", "replyTo", "to", "cc", "bcc", "subject", "inReplyTo", "references"}) {
    SCOPED_TRACE(key);
    json::Value missing = good;
    missing.erase(key);
    EXPECT_THROW(json::decode<ParsedHeaders>(missing), json::DecodeError);
  }
  // For the optional fields an explicit null reads the same as a missing key, so the result equals
  // the minimal headers.
  json::Value nulls = good;
  nulls["sender"] = nullptr;
  nulls["date"] = nullptr;
  nulls["messageID"] = nullptr;
  EXPECT_EQ(json::decode<ParsedHeaders>(nulls), parsedHeadersMinimal());
}

}  // namespace
}  // namespace zarodido
