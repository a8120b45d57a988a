/*
 * Follows a read receipt from the request in a received message to the finished reply. Headers are
 * first parsed into a request with two flags, then a decision is made from the folder, the sender
 * and the user's addresses, and finally a message with a disposition notification is composed. The
 * last test sends a composed receipt through the message builder and reads the bytes back twice,
 * with the project's own parser and with Python's email package. The second reader matters because
 * a mistake shared by the builder and the parser would cancel out in a plain round trip.
 */
#include "MIME/DefaultMIMEParser.h"
#include "MIME/DefaultMessageBuilder.h"
#include "MIME/DispositionNotificationFields.h"
#include "MIME/MIMEHeaderCodec.h"
#include "MIME/ReadReceipt.h"
#include "Support/JSON/Coding.h"
#include "support/PythonRunner.h"
#include "support/TLSServerHarness.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zarodido {
namespace {

// The added CR LF ends the last header line of a block. Where the block already ends in one, as in
// the "no request" row, it forms the empty line that closes the headers.
ParsedHeaders receiptHeaders(const std::string& block) {
  return MIMEHeaderCodec::buildParsedHeaders(MIMEHeaderCodec::parseRawHeaders(block + "\r\n"));
}

// Takes the id without angle brackets; they appear only when the id is written out as a header
// field.
InternetMessageID receiptID(const std::string& value) {
  return InternetMessageID(value);
}

// Covers which headers yield a request and which flags go with it. A request survives only with
// exactly one field holding exactly one usable address; a missing, repeated, ambiguous or
// malformed one gives no value at all.
TEST(ReadReceiptParse, RequestsAndMarkers) {
  struct Case {
    const char* name;
    std::string headers;
    // The first flag marks list or bulk mail, the second automatic mail such as replies by
    // machine, reports and bounces. Marked mail still yields a request; refusing it is left to
    // isOffered.
    std::optional<ReceiptRequest> expected;
  };
  // Ends in CR LF so that each row can append further header lines directly.
  const std::string from = "From: Ann <ann@example.com>\r\nSubject: Lunch\r\n";
  const std::vector<Case> cases = {
      {"plain", from + "Disposition-Notification-To: ann@example.com",
       ReceiptRequest{"ann@example.com", false, false}},
      {"display name and mixed case",
       from + "Disposition-Notification-To: \"Ann\" <Ann@Example.COM>",
       ReceiptRequest{"ann@example.com", false, false}},
      {"non-ASCII domain kept in ASCII form", from + "Disposition-Notification-To: ann@bücher.de",
       ReceiptRequest{"ann@xn--bcher-kva.de", false, false}},
      // The request of RFC 8098's examples.
      {"named request",
       from + "Disposition-Notification-To: Joe Recipient <Joe_Recipient@example.com>",
       ReceiptRequest{"joe_recipient@example.com", false, false}},
      {"no request", from, std::nullopt},
      {"two fields",
       from + "Disposition-Notification-To: a@example.com\r\nDisposition-Notification-To: "
              "b@example.com",
       std::nullopt},
      {"two addresses", from + "Disposition-Notification-To: a@example.com, b@example.com",
       std::nullopt},
      {"not an address", from + "Disposition-Notification-To: nobody", std::nullopt},
      {"over 998 bytes", from + "Disposition-Notification-To: " + std::string(990, 'a') + "@b.com",
       std::nullopt},
      {"list id", from + "List-Id: <x.example.com>\r\nDisposition-Notification-To: a@example.com",
       ReceiptRequest{"a@example.com", true, false}},
      {"list unsubscribe",
       from + "List-Unsubscribe: <mailto:u@x.com>\r\nDisposition-Notification-To: a@example.com",
       ReceiptRequest{"a@example.com", true, false}},
      {"precedence Bulk;",
       from + "Precedence: Bulk;x\r\nDisposition-Notification-To: a@example.com",
       ReceiptRequest{"a@example.com", true, false}},
      {"precedence first-class",
       from + "Precedence: first-class\r\nDisposition-Notification-To: a@example.com",
       ReceiptRequest{"a@example.com", false, false}},
      {"auto-submitted NO with parameters",
       from + "Auto-Submitted: NO; x=1\r\nDisposition-Notification-To: a@example.com",
       ReceiptRequest{"a@example.com", false, false}},
      {"auto-submitted auto-replied",
       from + "Auto-Submitted: auto-replied\r\nDisposition-Notification-To: a@example.com",
       ReceiptRequest{"a@example.com", false, true}},
      {"empty return path", from + "Return-Path: <>\r\nDisposition-Notification-To: a@example.com",
       ReceiptRequest{"a@example.com", false, true}},
      {"report content type",
       from + "Content-Type: multipart/report; report-type=delivery-status\r\n"
              "Disposition-Notification-To: a@example.com",
       ReceiptRequest{"a@example.com", false, true}},
      {"x-autoreply", from + "X-Autoreply: yes\r\nDisposition-Notification-To: a@example.com",
       ReceiptRequest{"a@example.com", false, true}},
      {"mailer-daemon sender",
       "From: MAILER-DAEMON@mx.example.com\r\nSubject: hi\r\nDisposition-Notification-To: "
       "a@example.com",
       ReceiptRequest{"a@example.com", false, true}},
      {"bounce subject",
       "From: a@b.com\r\nSubject: Undelivered Mail Returned to Sender\r\n"
       "Disposition-Notification-To: a@example.com",
       ReceiptRequest{"a@example.com", false, true}},
  };
  for (const Case& c : cases) {
    const ParsedHeaders headers = receiptHeaders(c.headers);
    EXPECT_EQ(ReadReceipt::parse(headers), c.expected) << c.name;
    // The free function has to give the same answer as ReadReceipt::parse for the same headers.
    EXPECT_EQ(receiptRequest(headers), c.expected) << c.name;
  }
}

TEST(ReadReceiptIsOffered, FolderSenderAndTarget) {
  // The starting point is a request with neither flag set, so each refusal below comes from the
  // one thing it changes.
  const ReceiptRequest request{"ann@example.com", false, false};
  const std::vector<MailAddress> from = {MailAddress(std::nullopt, "Ann@Example.com")};
  const std::set<std::string> user = {"me@example.org"};
  EXPECT_TRUE(ReadReceipt::isOffered(request, FolderRole::inbox, from, user));
  EXPECT_TRUE(ReadReceipt::isOffered(request, FolderRole::archive, from, user));
  EXPECT_TRUE(ReadReceipt::isOffered(request, FolderRole::custom, from, user));
  // A folder without a known role is treated like an ordinary one.
  EXPECT_TRUE(ReadReceipt::isOffered(request, std::nullopt, from, user));
  // Sent mail and drafts are the user's own, and for mail in trash or junk no receipt is offered
  // either.
  for (const FolderRole role :
       {FolderRole::sent, FolderRole::drafts, FolderRole::trash, FolderRole::junk})
    EXPECT_FALSE(ReadReceipt::isOffered(request, role, from, user)) << toString(role);
  // Each flag is enough to refuse by itself, even in the inbox and with a proper sender.
  EXPECT_FALSE(
      ReadReceipt::isOffered({"ann@example.com", true, false}, FolderRole::inbox, from, user));
  EXPECT_FALSE(
      ReadReceipt::isOffered({"ann@example.com", false, true}, FolderRole::inbox, from, user));
  // The user's own message, and a receipt that would go back to the user.
  EXPECT_FALSE(ReadReceipt::isOffered(request, FolderRole::inbox, from, {"ann@example.com"}));
  // The sender is someone else here, so only the target address can cause the refusal. That
  // separates this rule from the one before it, where sender and target are the same address.
  EXPECT_FALSE(ReadReceipt::isOffered({"me@example.org", false, false}, FolderRole::inbox,
                                      {MailAddress(std::nullopt, "x@y.com")}, user));
}

// Any run of spaces, tabs, line breaks or the U+2028 separator becomes one space, nothing is left
// at either end, and the trailing control character is gone. This keeps foreign text from starting
// a new header line.
TEST(ReadReceiptOneLine, CollapsesAndCuts) {
  EXPECT_EQ(ReadReceipt::oneLine("  a\tb\r\n c  d\u2028e\x7f", 100), "a b c d e");
  // The limit counts characters as a reader sees them: "e" with its accent is one, so three
  // characters take five bytes here. A cut by bytes could split the accent from its letter.
  EXPECT_EQ(ReadReceipt::oneLine("e\u0301xyz", 3), "e\u0301xy");
  EXPECT_EQ(ReadReceipt::oneLine("\t \r\n", 10), "");
  // A limit of zero is allowed and gives an empty string.
  EXPECT_EQ(ReadReceipt::oneLine("abc", 0), "");
}

// The order of the fields is fixed and is compared as a whole. The id gains its angle brackets
// here, and the recipient its "rfc822;" prefix.
TEST(DispositionNotificationFieldsTest, LinesInOrder) {
  const DispositionNotification with{"me@example.org", receiptID("orig@example.com"), "Brisvane"};
  const std::vector<HeaderField> expected = {
      {"Reporting-UA", "Brisvane"},
      {"Final-Recipient", "rfc822;me@example.org"},
      {"Original-Message-ID", "<orig@example.com>"},
      {"Disposition", "manual-action/MDN-sent-manually; displayed"}};
  EXPECT_EQ(fields(with), expected);
  const DispositionNotification without{"me@example.org", std::nullopt, "Brisvane"};
  const auto lines = fields(without);
  // Without an original id the field is left out instead of being written empty, so "Disposition"
  // moves up to index 2. The count is asserted first because the next line uses that index.
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_EQ(lines[2].name, "Disposition");
}

// A missing id leaves no key in the JSON, not even a null one, and reading such an object gives
// back an equal value.
TEST(DispositionNotificationFieldsTest, JSONWithoutMessageIDRoundTrips) {
  const DispositionNotification without{"me@example.org", std::nullopt, "Brisvane"};
  json::Value value;
  to_json(value, without);
  EXPECT_FALSE(value.contains("originalMessageID"));
  DispositionNotification back;
  from_json(value, back);
  EXPECT_EQ(back, without);
}

TEST(ReadReceiptCompose, SubjectTextAndReport) {
  // The spaces around the address are deliberate; the recipient below must come out without them.
  const ReceiptRequest request{" ann@example.com ", false, false};
  const MailAddress me("Me Myself", "me@example.org");
  // The call takes two message ids that are easy to swap: the fourth argument is the message being
  // answered, the sixth is the receipt's own id. The subject contains a folded line and a double
  // space to show that it is reduced to one line before use.
  const OutgoingMessage message =
      ReadReceipt::receipt(request, me, "Lunch\r\n\ton  Friday", receiptID("orig@example.com"), {},
                           receiptID("r1@example.org"), Date(1000));
  EXPECT_EQ(message.messageID.value(), "r1@example.org");
  EXPECT_EQ(message.from, me);
  ASSERT_EQ(message.to.size(), 1U);
  // The receipt goes to the address of the request, which carries no display name.
  EXPECT_EQ(message.to[0], MailAddress(std::nullopt, "ann@example.com"));
  EXPECT_EQ(message.subject, "Read: Lunch on Friday");
  EXPECT_EQ(message.textBody,
            "This is a read receipt for the message sent to me@example.org with the subject "
            "\"Lunch on Friday\".\n\nIt shows the message was opened. It doesn't show that it was "
            "read or understood.");
  EXPECT_EQ(message.inReplyTo, receiptID("orig@example.com"));
  // With no earlier references given, the original message alone forms the thread.
  EXPECT_EQ(message.references, std::vector<InternetMessageID>{receiptID("orig@example.com")});
  EXPECT_EQ(message.date, Date(1000));
  // The receipt has a single recipient, with no copies and no separate reply address.
  EXPECT_TRUE(message.cc.empty() && message.bcc.empty() && message.replyTo.empty());
  EXPECT_FALSE(message.htmlBody);
  EXPECT_FALSE(message.sender);
  // The extra parentheses keep the commas inside the braces from being read as further macro
  // arguments.
  EXPECT_EQ(message.dispositionNotification,
            (DispositionNotification{"me@example.org", receiptID("orig@example.com"), "Brisvane"}));
}

TEST(ReadReceiptCompose, EmptyAndLongSubjects) {
  const ReceiptRequest request{"ann@example.com", false, false};
  const MailAddress me(std::nullopt, "me@example.org");
  // A subject of nothing but blanks counts as none. The receipt then has a fixed subject instead
  // of a bare "Read: ", and the sentence in the body drops its part about the subject.
  const auto empty = ReadReceipt::receipt(request, me, " \t ", std::nullopt, {},
                                          receiptID("r@example.org"), Date(0));
  EXPECT_EQ(empty.subject, "Read receipt");
  EXPECT_EQ(empty.textBody, "This is a read receipt for the message sent to me@example.org.\n\nIt "
                            "shows the message was opened. It doesn't show that it was read or "
                            "understood.");
  EXPECT_FALSE(empty.inReplyTo);
  EXPECT_FALSE(empty.dispositionNotification->originalMessageID);
  // The limit of 200 applies to the quoted subject alone; with the six characters of "Read: " the
  // whole line has 206.
  const auto longOne = ReadReceipt::receipt(request, me, std::string(300, 'x'), std::nullopt, {},
                                            receiptID("r@example.org"), Date(0));
  EXPECT_EQ(longOne.subject, "Read: " + std::string(200, 'x'));
}

// Long threads must not make the header grow without end, so at most 20 references are kept.
TEST(ReadReceiptCompose, ReferencesDedupedAndCut) {
  const ReceiptRequest request{"ann@example.com", false, false};
  const MailAddress me(std::nullopt, "me@example.org");
  std::vector<InternetMessageID> refs;
  for (int i = 0; i < 25; ++i)
    refs.push_back(receiptID("ref" + std::to_string(i) + "@x"));
  // With the original id at the end there are 26 ids, and the six oldest go. "ref6@x" to "ref24@x"
  // make 19, and "orig@x" is the twentieth. Cutting from the front keeps the message being
  // answered.
  auto message = ReadReceipt::receipt(request, me, "s", receiptID("orig@x"), refs,
                                      receiptID("r@example.org"), Date(0));
  ASSERT_EQ(message.references.size(), 20U);
  EXPECT_EQ(message.references.front().value(), "ref6@x");
  EXPECT_EQ(message.references.back().value(), "orig@x");

  // An original id already among the references keeps its first position; repeats go.
  refs = {receiptID("a@x"), receiptID("orig@x"), receiptID("b@x"), receiptID("a@x")};
  message = ReadReceipt::receipt(request, me, "s", receiptID("orig@x"), refs,
                                 receiptID("r@example.org"), Date(0));
  // Five ids go in, counting the original one that would be added at the end, and three come out,
  // each at the place where it first appeared.
  EXPECT_EQ(message.references, (std::vector<InternetMessageID>{
                                    receiptID("a@x"), receiptID("orig@x"), receiptID("b@x")}));
}

// A composed receipt must survive the builder and read back, with every line ending in CR LF and
// within the line length limits, both with our parser and with Python's email package.
TEST(ReadReceiptCompose, BuiltReceiptParsesBack) {
  const ReceiptRequest request{"ann@xn--bcher-kva.de", false, false};
  // A non-ASCII name forces the sender line to be encoded, while the address itself stays plain.
  const MailAddress me("Zoë Example", "me@example.org");
  // Joins three difficulties for a header: a non-ASCII dash, a run of 120 letters with no place to
  // fold, and a tab. At 151 characters it stays below the limit of 200, so nothing is cut and the
  // whole text has to survive.
  const std::string subject = "Quarterly report — " + std::string(120, 'w') + " final\tdraft";
  const OutgoingMessage message = ReadReceipt::receipt(
      request, me, subject, receiptID("orig@example.com"), {receiptID("older@example.com")},
      receiptID("r1@example.org"), Date(789'000'000));
  const BuiltMessage built = DefaultMessageBuilder().build(message);
  // Copied into a string so that the checks below can search it and take parts of it.
  const std::string bytes(built.data.begin(), built.data.end());

  // CR and LF may occur only as a pair. Each neighbour is read only after its index is checked, so
  // a stray character at either end is reported, not read past.
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\n') {
      ASSERT_TRUE(i > 0 && bytes[i - 1] == '\r') << "bare LF at " << i;
    }
    if (bytes[i] == '\r') {
      ASSERT_TRUE(i + 1 < bytes.size() && bytes[i + 1] == '\n') << "bare CR at " << i;
    }
  }
  std::size_t lineStart = 0;
  bool inHeader = true;
  // Measures the lines without their CR LF. The first empty line ends the message header and the
  // flag never returns to true, so the headers of the inner parts are held to 998 and not to 78.
  while (lineStart < bytes.size()) {
    const std::size_t end = bytes.find("\r\n", lineStart);
    // Stops the test when the last line has no CR LF; the subtraction below would otherwise work
    // with npos.
    ASSERT_NE(end, std::string::npos);
    const std::size_t length = end - lineStart;
    EXPECT_LE(length, inHeader ? 78U : 998U) << bytes.substr(lineStart, length);
    if (length == 0)
      inHeader = false;
    lineStart = end + 2;
  }

  const ParsedMessage parsed = DefaultMIMEParser().parse(built.data, MIMELimits::standard());
  EXPECT_EQ(parsed.structure.mediaType, "multipart");
  EXPECT_EQ(parsed.structure.mediaSubtype, "report");
  // Compared with the composed subject, not the raw one, because the tab has already become a
  // space there.
  EXPECT_EQ(parsed.headers.subject, message.subject);
  // Asserted because the next check reads the second child.
  ASSERT_EQ(parsed.structure.children.size(), 2U);
  EXPECT_EQ(parsed.structure.children[1].mediaSubtype, "disposition-notification");
  ASSERT_TRUE(parsed.textBody);
  EXPECT_NE(parsed.textBody->find("This is a read receipt"), std::string::npos);
  EXPECT_EQ(parsed.headers.inReplyTo,
            std::vector<InternetMessageID>{receiptID("orig@example.com")});
  ASSERT_EQ(parsed.headers.to.size(), 1U);
  EXPECT_EQ(parsed.headers.to[0].email, "ann@xn--bcher-kva.de");
  // The four fields are searched for as one piece of the raw bytes, which proves their order and
  // that none of them is folded or encoded.
  const std::size_t report = bytes.find("Reporting-UA: Brisvane\r\nFinal-Recipient: "
                                        "rfc822;me@example.org\r\nOriginal-Message-ID: "
                                        "<orig@example.com>\r\nDisposition: "
                                        "manual-action/MDN-sent-manually; displayed\r\n");
  EXPECT_NE(report, std::string::npos);

  // Removes itself at the end of its scope, so it has to stay alive until Python has read the
  // file.
  testsupport::TempFolder folder;
  // The stream is a temporary that closes at the end of this statement, so the file is complete
  // before Python opens it. Binary mode keeps the line ends from being changed.
  std::ofstream(folder.path() / "receipt.eml", std::ios::binary) << bytes;
  // The script prints one line for each fact, with a tag and bars between the values, so the
  // checks below can search for whole lines. The path arrives as sys.argv[1].
  const std::string output = testsupport::runPython(R"PY(
import sys
from email import message_from_binary_file, policy
with open(sys.argv[1], 'rb') as f:
    m = message_from_binary_file(f, policy=policy.default)
print('defects|' + str(len(m.defects) + sum(len(p.defects) for p in m.walk())))
print('type|' + m.get_content_type() + '|' + str(m.get_param('report-type')))
print('subject|' + str(m['subject']).encode().hex())
print('from|' + m['from'].addresses[0].addr_spec)
for part in m.walk():
    print('part|' + part.get_content_type())
dn = [p for p in m.walk() if p.get_content_type() == 'message/disposition-notification'][0]
payload = dn.get_payload()
if isinstance(payload, list):
    for block in payload:
        for name, value in block.items():
            print('field|' + name + '|' + str(value))
else:
    print('raw|' + payload.encode().hex())
)PY",
                                                    {(folder.path() / "receipt.eml").string()});
  // The subject is compared in hex because its non-ASCII characters would otherwise depend on the
  // encoding of Python's output. "R", for example, is 0x52 and gives "52", in the same lower-case
  // form that Python's hex() produces.
  std::string subjectHex;
  // The unsigned type is needed: a negative char from a multi-byte character would give a negative
  // index after the shift.
  for (const unsigned char c : message.subject) {
    static constexpr char digits[] = "0123456789abcdef";
    subjectHex.push_back(digits[c >> 4]);
    subjectHex.push_back(digits[c & 0x0F]);
  }
  // The walk includes the message itself, so its own defects are counted twice; only a total of
  // zero is meaningful.
  EXPECT_NE(output.find("defects|0\n"), std::string::npos) << output;
  EXPECT_NE(output.find("type|multipart/report|disposition-notification\n"), std::string::npos)
      << output;
  EXPECT_NE(output.find("subject|" + subjectHex + "\n"), std::string::npos) << output;
  EXPECT_NE(output.find("from|me@example.org\n"), std::string::npos) << output;
  // One search for two neighbouring lines proves that the readable text comes directly before the
  // notification.
  EXPECT_NE(output.find("part|text/plain\npart|message/disposition-notification\n"),
            std::string::npos)
      << output;
  // These lines are printed only when Python has split the notification into fields, so they also
  // show that it did not come back as raw text.
  EXPECT_NE(output.find("field|Final-Recipient|rfc822;me@example.org\n"), std::string::npos)
      << output;
  EXPECT_NE(output.find("field|Disposition|manual-action/MDN-sent-manually; displayed\n"),
            std::string::npos)
      << output;
}

} // namespace
} // namespace zarodido
