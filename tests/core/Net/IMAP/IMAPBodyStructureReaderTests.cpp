/*
 * Each test writes a BODYSTRUCTURE value as literal text, has IMAPTokenizer turn it into an
 * IMAPValue, and passes that to IMAPBodyStructureReader::node, then checks the BodyPart tree that
 * comes back. bsRead does this in one step with a new reader. Tests that also look at partCount()
 * build the reader themselves, because the count lives in the reader and not in the tree. The
 * cases cover part numbering, fallbacks for absent or odd fields, enclosed messages, the depth and
 * part limits, and the values that raise a MailError.
 */
#include "Net/IMAP/IMAPBodyStructureReader.h"

#include "Contracts/MailError.h"
#include "Net/IMAP/IMAPTokenizer.h"
#include "support/FakeMIMEParser.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace zarodido {
namespace {

// The value points into text and into a store that lives as long as the test program.
IMAPValue bsParse(const std::string& text) {
  // Static because the returned value is used after this call ends. The text needs no such care: a
  // temporary passed straight into node(bsParse(...)) lives until the whole expression is done.
  static IMAPValueStore store;
  IMAPTokenizer tokenizer(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()), store);
  return tokenizer.parseValue(0, false);
}

// A new reader for each call means no parts counted by an earlier call use up maxParts. The
// arguments nullopt and 0 make the value the top of the tree, with no parent number.
BodyPart bsRead(const std::string& text, int maxDepth = 16, int maxParts = 512) {
  testsupport::FakeMIMEParser parser;
  IMAPBodyStructureReader reader(parser, maxDepth, maxParts);
  return reader.node(bsParse(text), std::nullopt, 0);
}

// Sets only the number and the type. The other fields keep their defaults, so a test adds just
// what it expects beyond them.
BodyPart bsLeaf(std::string id, std::string type, std::string subtype) {
  BodyPart part;
  part.partID = PartID(std::move(id));
  part.mediaType = std::move(type);
  part.mediaSubtype = std::move(subtype);
  return part;
}

// The order is type, subtype, parameters, content ID, description, encoding, size in bytes and,
// for text parts, the line count: here 900 bytes and 23 lines.
const std::string bsTextPart =
    "(\"TEXT\" \"PLAIN\" (\"CHARSET\" \"UTF-8\") NIL NIL \"7BIT\" 900 23)";
const std::string bsHtmlPart = "(\"TEXT\" \"HTML\" NIL NIL NIL \"QUOTED-PRINTABLE\" 40 2)";

// Type, subtype and parameter names come out in lower case, while the parameter value keeps its
// case. A message that is a single part is numbered "1".
TEST(IMAPBodyStructureReader, ReadsASingleTextPart) {
  BodyPart expected = bsLeaf("1", "text", "plain");
  expected.parameters = {{"charset", "UTF-8"}};
  expected.encodedSize = 900;
  EXPECT_EQ(bsRead(bsTextPart), expected);
}

// The top multipart has an empty number, its children are numbered by position, and deeper ones
// append to their parent's number: the second child is "2", so its own children are "2.1" and
// "2.2".
TEST(IMAPBodyStructureReader, NumbersMultipartChildrenAndGrandchildren) {
  BodyPart part = bsRead("(" + bsTextPart + "(" + bsTextPart + bsHtmlPart +
                         " \"ALTERNATIVE\") \"MIXED\" (\"BOUNDARY\" \"xyz\"))");
  EXPECT_EQ(part.partID, PartID(""));
  EXPECT_EQ(part.mimeType(), "multipart/mixed");
  EXPECT_EQ(part.parameters, (ParameterMap{{"boundary", "xyz"}}));
  ASSERT_EQ(part.children.size(), 2u);
  EXPECT_EQ(part.children[0].partID, PartID("1"));
  EXPECT_EQ(part.children[1].partID, PartID("2"));
  EXPECT_EQ(part.children[1].mimeType(), "multipart/alternative");
  ASSERT_EQ(part.children[1].children.size(), 2u);
  EXPECT_EQ(part.children[1].children[0].partID, PartID("2.1"));
  EXPECT_EQ(part.children[1].children[1].partID, PartID("2.2"));
  EXPECT_EQ(part.children[1].children[1].transferEncoding,
            ContentTransferEncoding::quotedPrintable);
}

TEST(IMAPBodyStructureReader, MultipartSubtypeFallsBackToMixed) {
  // The subtype is once NIL and once absent altogether. Both must give "mixed" and leave the two
  // children alone.
  for (std::string tail : {" NIL", ""}) {
    BodyPart part = bsRead("(" + bsTextPart + bsTextPart + tail + ")");
    EXPECT_EQ(part.mediaSubtype, "mixed") << tail;
    EXPECT_EQ(part.children.size(), 2u);
  }
  // A NIL among the children ends them and is taken as the subtype.
  BodyPart part = bsRead("(" + bsTextPart + " NIL " + bsTextPart + " \"RELATED\")");
  // Reading stops at the NIL after one child, so the second text part is not a child and "RELATED"
  // stands too late to be the subtype.
  EXPECT_EQ(part.mediaSubtype, "mixed");
  EXPECT_EQ(part.children.size(), 1u);
}

TEST(IMAPBodyStructureReader, ReadsFieldsOfSingleParts) {
  struct Case {
    std::string name;
    std::string value;
    std::function<void(const BodyPart&)> check;
  };
  // The argument goes in unquoted, so a case chooses between a quoted string, NIL and a bare atom
  // by including the quotes or not.
  auto encodingOf = [](std::string encoding) {
    return "(\"APPLICATION\" \"OCTET-STREAM\" NIL NIL NIL " + encoding + " 10)";
  };
  auto idOf = [](std::string id) { return "(\"IMAGE\" \"PNG\" NIL " + id + " NIL \"BASE64\" 10)"; };
  // Some inputs sit on an edge. "(NIL)" is a list with one element, so it gets the default type
  // where "()" would be refused. 9223372036854775808 is one more than a signed 64-bit integer can
  // hold, so the size is absent. The lone byte E9 is not valid UTF-8 and is read as Latin-1,
  // giving C3 A9. A blank encoding counts as absent (7-bit), but an unknown word gives binary.
  const std::vector<Case> cases = {
      {"UnknownEncodingIsBinary", encodingOf("\"x-uuencode\""),
       [](const BodyPart& p) { EXPECT_EQ(p.transferEncoding, ContentTransferEncoding::binary); }},
      {"NilEncodingIsSevenBit", encodingOf("NIL"),
       [](const BodyPart& p) { EXPECT_EQ(p.transferEncoding, ContentTransferEncoding::sevenBit); }},
      {"BlankEncodingIsSevenBit", encodingOf("\" \t\""),
       [](const BodyPart& p) { EXPECT_EQ(p.transferEncoding, ContentTransferEncoding::sevenBit); }},
      {"PaddedEncoding", encodingOf("\" Base64 \""),
       [](const BodyPart& p) { EXPECT_EQ(p.transferEncoding, ContentTransferEncoding::base64); }},
      {"EightBitAtom", encodingOf("8BIT"),
       [](const BodyPart& p) { EXPECT_EQ(p.transferEncoding, ContentTransferEncoding::eightBit); }},
      {"ContentIDBrackets", idOf("\"<img1>\""),
       [](const BodyPart& p) { EXPECT_EQ(p.contentID, "img1"); }},
      {"ContentIDPadded", idOf("\" <img1> \""),
       [](const BodyPart& p) { EXPECT_EQ(p.contentID, "img1"); }},
      {"ContentIDEmptyBrackets", idOf("\"<>\""),
       [](const BodyPart& p) { EXPECT_EQ(p.contentID, std::nullopt); }},
      {"ContentIDBare", idOf("\"abc@x\""),
       [](const BodyPart& p) { EXPECT_EQ(p.contentID, "abc@x"); }},
      {"ContentIDNil", idOf("NIL"),
       [](const BodyPart& p) { EXPECT_EQ(p.contentID, std::nullopt); }},
      {"ShortListFallsBack", "(NIL)",
       [](const BodyPart& p) { EXPECT_EQ(p, bsLeaf("1", "application", "octet-stream")); }},
      {"TypeOnly", "(\"AUDIO\")",
       [](const BodyPart& p) { EXPECT_EQ(p.mimeType(), "audio/octet-stream"); }},
      {"SizeTooLarge", "(\"A\" \"B\" NIL NIL NIL NIL 9223372036854775808)",
       [](const BodyPart& p) { EXPECT_EQ(p.encodedSize, std::nullopt); }},
      {"SizeQuoted", "(\"A\" \"B\" NIL NIL NIL NIL \"12\")",
       [](const BodyPart& p) { EXPECT_EQ(p.encodedSize, std::nullopt); }},
      {"Latin1ParameterValue", "(\"TEXT\" \"PLAIN\" (\"NAME\" \"caf\xE9.txt\") NIL NIL NIL 1 1)",
       [](const BodyPart& p) { EXPECT_EQ(p.filename, "caf\xC3\xA9.txt"); }},
      {"OddParameterListIgnoresLast", "(\"A\" \"B\" (\"X\" \"1\" \"Y\") NIL NIL NIL 1)",
       [](const BodyPart& p) {
         EXPECT_EQ(p.parameters, (ParameterMap{{"x", "1"}}));
       }},
      {"ParameterPairWithNilSkipped", "(\"A\" \"B\" (\"X\" NIL \"Y\" \"2\") NIL NIL NIL 1)",
       [](const BodyPart& p) {
         // The pair is skipped as a whole, name and NIL together, so "Y" still lines up with "2".
         EXPECT_EQ(p.parameters, (ParameterMap{{"y", "2"}}));
       }},
  };
  for (const auto& c : cases) {
    // The checks are lambdas in a shared table, so the name is what tells which case failed.
    SCOPED_TRACE(c.name);
    c.check(bsRead(c.value));
  }
}

TEST(IMAPBodyStructureReader, ReadsDispositionAndFileName) {
  const std::string withDisposition =
      "(\"APPLICATION\" \"PDF\" (\"NAME\" \"a.pdf\") NIL NIL \"BASE64\" 300 NIL "
      "(\"ATTACHMENT\" (\"FILENAME\" \"b.pdf\")) NIL)";
  BodyPart part = bsRead(withDisposition);
  EXPECT_EQ(part.disposition, ContentDisposition::attachment);
  // Both names are given: FILENAME of the disposition wins over NAME of the content type, which is
  // used only when there is no disposition name, as in the next block.
  EXPECT_EQ(part.filename, "b.pdf");
  EXPECT_EQ(part.encodedSize, 300);

  part = bsRead("(\"APPLICATION\" \"PDF\" (\"NAME\" \"a.pdf\") NIL NIL \"BASE64\" 300)");
  EXPECT_EQ(part.disposition, std::nullopt);
  EXPECT_EQ(part.filename, "a.pdf");

  // For text parts the disposition sits after the line count and the MD5.
  part = bsRead("(\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 5 1 NIL (\"inline\" NIL))");
  // The line count moves the disposition one place further than in the PDF part above. The word
  // matches in either case: "ATTACHMENT" there, "inline" here.
  EXPECT_EQ(part.disposition, ContentDisposition::inline_);
  EXPECT_EQ(part.filename, std::nullopt);

  // An unknown disposition word gives none but its parameters still name the file.
  part = bsRead("(\"A\" \"B\" NIL NIL NIL NIL 1 NIL (\"FORM-DATA\" (\"FILENAME\" \"c\")))");
  EXPECT_EQ(part.disposition, std::nullopt);
  EXPECT_EQ(part.filename, "c");

  // A disposition whose first element has no text is ignored with its parameters.
  part = bsRead("(\"A\" \"B\" NIL NIL NIL NIL 1 NIL (NIL (\"FILENAME\" \"c\")))");
  EXPECT_EQ(part.disposition, std::nullopt);
  EXPECT_EQ(part.filename, std::nullopt);
}

TEST(IMAPBodyStructureReader, ReadsEnclosedMessages) {
  const std::string envelope = "(NIL \"subj\" NIL NIL NIL NIL NIL NIL NIL NIL)";
  // After the size come the envelope, the enclosed body structure and the line count, so the
  // disposition follows 20 and the NIL for the MD5.
  auto rfc822 = [&](const std::string& enclosed) {
    return "(\"MESSAGE\" \"RFC822\" NIL NIL NIL \"7BIT\" 500 " + envelope + " " + enclosed +
           " 20 NIL (\"ATTACHMENT\" (\"FILENAME\" \"fwd.eml\")))";
  };
  testsupport::FakeMIMEParser parser;
  {
    IMAPBodyStructureReader reader(parser);
    BodyPart root = reader.node(
        bsParse("(" + bsTextPart + rfc822("(" + bsTextPart + bsHtmlPart + " \"ALTERNATIVE\")") +
                " \"MIXED\")"),
        std::nullopt, 0);
    const BodyPart& message = root.children.at(1);
    EXPECT_EQ(message.partID, PartID("2"));
    EXPECT_EQ(message.disposition, ContentDisposition::attachment);
    EXPECT_EQ(message.filename, "fwd.eml");
    // The enclosed multipart adds no level of its own: its children hang directly on the message
    // as "2.1" and "2.2", though it still counts as a part.
    ASSERT_EQ(message.children.size(), 2u);
    EXPECT_EQ(message.children[0].partID, PartID("2.1"));
    EXPECT_EQ(message.children[1].partID, PartID("2.2"));
    // root, part 1, part 2, the enclosed multipart, 2.1 and 2.2.
    EXPECT_EQ(reader.partCount(), 6);
  }
  {
    IMAPBodyStructureReader reader(parser);
    BodyPart root = reader.node(bsParse("(" + bsTextPart + rfc822(bsTextPart) + " \"MIXED\")"),
                                std::nullopt, 0);
    const BodyPart& message = root.children.at(1);
    ASSERT_EQ(message.children.size(), 1u);
    // An enclosed single part becomes the message's only child and takes ".1". With no multipart
    // in between, the count is four: root, part 1, the message and 2.1.
    EXPECT_EQ(message.children[0].partID, PartID("2.1"));
    EXPECT_EQ(message.children[0].mimeType(), "text/plain");
    EXPECT_EQ(reader.partCount(), 4);
  }
  // message/rfc822 without its body structure, and message/global (not rfc822): no children.
  EXPECT_TRUE(bsRead("(\"MESSAGE\" \"RFC822\" NIL NIL NIL \"7BIT\" 5)").children.empty());
  EXPECT_TRUE(bsRead("(\"MESSAGE\" \"GLOBAL\" NIL NIL NIL \"7BIT\" 5 " + envelope + " " +
                     bsTextPart + " 1)")
                  .children.empty());
}

TEST(IMAPBodyStructureReader, ReplacesPartsBeyondTheLimitsWithPlaceholders) {
  // Depth: seventeen nested multiparts put the innermost leaf at depth 17.
  std::string nested = bsTextPart;
  for (int i = 0; i < 17; ++i)
    nested = "(" + nested + " \"MIXED\")";
  BodyPart part = bsRead(nested);
  const BodyPart* node = &part;
  // The multiparts at depths 0 to 16 are all read, so the limit of 16 is inclusive. The size is
  // asserted before the step down because indexing an empty vector would be undefined.
  for (int depth = 0; depth < 17; ++depth) {
    ASSERT_EQ(node->children.size(), 1u) << depth;
    node = &node->children[0];
  }
  // The root adds nothing to the number, so a leaf at depth 17 has seventeen components: "1" and
  // sixteen times ".1".
  std::string expectedID = "1";
  for (int i = 1; i < 17; ++i)
    expectedID += ".1";
  EXPECT_EQ(node->partID, PartID(expectedID));
  EXPECT_EQ(node->mimeType(), "application/octet-stream");
  EXPECT_TRUE(node->parameters.empty());
  EXPECT_EQ(node->encodedSize, std::nullopt);

  // Count: with room for three parts, the fourth and later are placeholders.
  part = bsRead("(" + bsTextPart + bsTextPart + bsTextPart + bsTextPart + " \"MIXED\")", 16, 3);
  ASSERT_EQ(part.children.size(), 4u);
  EXPECT_EQ(part.children[1].mimeType(), "text/plain");
  // The root uses one of the three places and the first two children the others, so the third
  // child is already a placeholder. Placeholders keep their position number, and none is left out
  // of the list.
  EXPECT_EQ(part.children[2], bsLeaf("3", "application", "octet-stream"));
  EXPECT_EQ(part.children[3], bsLeaf("4", "application", "octet-stream"));
}

TEST(IMAPBodyStructureReader, PlaceholderAtTheTopIsNumberedOne) {
  // With room for no parts, even the top value is replaced.
  EXPECT_EQ(bsRead(bsTextPart, 16, 0), bsLeaf("1", "application", "octet-stream"));
}

TEST(IMAPBodyStructureReader, RefusesPartsThatAreNotNonEmptyLists) {
  auto expectBad = [](const std::string& value, int maxDepth = 16) {
    try {
      bsRead(value, maxDepth);
      // Reached only when nothing was thrown.
      ADD_FAILURE() << value;
    } catch (const MailError& error) {
      EXPECT_EQ(error, MailError::protocolViolation(ProtocolIssueKind::malformedResponse,
                                                    "bad BODYSTRUCTURE"))
          << value;
    }
  };
  expectBad("()");
  expectBad("NIL");
  expectBad("\"TEXT\"");
  // One bad child fails the whole structure. An empty list does not end the children as NIL does.
  expectBad("(" + bsTextPart + " () \"MIXED\")");
  // The tokenizer empties lists nested beyond its depth limit; a reader allowed to go that deep
  // refuses such a child. (With the usual depth of 16 it is a placeholder long before.)
  std::string deep = std::string(40, '(') + std::string(40, ')');
  expectBad(deep, 64);
  // At depth 17 the placeholder is made without refusing the value, so the empty list further down
  // is never reached.
  EXPECT_NO_THROW(bsRead(deep, 16));
}

} // namespace
} // namespace zarodido
