/*
 * Drives the MIME parser from raw message text to its results: the split of headers and parts, the
 * tree of parts, the chosen text and HTML, attachments, decoded text and the effect of limits.
 * Small helpers turn text into bytes, parse it and render the tree and the attachments as strings,
 * so that a whole structure can be compared at once. Tables of cases pin the rules, while the
 * later tests feed oversized, deeply nested and randomly damaged messages. Broken input is
 * expected to degrade to a simpler result, and errors are expected just for input over a size
 * limit.
 */
#include "MIME/DefaultMIMEParser.h"

#include "Contracts/MailError.h"
#include "Support/Text/UTF8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace zarodido {
namespace {

// Bytes above 0x7F keep their bit pattern in the conversion from char, which the 8-bit and UTF-8
// cases rely on.
std::vector<uint8_t> parserBytes(std::string_view text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// A new parser is made for each call, so no test can depend on what an earlier parse left behind.
ParsedMessage parserParseText(std::string_view text, MIMELimits limits = MIMELimits::standard()) {
  return DefaultMIMEParser().parse(parserBytes(text), limits);
}

// The tree as "id type/subtype" lines, children indented, for compact structure checks.
void parserOutline(const BodyPart& part, int depth, std::string& out) {
  // A node is written before its children, and siblings in message order, so the outline also
  // checks the order of parts.
  out += std::string(static_cast<std::size_t>(depth) * 2, ' ') + part.partID.rawValue() + " " +
         part.mediaType + "/" + part.mediaSubtype + "\n";
  for (const auto& child : part.children)
    parserOutline(child, depth + 1, out);
}

std::string parserOutlineOf(const BodyPart& part) {
  std::string out;
  parserOutline(part, 0, out);
  return out;
}

// Renders each attachment as "id:name", with ":inline" added when it is shown in the body, for
// example "2:attachment-2:inline". The parser's order is kept, so comparisons check that too.
std::vector<std::string> parserAttachmentNames(const ParsedMessage& message) {
  std::vector<std::string> names;
  for (const auto& a : message.attachments)
    names.push_back(a.partID.rawValue() + ":" + a.filename + (a.isInline ? ":inline" : ""));
  return names;
}

// Runs the body and returns the detail text of the size error it throws. The two fixed strings
// stand for a different kind of MailError and for no error, so a mismatch shows in the comparison
// what happened instead. Exceptions of other types pass through and fail the test.
std::string parserExpectError(const std::function<void()>& body) {
  try {
    body();
  } catch (const MailError& error) {
    const auto* violation = error.as<MailError::ProtocolViolation>();
    if (violation == nullptr)
      return "wrong case";
    EXPECT_EQ(violation->kind, ProtocolIssueKind::responseTooLarge);
    return violation->detail;
  }
  return "no error";
}

// The header end leaves out the blank line and the body start follows it, so "A: 1\r\nB:
// 2\r\n\r\n" gives 12 and 14. When a line that is no field ends the block, both offsets are equal
// and that line belongs to the body. An mbox "From " line is skipped if a field follows; otherwise
// the split returns to 0, so that the line stays as body text. A line of blanks that begins with a
// blank is a continuation, not the end of the block.
TEST(DefaultMIMEParserSplitHeaders, FindsTheEndOfTheHeaderBlock) {
  struct Case {
    const char* name;
    std::string input;
    std::size_t headerEnd;
    std::size_t bodyStart;
  };
  const std::vector<Case> cases = {
      {"crlf block", "A: 1\r\nB: 2\r\n\r\nbody", 12, 14},
      {"lf block", "A: 1\nB: 2\n\nbody", 10, 11},
      {"blank first line", "\r\nbody", 0, 2},
      {"no blank line", "A: 1\r\nB: 2", 10, 10},
      {"mbox line skipped", "From a@b Mon\nA: 1\n\nx", 18, 19},
      {"first line not a field", "hello world\nA: 1\n\nx", 0, 0},
      {"mbox then not a field", "From a@b\nhello\n\nx", 0, 0},
      {"later invalid line starts body", "A: 1\nBad Name: x\n\ny", 5, 5},
      {"space before colon allowed", "A \t: 1\n\nx", 7, 8},
      {"8-bit byte in name ends block", "A: 1\nN\xC3\xA4me: 2\n\nx", 5, 5},
      {"8-bit byte in value kept", "A: \xC3\xA4\n\nx", 6, 7},
      {"continuation first", " A: 1\n\nx", 0, 0},
      {"continuation then blank-looking line", "A: 1\n \t\n\nx", 8, 9},
      {"empty input", "", 0, 0},
  };
  for (const auto& c : cases) {
    const auto bytes = parserBytes(c.input);
    // The end is passed explicitly because the function works on a range, and the offsets it
    // returns count from the start of the buffer.
    const auto split = DefaultMIMEParser::splitHeaders(bytes, 0, bytes.size());
    EXPECT_EQ(split, (DefaultMIMEParser::HeaderSplit{c.headerEnd, c.bodyStart})) << c.name;
  }
}

// The line break before a delimiter belongs to the delimiter, so a part ends without it; a last
// part that nothing closes keeps its break, as in "two\n". A delimiter must begin a line, a lone
// CR does not begin one, and just blanks may follow it. A closing delimiter ends the search even
// when no part has begun.
TEST(DefaultMIMEParserSplitMultipart, CutsBodyParts) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> parts;
  };
  const std::vector<Case> cases = {
      {"two parts crlf", "pre\r\n--b\r\none\r\n--b\r\ntwo\r\n--b--\r\nepilogue", {"one", "two"}},
      {"lf only", "--b\none\n--b\ntwo\n--b--\n", {"one", "two"}},
      {"no closing delimiter", "--b\none\n--b\ntwo\n", {"one", "two\n"}},
      {"trailing blanks on delimiter", "--b  \t\r\none\r\n--b-- \r\n", {"one"}},
      {"longer boundary is not ours", "--b\none\n--bx\nstill one\n--b--", {"one\n--bx\nstill one"}},
      {"indented delimiter is text", "--b\none\n --b\n--b--", {"one\n --b"}},
      {"closing in preamble", "--b--\n--b\nx\n", {}},
      {"no delimiter", "just text\n", {}},
      {"empty last part", "--b\none\n--b\n", {"one", ""}},
      {"empty part between", "--b\n--b\nx\n--b--", {"", "x"}},
      {"delimiter inside a line is text", "--b\none --b\n--b--", {"one --b"}},
      {"delimiter right after a CR is text", "--b\none\r--b\n--b--", {"one\r--b"}},
  };
  for (const auto& c : cases) {
    const auto bytes = parserBytes(c.body);
    std::vector<std::string> parts;
    // The length is unsigned, so a range whose end lay before its begin would wrap and return the
    // rest of the body. The case of two delimiters in a row checks this: the empty part has no
    // line break of its own to give up.
    for (const auto& range : DefaultMIMEParser::splitMultipart(bytes, 0, bytes.size(), "b"))
      parts.emplace_back(c.body.substr(range.begin, range.end - range.begin));
    EXPECT_EQ(parts, c.parts) << c.name;
  }
}

// In this body the first delimiter is at 0, "skip" at 4, the second delimiter at 9 and "one" at
// 13. The calls place the ends of the range around these offsets, to show that bytes outside it
// have no influence although the buffer holds them.
TEST(DefaultMIMEParserSplitMultipart, StaysWithinItsRangeAndItsLines) {
  const std::string body = "--b\nskip\n--b\none\n--b--\nafter";
  const auto bytes = parserBytes(body);
  const auto cut = [&](std::size_t start, std::size_t end, std::string_view boundary) {
    std::vector<std::string> parts;
    for (const auto& range : DefaultMIMEParser::splitMultipart(bytes, start, end, boundary))
      parts.emplace_back(body.substr(range.begin, range.end - range.begin));
    return parts;
  };
  EXPECT_EQ(cut(9, bytes.size(), "b"), (std::vector<std::string>{"one"}));
  // Starting at 1 leaves "-b" as the first line, which is no delimiter, so "skip" counts as
  // preamble and the first part comes from offset 13.
  EXPECT_EQ(cut(1, bytes.size(), "b"), (std::vector<std::string>{"one"}));
  // The range ends after the two hyphens at 9 and 10. The parser must not look at the b at offset
  // 11, so the hyphens remain part of the text.
  EXPECT_EQ(cut(0, 11, "b"), (std::vector<std::string>{"skip\n--"}));
  // One byte more completes the delimiter. The end of the range serves as the end of its line, and
  // the part it opens is empty.
  EXPECT_EQ(cut(0, 12, "b"), (std::vector<std::string>{"skip", ""}));
  // A boundary can hold a line feed only through an encoded parameter; no line can begin with it.
  EXPECT_TRUE(cut(0, bytes.size(), "b\nskip").empty());
}

// Children of the root multipart are numbered 1, 2 and so on without a prefix from the root, and
// deeper parts add a number. A multipart directly inside an embedded message gets no node of its
// own: its parts sit under the message as 3.1 and 3.2. An embedded message with a single body
// still gets one child, 4.1.
TEST(DefaultMIMEParserStructure, NumbersPartsAsIMAPSections) {
  const std::string message =
      "Content-Type: multipart/mixed; boundary=outer\r\n\r\n"
      "--outer\r\nContent-Type: text/plain\r\n\r\nhello\r\n"
      "--outer\r\nContent-Type: multipart/alternative; boundary=inner\r\n\r\n"
      "--inner\r\nContent-Type: text/plain\r\n\r\nalt text\r\n"
      "--inner\r\nContent-Type: text/html\r\n\r\n<p>alt</p>\r\n"
      "--inner--\r\n"
      "--outer\r\nContent-Type: message/rfc822\r\n\r\n"
      "Subject: inner\r\nContent-Type: multipart/mixed; boundary=m\r\n\r\n"
      "--m\r\n\r\nfirst\r\n--m\r\nContent-Type: image/png\r\n\r\nPNG\r\n--m--\r\n"
      "--outer\r\nContent-Type: message/rfc822\r\n\r\nSubject: single\r\n\r\nplain inner\r\n"
      "--outer--\r\n";
  const auto parsed = parserParseText(message);
  EXPECT_EQ(parserOutlineOf(parsed.structure), "1 multipart/mixed\n"
                                               "  1 text/plain\n"
                                               "  2 multipart/alternative\n"
                                               "    2.1 text/plain\n"
                                               "    2.2 text/html\n"
                                               "  3 message/rfc822\n"
                                               "    3.1 text/plain\n"
                                               "    3.2 image/png\n"
                                               "  4 message/rfc822\n"
                                               "    4.1 text/plain\n");
  EXPECT_FALSE(parsed.partsTruncated);
  EXPECT_EQ(parsed.textBody, "hello");
  // The first child offering HTML gives it; its unchosen text becomes an attachment.
  EXPECT_EQ(parsed.htmlBody, "<p>alt</p>");
  // Embedded messages are listed whole; the image inside the first one, 3.2, is not listed
  // separately, and neither is its text used for the body.
  EXPECT_EQ(parserAttachmentNames(parsed),
            (std::vector<std::string>{"2.1:attachment-2.1", "3:attachment-3", "4:attachment-4"}));
  EXPECT_EQ(parsed.attachments[1].mimeType, "message/rfc822");
  // The size is that of the raw message with headers and delimiters, not of the decoded content.
  EXPECT_EQ(parsed.sizeBytes, static_cast<int64_t>(message.size()));
}

// Names and keywords are matched without regard to case, and blanks around values are dropped.
// That includes the quoted boundary " b ", which has to match the "--b" lines, and the id inside
// its angle brackets.
TEST(DefaultMIMEParserStructure, ReadsPartHeaders) {
  const std::string message =
      "Content-Type: multipart/mixed; boundary=\" b \"\r\n\r\n"
      "--b\r\n"
      "content-type: TEXT/Plain; CHARSET=utf-8; Name=\"n.txt\"\r\n"
      "Content-Transfer-Encoding: \tBase64 \r\n"
      "Content-ID: < id@x >\r\n"
      "Content-Disposition: ATTACHMENT; filename=\"../f.txt\"\r\n\r\n"
      "aGk=\r\n"
      "--b\r\nContent-Type: text\r\nContent-Transfer-Encoding: x-uuencode\r\n"
      "Content-Disposition: weird\r\n\r\nbody\r\n"
      "--b--\r\n";
  const auto parsed = parserParseText(message);
  // An assertion rather than an expectation, since the lines below index both children.
  ASSERT_EQ(parsed.structure.children.size(), 2u);
  const BodyPart& first = parsed.structure.children[0];
  EXPECT_EQ(first.mimeType(), "text/plain");
  EXPECT_EQ(first.parameters,
            (ParameterMap{{"charset", "utf-8"}, {"name", "n.txt"}}));
  EXPECT_EQ(first.transferEncoding, ContentTransferEncoding::base64);
  EXPECT_EQ(first.contentID, "id@x");
  EXPECT_EQ(first.disposition, ContentDisposition::attachment);
  EXPECT_EQ(first.filename, "f.txt"); // disposition filename wins, made safe
  // "aGk=" is four bytes: the size counts the encoded text without the line break before the next
  // delimiter.
  EXPECT_EQ(first.encodedSize, 4);
  const BodyPart& second = parsed.structure.children[1];
  EXPECT_EQ(second.mimeType(), "text/plain"); // "text" alone falls back to the default
  // An encoding the parser does not know leaves the bytes as they are, so the part can still be
  // shown.
  EXPECT_EQ(second.transferEncoding, ContentTransferEncoding::binary);
  EXPECT_FALSE(second.disposition);
  // The first part is text too, but it is marked as an attachment, so the second one supplies the
  // body.
  EXPECT_EQ(parsed.textBody, "body");
}

// A multipart that cannot be cut, for lack of a boundary or of a delimiter line, becomes one
// text/plain part holding the raw body, so the reader still sees its content. A message that ends
// within its headers has an empty text, not a missing one. An unclosed multipart keeps its parts,
// the last running to the end of the message.
TEST(DefaultMIMEParserStructure, DegradesBrokenStructure) {
  struct Case {
    const char* name;
    std::string message;
    std::string outline;
    std::optional<std::string> text;
  };
  const std::vector<Case> cases = {
      {"mbox envelope ignored", "From a@b.c Thu Jan  1 00:00:00 1970\nSubject: s\n\nhi\n",
       "1 text/plain\n", "hi\n"},
      {"blank first line", "\r\nA: not a header\r\n", "1 text/plain\n", "A: not a header\n"},
      {"no blank line", "Subject: x\r\n", "1 text/plain\n", ""},
      {"no headers at all", "just words\nmore\n", "1 text/plain\n", "just words\nmore\n"},
      {"multipart without boundary", "Content-Type: multipart/mixed\n\n--x\nraw\n",
       "1 text/plain\n", "--x\nraw\n"},
      {"multipart without delimiter", "Content-Type: multipart/mixed; boundary=q\n\nraw\n",
       "1 text/plain\n", "raw\n"},
      {"type with blank", "Content-Type: text/ht ml\n\nx", "1 text/plain\n", "x"},
      {"unclosed multipart", "Content-Type: multipart/mixed; boundary=q\n\n--q\n\nlast\n",
       "1 multipart/mixed\n  1 text/plain\n", "last\n"},
  };
  for (const auto& c : cases) {
    const auto parsed = parserParseText(c.message);
    EXPECT_EQ(parserOutlineOf(parsed.structure), c.outline) << c.name;
    EXPECT_EQ(parsed.textBody, c.text) << c.name;
  }
  // The table checks just the tree and the text, so the fields behind an mbox line are checked
  // here.
  EXPECT_EQ(parserParseText("From a@b.c Thu\nSubject: s\n\nhi\n").headers.subject, "s");
}

// In an alternative the last HTML part wins and the one passed over becomes an attachment. In
// other multiparts the first text is the body, and later text joins it just when marked inline. A
// file name or an attachment mark keeps text out of the body, even if it comes first.
TEST(DefaultMIMEParserBodies, ChoosesTextAndHTML) {
  // The closing line break belongs to the delimiter that follows, so the parser sees exactly the
  // given body. Headers are passed without a final line break, since the blank line is added here.
  const auto part = [](std::string headers, std::string body) {
    return "--b\r\n" + headers + "\r\n\r\n" + body + "\r\n";
  };
  // The parts must end with a line break, as the helper above makes sure, because the closing
  // delimiter has to begin a line.
  const auto multipart = [](std::string subtype, std::string parts) {
    return "Content-Type: multipart/" + subtype + "; boundary=b\r\n\r\n" + parts + "--b--\r\n";
  };
  struct Case {
    const char* name;
    std::string message;
    std::optional<std::string> text;
    std::optional<std::string> html;
    std::vector<std::string> attachments;
  };
  const std::vector<Case> cases = {
      {"alternative gives both",
       multipart("alternative", part("Content-Type: text/plain", "t") +
                                    part("Content-Type: text/html", "<b>h</b>")),
       "t",
       "<b>h</b>",
       {}},
      {"alternative takes the later html",
       multipart("alternative",
                 part("Content-Type: text/html", "one") + part("Content-Type: text/html", "two")),
       std::nullopt,
       "two",
       {"1:attachment-1"}},
      {"mixed: later text is an attachment",
       multipart("mixed", part("Content-Type: text/plain", "a") +
                              part("Content-Type: image/png", "P") +
                              part("Content-Type: text/plain", "b")),
       "a",
       std::nullopt,
       {"2:attachment-2", "3:attachment-3"}},
      {"mixed: inline later text is joined",
       multipart("mixed",
                 part("Content-Type: text/plain", "a\n\n") + part("Content-Type: image/png", "P") +
                     part("Content-Type: text/plain\r\nContent-Disposition: inline", "\r\nb")),
       "a\n\nb",
       std::nullopt,
       {"2:attachment-2"}},
      {"text with a file name is an attachment",
       multipart("mixed", part("Content-Type: text/plain; name=a.txt", "a") +
                              part("Content-Type: text/plain", "b")),
       "b",
       std::nullopt,
       {"1:a.txt"}},
      {"text marked attachment is no body",
       multipart("related",
                 part("Content-Type: text/plain\r\nContent-Disposition: attachment", "a") +
                     part("Content-Type: text/plain", "b")),
       "b",
       std::nullopt,
       {"1:attachment-1"}},
      {"calendar part",
       multipart("mixed",
                 part("Content-Type: text/plain", "a") + part("Content-Type: text/calendar", "C")),
       "a",
       std::nullopt,
       {"2:invite.ics"}},
  };
  // In the joined case the pieces are "a\n\n" and "\r\nb", yet one empty line separates them in
  // the result: breaks at the seam are not added up. The calendar part shows that a type can bring
  // its own default name in place of "attachment-N".
  for (const auto& c : cases) {
    const auto parsed = parserParseText(c.message);
    EXPECT_EQ(parsed.textBody, c.text) << c.name;
    EXPECT_EQ(parsed.htmlBody, c.html) << c.name;
    EXPECT_EQ(parserAttachmentNames(parsed), c.attachments) << c.name;
  }
}

// The HTML refers to "CID:logo%40x" and the image carries <logo@x>; they match after the escape is
// decoded and the brackets are removed, with the scheme in any case. An image also counts as
// inline through its disposition alone, but a PDF with the same disposition stays an ordinary
// attachment.
TEST(DefaultMIMEParserBodies, MarksReferencedImagesInline) {
  // The argument lands in the middle of a header block, so it must be empty or a complete line
  // with its CRLF; a bare value would merge with the next field.
  const auto message = [](std::string imageDisposition) {
    return "Content-Type: multipart/related; boundary=b\r\n\r\n"
           "--b\r\nContent-Type: text/html\r\n\r\n<img src=\"CID:logo%40x\">\r\n"
           "--b\r\nContent-Type: image/png\r\nContent-ID: <logo@x>\r\n" +
           imageDisposition +
           "Content-Transfer-Encoding: base64\r\n\r\n"
           "iVBORw0KGgo=\r\n"
           "--b\r\nContent-Type: image/gif\r\nContent-Disposition: inline\r\n\r\nG\r\n"
           "--b\r\nContent-Type: application/pdf\r\nContent-Disposition: inline\r\n\r\nP\r\n"
           "--b--\r\n";
  };
  const auto plain = parserParseText(message(""));
  EXPECT_EQ(parserAttachmentNames(plain),
            (std::vector<std::string>{"2:attachment-2:inline", "3:attachment-3:inline",
                                      "4:attachment-4"}));
  EXPECT_EQ(plain.attachments[0].contentID, "logo@x");
  // Integer division turns 30 / 4 into 7, while the base64 text decodes to 8 bytes: the size is an
  // estimate from the encoded length, made without decoding.
  EXPECT_EQ(plain.attachments[0].size, 7); // (12 - 2) * 3 / 4
  const auto attached = parserParseText(message("Content-Disposition: attachment\r\n"));
  // An explicit attachment mark outweighs the reference from the HTML.
  EXPECT_FALSE(attached.attachments[0].isInline);
}

// An id runs up to a quote, a blank or a closing bracket. Valid escapes are decoded, so %3Cc%3E
// becomes <c> and then c, while the invalid %zz stays as written. A reference with nothing after
// the colon gives the empty id, and the set merges the two found here.
TEST(DefaultMIMEParserBodies, ReferencedCIDs) {
  EXPECT_EQ(DefaultMIMEParser::referencedCIDs(
                "<img src='cid:a@b'> url(cid:%3Cc%3E) Cid:d%20e cid:%zz cid:\" cid:"),
            (std::set<std::string>{"a@b", "c", "d e", "%zz", ""}));
}

// Decoding runs in steps: transfer encoding, then charset to UTF-8, then CRLF and lone CR to LF.
// Quoted-printable joins lines at a final "=". A charset found inside HTML counts just when the
// part declares none; in the last case byte 0xE9 is read as iso-8859-1, although the markup names
// another charset.
TEST(DefaultMIMEParserDecoding, DecodesPartText) {
  const DefaultMIMEParser parser;
  struct Case {
    const char* name;
    std::string body;
    std::string subtype;
    ParameterMap parameters;
    ContentTransferEncoding encoding;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"line ends unified",
       "a\r\nb\rc\nd",
       "plain",
       {},
       ContentTransferEncoding::sevenBit,
       "a\nb\nc\nd"},
      {"quoted-printable utf-8",
       "caf=C3=A9=\r\n!",
       "plain",
       {{"charset", "utf-8"}},
       ContentTransferEncoding::quotedPrintable,
       "caf\xC3\xA9!"},
      {"base64", "aGVs\r\nbG8=", "plain", {}, ContentTransferEncoding::base64, "hello"},
      {"binary passes through", "=41", "plain", {}, ContentTransferEncoding::binary, "=41"},
      {"html sniffed charset",
       "<meta charset=\"windows-1251\">\xCF\xF0\xE8",
       "html",
       {},
       ContentTransferEncoding::eightBit,
       "<meta charset=\"windows-1251\">\xD0\x9F\xD1\x80\xD0\xB8"},
      {"declared charset beats sniffing",
       "<meta charset=windows-1251>\xE9",
       "html",
       {{"charset", "iso-8859-1"}},
       ContentTransferEncoding::eightBit,
       "<meta charset=windows-1251>\xC3\xA9"},
  };
  for (const auto& c : cases) {
    // The part is filled in by hand rather than parsed, so a failure here points to decoding and
    // not to the reading of headers.
    BodyPart part;
    part.mediaType = "text";
    part.mediaSubtype = c.subtype;
    part.parameters = c.parameters;
    part.transferEncoding = c.encoding;
    const auto decoded = parser.decodePartText(parserBytes(c.body), part, MIMELimits::standard());
    EXPECT_EQ(decoded.text, c.expected) << c.name;
    EXPECT_FALSE(decoded.wasTruncated) << c.name;
  }
}

// The name is returned in lower case, without the quote and blank before it, and it ends at the
// first character that cannot belong to it. No meta tag is required around it. An empty name
// counts as no declaration.
TEST(DefaultMIMEParserDecoding, SniffsHTMLCharset) {
  struct Case {
    std::string html;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"<META CHARSET=' Windows-1251'>", "windows-1251"},
      {"text/html; charset=utf_8.x;", "utf_8.x"},
      {"charset=\"\"", std::nullopt},
      {"no declaration", std::nullopt},
      {std::string(2048, ' ') + "charset=utf-8", std::nullopt},
  };
  // In the last case the declaration starts after 2048 blanks, beyond the beginning of the
  // document that is searched.
  for (const auto& c : cases)
    EXPECT_EQ(DefaultMIMEParser::sniffHTMLCharset(parserBytes(c.html)), c.expected) << c.html;
}

// The text has 2 + 3 = 5 bytes and the limit is 4. Cutting at 4 would leave two bytes of the
// three-byte euro sign, so the cut moves back to 2 and the result remains valid UTF-8.
TEST(DefaultMIMEParserLimits, CutsTextOnACharacterBoundary) {
  MIMELimits limits = MIMELimits::standard();
  limits.maxDecodedTextBytes = 4;
  const auto parsed =
      parserParseText("Content-Type: text/plain; charset=utf-8\n\nab\xE2\x82\xAC", limits);
  EXPECT_EQ(parsed.textBody, "ab");
  EXPECT_TRUE(parsed.bodyTruncated);

  // A negative limit acts like zero: empty text marked as truncated, with no error and no wrap to
  // a huge unsigned size.
  limits.maxDecodedTextBytes = -3;
  BodyPart part;
  const auto decoded = DefaultMIMEParser().decodePartText(parserBytes("abc"), part, limits);
  EXPECT_EQ(decoded, (DecodedText{"", true}));
}

// The limits are inclusive: five bytes against a limit of 4 raise an error, four bytes pass.
TEST(DefaultMIMEParserLimits, SizeErrors) {
  const DefaultMIMEParser parser;
  MIMELimits limits = MIMELimits::standard();
  limits.maxMessageBytes = 4;
  limits.maxHeaderBytes = 4;
  EXPECT_EQ(parserExpectError([&] { parser.parse(parserBytes("12345"), limits); }),
            "message exceeds size limit");
  EXPECT_NO_THROW(parser.parse(parserBytes("1234"), limits));
  // Both limits are 4 here, so this check does not tell which of them raises the error. Under the
  // standard limits parseHeaders drops a field of a megabyte without an error, as a later test
  // shows.
  EXPECT_EQ(parserExpectError([&] { parser.parseHeaders(parserBytes("A: 12"), limits); }),
            "header block exceeds size limit");
  EXPECT_EQ(
      parserExpectError([&] { parser.decodePartBytes(parserBytes("12345"), BodyPart{}, limits); }),
      "part exceeds size limit");
  EXPECT_EQ(
      parserExpectError([&] { parser.decodePartText(parserBytes("12345"), BodyPart{}, limits); }),
      "part exceeds size limit");
}

// Each field takes 16 bytes with its line break. Of the 20 allowed, the first field uses 16 and
// the second no longer fits, so it is dropped whole rather than cut. The body must still start
// after the complete header block, not at the point where reading stopped.
TEST(DefaultMIMEParserLimits, CutsTheHeaderBlockAtAWholeLine) {
  MIMELimits limits = MIMELimits::standard();
  limits.maxHeaderBytes = 20;
  const auto parsed = parserParseText("Subject: first\r\nX-Long: second\r\n\r\nbody", limits);
  EXPECT_EQ(parsed.headers.subject, "first");
  EXPECT_FALSE(parsed.headers.raw.first("X-Long"));
  EXPECT_EQ(parsed.textBody, "body");

  // Not even the first field fits into 5 bytes, which leaves no fields at all and is no error.
  limits.maxHeaderBytes = 5;
  EXPECT_TRUE(parserParseText("Subject: first\r\n\r\nbody", limits).headers.raw.empty());
}

// One field of a megabyte, on one line or folded, costs only itself: it is dropped, and the
// fields around it (sender, subject, date, threading) read as they would without it.
TEST(DefaultMIMEParserLimits, AnOversizedFieldIsDroppedAlone) {
  // Each of these takes a turn as the huge field. The names must match the keys written by the
  // summary below, because the expected result is made by blanking the entry of that name.
  const std::vector<std::pair<std::string, std::string>> common = {
      {"List-Unsubscribe", "<mailto:leave@example.test>"},
      {"From", "Ann <ann@example.test>"},
      {"To", "bob@example.test"},
      {"Cc", "carl@example.test"},
      {"Reply-To", "help@example.test"},
      {"Subject", "Quarterly numbers"},
      {"Date", "Tue, 5 Mar 2024 10:00:00 +0000"},
      {"Message-ID", "<q1@example.test>"},
      {"In-Reply-To", "<q0@example.test>"},
      {"References", "<q0@example.test>"},
  };
  // Flattens the parsed fields into strings under their header names, so that two results compare
  // as maps and a failure shows which field differs. A missing field becomes an empty string, the
  // same as one that was dropped.
  const auto summary = [](const ParsedHeaders& h) {
    std::map<std::string, std::string> out;
    const auto list = [](const std::vector<MailAddress>& addresses) {
      std::string joined;
      for (const auto& a : addresses) joined += a.email + ";";
      return joined;
    };
    const auto ids = [](const std::vector<InternetMessageID>& values) {
      std::string joined;
      for (const auto& id : values) joined += id.value() + ";";
      return joined;
    };
    out["List-Unsubscribe"] = h.raw.first("List-Unsubscribe").value_or("");
    out["From"] = list(h.from);
    out["To"] = list(h.to);
    out["Cc"] = list(h.cc);
    out["Reply-To"] = list(h.replyTo);
    out["Subject"] = h.subject;
    out["Date"] = h.date ? std::to_string(h.date->timeIntervalSinceReferenceDate) : "";
    out["Message-ID"] = h.messageID ? h.messageID->value() : "";
    out["In-Reply-To"] = ids(h.inReplyTo);
    out["References"] = ids(h.references);
    return out;
  };
  std::string normalBlock;
  for (const auto& [name, value] : common) normalBlock += name + ": " + value + "\r\n";
  const auto normal = summary(DefaultMIMEParser().parseHeaders(parserBytes(normalBlock), MIMELimits::standard()));
  // Without these two checks, a parser that read nothing would give empty maps on both sides and
  // pass the comparisons below.
  ASSERT_EQ(normal.at("From"), "ann@example.test;");
  ASSERT_NE(normal.at("Date"), "");

  std::string unit;
  // Grows until it holds at least a mebibyte. The number keeps the ids different from each other,
  // and the list has the form of a References value, so its size is the reason for dropping it
  // there.
  for (int i = 0; unit.size() < 1'048'576; ++i) unit += "<u" + std::to_string(i) + "@example.test>, ";
  std::string folded;
  // Folds after each 76 characters with a CRLF and a blank, which makes the lines continuations of
  // one field. The first piece gets no break because it follows the field name. The limit
  // therefore has to apply to the whole field, not to single lines.
  for (std::size_t at = 0; at < unit.size(); at += 76) folded += (at ? "\r\n " : "") + unit.substr(at, 76);

  for (const auto& [huge, ignored] : common) {
    for (const std::string* value : {&unit, &folded}) {
      SCOPED_TRACE(huge + (value == &folded ? " folded" : " on one line"));
      // The huge field comes first, where a block cut at its size would lose all the others, and
      // once more after them.
      std::string block = huge + ": " + *value + "\r\n";
      for (const auto& [name, normalValue] : common)
        if (name != huge) block += name + ": " + normalValue + "\r\n";
      block += huge + ": " + *value + "\r\n";
      auto expected = normal;
      expected[huge] = "";
      // The same block goes through both entries: parseHeaders alone here and the full parse
      // below, where the body must also be found behind the dropped fields.
      EXPECT_EQ(summary(DefaultMIMEParser().parseHeaders(parserBytes(block), MIMELimits::standard())), expected);
      const ParsedMessage whole = parserParseText(block + "\r\nbody");
      EXPECT_EQ(summary(whole.headers), expected);
      EXPECT_EQ(whole.textBody, "body");
    }
  }
}

// The header of every part is bounded as the top-level header is: a part may carry one header line
// of tens of megabytes, and keeping it would cost memory for nothing shown.
TEST(DefaultMIMEParserLimits, DropsOversizedPartHeaderFields) {
  MIMELimits limits = MIMELimits::standard();
  // The top-level type line has 43 bytes and fits. In the image part the type line (25) and the id
  // line (22) fit together with 47, but the disposition line between them has over a thousand.
  limits.maxHeaderBytes = 64;
  const std::string huge(1000, 'a');
  const std::string message =
      "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
      "--b\r\nContent-Type: text/plain\r\n\r\nhello\r\n"
      "--b\r\nContent-Type: image/png\r\nContent-Disposition: attachment; filename=\"" + huge +
      ".png\"\r\nContent-ID: <late@x>\r\n\r\nPNG\r\n"
      "--b\r\nContent-Type: application/pdf; name=\"" + huge + ".pdf\"\r\n\r\nPDF\r\n"
      "--b\r\nContent-Type: message/rfc822\r\n\r\nSubject: inner\r\nContent-Type: text/html; x=\"" +
      huge + "\"\r\n\r\n<p>inner</p>\r\n--b--\r\n";
  const auto parsed = parserParseText(message, limits);
  EXPECT_EQ(parsed.textBody, "hello");
  // Where the type line itself is dropped, the part falls back to text/plain. That happens to part
  // 3, which loses its PDF type and its name, and to the body of the embedded message, whose own
  // header is bounded in the same way.
  EXPECT_EQ(parserOutlineOf(parsed.structure), "1 multipart/mixed\n"
                                               "  1 text/plain\n"
                                               "  2 image/png\n"
                                               "  3 text/plain\n"
                                               "  4 message/rfc822\n"
                                               "    4.1 text/plain\n");
  const auto& image = parsed.structure.children[1];
  EXPECT_FALSE(image.filename); // its line does not fit
  EXPECT_EQ(image.contentID, "late@x") << "a field after the dropped one is still read";
  EXPECT_FALSE(parsed.structure.children[2].filename);
  EXPECT_EQ(parserAttachmentNames(parsed),
            (std::vector<std::string>{"2:attachment-2", "3:attachment-3", "4:attachment-4"}));

  // Within the limit, the same fields are read.
  limits.maxHeaderBytes = 4096;
  const auto whole = parserParseText(message, limits);
  EXPECT_EQ(whole.structure.children[1].contentID, "late@x");
  // The name has 1000 letters before its extension and is cut to 255, so the extension is lost as
  // well.
  EXPECT_EQ(whole.structure.children[2].filename, huge.substr(0, 255));
  EXPECT_EQ(whole.structure.children[3].children.front().mimeType(), "text/html");
}

// The root counts towards the number of parts: a limit of 3 leaves room for two children, and 3 of
// the 5 images are dropped.
TEST(DefaultMIMEParserLimits, DropsPartsBeyondTheLimits) {
  std::string five = "Content-Type: multipart/mixed; boundary=b\n\n";
  for (int i = 1; i <= 5; ++i)
    five += "--b\nContent-Type: image/png\n\n" + std::to_string(i) + "\n";
  five += "--b--\n";
  MIMELimits limits = MIMELimits::standard();
  limits.maxParts = 3;
  const auto cut = parserParseText(five, limits);
  EXPECT_EQ(cut.structure.children.size(), 2u);
  EXPECT_TRUE(cut.partsTruncated);
  // The three left out are counted on the root (whether split or only counted), so that a reader
  // can say how many it does not show; without a closing delimiter, the last counts too.
  EXPECT_EQ(cut.structure.droppedParts, 3);
  // Removes "--b--\n", which is six characters long.
  std::string open = five.substr(0, five.size() - 6);
  EXPECT_EQ(parserParseText(open, limits).structure.droppedParts, 3);
  // Six is the exact need, the root and five children; seven leaves one spare. Neither may report
  // a loss.
  for (const int parts : {6, 7})
    EXPECT_EQ(parserParseText(five, [&] {
                MIMELimits wide = MIMELimits::standard();
                wide.maxParts = parts;
                return wide;
              }()).structure.droppedParts,
              0)
        << parts;
  // An embedded message the bound leaves without its content counts as one.
  std::string withMessage = "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: "
                            "text/plain\n\nhi\n--b\nContent-Type: message/rfc822\n\n"
                            "Subject: inner\n\ntext\n--b--\n";
  // The root, the text and the message part use up the three, so nothing is left for the content
  // of the message.
  limits.maxParts = 3;
  EXPECT_EQ(parserParseText(withMessage, limits).structure.droppedParts, 1);

  const std::string nested =
      "Content-Type: multipart/mixed; boundary=a\n\n"
      "--a\nContent-Type: text/plain\n\ntop\n"
      "--a\nContent-Type: multipart/mixed; boundary=b\n\n"
      "--b\nContent-Type: text/plain\n\ndeep\n--b\nContent-Type: image/png\n\nP\n--b--\n"
      "--a--\n";
  limits = MIMELimits::standard();
  // The root is at depth 0 and its children at depth 1. Parts one level deeper still appear with
  // their numbers, but as application/octet-stream, since their headers are not read. Even the
  // text among them is then offered as an attachment.
  limits.maxDepth = 1;
  const auto shallow = parserParseText(nested, limits);
  EXPECT_EQ(parserOutlineOf(shallow.structure), "1 multipart/mixed\n"
                                                "  1 text/plain\n"
                                                "  2 multipart/mixed\n"
                                                "    2.1 application/octet-stream\n"
                                                "    2.2 application/octet-stream\n");
  EXPECT_TRUE(shallow.partsTruncated);
  EXPECT_EQ(parserAttachmentNames(shallow),
            (std::vector<std::string>{"2.1:attachment-2.1", "2.2:attachment-2.2"}));

  // With no depth left, the embedded message stays in the tree as a node without children, and the
  // loss is reported.
  limits.maxDepth = 0;
  const auto embedded =
      parserParseText("Content-Type: message/rfc822\n\nSubject: inner\n\ntext\n", limits);
  EXPECT_TRUE(embedded.structure.children.empty());
  EXPECT_TRUE(embedded.partsTruncated);
}

// Hostile shapes must end quickly within the limits, without deep recursion or quadratic work.
TEST(DefaultMIMEParserLimits, HostileInputStaysBounded) {
  const DefaultMIMEParser parser;
  MIMELimits limits = MIMELimits::standard();

  std::string many = "Content-Type: multipart/mixed; boundary=b\n\n";
  // The root takes one of the 10,000 places, so 9,999 of the 20,000 parts are kept and 10,001 are
  // counted as dropped.
  for (int i = 0; i < 20'000; ++i)
    many += "--b\n\nx\n";
  limits.maxParts = 10'000;
  const auto wide = parser.parse(parserBytes(many), limits);
  EXPECT_EQ(wide.structure.children.size(), 9'999u);
  EXPECT_TRUE(wide.partsTruncated);
  EXPECT_EQ(wide.structure.droppedParts, 10'001);

  std::string deep;
  // Each level opens a multipart with its own boundary inside the level before and never closes
  // it, so a parser that searches the rest of the text again at each level would do the same work
  // thousands of times.
  for (int i = 0; i < 3'000; ++i)
    deep += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\n\n--b" +
            std::to_string(i) + "\n";
  deep += "\nleaf\n";
  limits = MIMELimits::standard();
  // Three thousand levels reach neither of these limits. The truncation expected below must
  // therefore come from another bound, which keeps the recursion short even when the caller allows
  // a great depth.
  limits.maxDepth = 1'000'000;
  limits.maxParts = 1'000'000;
  const auto nested = parser.parse(parserBytes(deep), limits);
  EXPECT_TRUE(nested.partsTruncated);

  // The subject comes before a field of four mebibytes and the body after it; both must survive
  // its removal.
  std::string bigHeader = "Subject: s\r\nX-Big: ";
  bigHeader += std::string(4 * 1024 * 1024, 'a');
  bigHeader += "\r\n\r\nbody";
  limits = MIMELimits::standard();
  const auto header = parser.parse(parserBytes(bigHeader), limits);
  EXPECT_EQ(header.headers.subject, "s");
  EXPECT_EQ(header.textBody, "body");

  std::string huge = "Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  std::string line;
  for (int i = 0; i < 19; ++i)
    line += "QUFB"; // "AAA"
  line += "\r\n";
  // Fills the message up to the size limit without passing it, because one byte over would raise
  // the size error instead of testing the text limit. A line has 78 bytes and decodes to 57.
  while (huge.size() + line.size() <= static_cast<std::size_t>(limits.maxMessageBytes))
    huge += line;
  const auto full = parser.parse(parserBytes(huge), limits);
  EXPECT_TRUE(full.bodyTruncated);
  // The decoded text is plain ASCII, so no character straddles the cut and the length equals the
  // limit exactly.
  EXPECT_EQ(full.textBody->size(), static_cast<std::size_t>(limits.maxDecodedTextBytes));
}

// Adds to the counters the caller passes in, which must start at zero. The root itself counts as a
// node, at the depth given.
void parserTreeShape(const BodyPart& part, int64_t depth, int64_t& nodes, int64_t& deepest) {
  nodes += 1;
  deepest = std::max(deepest, depth);
  for (const auto& child : part.children)
    parserTreeShape(child, depth + 1, nodes, deepest);
}

// Seeded random damage to well-formed messages: the parser must neither fail nor break its
// bounds (run under the sanitizers, this also catches out-of-range reads).
TEST(DefaultMIMEParserLimits, DamagedMessagesStayWithinBounds) {
  // The first seed nests a digest, an alternative and an image with a content id; the second has
  // an mbox line, a boundary with a blank, a file name split over two parameters and bytes that
  // are not UTF-8. Between them the damage can reach many paths of the parser.
  const std::vector<std::string> seeds = {
      "Subject: s\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
      "--b\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: "
      "quoted-printable\r\n\r\ncaf=C3=A9\r\n"
      "--b\r\nContent-Type: message/rfc822\r\n\r\nContent-Type: multipart/digest; "
      "boundary=d\r\n\r\n"
      "--d\r\n\r\nSubject: x\r\n\r\ny\r\n--d--\r\n"
      "--b\r\nContent-Type: multipart/alternative; boundary=c\r\n\r\n--c\r\n"
      "Content-Type: text/html\r\n\r\n<meta charset=koi8-r><img src=cid:q>\r\n--c--\r\n"
      "--b\r\nContent-Type: image/png\r\nContent-ID: <q>\r\nContent-Transfer-Encoding: base64\r\n"
      "\r\niVBORw0K\r\n--b--\r\n",
      "From x\nContent-Type: multipart/related; boundary=\"a b\"\n\n--a b\n\n--a b\n"
      "Content-Disposition: inline; filename*0*=utf-8''%C3%A9; filename*1=x\n\n\xFF\xFE\n",
  };
  // The values are given by position, so they follow the member order of MIMELimits: moving a
  // member there changes what is tested here. After the first they are small, so that short
  // messages can reach them.
  MIMELimits limits{1 << 20, 200, 3, 12, 64};
  // The standard fixes the sequence of this generator for a given seed. Taking remainders
  // directly, instead of using a distribution whose results differ between libraries, makes a
  // failing message come up again on other platforms.
  std::mt19937 random(20240305);
  const DefaultMIMEParser parser;
  const std::string inserts[] = {"--b\r\n",
                                 "--c--\n",
                                 "\r\n\r\n",
                                 "Content-Type: multipart/x; "
                                 "boundary=b\n",
                                 "=?utf-8?b?",
                                 "\n--d\n",
                                 ":"};
  for (int round = 0; round < 1500; ++round) {
    std::string message = seeds[static_cast<std::size_t>(round) % seeds.size()];
    const int edits = 1 + static_cast<int>(random() % 6);
    // An erase can leave nothing, and the remainder by a size of zero below would be undefined, so
    // editing stops then. The empty message is still parsed.
    for (int e = 0; e < edits && !message.empty(); ++e) {
      const std::size_t at = random() % message.size();
      switch (random() % 4) {
      case 0:
        message[at] = static_cast<char>(random() % 256);
        break;
      case 1:
        // The length may reach past the end; erase then stops at the end of the string.
        message.erase(at, random() % 40);
        break;
      case 2:
        message.insert(at, inserts[random() % std::size(inserts)]);
        break;
      default:
        // Repeats up to 199 bytes in place, which can double a delimiter or a stretch of headers.
        message.insert(at, message.substr(at, random() % 200));
        break;
      }
    }
    const auto parsed = parser.parse(parserBytes(message), limits);
    int64_t nodes = 0;
    int64_t deepest = 0;
    parserTreeShape(parsed.structure, 0, nodes, deepest);
    // The count includes the root, as the limit does.
    ASSERT_LE(nodes, limits.maxParts) << message;
    // Nodes may lie deeper than the limit, since parts beyond it are kept unread: with a maxDepth
    // of 1, an earlier test finds parts at depth 2.
    ASSERT_LE(deepest, limits.maxDepth + 2) << message;
    for (const auto* body : {&parsed.textBody, &parsed.htmlBody}) {
      if (*body) {
        // Whatever charset the damaged header names, and whatever bytes follow, the text handed on
        // must be valid UTF-8.
        ASSERT_TRUE(text::isValidUTF8(**body)) << message;
      }
    }
    // A damaged or missing name has to be replaced by a default, so that an attachment can be
    // listed.
    for (const auto& attachment : parsed.attachments)
      ASSERT_FALSE(attachment.filename.empty()) << message;
  }
}

// Reading stops at the blank line, so the To line after it is body text and gives no address.
TEST(DefaultMIMEParserHeaders, ParsesAHeaderBlock) {
  const auto headers = DefaultMIMEParser().parseHeaders(
      parserBytes("Subject: =?utf-8?q?caf=C3=A9?=\r\nFrom: A <a@b.c>\r\n\r\nTo: not@read.x\r\n"),
      MIMELimits::standard());
  EXPECT_EQ(headers.subject, "caf\xC3\xA9");
  ASSERT_EQ(headers.from.size(), 1u);
  EXPECT_EQ(headers.from[0].email, "a@b.c");
  EXPECT_TRUE(headers.to.empty());
  // The control byte becomes a blank, and the encoded word right after it is still recognized:
  // "w6k=" decodes to the two bytes C3 A9.
  EXPECT_EQ(DefaultMIMEParser().decodeEncodedWords("a\x01=?utf-8?b?w6k=?="), "a \xC3\xA9");
}

} // namespace
} // namespace zarodido
