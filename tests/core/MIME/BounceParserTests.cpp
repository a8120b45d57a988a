/*
 * Runs BounceParser over whole raw messages and compares the complete report, or checks that there
 * is none. The messages come from fixture files or are put together here, and small helpers build
 * them and the expected recipients. Two calls work as stages: mayBeBounce judges the raw bytes and
 * may say yes too often, but it must not refuse what parse would report. The later tests hold that
 * rule against hidden parts and mixed line ends, and then try very deep and very wide input.
 */
#include "MIME/BounceParser.h"
#include "Support/JSON/Coding.h"
#include "support/SourceTree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace zarodido {
namespace {

// A bounce fixture's text.
std::string bounceFixture(const std::string& name) {
  const std::filesystem::path found =
      testsupport::requireInSourceTree(std::filesystem::path("tests/fixtures/bounces") / name);
  // Binary mode keeps the line ends as stored, since the tests below compare the LF form with the
  // CR LF form.
  std::ifstream in(found, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Expects text with LF ends only; a CR LF already there would become CR CR LF.
std::string bounceCRLF(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n')
      out += "\r\n";
    else
      out.push_back(c);
  }
  return out;
}

// Leaves no field to a default. Four strings stand in a row, so swapped arguments would still
// compile.
BounceRecipient bounceRecipient(std::string address, std::string action, std::string status,
                                std::string diagnostic, BounceKind kind, bool permanent) {
  return {std::move(address), std::move(action), std::move(status), std::move(diagnostic), kind,
          permanent};
}

TEST(BounceParserFixtures, RealWorldShapes) {
  struct Case {
    const char* file;
    std::optional<BounceReport> expected;
  };
  BounceReport postfix;
  // Only the failed address is a recipient, while originalTo and originalCc keep everyone the
  // returned message was sent to. The original's message ID keeps its angle brackets.
  postfix.recipients = {bounceRecipient(
      "nobody@example.com", "failed", "5.1.1",
      "550 5.1.1 <nobody@example.com>: Recipient address rejected: User unknown in virtual "
      "mailbox table",
      BounceKind::noSuchUser, true)};
  postfix.permanent = true;
  postfix.reportingMTA = "mx1.example.net";
  postfix.originalMessageID = "<plans-42@example.org>";
  postfix.originalSubject = "Caf\u00e9 plans";
  postfix.originalTo = {"nobody@example.com", "pat@example.com"};
  postfix.originalCc = {"carol@example.com"};
  postfix.originalText = "Shall we meet at the caf\u00e9 on Friday?";

  BounceReport exim;
  exim.recipients = {bounceRecipient("ghost@example.com", "failed", "5.1.1",
                                     "550 5.1.1 No such user here", BounceKind::noSuchUser, true)};
  exim.permanent = true;
  exim.originalMessageID = "<q-numbers@example.org>";
  exim.originalSubject = "Quarterly numbers";
  exim.originalTo = {"ghost@example.com"};
  // The helper address stands in the returned text, so it must not turn up among the recipients.
  exim.originalText = "Here are the numbers; write to helper@example.org with questions.";

  BounceReport delay;
  delay.recipients = {
      bounceRecipient("slow@example.com", "delayed", "4.4.1",
                      "The recipient server did not accept our requests to connect.",
                      BounceKind::temporary, false)};
  delay.reportingMTA = "googlemail.com";
  delay.originalMessageID = "<slow-1@example.org>";
  delay.originalSubject = "Weekend";
  delay.originalTo = {"slow@example.com"};

  BounceReport exchange;
  exchange.recipients = {bounceRecipient(
      "j.doe@contoso.example", "failed", "5.1.10",
      "550 5.1.10 RESOLVER.ADR.RecipientNotFound; Recipient not found by SMTP address lookup",
      BounceKind::noSuchUser, true)};
  exchange.permanent = true;
  exchange.reportingMTA = "DM6PR01MB1234.prod.outlook.example";
  exchange.originalMessageID = "<contract-7@example.org>";
  exchange.originalSubject = "Contract draft";
  exchange.originalTo = {"j.doe@contoso.example"};
  exchange.originalText = "Draft attached.";

  BounceReport qmail;
  // Each recipient keeps its own code and diagnostic. The three-part code wins over the reply
  // code: 552 stands in both lines, yet 5.2.2 gives a full mailbox and 5.3.4 a message that is too
  // large.
  qmail.recipients = {
      bounceRecipient("full@example.com", "failed", "5.2.2",
                      "Remote host said: 552 5.2.2 Mailbox full: quota exceeded",
                      BounceKind::mailboxFull, true),
      bounceRecipient("big@example.com", "failed", "5.3.4",
                      "Remote host said: 552 5.3.4 Message size exceeds fixed maximum message size",
                      BounceKind::tooLarge, true)};
  qmail.permanent = true;
  qmail.originalMessageID = "<photos@example.org>";
  qmail.originalSubject = "Holiday photos";
  qmail.originalTo = {"full@example.com", "big@example.com"};
  qmail.originalText = "Photos attached.";

  // The two delivery status notifications of RFC 3464's appendix.
  BounceReport simple;
  // The action says failed, but class 4 makes the failure temporary, so neither the recipient nor
  // the report is permanent.
  simple.recipients = {bounceRecipient("louisl@larry.slip.umd.edu", "failed", "4.0.0",
                                       "426 connection timed out", BounceKind::temporary, false)};
  simple.reportingMTA = "cs.utk.edu";

  BounceReport multi;
  // One delayed recipient keeps the whole report from being permanent, although the other two
  // failed for good. Addresses are lower-cased, while the diagnostic keeps the capitals it came
  // with.
  multi.recipients = {bounceRecipient("arathib@vnet.ibm.com", "failed", "5.0.0",
                                      "550 'arathib@vnet.IBM.COM' is not a registered gateway user",
                                      BounceKind::other, true),
                      bounceRecipient("johnh@hpnjld.njd.hp.com", "delayed", "4.0.0", "",
                                      BounceKind::temporary, false),
                      bounceRecipient("wsnell@sdcc13.ucsd.edu", "failed", "5.0.0",
                                      "550 user unknown", BounceKind::noSuchUser, true)};
  multi.reportingMTA = "cs.utk.edu";

  // An empty brace pair stands for no report at all, not for a report without recipients.
  const std::vector<Case> cases = {
      {"rfc3464-simple.eml", simple}, {"rfc3464-multi.eml", multi}, {"postfix-dsn.eml", postfix},
      {"exim-prose.eml", exim},       {"delay-dsn.eml", delay},     {"exchange-ndr.eml", exchange},
      {"qmail-prose.eml", qmail},     {"delivered-only.eml", {}},   {"ordinary.eml", {}},
  };
  for (const Case& c : cases) {
    const std::string raw = bounceFixture(c.file);
    const auto report = BounceParser::parse(raw);
    EXPECT_EQ(report, c.expected) << c.file;
    // Line ends do not matter: CR LF reads as LF.
    EXPECT_EQ(BounceParser::parse(bounceCRLF(raw)), report) << c.file;
    if (report) {
      // Checked in one direction only: a message with a report must pass, but one that passes need
      // not have a report.
      EXPECT_TRUE(BounceParser::mayBeBounce(raw)) << c.file;
      // The stored JSON form reads back equal.
      json::Value value;
      to_json(value, *report);
      BounceReport back;
      from_json(value, back);
      EXPECT_EQ(back, *report) << c.file;
    }
  }
  EXPECT_EQ(summary(*BounceParser::parse(bounceFixture("qmail-prose.eml"))),
            "Not delivered to full@example.com and 1 more");
  EXPECT_EQ(summary(*BounceParser::parse(bounceFixture("delay-dsn.eml"))),
            "Delivery delayed to slow@example.com");
  EXPECT_FALSE(BounceParser::mayBeBounce(bounceFixture("ordinary.eml")));
}

// Builds a multipart report with one text part and one status part. topExtra goes into the top
// header, so each of its lines must end in a newline and none may be blank, or the Content-Type
// after it would fall into the body. The default human text names no address, so recipients then
// come from statusBody alone.
std::string bounceDSN(const std::string& statusBody, const std::string& human = "Report.\n",
                      const std::string& topExtra = "") {
  return "From: relay@example.net\nSubject: Report\n" + topExtra +
         "Content-Type: multipart/report; report-type=delivery-status; boundary=\"b\"\n\n"
         "--b\nContent-Type: text/plain\n\n" +
         human + "\n--b\nContent-Type: message/delivery-status\n\n" + statusBody + "\n--b--\n";
}

TEST(BounceParserReports, LongBlankRunsBeforeTheTypesSemicolon) {
  // Two million blanks between a field's type and its ";": a loop that keeps a frame per blank
  // gives up there, and the type stayed in the address and the diagnostic.
  const std::string blanks(2'000'000, ' ');
  // Both typed fields carry the long run. The type, the blanks and the semicolon must all go,
  // leaving the bare address and a diagnostic that starts at 550.
  const auto report = BounceParser::parse(bounceDSN("Final-Recipient: rfc822" + blanks +
                                                    "; x@example.com\nAction: failed\n"
                                                    "Status: 5.1.1\nDiagnostic-Code: smtp" +
                                                    blanks + "; 550 mailbox unavailable\n"));
  ASSERT_TRUE(report);
  ASSERT_EQ(report->recipients.size(), 1U);
  EXPECT_EQ(report->recipients[0],
            bounceRecipient("x@example.com", "failed", "5.1.1", "550 mailbox unavailable",
                            BounceKind::noSuchUser, true));
}

TEST(BounceParserReports, StatusBlocks) {
  // Recipient blocks without an address, and human text without one: a report with nobody.
  auto report = BounceParser::parse(bounceDSN("Reporting-MTA: dns; a.example\n\nAction: failed\n"));
  // Present but empty: the status part alone makes this a bounce, and with nobody to report the
  // flag stays false even though a block says failed.
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->recipients.empty());
  EXPECT_FALSE(report->permanent);
  EXPECT_EQ(summary(*report), "Delivery delayed");

  // ... and when the human text names an address, it becomes the recipient.
  report =
      BounceParser::parse(bounceDSN("Reporting-MTA: dns; a.example\n\nAction: failed\n",
                                    "Could not deliver to lost@example.com: 550 no mailbox\n"));
  ASSERT_TRUE(report);
  ASSERT_EQ(report->recipients.size(), 1U);
  // The reply code is found inside the line that names the address, and that whole line, without
  // its newline, becomes the diagnostic.
  EXPECT_EQ(report->recipients[0],
            bounceRecipient("lost@example.com", "failed", "550",
                            "Could not deliver to lost@example.com: 550 no mailbox",
                            BounceKind::noSuchUser, true));

  // An empty Status takes the code from the diagnostic; a repeated address is reported once.
  report = BounceParser::parse(
      bounceDSN("Reporting-MTA: dns; a.example\n\n"
                "Final-Recipient: rfc822; x@example.com\nAction: failed\nStatus:\n"
                "Diagnostic-Code: smtp;  550   mailbox   unavailable\n \t\n"
                "Final-Recipient: rfc822; x@example.com\nAction: failed\nStatus: 5.2.2\n"));
  ASSERT_TRUE(report);
  ASSERT_EQ(report->recipients.size(), 1U);
  // The code from the diagnostic stands: the later 5.2.2 doesn't turn this into a full mailbox.
  // Runs of blanks in the diagnostic are reduced to one each.
  EXPECT_EQ(report->recipients[0],
            bounceRecipient("x@example.com", "failed", "550", "550 mailbox unavailable",
                            BounceKind::noSuchUser, true));
  EXPECT_EQ(report->reportingMTA, "a.example");

  // Without a per-message block every block is a recipient; the status stops at white space;
  // an X-Actual-Recipient stands in for the missing address fields.
  report = BounceParser::parse(bounceDSN(
      "Final-Recipient: rfc822; A@Example.com\nAction: Failed\nStatus: 5.1.2 (bad domain)\n\n"
      "X-Actual-Recipient: rfc822; b@example.com\nAction: delayed\nStatus: 4.2.2\n"));
  ASSERT_TRUE(report);
  EXPECT_FALSE(report->reportingMTA);
  ASSERT_EQ(report->recipients.size(), 2U);
  // Address and action are lower-cased. The text after the code has to go before classification,
  // which accepts a status only when the whole of it is a code; with "(bad domain)" left on, 5.1.2
  // wouldn't give badDomain.
  EXPECT_EQ(report->recipients[0],
            bounceRecipient("a@example.com", "failed", "5.1.2", "", BounceKind::badDomain, true));
  EXPECT_EQ(report->recipients[1], bounceRecipient("b@example.com", "delayed", "4.2.2", "",
                                                   BounceKind::mailboxFull, false));
  EXPECT_FALSE(report->permanent);

  // Only successful deliveries: no report.
  EXPECT_FALSE(
      BounceParser::parse(bounceDSN("Final-Recipient: rfc822; a@example.com\nAction: relayed\n\n"
                                    "Final-Recipient: rfc822; b@example.com\nAction: expanded\n")));
}

// Recognition takes two things: a sign that this is a bounce, and something to report. The header
// that lists failed recipients is only a sign; its address isn't taken over, which is why the
// first message gives nothing and the second, with the same address in its text, gives a report.
TEST(BounceParserReports, Recognition) {
  // An ordinary sender with X-Failed-Recipients and prose without an address: not a bounce.
  EXPECT_FALSE(BounceParser::parse("From: ann@example.com\nX-Failed-Recipients: x@y.com\n"
                                   "Subject: hi\n\nNothing to see.\n"));
  // ... with an address in the prose it is one.
  EXPECT_TRUE(BounceParser::parse("From: ann@example.com\nX-Failed-Recipients: x@y.com\n"
                                  "Subject: hi\n\nx@y.com failed\n"));
  // An empty Return-Path needs a bounce-like subject.
  EXPECT_FALSE(BounceParser::parse("From: ann@example.com\nReturn-Path: <>\nSubject: Lunch\n\n"
                                   "x@y.com failed\n"));
  // Blanks around the empty Return-Path are ignored.
  EXPECT_TRUE(BounceParser::parse("From: ann@example.com\nReturn-Path:  <> \nSubject: Returned "
                                  "mail: see transcript\n\nx@y.com failed\n"));
  // A delivery-status part makes any message a bounce.
  EXPECT_TRUE(BounceParser::parse(
      "From: ann@example.com\nSubject: Lunch\nContent-Type: multipart/mixed; boundary=z\n\n--z\n"
      "Content-Type: message/delivery-status\n\nFinal-Recipient: rfc822;q@y.com\nAction: failed\n"
      "\n--z--\n"));
}

TEST(BounceParserReports, ReturnedMessage) {
  // A message/rfc822 inside the returned message is not walked; a delivery-status part inside it
  // still counts.
  const std::string nested =
      "From: MAILER-DAEMON@example.net\nSubject: failure\n"
      "Content-Type: multipart/mixed; boundary=\"outer\"\n\n--outer\nContent-Type: text/plain\n\n"
      "Nothing here.\n--outer\nContent-Type: message/rfc822\n\n"
      "Subject: =?ISO-8859-1?Q?Caf=E9?=\nTo: t@example.com\n"
      "Content-Type: multipart/mixed; boundary=\"inner\"\n\n--inner\n"
      "Content-Type: message/rfc822\n\nSubject: Deeper\n\ndeeper text\n--inner\n"
      "Content-Type: message/delivery-status\n\nFinal-Recipient: rfc822; t@example.com\n"
      "Action: failed\nStatus: 5.1.1\n--inner\nContent-Type: text/plain\n\nouter text\n"
      "--inner--\n--outer--\n";
  auto report = BounceParser::parse(nested);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->originalSubject, "Caf\u00e9");
  EXPECT_EQ(report->originalText, "outer text");
  ASSERT_EQ(report->recipients.size(), 1U);
  EXPECT_EQ(report->recipients[0].address, "t@example.com");

  // Raw 8-bit header bytes that are not UTF-8 read as Windows-1252.
  report = BounceParser::parse(
      "From: postmaster@example.net\nContent-Type: multipart/report; "
      "report-type=delivery-status; boundary=q\n\n--q\nContent-Type: text/rfc822-headers\n\n"
      "Subject: Caf\xE9 \x80 bar\nMessage-ID: <m1@example.org>\n--q\n"
      "Content-Type: message/delivery-status\n\nFinal-Recipient: rfc822;x@example.com\n"
      "Status: 5.0.0\n--q--\n");
  ASSERT_TRUE(report);
  // In Windows-1252 the byte E9 is é and 80 is the euro sign. Neither forms valid UTF-8 here,
  // which is what brings in the other reading.
  EXPECT_EQ(report->originalSubject, "Caf\u00e9 \u20ac bar");
  EXPECT_EQ(report->originalMessageID, "<m1@example.org>");
  // A part that holds only headers gives a subject and an ID, but no text.
  EXPECT_FALSE(report->originalText);
}

TEST(BounceParserReports, OriginalMessageIDFallbacks) {
  // These messages hold no returned copy, so the ID is sought in turn in the status part,
  // In-Reply-To and References. When the status part's field holds two IDs the first is taken;
  // from References it is the last, r2, since that list runs from the oldest message to the
  // nearest parent.
  const std::string status = "Final-Recipient: rfc822;x@example.com\nAction: failed\n";
  auto report = BounceParser::parse(
      bounceDSN("Reporting-MTA: dns; m.example\nOriginal-Message-ID: <pm@example.org> "
                "<second@example.org>\n\n" +
                    status,
                "Report.\n", "In-Reply-To: <irt@example.org>\n"));
  ASSERT_TRUE(report);
  EXPECT_EQ(report->originalMessageID, "<pm@example.org>");
  report = BounceParser::parse(bounceDSN(
      status, "Report.\n", "In-Reply-To: <irt@example.org>\nReferences: <r1@x> <r2@x>\n"));
  ASSERT_TRUE(report);
  EXPECT_EQ(report->originalMessageID, "<irt@example.org>");
  report = BounceParser::parse(bounceDSN(status, "Report.\n", "References: <r1@x> <r2@x>\n"));
  ASSERT_TRUE(report);
  EXPECT_EQ(report->originalMessageID, "<r2@x>");
  report = BounceParser::parse(bounceDSN(status));
  ASSERT_TRUE(report);
  // With no source left the ID stays unset, and the report is still made.
  EXPECT_FALSE(report->originalMessageID);
}

TEST(BounceParserReports, ProseWithQuotedOriginal) {
  // The dashed line splits the text: addresses above it are candidates, and what follows is read
  // as the original's header and body. sam is listed above but is also the original's sender, so
  // only gone is left. The address at the end of the quoted body isn't a candidate.
  const std::string prose =
      "From: Mail Delivery System <MAILER-DAEMON@mx.example.net>\nSubject: Mail delivery "
      "failed\n\nDelivery failed for these addresses:\n  gone@example.com\n  sam@example.org\n"
      "\n------ This is a copy of the message, including all the headers. ------\n"
      "From: sam@example.org\nTo: gone@example.com\nCc: c@example.com\nSubject: Plans\n"
      "Message-ID: <plans@example.org>\n\n  Body quoted.  \n\nmore@example.com\n";
  auto report = BounceParser::parse(prose);
  ASSERT_TRUE(report);
  ASSERT_EQ(report->recipients.size(), 1U);
  EXPECT_EQ(report->recipients[0].address, "gone@example.com");
  EXPECT_EQ(report->originalSubject, "Plans");
  EXPECT_EQ(report->originalMessageID, "<plans@example.org>");
  EXPECT_EQ(report->originalTo, std::vector<std::string>{"gone@example.com"});
  EXPECT_EQ(report->originalCc, std::vector<std::string>{"c@example.com"});
  // White space is trimmed at the two ends only; the two blanks before the inner newline stay.
  EXPECT_EQ(report->originalText, "Body quoted.  \n\nmore@example.com");
}

TEST(BounceParserReports, BrokenStructure) {
  // One delimiter and no closing one: the text after it is the only part.
  auto report = BounceParser::parse(
      "From: MAILER-DAEMON@example.net\nContent-Type: multipart/mixed; boundary=\"x\"\n\n"
      "preamble a@preamble.com\n--x\nContent-Type: text/plain\n\nfailed: q@example.com\n");
  ASSERT_TRUE(report);
  ASSERT_EQ(report->recipients.size(), 1U);
  // The address in the preamble, before the first delimiter, isn't read.
  EXPECT_EQ(report->recipients[0].address, "q@example.com");

  // A multipart without a boundary, or with an empty one, contributes nothing.
  EXPECT_FALSE(BounceParser::parse("From: MAILER-DAEMON@example.net\n"
                                   "Content-Type: multipart/mixed\n\n--x\n\nq@example.com\n"));
  // No blank line: all header, no text.
  EXPECT_FALSE(BounceParser::parse("From: MAILER-DAEMON@example.net\nSubject: x"));
  // Bad base64 and unknown encodings degrade, they do not fail.
  report = BounceParser::parse("From: MAILER-DAEMON@example.net\nContent-Type: text/plain\n"
                               "Content-Transfer-Encoding: base64\n\n!!!!"
                               "ZmFpbGVkOiBxQGV4YW1wbGUuY29t\n");
  // Exclamation marks aren't base64 characters. They are skipped, and the rest still decodes to
  // text with an address.
  ASSERT_TRUE(report);
  ASSERT_EQ(report->recipients.size(), 1U);
  EXPECT_EQ(report->recipients[0].address, "q@example.com");
  EXPECT_FALSE(BounceParser::parse(""));
}

TEST(BounceParserReports, HTMLOnlyProse) {
  // The title, the style block and the HTML comment give no text, so the addresses in the title
  // and the comment aren't recipients. The b element leaves the address whole, and the
  // non-breaking space after 550 becomes a plain blank in the diagnostic.
  auto report = BounceParser::parse(
      "From: postmaster@example.net\nContent-Type: text/html; charset=utf-8\n\n"
      "<html><head><title>x@title.example.com</title><style>.a{}</style></head><body>"
      "<p>Delivery to <b>x@example.com</b> failed:</p><!-- y@comment.example.com -->"
      "<p>550&nbsp;5.7.1 Message rejected as spam &amp; more</p></body></html>");
  ASSERT_TRUE(report);
  ASSERT_EQ(report->recipients.size(), 1U);
  EXPECT_EQ(report->recipients[0],
            bounceRecipient("x@example.com", "failed", "5.7.1",
                            "550 5.7.1 Message rejected as spam & more", BounceKind::spam, true));

  // An HTML report is read as a reader sees it: hidden blocks give nothing, every named character
  // reference is decoded, and a link keeps its target.
  struct Case {
    const char* name;
    const char* body;
    std::vector<std::string> addresses;
  };
  const Case cases[] = {
      {"hidden block",
       "<p>Delivery to x@example.com failed:</p><div style=\"display: none\">"
       "Delivery to hidden@example.com failed:</div>",
       {"x@example.com"}},
      {"named reference", "<p>Delivery to x&commat;example.com failed:</p>", {"x@example.com"}},
      {"link target",
       "<p>Delivery to <a href=\"mailto:y@example.com\">this recipient</a> "
       "failed:</p>",
       {"y@example.com"}},
  };
  for (const Case& c : cases) {
    report = BounceParser::parse(std::string("From: postmaster@example.net\n"
                                             "Content-Type: text/html; charset=utf-8\n\n") +
                                 c.body);
    ASSERT_TRUE(report) << c.name;
    std::vector<std::string> addresses;
    for (const BounceRecipient& recipient : report->recipients)
      addresses.push_back(recipient.address);
    EXPECT_EQ(addresses, c.addresses) << c.name;
  }
}

// Hidden delivery-status parts (in an encoded returned message, or behind an encoded-word
// Content-Type) must get past the pre-check.
TEST(BounceParserPreCheck, NeverRefusesABounce) {
  // The status part exists only within this text, which is base64-encoded below, so its type can't
  // be seen in the raw message.
  const std::string inner = "Content-Type: multipart/mixed; boundary=i\n\n--i\n"
                            "Content-Type: message/delivery-status\n\n"
                            "Final-Recipient: rfc822; hid@example.com\nAction: failed\n"
                            "Status: 5.1.1\n--i--\n";
  std::string encoded;
  {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::size_t i = 0;
    // Adding to i instead of subtracting from the unsigned size avoids a wrap when the text is
    // shorter than two bytes.
    for (; i + 2 < inner.size(); i += 3) {
      // Three bytes form 24 bits, read as four groups of six from the top. The text starts with
      // Con, 0x436F6E, which gives 16, 54, 61 and 46, so Q29u. The casts keep a byte above 0x7F
      // from being widened as a negative number.
      const unsigned v = (static_cast<unsigned char>(inner[i]) << 16) |
                         (static_cast<unsigned char>(inner[i + 1]) << 8) |
                         static_cast<unsigned char>(inner[i + 2]);
      for (int shift = 18; shift >= 0; shift -= 6)
        encoded.push_back(alphabet[(v >> shift) & 63]);
    }
    // One byte left over gives two characters and two equals signs, two bytes give three and one;
    // the missing low bits count as zero.
    const std::size_t rest = inner.size() - i;
    if (rest > 0) {
      unsigned v = static_cast<unsigned char>(inner[i]) << 16;
      if (rest == 2)
        v |= static_cast<unsigned char>(inner[i + 1]) << 8;
      encoded.push_back(alphabet[(v >> 18) & 63]);
      encoded.push_back(alphabet[(v >> 12) & 63]);
      encoded += rest == 2 ? std::string(1, alphabet[(v >> 6) & 63]) + "=" : "==";
    }
  }
  const std::string hidden = "From: ann@example.com\nSubject: Fwd\n"
                             "Content-Type: multipart/mixed; boundary=o\n\n--o\n"
                             "Content-Type: message/rfc822\nContent-Transfer-Encoding: base64\n\n" +
                             encoded + "\n--o--\n";
  // The raw text shows only a returned message. That must be enough to let it through, since its
  // encoding can hide a status part.
  EXPECT_TRUE(BounceParser::mayBeBounce(hidden));
  auto report = BounceParser::parse(hidden);
  ASSERT_TRUE(report);
  ASSERT_EQ(report->recipients.size(), 1U);
  EXPECT_EQ(report->recipients[0].address, "hid@example.com");

  // The code 2D is the hyphen, so the decoded type is message/delivery-status, which a plain
  // search for that type would miss.
  const std::string wordType = "From: ann@example.com\nSubject: x\n"
                               "Content-Type: multipart/mixed; boundary=o\n\n--o\n"
                               "Content-Type: =?us-ascii?Q?message/delivery=2Dstatus?=\n\n"
                               "Final-Recipient: rfc822; w@example.com\nAction: failed\n--o--\n";
  EXPECT_TRUE(BounceParser::mayBeBounce(wordType));
  report = BounceParser::parse(wordType);
  ASSERT_TRUE(report);
  ASSERT_EQ(report->recipients.size(), 1U);
  EXPECT_EQ(report->recipients[0].address, "w@example.com");

  // An encoded word outside a Content-Type field doesn't count, nor does the field's name in the
  // middle of a line.
  EXPECT_FALSE(BounceParser::mayBeBounce("From: ann@example.com\nSubject: =?utf-8?q?Hi?=\n\n"
                                         "text with Content-Type: nothing\n"));
}

// The pre-check reads the bytes as they came: CR LF, LF or both give the answer the LF form gives,
// wherever the top header block ends (a blank line of either kind, a lone CR, no blank line).
TEST(BounceParserPreCheck, LineEndsDoNotChangeTheAnswer) {
  struct Case {
    const char* name;
    std::string message; // LF line ends
    bool mayBe;
  };
  const std::string dsnType = "Content-Type: message/delivery-status\n";
  // The daemon sender counts only in the top block, while a status or returned message type counts
  // in the body too, without regard to case and without a declared multipart. A telling subject
  // from an ordinary sender needs the null return path beside it. With no blank line the whole
  // text is the top block.
  const std::vector<Case> cases = {
      {"ordinary", "From: ann@example.com\nSubject: Hi\n\nHello.\n", false},
      {"daemon sender", "From: MAILER-DAEMON@example.net\nSubject: x\n\nbody\n", true},
      {"failed recipients last", "Subject: x\nX-Failed-Recipients: a@example.com\n\nbody\n", true},
      {"null return path and cue",
       "Return-Path: <>\nSubject: Undelivered Mail Returned to Sender\n\nbody\n", true},
      {"cue without null return path",
       "Return-Path: <a@example.com>\nSubject: Undelivered Mail Returned to Sender\n\nx\n", false},
      {"daemon only below the blank line", "Subject: x\n\nFrom: MAILER-DAEMON@example.net\n",
       false},
      {"no blank line", "Subject: x\nFrom: MAILER-DAEMON@example.net", true},
      {"no blank line, ordinary", "Subject: x\nFrom: ann@example.com\n", false},
      {"status type in the body", "From: ann@example.com\n\n--b\n" + dsnType, true},
      {"returned message", "From: a@example.com\n\nContent-Type: MESSAGE/RFC822\n", true},
      {"folded encoded type",
       "From: a@example.com\n\n--o\nContent-Type:\n =?us-ascii?Q?x?=\n\nbody\n", true},
      {"encoded word elsewhere", "From: a@example.com\nSubject: =?utf-8?q?Hi?=\n\nx\n", false},
      {"empty", "", false},
  };
  // With everyLine false, odd flips at each newline, so the first, third and so on get a CR: three
  // lines end in CR LF, LF, CR LF. The two newlines around a blank line then differ in kind. With
  // everyLine true the short circuit skips the flip.
  const auto withCRLF = [](const std::string& text, bool everyLine) {
    std::string out;
    bool odd = false;
    for (const char c : text) {
      if (c == '\n' && (everyLine || (odd = !odd)))
        out += "\r\n";
      else
        out.push_back(c);
    }
    return out;
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BounceParser::mayBeBounce(c.message), c.mayBe) << c.name;
    EXPECT_EQ(BounceParser::mayBeBounce(withCRLF(c.message, true)), c.mayBe) << c.name;
    EXPECT_EQ(BounceParser::mayBeBounce(withCRLF(c.message, false)), c.mayBe) << c.name;
    // A CR that ends no line stays in the text: it does not make a blank line.
    std::string loneCR = c.message;
    // Put between the two newlines, the CRs fill the blank line. Two are needed: one alone would
    // join the next newline as CR LF, and the line would be blank again.
    if (const std::size_t blank = loneCR.find("\n\n"); blank != std::string::npos)
      loneCR.insert(blank + 1, "\r\r");
    // Compared with each other and not with mayBe, because without its blank line the top block
    // reaches further and the answer can change, as for the daemon name that stood below it.
    EXPECT_EQ(BounceParser::mayBeBounce(loneCR),
              BounceParser::mayBeBounce(withCRLF(loneCR, true)))
        << c.name;
  }
  // A daemon sender after a CR CR LF (no blank line in either form) is still in the top block.
  EXPECT_TRUE(BounceParser::mayBeBounce("Subject: x\r\r\nFrom: MAILER-DAEMON@example.net\r\n\r\n"));
}

// Hostile shapes stay bounded: deep nesting stops at depth 8, a chain of returned messages is
// followed once, and many recipient blocks are read in one pass.
TEST(BounceParserHostile, DeepAndWideInput) {
  // Each multipart sits inside the one before, and none is closed. The daemon sender already marks
  // the message as a bounce, so the missing report comes from the unread text alone.
  std::string deep = "From: MAILER-DAEMON@example.net\n";
  for (int i = 0; i < 2'000; ++i)
    deep += "Content-Type: multipart/mixed; boundary=\"b" + std::to_string(i) + "\"\n\n--b" +
            std::to_string(i) + "\n";
  deep += "Content-Type: text/plain\n\nlost@example.com\n";
  EXPECT_FALSE(BounceParser::parse(deep)); // the text lies below depth 8

  // Each level is a returned message inside the last, with the address at the bottom, 2,000 levels
  // below the first; following one level doesn't reach it.
  std::string chain = "From: MAILER-DAEMON@example.net\nContent-Type: message/rfc822\n\n";
  for (int i = 0; i < 2'000; ++i)
    chain += "Subject: level " + std::to_string(i) + "\nContent-Type: message/rfc822\n\n";
  chain += "inner@example.com\n";
  const auto chained = BounceParser::parse(chain);
  EXPECT_FALSE(chained);

  std::string wide;
  // The remainder gives 100 different addresses, each 50 times, so 5,000 blocks must come down to
  // 100 recipients. The cap of 20 that holds for prose doesn't apply to status blocks.
  for (int i = 0; i < 5'000; ++i)
    wide += "Final-Recipient: rfc822; r" + std::to_string(i % 100) +
            "@example.com\nAction: failed\nStatus: 5.1.1\n\n";
  const auto report = BounceParser::parse(bounceDSN(wide));
  ASSERT_TRUE(report);
  EXPECT_EQ(report->recipients.size(), 100U);
  EXPECT_TRUE(report->permanent);
}

} // namespace
} // namespace zarodido
