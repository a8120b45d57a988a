/*
 * Checks the message builder by turning sample messages into wire bytes and comparing them with
 * exact header text, with what the MIME parser reads back, and with what Python's email package
 * reads. Tests start from one valid base message, change a few fields and build. Small helpers
 * then cut out the header block, outline the part tree or catch the thrown error. Apart from the
 * fixture that owns a temporary folder for file attachments, the tests share no state, so they can
 * run in any order. Expected strings rest on the base message's fixed id and date, so changing
 * that message changes many expectations.
 */
#include "MIME/DefaultMessageBuilder.h"

#include "Contracts/MailError.h"
#include "MIME/DefaultMIMEParser.h"
#include "MIME/IDNA.h"
#include "support/PythonRunner.h"
#include "support/TLSServerHarness.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace zarodido {
namespace {

// Copies byte for byte, so NUL, CR and high bytes in the input survive. The binary attachment
// tests depend on that.
std::vector<uint8_t> builtBytes(std::string_view text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// A message that builds as it stands, so a test that changes one field knows what caused the
// result. The date is fixed because the header test expects it as Tue, 14 Nov 2023 22:13:20 +0000.
// The body deliberately mixes a bare LF with a missing final line end, both of which the builder
// has to turn into CR LF.
OutgoingMessage builtBaseMessage() {
  OutgoingMessage message;
  message.messageID = InternetMessageID("id-1@example.com");
  message.from = MailAddress("Ann Sender", "ann@example.com");
  message.to = {MailAddress("Bob", "bob@example.org")};
  message.subject = "Hello";
  message.textBody = "Hi Bob,\nsee you.";
  message.date = Date::fromUnixSeconds(1'700'000'000);
  return message;
}

// By default the attachment is an ordinary one without a content id. Passing both an id and the
// inline flag makes it a candidate for multipart/related, which also needs an HTML body that can
// refer to it.
OutgoingAttachment builtDataAttachment(std::string filename, std::string mimeType,
                                       std::string bytes,
                                       std::optional<std::string> contentID = std::nullopt,
                                       bool isInline = false) {
  OutgoingAttachment attachment;
  attachment.filename = std::move(filename);
  attachment.mimeType = std::move(mimeType);
  attachment.source = OutgoingAttachment::Source::data(builtBytes(bytes));
  attachment.contentID = std::move(contentID);
  attachment.isInline = isInline;
  return attachment;
}

std::string builtText(const BuiltMessage& built) {
  return std::string(built.data.begin(), built.data.end());
}

// Keeps the CR LF that ends the last field and drops the blank line after it. Every field, the
// last included, can therefore be searched for with its line end, and the rest of the message
// starts at this block's size with the blank line.
std::string builtHeaderBlock(const BuiltMessage& built) {
  const std::string all = builtText(built);
  return all.substr(0, all.find("\r\n\r\n") + 2);
}

// Writes one line per part, parent before children, indented two spaces per level. An alternative
// with two leaves becomes "multipart/alternative\n  text/plain\n  text/html\n", so a single string
// comparison covers types, order and nesting.
void builtOutline(const BodyPart& part, int depth, std::string& out) {
  out += std::string(static_cast<std::size_t>(depth) * 2, ' ') + part.mimeType() + "\n";
  for (const auto& child : part.children)
    builtOutline(child, depth + 1, out);
}

ParsedMessage builtParseBack(const BuiltMessage& built) {
  return DefaultMIMEParser().parse(built.data, MIMELimits::standard());
}

// Every line ends in CR LF, has no bare CR or LF and at most 998 bytes of text.
void expectWellFormedLines(const BuiltMessage& built) {
  // The ASSERT macros return from this helper only, not from the test that called it, so a caller
  // carries on after a failure here.
  const auto& data = built.data;
  std::size_t lineLength = 0;
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (data[i] == '\r') {
      ASSERT_TRUE(i + 1 < data.size() && data[i + 1] == '\n') << "bare CR at " << i;
      // Steps over the LF of the pair. Any LF that reaches the check further down therefore had no
      // CR before it.
      ++i;
      lineLength = 0;
      continue;
    }
    ASSERT_NE(data[i], '\n') << "bare LF at " << i;
    ++lineLength;
    ASSERT_LE(lineLength, 998u) << "long line at " << i;
  }
  // The count is zero only if the data ended with a CR LF pair, or is empty. Text after the last
  // pair leaves it above zero.
  EXPECT_EQ(lineLength, 0u) << "last line not ended";
}

// Builds a message that is expected to fail and hands back the error for comparison. Only the size
// limit differs from the standard limits; its default of 67,108,864 bytes (64 MiB) is large enough
// that the small messages tested here fail for their own reason.
MailError builtError(const OutgoingMessage& message, int64_t maxBytes = 67'108'864) {
  MIMELimits limits = MIMELimits::standard();
  limits.maxMessageBytes = maxBytes;
  try {
    DefaultMessageBuilder().build(message, limits);
  } catch (const MailError& error) {
    return error;
  }
  // Reached only when the build succeeded. The failure is recorded here, and the default error
  // returned afterwards is just there to complete the function.
  ADD_FAILURE() << "built";
  return MailError();
}

MailError builtInvalid(std::string detail) {
  return MailError::protocolViolation(ProtocolIssueKind::invalidInput, std::move(detail));
}

TEST(DefaultMessageBuilder, WritesTheHeaderBlockInOrder) {
  OutgoingMessage message = builtBaseMessage();
  message.cc = {MailAddress("carol@example.org")};
  message.bcc = {MailAddress("dave@example.org")};
  // The comma would split the name into two addresses if written bare, so the expected field has
  // it in quotes.
  message.replyTo = {MailAddress("Lee, Ann", "reply@example.com")};
  message.inReplyTo = InternetMessageID("parent@x");
  message.references = {InternetMessageID("root@x"), InternetMessageID("parent@x")};
  message.extraHeaders = {{"X-Mailer", "Test \xC3\xA9"}};
  // Same address as From apart from case. The builder treats the two as equal and writes no Sender
  // field, yet the envelope keeps the sender's own spelling.
  message.sender = MailAddress("ANN@EXAMPLE.COM");
  const auto built = DefaultMessageBuilder().build(message);
  EXPECT_EQ(builtHeaderBlock(built), "Date: Tue, 14 Nov 2023 22:13:20 +0000\r\n"
                                     "From: Ann Sender <ann@example.com>\r\n"
                                     "To: Bob <bob@example.org>\r\n"
                                     "Cc: carol@example.org\r\n"
                                     "Reply-To: \"Lee, Ann\" <reply@example.com>\r\n"
                                     "Subject: Hello\r\n"
                                     "Message-ID: <id-1@example.com>\r\n"
                                     "In-Reply-To: <parent@x>\r\n"
                                     "References: <root@x> <parent@x>\r\n"
                                     "MIME-Version: 1.0\r\n"
                                     "X-Mailer: =?UTF-8?B?VGVzdCDDqQ==?=\r\n"
                                     "Content-Type: text/plain; charset=utf-8\r\n"
                                     "Content-Transfer-Encoding: 7bit\r\n");
  // What follows the header block is the blank line and then the body, with its LF turned into CR
  // LF and a final CR LF added.
  EXPECT_EQ(builtText(built).substr(builtHeaderBlock(built).size()), "\r\nHi Bob,\r\nsee you.\r\n");
  EXPECT_EQ(built.messageID, message.messageID);
  EXPECT_EQ(built.envelopeFrom, "ANN@EXAMPLE.COM"); // the sender, though no Sender field
  // Recipients come in To, Cc, Bcc order. The Bcc address appears here and nowhere in the header
  // block compared above.
  EXPECT_EQ(built.envelopeRecipients,
            (std::vector<std::string>{"bob@example.org", "carol@example.org", "dave@example.org"}));
}

TEST(DefaultMessageBuilder, CarriesEveryIdThatFitsItsMessageIDLineInTheReplyFields) {
  // 984 characters fill "Message-ID: <...>" to 998 bytes; In-Reply-To's longer name needs a fold
  // before the id. The parser reads back exactly the ids that went in.
  const std::string longID = std::string(972, 'a') + "@example.org";
  ASSERT_EQ(longID.size(), 984u);
  OutgoingMessage message = builtBaseMessage();
  message.inReplyTo = InternetMessageID(longID);
  message.references = {InternetMessageID("root@x"), InternetMessageID(longID)};
  const auto built = DefaultMessageBuilder().build(message);
  const std::string head = builtHeaderBlock(built);
  std::size_t start = 0;
  // Walks the block line by line and measures each without its CR LF, which is how the 998 limit
  // counts.
  while (start < head.size()) {
    const std::size_t end = head.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    EXPECT_LE(end - start, 998u);
    start = end + 2;
  }
  // The fold moves the whole id to a continuation line that starts with one space. The id itself
  // is never split, since white space inside it would change what a reader gets back.
  EXPECT_NE(head.find("In-Reply-To:\r\n <" + longID + ">\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("References: <root@x>\r\n <" + longID + ">\r\n"), std::string::npos) << head;
  const auto parsed = DefaultMIMEParser().parse(built.data, MIMELimits::standard());
  EXPECT_EQ(parsed.headers.inReplyTo, std::vector<InternetMessageID>{InternetMessageID(longID)});
  EXPECT_EQ(parsed.headers.references,
            (std::vector<InternetMessageID>{InternetMessageID("root@x"), InternetMessageID(longID)}));

  // The same id as the message's own Message-ID fits its line as it is.
  message.messageID = InternetMessageID(longID);
  EXPECT_NE(builtHeaderBlock(DefaultMessageBuilder().build(message)).find("Message-ID: <" + longID + ">\r\n"),
            std::string::npos);
}

TEST(DefaultMessageBuilder, EnvelopeAndOptionalFields) {
  OutgoingMessage message = builtBaseMessage();
  // With To empty, a Bcc recipient alone is enough for the message to build.
  message.to.clear();
  message.bcc = {MailAddress("hidden@example.org")};
  message.subject.clear();
  message.sender = MailAddress("agent@example.net");
  auto built = DefaultMessageBuilder().build(message);
  const std::string header = builtHeaderBlock(built);
  // The leading line end ties the search to the start of a field, so the tail of a name such as
  // Reply-To cannot match.
  EXPECT_EQ(header.find("\r\nTo:"), std::string::npos);
  EXPECT_EQ(header.find("Bcc"), std::string::npos);
  EXPECT_EQ(header.find("hidden"), std::string::npos);
  // An empty subject leaves the field out rather than writing it with no value.
  EXPECT_EQ(header.find("Subject"), std::string::npos);
  EXPECT_NE(header.find("\r\nSender: agent@example.net\r\n"), std::string::npos);
  EXPECT_EQ(built.envelopeFrom, "agent@example.net");
  EXPECT_EQ(built.envelopeRecipients, (std::vector<std::string>{"hidden@example.org"}));

  message = builtBaseMessage();
  message.to = {MailAddress("Bob@Example.org")};
  message.cc = {MailAddress("bob@example.ORG")};
  built = DefaultMessageBuilder().build(message);
  // The two addresses differ only in case, so they count as one recipient. The first spelling met,
  // the one from To, is kept.
  EXPECT_EQ(built.envelopeRecipients, (std::vector<std::string>{"Bob@Example.org"}));
}

// Each case changes the base message and names the part tree expected after parsing. Together they
// fix the nesting order: alternative inside related inside mixed, with a level present only when
// something needs it.
TEST(DefaultMessageBuilder, ChoosesTheStructure) {
  struct Case {
    const char* name;
    std::function<void(OutgoingMessage&)> change;
    std::string outline;
  };
  const std::vector<Case> cases = {
      {"text only", [](OutgoingMessage&) {}, "text/plain\n"},
      {"text and html", [](OutgoingMessage& m) { m.htmlBody = "<p>Hi</p>"; },
       "multipart/alternative\n  text/plain\n  text/html\n"},
      {"inline image",
       [](OutgoingMessage& m) {
         m.htmlBody = "<img src=\"cid:logo@x\">";
         m.attachments = {builtDataAttachment("logo.png", "image/png", "PNG", "logo@x", true)};
       },
       "multipart/related\n  multipart/alternative\n    text/plain\n    text/html\n"
       "  image/png\n"},
      {"inline and ordinary",
       [](OutgoingMessage& m) {
         m.htmlBody = "<img src=\"cid:logo@x\">";
         m.attachments = {builtDataAttachment("logo.png", "image/png", "PNG", "logo@x", true),
                          builtDataAttachment("a.pdf", "application/pdf", "PDF")};
       },
       "multipart/mixed\n  multipart/related\n    multipart/alternative\n      text/plain\n"
       "      text/html\n    image/png\n  application/pdf\n"},
      {"inline without html is ordinary",
       [](OutgoingMessage& m) {
         // Without an HTML body nothing can refer to the image by its id, so the inline flag has
         // no effect on the structure and the image sits in multipart/mixed.
         m.attachments = {builtDataAttachment("logo.png", "image/png", "PNG", "logo@x", true)};
       },
       "multipart/mixed\n  text/plain\n  image/png\n"},
      {"message type sent as octet stream",
       [](OutgoingMessage& m) {
         // The mixed-case spelling shows that the type is matched without regard to case before it
         // is replaced by application/octet-stream.
         m.attachments = {builtDataAttachment("fwd.eml", "Message/RFC822", "Subject: x\r\n\r\ny")};
       },
       "multipart/mixed\n  text/plain\n  application/octet-stream\n"},
      {"read receipt",
       [](OutgoingMessage& m) {
         m.dispositionNotification =
             DispositionNotification{"bob@example.org", InternetMessageID("orig@x"), "Brisvane"};
       },
       "multipart/report\n  text/plain\n  message/disposition-notification\n"},
  };
  for (const auto& c : cases) {
    OutgoingMessage message = builtBaseMessage();
    c.change(message);
    const auto built = DefaultMessageBuilder().build(message);
    std::string tree;
    // The tree comes from the parser and not from the builder, so boundaries and part headers have
    // to be readable for the outline to match.
    builtOutline(builtParseBack(built).structure, 0, tree);
    EXPECT_EQ(tree, c.outline) << c.name;
    expectWellFormedLines(built);
    // Building the same message twice must give equal results, boundaries included. Boundaries
    // therefore cannot come from a clock or a random source.
    EXPECT_EQ(DefaultMessageBuilder().build(message), built) << c.name << ": not deterministic";
  }
}

TEST(DefaultMessageBuilder, WritesReadReceiptReports) {
  OutgoingMessage message = builtBaseMessage();
  // The recipient has spaces around it and a non-ASCII domain; the report must show it trimmed and
  // in ASCII form. The literal is split after \xBC because the "c" that follows is a hex digit and
  // would otherwise be read as part of the escape.
  message.dispositionNotification =
      DispositionNotification{" bob@b\xC3\xBC"
                              "cher.de ",
                              InternetMessageID("orig@x"), "Brisvane 1.0"};
  const std::string text = builtText(DefaultMessageBuilder().build(message));
  // Cut without the final CR LF, unlike the header helper, so that a later check can require the
  // closing quote to be the very last character.
  const std::string header = text.substr(0, text.find("\r\n\r\n"));
  const std::string prefix =
      "Content-Type: multipart/report; report-type=disposition-notification;\r\n boundary=\"=_mc_";
  const std::size_t at = header.find(prefix);
  ASSERT_NE(at, std::string::npos) << header;
  // The prefix ends with the first 5 characters of the boundary, "=_mc_". Stepping back 5 and
  // taking 37 gives those 5 and the 32 that follow.
  const std::string boundary = header.substr(at + prefix.size() - 5, 37);
  // After the remaining 32 boundary characters only the closing quote is left, so this also checks
  // that Content-Type is the last header field.
  EXPECT_EQ(header.substr(at + prefix.size() + 32), "\"");
  // The match runs from the delimiter that opens the report part to the closing one, so an extra
  // or missing field in between makes it fail.
  EXPECT_NE(text.find("\r\n--" + boundary +
                      "\r\n"
                      "Content-Type: message/disposition-notification\r\n"
                      "Content-Transfer-Encoding: 7bit\r\n\r\n"
                      "Reporting-UA: Brisvane 1.0\r\n"
                      "Final-Recipient: rfc822;bob@xn--bcher-kva.de\r\n"
                      "Original-Message-ID: <orig@x>\r\n"
                      "Disposition: manual-action/MDN-sent-manually; displayed\r\n"
                      "\r\n--" +
                      boundary + "--\r\n"),
            std::string::npos)
      << text;
}

// HTML, an inline image and an ordinary attachment together give three multipart levels. Each
// needs its own boundary, or a reader could take the end of an inner part for the end of an outer
// one.
TEST(DefaultMessageBuilder, NestedMultipartsGetDistinctBoundaries) {
  OutgoingMessage message = builtBaseMessage();
  message.htmlBody = "<img src=\"cid:i@x\">";
  message.attachments = {builtDataAttachment("i.png", "image/png", "P", "i@x", true),
                         builtDataAttachment("a.txt", "text/plain", "A")};
  const std::string text = builtText(DefaultMessageBuilder().build(message));
  std::vector<std::string> boundaries;
  // The search text boundary=" is 10 characters long, so the value starts at at + 10 and runs to
  // the next quote.
  for (std::size_t at = text.find("boundary=\""); at != std::string::npos;
       at = text.find("boundary=\"", at + 1))
    boundaries.push_back(text.substr(at + 10, text.find('"', at + 10) - at - 10));
  ASSERT_EQ(boundaries.size(), 3u);
  for (const auto& boundary : boundaries) {
    EXPECT_EQ(boundary.size(), 37u);
    EXPECT_TRUE(boundary.starts_with("=_mc_"));
  }
  EXPECT_NE(boundaries[0], boundaries[1]);
  EXPECT_NE(boundaries[1], boundaries[2]);
  EXPECT_NE(boundaries[0], boundaries[2]);

  // A part that happens to contain the first candidate makes the builder take the next one.
  OutgoingMessage colliding = builtBaseMessage();
  colliding.attachments = {builtDataAttachment("a.txt", "text/plain", "A")};
  // This first build is done only to learn which boundary the builder picks. The body is then
  // changed to contain that value.
  const std::string first = builtText(DefaultMessageBuilder().build(colliding));
  const std::size_t at = first.find("boundary=\"") + 10;
  const std::string taken = first.substr(at, 37);
  // The boundary stands in the middle of a line, where it could not act as a delimiter. The
  // builder is still expected to avoid it, so it looks for the text anywhere in the part.
  colliding.textBody = "mentions " + taken;
  const std::string second = builtText(DefaultMessageBuilder().build(colliding));
  EXPECT_EQ(second.find("boundary=\"" + taken), std::string::npos);
  EXPECT_EQ(builtParseBack(DefaultMessageBuilder().build(colliding)).textBody,
            "mentions " + taken + "\n");
}

TEST(DefaultMessageBuilder, ParsesBackToTheSameContent) {
  OutgoingMessage message = builtBaseMessage();
  // The name needs encoding for its non-ASCII letters and also holds quotes, which have to come
  // back unchanged. The literal is split before "d" because that is a hex digit.
  message.from = MailAddress("J\xC3\xB8rn \"Q\" Sm\xC3\xB8rbr\xC3\xB8"
                             "d",
                             "jorn@example.com");
  // The text "=?not a word?=" looks like an encoded word but is plain text and must survive as
  // typed. The long runs without spaces push the subject past what fits in one encoded word.
  message.subject = "Gr\xC3\xBC\xC3\x9F"
                    "e " +
                    std::string(30, 'x') + " =?not a word?= " + std::string(150, 'y');
  // Covers a lone CR, which counts as a line break, a line of 1200 bytes that has to be broken up
  // for transport, and a literal "=3D" that must not be decoded to "=" on reading.
  message.textBody = "line one\rline two\n" + std::string(1200, 'z') + "\n\xE2\x82\xAC end =3D\n";
  message.htmlBody = "<p>caf\xC3\xA9</p><img src=\"cid:pic@x\">";
  std::string binary;
  // 7 has no factor in common with 256, so any 256 steps in a row produce each byte value once.
  // The 1000 bytes thus include NUL, CR and LF, which must not be treated as text.
  for (int i = 0; i < 1000; ++i)
    binary.push_back(static_cast<char>(i * 7 % 256));
  message.attachments = {
      builtDataAttachment("pic.png", "image/png", binary, "pic@x", true),
      builtDataAttachment("r\xC3\xA9sum\xC3\xA9 " + std::string(80, 'n') + ".pdf",
                          "application/pdf", "%PDF"),
      builtDataAttachment("", "text/plain", "notes"),
  };
  const auto built = DefaultMessageBuilder().build(message);
  expectWellFormedLines(built);

  const DefaultMIMEParser parser;
  const auto parsed = builtParseBack(built);
  EXPECT_EQ(parsed.headers.subject, message.subject);
  ASSERT_EQ(parsed.headers.from.size(), 1u);
  EXPECT_EQ(parsed.headers.from[0], message.from);
  EXPECT_EQ(parsed.headers.messageID, message.messageID);
  // The body already ended in a line break, so none is added. The HTML below had none and gains
  // one.
  EXPECT_EQ(parsed.textBody,
            "line one\nline two\n" + std::string(1200, 'z') + "\n\xE2\x82\xAC end =3D\n");
  EXPECT_EQ(parsed.htmlBody, *message.htmlBody + "\n");
  ASSERT_EQ(parsed.attachments.size(), 3u);
  EXPECT_TRUE(parsed.attachments[0].isInline);
  EXPECT_EQ(parsed.attachments[0].contentID, "pic@x");
  EXPECT_EQ(parsed.attachments[1].filename, message.attachments[1].filename);
  // An attachment with an empty file name is sent under the name "attachment".
  EXPECT_EQ(parsed.attachments[2].filename, "attachment");

  // The attachment bytes come back exactly.
  const BodyPart& related = parsed.structure.children[0];
  const BodyPart& picture = related.children[1];
  EXPECT_EQ(picture.transferEncoding, ContentTransferEncoding::base64);
  const std::string all = builtText(built);
  // The searched text is 23 bytes long: 12 for the field name with its space, 7 for the id in
  // angle brackets and 4 for two line ends. It matches only if Content-ID is the last field of the
  // part header.
  const std::size_t start = all.find("Content-ID: <pic@x>\r\n\r\n") + 23;
  // The CR LF before a delimiter belongs to the delimiter, so the encoded data ends just before
  // it.
  const std::size_t end = all.find("\r\n--", start);
  EXPECT_EQ(parser.decodePartBytes(builtBytes(all.substr(start, end - start)), picture),
            builtBytes(binary));
}

// Pins the edges of the choice. A line of 998 bytes still goes out as 7bit and 999 does not; a tab
// is allowed in 7bit, while a form feed or a non-ASCII byte needs quoted-printable.
TEST(DefaultMessageBuilder, ChoosesTextTransferEncoding) {
  struct Case {
    const char* name;
    std::string body;
    std::string encoding;
  };
  const std::vector<Case> cases = {
      {"empty", "", "7bit"},
      {"998 bytes", std::string(998, 'a'), "7bit"},
      {"999 bytes", std::string(999, 'a'), "quoted-printable"},
      {"tab", "a\tb", "7bit"},
      {"form feed", "a\fb", "quoted-printable"},
      {"non-ascii", "\xC3\xA9", "quoted-printable"},
  };
  for (const auto& c : cases) {
    OutgoingMessage message = builtBaseMessage();
    message.textBody = c.body;
    const auto built = DefaultMessageBuilder().build(message);
    const std::string header = builtHeaderBlock(built);
    EXPECT_NE(header.find("Content-Transfer-Encoding: " + c.encoding + "\r\n"), std::string::npos)
        << c.name;
    // The text must survive whichever encoding was chosen. A body that is not empty gains one
    // final line break; an empty one stays empty.
    EXPECT_EQ(builtParseBack(built).textBody, c.body.empty() ? "" : c.body + "\n") << c.name;
  }
  OutgoingMessage empty = builtBaseMessage();
  empty.textBody.clear();
  // With an empty body the message stops right after the blank line, without an extra line end.
  EXPECT_TRUE(builtText(DefaultMessageBuilder().build(empty)).ends_with("7bit\r\n\r\n"));
}

TEST(DefaultMessageBuilder, ConvertsInternationalDomains) {
  OutgoingMessage message = builtBaseMessage();
  message.to = {MailAddress("Bo", "bo@b\xC3\xBC"
                                  "cher.de")};
  const auto built = DefaultMessageBuilder().build(message);
  // The ASCII form of the domain must be used in both the header and the envelope, so that the two
  // name the same address.
  EXPECT_NE(builtHeaderBlock(built).find("To: Bo <bo@xn--bcher-kva.de>\r\n"), std::string::npos);
  EXPECT_EQ(built.envelopeRecipients, (std::vector<std::string>{"bo@xn--bcher-kva.de"}));
}

// Each case puts one fault into a valid message and names the exact error expected. Many of the
// values carry a line break that would otherwise start a header field of its own, for instance an
// additional Bcc.
TEST(DefaultMessageBuilder, RefusesBadInput) {
  struct Case {
    const char* name;
    std::function<void(OutgoingMessage&)> change;
    MailError expected;
  };
  const auto tooLarge = [](std::string detail) {
    return MailError::protocolViolation(ProtocolIssueKind::responseTooLarge, std::move(detail));
  };
  const std::vector<Case> cases = {
      {"bad address", [](OutgoingMessage& m) { m.cc = {MailAddress("not an address")}; },
       builtInvalid("invalid address")},
      {"bcc checked too", [](OutgoingMessage& m) { m.bcc = {MailAddress("a@b")}; },
       builtInvalid("invalid address")},
      {"display name with line break",
       [](OutgoingMessage& m) { m.from.name = "Ann\r\nBcc: x@y.z"; },
       builtInvalid("invalid display name")},
      {"subject with line break", [](OutgoingMessage& m) { m.subject = "a\nb"; },
       builtInvalid("invalid subject")},
      {"bad message id", [](OutgoingMessage& m) { m.messageID = InternetMessageID("a b"); },
       builtInvalid("invalid message id")},
      {"bad reference", [](OutgoingMessage& m) { m.references = {InternetMessageID("<x>")}; },
       builtInvalid("invalid message id")},
      {"filename with line break",
       [](OutgoingMessage& m) {
         m.attachments = {builtDataAttachment("a\r.txt", "text/plain", "")};
       },
       builtInvalid("invalid filename")},
      {"media type without slash",
       [](OutgoingMessage& m) { m.attachments = {builtDataAttachment("a", "textplain", "")}; },
       builtInvalid("invalid media type")},
      {"media type with space",
       [](OutgoingMessage& m) { m.attachments = {builtDataAttachment("a", "text/ plain", "")}; },
       builtInvalid("invalid media type")},
      {"content id with space",
       [](OutgoingMessage& m) {
         m.attachments = {builtDataAttachment("a", "image/png", "", "a b")};
       },
       builtInvalid("invalid content id")},
      {"content id with angle",
       [](OutgoingMessage& m) {
         m.attachments = {builtDataAttachment("a", "image/png", "", "<a>")};
       },
       builtInvalid("invalid content id")},
      {"receipt with html",
       [](OutgoingMessage& m) {
         // A read receipt takes a plain text body only, so the HTML alone is enough for refusal.
         m.htmlBody = "<p>x</p>";
         m.dispositionNotification = DispositionNotification{"bob@example.org", {}, "UA"};
       },
       builtInvalid("invalid read receipt")},
      {"receipt agent with semicolon",
       [](OutgoingMessage& m) {
         m.dispositionNotification = DispositionNotification{"bob@example.org", {}, "UA; x"};
       },
       builtInvalid("invalid read receipt")},
      {"receipt recipient with line break",
       [](OutgoingMessage& m) {
         // The recipient goes through address checking, hence the address error and not the read
         // receipt one.
         m.dispositionNotification = DispositionNotification{"bob@exa\nmple.org", {}, "UA"};
       },
       builtInvalid("invalid address")},
      {"extra header named subject",
       [](OutgoingMessage& m) {
         // Names the builder writes itself are refused whatever their case, or the message could
         // carry two Subject fields.
         m.extraHeaders = {{"SUBJECT", "x"}};
       },
       builtInvalid("invalid header name")},
      {"extra content header",
       [](OutgoingMessage& m) {
         m.extraHeaders = {{"Content-X", "x"}};
       },
       builtInvalid("invalid header name")},
      {"extra header with space",
       [](OutgoingMessage& m) {
         m.extraHeaders = {{"X A", "x"}};
       },
       builtInvalid("invalid header name")},
      {"extra header value with line break",
       [](OutgoingMessage& m) {
         m.extraHeaders = {{"X-A", "a\r\nBcc: z"}};
       },
       builtInvalid("invalid header value")},
      {"header line too long",
       [](OutgoingMessage& m) {
         // The value has no space to fold at, so the line would be 1005 bytes long. The length
         // error is expected even though the message limit in this loop is 1000, so this check
         // comes before the size check.
         m.extraHeaders = {{"X-A", std::string(1000, 'a')}};
       },
       builtInvalid("invalid header length")},
      {"first failure wins",
       [](OutgoingMessage& m) {
         // Subject and recipient are both bad, and the address error is the one reported:
         // addresses are checked before the subject.
         m.subject = "a\nb";
         m.to = {MailAddress("bad")};
       },
       builtInvalid("invalid address")},
      {"estimate over the limit",
       [](OutgoingMessage& m) {
         // The 900 raw bytes are under the limit of 1000, but base64 turns every 3 bytes into 4,
         // giving 1200. The size check has to count the encoded form.
         m.attachments = {builtDataAttachment("a", "image/png", std::string(900, 'x'))};
       },
       tooLarge("message exceeds size limit")},
  };
  for (const auto& c : cases) {
    OutgoingMessage message = builtBaseMessage();
    c.change(message);
    EXPECT_EQ(builtError(message, 1000), c.expected) << c.name;
  }

  OutgoingMessage small = builtBaseMessage();
  small.textBody = std::string(500, 'a');
  // The body's 500 bytes fit into 600 on their own. The Date, From and To lines already add 102,
  // so header bytes count towards the limit too.
  EXPECT_EQ(builtError(small, 600), tooLarge("message exceeds size limit"));
}

TEST(DefaultMessageBuilder, WritesAddressesWithNonASCIILocalPartsInUTF8) {
  OutgoingMessage message = builtBaseMessage();
  message.to = {MailAddress("Oskar L\xC3\xB3pez", "oskar.l\xC3\xB3pez@example.org")};
  message.bcc = {MailAddress("j\xC3\xB8rn@b\xC3\xBC"
                             "cher.de")};
  const auto built = DefaultMessageBuilder().build(message);
  // RFC 6532: the address itself in UTF-8, the display name still as encoded words; the domain
  // in ASCII form; the body stays 7-bit.
  EXPECT_NE(builtHeaderBlock(built).find(
                "To: =?UTF-8?B?T3NrYXIgTMOzcGV6?= <oskar.l\xC3\xB3pez@example.org>\r\n"),
            std::string::npos)
      << builtHeaderBlock(built);
  // The local part stays in UTF-8 as given, while a non-ASCII domain is converted here just as in
  // the header.
  EXPECT_EQ(built.envelopeRecipients,
            (std::vector<std::string>{"oskar.l\xC3\xB3pez@example.org",
                                      "j\xC3\xB8rn@xn--bcher-kva.de"}));
  const std::string text = builtText(built);
  const std::string body = text.substr(builtHeaderBlock(built).size());
  // The high bit is clear in every byte after the header block, so the UTF-8 address has no effect
  // on how the body is sent.
  EXPECT_TRUE(std::all_of(body.begin(), body.end(), [](char c) { return (c & 0x80) == 0; }));
  expectWellFormedLines(built);
  const ParsedMessage parsed = builtParseBack(built);
  ASSERT_EQ(parsed.headers.to.size(), 1u);
  EXPECT_EQ(parsed.headers.to[0].email, "oskar.l\xC3\xB3pez@example.org");

  // A local part that is not a usable internationalised one stays refused.
  const std::vector<std::string> refused = {
      "j\xC3\xB8 rn@example.com",      "j\xC2\x85rn@example.com",  "j\xE2\x80\xA8rn@example.com",
      "\xFF\xFErn@example.com",         ".j\xC3\xB8rn@example.com", "j\xC3\xB8rn@localhost",
      std::string(63, 'a') + "\xC3\xB8@example.com"};
  // In order: a space, the control character U+0085, the line separator U+2028, bytes that are not
  // UTF-8, a leading dot, a domain with one label, and a local part that is too long. The last has
  // 64 characters but 65 bytes, so length is counted in bytes.
  for (const std::string& email : refused) {
    OutgoingMessage bad = builtBaseMessage();
    bad.to = {MailAddress(email)};
    EXPECT_EQ(builtError(bad), builtInvalid("invalid address")) << email;
  }
}

// Lower-case digits, high half first, to match what Python's hex() prints: byte 0xE9 becomes "e9".
std::string builtHex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    // Without the cast a byte of 0x80 or more could be a negative char, and the shift would give a
    // negative index into the digits.
    out.push_back(digits[static_cast<unsigned char>(c) >> 4]);
    out.push_back(digits[static_cast<unsigned char>(c) & 0x0F]);
  }
  return out;
}

// An independent reader: Python's email package (default policy) parses the built message and
// reports the decoded subject, the From name and address, and every leaf part as
// "type|file name|decoded content in hex" (text with line ends made LF).
constexpr const char* builtPythonReader = R"PY(
import sys
from email import message_from_binary_file, policy
with open(sys.argv[1], 'rb') as f:
    m = message_from_binary_file(f, policy=policy.default)
print('subject|' + m['subject'].encode().hex())
a = m['from'].addresses[0]
print('from|' + a.display_name.encode().hex() + '|' + a.addr_spec)
for part in m.walk():
    if part.is_multipart():
        continue
    if part.get_content_maintype() == 'text':
        data = part.get_content().replace('\r\n', '\n').encode()
    else:
        data = part.get_payload(decode=True)
    print(part.get_content_type() + '|' + (part.get_filename() or '') + '|' + data.hex())
)PY";

TEST(DefaultMessageBuilderPython, AnotherReaderSeesTheSameContent) {
  OutgoingMessage message = builtBaseMessage();
  message.from = MailAddress("J\xC3\xB8rn \"Q\", Jr.", "jorn@example.com");
  message.subject = "Gr\xC3\xBC\xC3\x9F"
                    "e " +
                    std::string(40, 'x') + " \xE2\x82\xAC =?x?= " + std::string(70, 'y');
  // The CR LF already in the text must stay a single line break and not be doubled when line ends
  // are normalised.
  message.textBody = "caf\xC3\xA9\r\n" + std::string(1100, 'z') + "\nend";
  message.htmlBody = "<p>" + std::string(300, 'h') + "</p><img src=\"cid:p@x\">";
  std::string binary;
  for (int i = 0; i < 300; ++i)
    binary.push_back(static_cast<char>(i * 13 % 256));
  message.attachments = {
      builtDataAttachment("p.png", "image/png", binary, "p@x", true),
      builtDataAttachment("r\xC3\xA9sum\xC3\xA9 " + std::string(70, 'n') + ".pdf",
                          "application/pdf", "%PDF-1.4"),
  };
  const auto built = DefaultMessageBuilder().build(message);
  expectWellFormedLines(built);

  testsupport::TempFolder folder;
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // Python opens the file. Binary mode keeps the CR LF pairs as built.
  std::ofstream(folder.path() / "message.eml", std::ios::binary) << builtText(built);
  const std::string output =
      testsupport::runPython(builtPythonReader, {(folder.path() / "message.eml").string()});

  // Lines follow the script's print order: subject, sender, then the leaf parts depth first. The
  // body parts have an empty file name field, and each gains the final line break that the builder
  // adds.
  const std::string expected =
      "subject|" + builtHex(message.subject) + "\n" + "from|" + builtHex(*message.from.name) +
      "|jorn@example.com\n" + "text/plain||" +
      builtHex("caf\xC3\xA9\n" + std::string(1100, 'z') + "\nend\n") + "\n" + "text/html||" +
      builtHex(*message.htmlBody + "\n") + "\n" + "image/png|p.png|" + builtHex(binary) + "\n" +
      "application/pdf|" + message.attachments[1].filename + "|" + builtHex("%PDF-1.4") + "\n";
  EXPECT_EQ(output, expected);
}

// Gives each test a folder of its own and deletes it afterwards. Process id and test name are both
// in the path, so tests running at the same time in separate processes do not share files.
class DefaultMessageBuilderFiles : public ::testing::Test {
protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("m2-builder-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Writes the content and returns a file URL with the path put in as it is. A caller whose name
  // holds characters that URLs escape has to escape them itself.
  std::string writeFile(const std::string& name, const std::string& content) {
    std::ofstream(folder_ / name, std::ios::binary) << content;
    return "file://" + (folder_ / name).string();
  }

  std::filesystem::path folder_;
};

TEST_F(DefaultMessageBuilderFiles, ReadsAttachmentFiles) {
  std::string url = writeFile("a file.bin", "file bytes");
  // The URL form escapes the space.
  url.replace(url.find(' '), 1, "%20");
  OutgoingMessage message = builtBaseMessage();
  OutgoingAttachment attachment = builtDataAttachment("a.bin", "application/octet-stream", "");
  attachment.source = OutgoingAttachment::Source::file(url);
  message.attachments = {attachment};
  const auto built = DefaultMessageBuilder().build(message);
  EXPECT_NE(builtText(built).find("ZmlsZSBieXRlcw==\r\n"), std::string::npos);

  message.attachments[0].source =
      OutgoingAttachment::Source::file("file://" + (folder_ / "missing").string());
  EXPECT_EQ(builtError(message),
            MailError::storage(StorageFailureKind::ioError, "attachment unreadable"));

  message.attachments[0].source = OutgoingAttachment::Source::file(writeFile("big", "0123456789"));
  EXPECT_EQ(builtError(message, 9),
            MailError::protocolViolation(ProtocolIssueKind::responseTooLarge,
                                         "attachment exceeds size limit"));
}

} // namespace
} // namespace zarodido
