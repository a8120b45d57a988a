/*
 * Covers an outgoing message in three respects: the merged recipient list, the JSON form and exact
 * equality. Nearly all tests start from one of two builders, a minimal message and a full one
 * built on top of it, and change only the part under test. Recipients are compared by their
 * printed labels, JSON by its exact text and a round trip. Addresses are matched without regard to
 * case when recipients are merged, but with regard to case when messages are compared.
 */
#include "Contracts/OutgoingMessage.h"

#include "Support/JSON/Coding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarodido {
namespace {

// Sets the required parts and leaves the optional ones empty, so their keys are missing from the
// JSON while empty lists are still written.
OutgoingMessage outgoingMinimal() {
  OutgoingMessage message;
  message.messageID = InternetMessageID("m1@example.com");
  message.from = MailAddress("Ann", "ann@example.com");
  message.to = {MailAddress("bob@example.com")};
  message.subject = "Hi";
  message.textBody = "Hello";
  message.date = Date(786297600.5);
  return message;
}

// Fills the remaining fields, with one attachment held as bytes and one named by a file URL, so a
// round trip passes through both kinds of source. The percent sign in the URL is part of the
// stored text and must come back as it is.
OutgoingMessage outgoingFull() {
  OutgoingMessage message = outgoingMinimal();
  message.cc = {MailAddress("Cy", "cy@example.com")};
  message.bcc = {MailAddress("dee@example.com")};
  message.replyTo = {MailAddress("list@example.com")};
  message.htmlBody = "<p>Hello <img src=\"cid:logo@x\"></p>";
  message.attachments = {
      OutgoingAttachment{"logo.png", "image/png", OutgoingAttachment::Source::data({0, 1, 2, 255}),
                         "logo@x", true},
      OutgoingAttachment{"report final.pdf", "application/pdf",
                         OutgoingAttachment::Source::file("file:///home/ann/report%20final.pdf"),
                         std::nullopt, false},
  };
  message.inReplyTo = InternetMessageID("p@example.com");
  message.references = {InternetMessageID("o@example.com"), InternetMessageID("p@example.com")};
  message.extraHeaders = {HeaderField{"X-Mailer", "Brisvane"}};
  message.sender = MailAddress("assistant@example.com");
  message.dispositionNotification =
      DispositionNotification{"ann@example.com", InternetMessageID("p@example.com"), "Brisvane"};
  return message;
}

// Labels include the display name and the address in its given case, so they show which of two
// matching entries was kept. Comparing only lower-cased addresses would not.
std::vector<std::string> outgoingLabels(const std::vector<MailAddress>& addresses) {
  std::vector<std::string> labels;
  for (const auto& address : addresses) labels.push_back(address.description());
  return labels;
}

TEST(OutgoingMessage, AllRecipients) {
  struct Row {
    const char* name;
    std::vector<MailAddress> to, cc, bcc;
    std::vector<std::string> expected;
  };
  const MailAddress bob("Bob", "Bob@Example.com");
  const MailAddress bobBare("bob@example.COM");
  const MailAddress cy("cy@example.com");
  const MailAddress dee("dee@example.com");
  const Row rows[] = {
      {"a Bcc repeat of a To address in other case keeps the To entry", {bob}, {}, {bobBare},
       {"Bob <Bob@Example.com>"}},
      {"a repeat inside To keeps its first place", {cy, bob, cy, dee}, {}, {},
       {"cy@example.com", "Bob <Bob@Example.com>", "dee@example.com"}},
      {"order is To, then Cc, then Bcc", {dee}, {cy}, {bob},
       {"dee@example.com", "cy@example.com", "Bob <Bob@Example.com>"}},
      {"a repeat in Bcc of a Cc address keeps the Cc entry",
       {},
       {MailAddress("Dee", "DEE@example.com")},
       {dee},
       {"Dee <DEE@example.com>"}},
      {"no recipients", {}, {}, {}, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    OutgoingMessage message = outgoingMinimal();
    message.to = row.to;
    message.cc = row.cc;
    message.bcc = row.bcc;
    // Reply-To and sender are filled in for every row and appear in no expected list, so a row
    // fails if either is counted as a recipient.
    message.replyTo = {MailAddress("reply-only@example.com")};
    message.sender = MailAddress("sender-only@example.com");
    EXPECT_EQ(outgoingLabels(message.allRecipients()), row.expected);
  }
}

TEST(OutgoingMessage, AllRecipientsLowerCasesNonASCIIAddresses) {
  OutgoingMessage message = outgoingMinimal();
  // The two addresses differ in case in their first letter, bytes C3 89 against C3 A9, as well as
  // in the ASCII letters. Lowering only ASCII would leave two different first letters and a count
  // of 2. A hex escape runs on through any following hex digit, so a name continuing with a letter
  // from a to f would need the literal split.
  message.to = {MailAddress("\xC3\x89lise@example.com")};  // "Élise"
  message.bcc = {MailAddress("\xC3\xA9LISE@example.com")};  // "éLISE"
  EXPECT_EQ(message.allRecipients().size(), 1u);
}

// Fixes the whole text: sorted keys, empty lists written as [], and no keys for absent values such
// as htmlBody, sender or the name of an address without one.
TEST(OutgoingMessage, MinimalMessageJSON) {
  const std::string text = json::write(json::Value(outgoingMinimal()));
  EXPECT_EQ(text, R"({"attachments":[],"bcc":[],"cc":[],"date":786297600.5,"extraHeaders":[],)"
                  R"("from":{"email":"ann@example.com","name":"Ann"},)"
                  R"("messageID":{"value":"m1@example.com"},"references":[],"replyTo":[],)"
                  R"("subject":"Hi","textBody":"Hello","to":[{"email":"bob@example.com"}]})");
  EXPECT_EQ(json::decode<OutgoingMessage>(json::parse(text)), outgoingMinimal());
}

TEST(OutgoingMessage, AttachmentSourcesJSON) {
  const OutgoingMessage message = outgoingFull();
  const json::Value value(message);
  // Bytes 0, 1, 2 encode to "AAEC" and the last byte, 255, to "/w==". The writer escapes each
  // slash as \/, which is why the MIME type and the file URL below show backslashes too.
  EXPECT_EQ(json::write(value["attachments"][0]),
            R"({"contentID":"logo@x","filename":"logo.png","isInline":true,)"
            R"("mimeType":"image\/png","source":{"data":{"_0":"AAEC\/w=="}}})");
  EXPECT_EQ(json::write(value["attachments"][1]["source"]),
            R"({"file":{"_0":"file:\/\/\/home\/ann\/report%20final.pdf"}})");
  EXPECT_EQ(json::write(value["dispositionNotification"]),
            R"({"finalRecipient":"ann@example.com","originalMessageID":{"value":"p@example.com"},)"
            R"("reportingUA":"Brisvane"})");
  EXPECT_EQ(json::decode<OutgoingMessage>(json::parse(json::write(value))), message);
}

// Empty lists have to be present as well: a missing cc is an error, not an empty list. One key is
// removed from a fresh copy each time, so no earlier removal affects the next round.
TEST(OutgoingMessage, DecodingFailsWithoutARequiredKey) {
  const json::Value good(outgoingMinimal());
  for (const char* key : {"messageID", "from", "to", "cc", "bcc", "replyTo", "subject", "textBody",
                          "attachments", "references", "date", "extraHeaders"}) {
    SCOPED_TRACE(key);
    json::Value missing = good;
    missing.erase(key);
    EXPECT_THROW(json::decode<OutgoingMessage>(missing), json::DecodeError);
  }
  // The same rule holds one level down, for a flag inside an attachment.
  json::Value full(outgoingFull());
  full["attachments"][0].erase("isInline");
  EXPECT_THROW(json::decode<OutgoingMessage>(full), json::DecodeError);
}

TEST(OutgoingMessage, SourceNeedsExactlyOneKnownCase) {
  struct Row {
    const char* json;
    bool reads;
  };
  // Only known keys are counted, and there must be one. "data" beside "note" reads, "data" beside
  // "file" has two, and "url" alone has none. With the case settled, its "_0" must exist and be
  // valid: base64 text for data, text for file.
  const Row rows[] = {
      {R"({"data":{"_0":"AAEC"},"file":{"_0":"file:///a"}})", false},
      {R"({})", false},
      {R"({"url":{"_0":"file:///a"}})", false},
      {R"({"data":{"_0":"AAEC"},"note":{"_0":"x"}})", true},
      {R"({"file":{"_0":"file:///a"},"extra":1})", true},
      {R"({"data":{}})", false},
      {R"({"data":{"_0":"not base64!"}})", false},
      {R"({"file":{"_0":7}})", false},
      {R"("data")", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.json);
    if (row.reads) {
      EXPECT_NO_THROW(json::decode<OutgoingAttachment::Source>(json::parse(row.json)));
    } else {
      EXPECT_THROW(json::decode<OutgoingAttachment::Source>(json::parse(row.json)),
                   json::DecodeError);
    }
  }
  // The loop checks only the error type; this also fixes its wording. FAIL leaves the test at
  // once, so the last check is skipped if this decodes.
  try {
    json::decode<OutgoingAttachment::Source>(json::parse(R"({"x":1})"));
    FAIL() << "decoded a source without a case";
  } catch (const json::DecodeError& error) {
    EXPECT_STREQ(error.what(), "Invalid number of keys found, expected one.");
  }
  // Shows that the extra key is ignored without disturbing the bytes: "AAEC" gives 0, 1, 2.
  EXPECT_EQ(json::decode<OutgoingAttachment::Source>(
                json::parse(R"({"data":{"_0":"AAEC"},"note":{"_0":"x"}})")),
            OutgoingAttachment::Source::data({0, 1, 2}));
}

// Each variant is a copy of the full message with one change, so an inequality can come from that
// field alone.
TEST(OutgoingMessage, EqualityCoversEveryFieldExactly) {
  const OutgoingMessage base = outgoingFull();
  EXPECT_EQ(base, outgoingFull());
  OutgoingMessage laterDate = base;
  // A thousandth of a second is enough to differ, so dates are not compared by whole seconds.
  laterDate.date = base.date.addingTimeInterval(0.001);
  EXPECT_NE(laterDate, base);
  OutgoingMessage otherCase = base;
  // Changes only the case of the first letter. The recipient list would treat both spellings as
  // one address; equality must not.
  otherCase.to[0].email = "Bob@example.com";
  EXPECT_NE(otherCase, base);
  OutgoingMessage otherSource = base;
  otherSource.attachments[0].source = OutgoingAttachment::Source::file("file:///logo.png");
  EXPECT_NE(otherSource, base);
  OutgoingMessage noReceipt = base;
  noReceipt.dispositionNotification.reset();
  EXPECT_NE(noReceipt, base);
}

}  // namespace
}  // namespace zarodido
