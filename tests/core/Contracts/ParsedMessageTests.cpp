/*
 * Checks the JSON form, equality and hash of a parsed message. A sample without bodies or
 * attachments serves as the base: one test reads it back as it is, one fills in the rest for a
 * round trip through text, and one removes required keys in turn.
 */
#include "Contracts/ParsedMessage.h"

#include "Support/JSON/Coding.h"

#include <gtest/gtest.h>

#include <string>

namespace zarodido {
namespace {

// Only the parts a test needs are set; the bodies stay absent and both truncation flags keep their
// default of false.
ParsedMessage parsedMessageSample() {
  ParsedMessage message;
  message.headers.from = {MailAddress("a@example.com")};
  message.headers.subject = "Hi";
  message.structure.partID = PartID("1");
  message.structure.mediaType = "text";
  message.structure.mediaSubtype = "plain";
  message.sizeBytes = 42;
  return message;
}

// An absent body has no key, while a flag that is false is still written, since reading needs it.
TEST(ParsedMessage, AbsentBodiesAreLeftOut) {
  const json::Value value(parsedMessageSample());
  EXPECT_FALSE(value.contains("textBody"));
  EXPECT_FALSE(value.contains("htmlBody"));
  EXPECT_EQ(json::write(value["sizeBytes"]), "42");
  EXPECT_EQ(json::write(value["bodyTruncated"]), "false");
  EXPECT_EQ(json::decode<ParsedMessage>(value), parsedMessageSample());
}

TEST(ParsedMessage, FullMessageRoundTrips) {
  ParsedMessage message = parsedMessageSample();
  message.textBody = "Hello\n";
  message.htmlBody = "<p>Hello</p>";
  message.attachments = {AttachmentInfo{PartID("2"), "a.pdf", "application/pdf", 10,
                                        std::nullopt, false, std::nullopt}};
  message.bodyTruncated = true;
  message.partsTruncated = true;
  // Goes through text, not just a JSON value, so escaping such as the newline in the body is
  // covered too.
  const auto decoded =
      json::decode<ParsedMessage>(json::parse(json::write(json::Value(message))));
  EXPECT_EQ(decoded, message);
  EXPECT_EQ(std::hash<ParsedMessage>{}(decoded), std::hash<ParsedMessage>{}(message));
  // One flag differs, so partsTruncated must take part in equality separately from bodyTruncated.
  ParsedMessage other = message;
  other.partsTruncated = false;
  EXPECT_NE(other, message);
}

TEST(ParsedMessage, DecodingFailsWithoutARequiredKey) {
  const json::Value good(parsedMessageSample());
  for (const char* key : {"headers", "attachments", "structure", "sizeBytes", "bodyTruncated",
                          "partsTruncated"}) {
    SCOPED_TRACE(key);
    // A fresh copy each time keeps a single key missing. The two bodies are not in the list
    // because they may be absent.
    json::Value missing = good;
    missing.erase(key);
    EXPECT_THROW(json::decode<ParsedMessage>(missing), json::DecodeError);
  }
}

}  // namespace
}  // namespace zarodido
