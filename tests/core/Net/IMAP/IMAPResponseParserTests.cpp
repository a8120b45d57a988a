/*
 * Feeds raw response text to IMAPResponseParser::parse and compares the result with response
 * values built by hand. Two parameterized suites hold the lines that must parse and the lines that
 * must throw; the plain tests after them cover size limits, FETCH and the lifetime of the bytes.
 * FETCH responses usually take a second step: rpFetchOf picks the Fetch out of the response and
 * IMAPFetchData folds its attribute list into typed fields. Errors are mostly compared as whole
 * MailError values, so a changed kind or detail text breaks a test.
 */
#include "Net/IMAP/IMAPResponseParser.h"

#include "Contracts/MailError.h"
#include "IMAPTestValues.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zarodido {
namespace {

IMAPValue rpA(std::string text) {
  return testsupport::imapTestAtom(std::move(text));
}
// Used for quoted strings and literals alike, because the tests expect both to compare equal to
// the same value. Taking a string_view lets the text hold NUL bytes.
IMAPValue rpS(std::string_view text) {
  return testsupport::imapTestString(text);
}
IMAPValue rpL(std::vector<IMAPValue> elements) {
  return testsupport::imapTestList(elements);
}
const IMAPValue rpNIL = IMAPValue::nilValue();

IMAPResponse rpUntagged(IMAPUntagged untagged) {
  return IMAPResponse::untagged(std::move(untagged));
}
// The third member stays null, and codes built here must still compare equal to parsed ones.
// Without args the code has a name only, as in "[READ-WRITE]".
IMAPResponseCode rpCode(std::string name, std::vector<IMAPValue> args = {}) {
  return IMAPResponseCode{std::move(name), std::move(args), nullptr};
}

// One row of the suite of lines that parse. Rows worth knowing before a change: an unclosed or
// unreadable code is not an error but goes back into the text with its bracket, and "[]" gives a
// code with an empty name.
struct RpCase {
  // Becomes the suffix of the generated test name, so it must be unique in its suite and use only
  // characters that GoogleTest accepts there, such as letters and digits.
  std::string name;
  // The response without its closing line break. A CRLF inside belongs to a literal, as in the
  // LIST row where {8} announces the eight bytes of "Work.Tax", or marks where reading must stop,
  // as in the SEARCH row that ignores the 3 on the next line.
  std::string input;
  // Holds the normalised form: code names, status items and unknown keywords in upper case, LIST
  // attributes in lower case without the backslash, mailbox names decoded. Capabilities keep the
  // case the server sent.
  IMAPResponse expected;
};

// Empty because it only binds the row type to the suite; the rows come from the instantiation
// below.
class IMAPResponseParserTest : public ::testing::TestWithParam<RpCase> {};

// Numbers that do not fit are handled by place. SEARCH drops 4294967296 and goes on to 7, while a
// leading 99999999999999999999 is treated as an unknown keyword and "007" alone is reported as
// "7". Where an item repeats, the later one wins: MESSAGES 231 followed by MESSAGES 7 gives 7, and
// ESEARCH with two ALL items keeps the second.
TEST_P(IMAPResponseParserTest, Parses) {
  const auto& c = GetParam();
  // Status texts are compared after clean-up: a tab becomes a space, a control byte disappears,
  // and a Latin-1 byte such as FC turns into the UTF-8 form of the same letter instead of a
  // replacement character.
  EXPECT_EQ(IMAPResponseParser::parse(c.input), c.expected);
}

// Lines from the IMAP base specifications (RFC 3501, RFC 9051), CONDSTORE/QRESYNC (RFC 7162) and
// ESEARCH (RFC 4731), plus the quirks of servers that the parser must tolerate.
INSTANTIATE_TEST_SUITE_P(
    Responses, IMAPResponseParserTest,
    ::testing::Values(
        // ---- tagged completions -----------------------------------------------------------
        RpCase{"TaggedWithCode", "A0003 OK [READ-WRITE] SELECT completed",
               IMAPResponse::tagged("A0003", IMAPStatus::ok, rpCode("READ-WRITE"),
                                    "SELECT completed")},
        RpCase{"TaggedUnclosedCodeKeepsBracketInText", "A1 OK [UNCLOSED text",
               IMAPResponse::tagged("A1", IMAPStatus::ok, std::nullopt, "[UNCLOSED text")},
        RpCase{"TaggedLowerCaseStatus", "a2 no  nope",
               IMAPResponse::tagged("a2", IMAPStatus::no, std::nullopt, "nope")},
        RpCase{"TaggedBadWithoutText", "A3 BAD",
               IMAPResponse::tagged("A3", IMAPStatus::bad, std::nullopt, "")},
        RpCase{"TaggedCodeWithArguments", "A03 OK [MODIFIED 7,9] Conditional STORE failed",
               IMAPResponse::tagged("A03", IMAPStatus::ok, rpCode("MODIFIED", {rpA("7,9")}),
                                    "Conditional STORE failed")},
        RpCase{"TaggedCopyUID", "A004 OK [COPYUID 38505 304,319:320 3956:3958] Done",
               IMAPResponse::tagged("A004", IMAPStatus::ok,
                                    rpCode("COPYUID",
                                           {rpA("38505"), rpA("304,319:320"), rpA("3956:3958")}),
                                    "Done")},
        RpCase{"TaggedCodeNameUpperCased", "A5 NO [alert] Mailbox full",
               IMAPResponse::tagged("A5", IMAPStatus::no, rpCode("ALERT"), "Mailbox full")},
        RpCase{"TaggedEmptyCode", "A6 OK [] fine",
               IMAPResponse::tagged("A6", IMAPStatus::ok, rpCode(""), "fine")},
        RpCase{"TaggedTextSanitised", "A7 NO bad\tthing\x01 here",
               IMAPResponse::tagged("A7", IMAPStatus::no, std::nullopt, "bad thing here")},
        RpCase{"TaggedTextLatin1", "A8 NO Kein Zugriff f\xFCr dich",
               IMAPResponse::tagged("A8", IMAPStatus::no, std::nullopt,
                                    "Kein Zugriff f\xC3\xBCr dich")},
        RpCase{"TaggedCodeWithBadValueDropped", "A9 OK [X \"unterminated] t",
               IMAPResponse::tagged("A9", IMAPStatus::ok, std::nullopt, "[X \"unterminated] t")},
        // ---- continuation requests --------------------------------------------------------
        RpCase{"ContinuationEmpty", "+ ", IMAPResponse::continuation("")},
        RpCase{"ContinuationBare", "+", IMAPResponse::continuation("")},
        RpCase{"ContinuationText", "+ Ready for additional command text",
               IMAPResponse::continuation("Ready for additional command text")},
        RpCase{"ContinuationBase64", "+ YGgGCSqGSIb3EgECAgIBAAD/////6jcyG4GE3KkTzmeTxETmTg==",
               IMAPResponse::continuation("YGgGCSqGSIb3EgECAgIBAAD/////6jcyG4GE3KkTzmeTxETmTg==")},
        // ---- untagged status responses ----------------------------------------------------
        RpCase{
            "GreetingWithCapabilityCode", "* OK [CAPABILITY IMAP4rev1 IDLE] ready",
            rpUntagged(IMAPUntagged::status(
                IMAPStatus::ok, rpCode("CAPABILITY", {rpA("IMAP4rev1"), rpA("IDLE")}), "ready"))},
        RpCase{"Bye", "* BYE shutting down",
               rpUntagged(IMAPUntagged::status(IMAPStatus::bye, std::nullopt, "shutting down"))},
        RpCase{"Preauth", "* PREAUTH IMAP4rev1 server logged in as Smith",
               rpUntagged(IMAPUntagged::status(IMAPStatus::preauth, std::nullopt,
                                               "IMAP4rev1 server logged in as Smith"))},
        RpCase{"PermanentFlags", "* OK [PERMANENTFLAGS (\\Deleted \\Seen \\*)] Limited",
               rpUntagged(IMAPUntagged::status(
                   IMAPStatus::ok,
                   rpCode("PERMANENTFLAGS", {rpL({rpA("\\Deleted"), rpA("\\Seen"), rpA("\\*")})}),
                   "Limited"))},
        RpCase{"UIDValidity", "* OK [UIDVALIDITY 3857529045] UIDs valid",
               rpUntagged(IMAPUntagged::status(
                   IMAPStatus::ok, rpCode("UIDVALIDITY", {rpA("3857529045")}), "UIDs valid"))},
        RpCase{"HighestModSeq", "* OK [HIGHESTMODSEQ 715194045007] Highest",
               rpUntagged(IMAPUntagged::status(
                   IMAPStatus::ok, rpCode("HIGHESTMODSEQ", {rpA("715194045007")}), "Highest"))},
        RpCase{"NoModSeqCodeWithoutText", "* OK [NOMODSEQ]",
               rpUntagged(IMAPUntagged::status(IMAPStatus::ok, rpCode("NOMODSEQ"), ""))},
        RpCase{"StatusUnclosedCode", "* NO [ALERT oops",
               rpUntagged(IMAPUntagged::status(IMAPStatus::no, std::nullopt, "[ALERT oops"))},
        RpCase{"StatusLowerCase", "* ok fine",
               rpUntagged(IMAPUntagged::status(IMAPStatus::ok, std::nullopt, "fine"))},
        RpCase{"ExtraSpacesAfterStar", "*   OK  x",
               rpUntagged(IMAPUntagged::status(IMAPStatus::ok, std::nullopt, "x"))},
        RpCase{
            "StatusTextEndingInLiteralLookalike", "* OK Dovecot ready {12}",
            rpUntagged(IMAPUntagged::status(IMAPStatus::ok, std::nullopt, "Dovecot ready {12}"))},
        // ---- capabilities and ENABLED -----------------------------------------------------
        RpCase{"CapabilityDoubleSpace", "* CAPABILITY IMAP4rev1  AUTH=PLAIN",
               rpUntagged(IMAPUntagged::capability({"IMAP4rev1", "AUTH=PLAIN"}))},
        RpCase{"CapabilityKeepsCase",
               "* CAPABILITY IMAP4rev1 STARTTLS AUTH=GSSAPI LOGINDISABLED literal+",
               rpUntagged(IMAPUntagged::capability({"IMAP4rev1", "STARTTLS", "AUTH=GSSAPI",
                                                    "LOGINDISABLED", "literal+"}))},
        RpCase{"CapabilityEmpty", "* CAPABILITY", rpUntagged(IMAPUntagged::capability({}))},
        RpCase{"Enabled", "* ENABLED CONDSTORE QRESYNC",
               rpUntagged(IMAPUntagged::enabled({"CONDSTORE", "QRESYNC"}))},
        // ---- counts -----------------------------------------------------------------------
        RpCase{"Exists", "* 23 EXISTS", rpUntagged(IMAPUntagged::exists(23))},
        RpCase{"ExistsLowerCase", "* 23 exists", rpUntagged(IMAPUntagged::exists(23))},
        RpCase{"Recent", "* 2 RECENT", rpUntagged(IMAPUntagged::recent(2))},
        RpCase{"Expunge", "* 44 EXPUNGE", rpUntagged(IMAPUntagged::expunge(44))},
        RpCase{"NumberWithUnknownKeyword", "* 5 XYZZY 1", rpUntagged(IMAPUntagged::other("5"))},
        RpCase{"NumberAlone", "* 007", rpUntagged(IMAPUntagged::other("7"))},
        RpCase{"HugeNumberIsNotANumber", "* 99999999999999999999 EXISTS",
               rpUntagged(IMAPUntagged::other("99999999999999999999"))},
        // ---- FLAGS, LIST, STATUS ----------------------------------------------------------
        RpCase{"Flags", "* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft $Junk)",
               rpUntagged(IMAPUntagged::flags({"\\Answered", "\\Flagged", "\\Deleted", "\\Seen",
                                               "\\Draft", "$Junk"}))},
        RpCase{"FlagsDropsNonAtoms", "* FLAGS (a \"b\" NIL (c) d)",
               rpUntagged(IMAPUntagged::flags({"a", "d"}))},
        RpCase{"FlagsNotAList", "* FLAGS NIL", rpUntagged(IMAPUntagged::flags({}))},
        RpCase{"ListSpecialUse", "* LIST (\\HasNoChildren \\Sent) \"/\" \"Sent &AMQ-\"",
               rpUntagged(IMAPUntagged::list(IMAPListEntry{
                   {"hasnochildren", "sent"}, "/", "Sent \xC3\x84"}))},
        RpCase{"ListNilDelimiter", "* LIST () NIL INBOX",
               rpUntagged(IMAPUntagged::list(IMAPListEntry{{}, std::nullopt, "INBOX"}))},
        RpCase{"ListAtomName", "* LIST (\\Noselect) \"/\" ~/Mail/foo",
               rpUntagged(IMAPUntagged::list(IMAPListEntry{{"noselect"}, "/", "~/Mail/foo"}))},
        RpCase{"ListLiteralName", "* LIST () \".\" {8}\r\nWork.Tax",
               rpUntagged(IMAPUntagged::list(IMAPListEntry{{}, ".", "Work.Tax"}))},
        RpCase{"ListExtendedDataIgnored",
               "* LIST (\\Subscribed) \"/\" \"Foo\" (\"CHILDINFO\" (\"SUBSCRIBED\"))",
               rpUntagged(IMAPUntagged::list(IMAPListEntry{{"subscribed"}, "/", "Foo"}))},
        RpCase{"ListBackslashDelimiter", "* LIST (\\Marked) \"\\\\\" Inbox\\Sub",
               rpUntagged(IMAPUntagged::list(IMAPListEntry{{"marked"}, "\\", "Inbox\\Sub"}))},
        RpCase{"Status", "* STATUS \"INBOX\" (MESSAGES 3 UIDNEXT 5 UNSEEN)",
               rpUntagged(IMAPUntagged::mailboxStatus("INBOX", {{"MESSAGES", 3}, {"UIDNEXT", 5}}))},
        RpCase{"StatusAtomNameAndLaterDuplicate",
               "* STATUS blurdybloop (messages 231 UIDNEXT 44292 MESSAGES 7 \"X\" 1)",
               rpUntagged(IMAPUntagged::mailboxStatus("blurdybloop",
                                                      {{"MESSAGES", 7}, {"UIDNEXT", 44292}}))},
        RpCase{"StatusModSeqAndEncodedName",
               "* STATUS \"Entw&APw-rfe\" (HIGHESTMODSEQ 18446744073709551615)",
               rpUntagged(IMAPUntagged::mailboxStatus("Entw\xC3\xBCrfe",
                                                      {{"HIGHESTMODSEQ", 18446744073709551615u}}))},
        // ---- SEARCH and ESEARCH -----------------------------------------------------------
        RpCase{"SearchWithModSeq", "* SEARCH 2 4 (MODSEQ 917)",
               rpUntagged(IMAPUntagged::search({2, 4}, 917))},
        RpCase{"SearchBare", "* SEARCH", rpUntagged(IMAPUntagged::search({}, std::nullopt))},
        RpCase{"SearchDropsTooLargeNumbers", "* SEARCH 4294967295 4294967296 7 x",
               rpUntagged(IMAPUntagged::search({4294967295u, 7}, std::nullopt))},
        RpCase{"SearchModSeqNotANumber", "* SEARCH 1 (modseq x)",
               rpUntagged(IMAPUntagged::search({1}, std::nullopt))},
        RpCase{"SearchStopsAtLineEnd", "* SEARCH 1 2\r\n3",
               rpUntagged(IMAPUntagged::search({1, 2}, std::nullopt))},
        RpCase{"ESearchUidAll", "* ESEARCH (TAG \"A282\") UID ALL 2,10:11 MIN 2",
               rpUntagged(IMAPUntagged::esearch(true, std::vector<uint32_t>{2, 10, 11}))},
        RpCase{"ESearchCountOnly", "* ESEARCH (TAG \"A283\") COUNT 0",
               rpUntagged(IMAPUntagged::esearch(false, std::nullopt))},
        RpCase{"ESearchMinMax", "* ESEARCH (TAG \"A285\") UID MIN 7 MAX 3800",
               rpUntagged(IMAPUntagged::esearch(true, std::nullopt))},
        RpCase{"ESearchNoCorrelatorLowerCase", "* ESEARCH uid all \"1:3\"",
               rpUntagged(IMAPUntagged::esearch(true, std::vector<uint32_t>{1, 2, 3}))},
        RpCase{"ESearchLaterAllWins", "* ESEARCH ALL 1 ALL 5:6",
               rpUntagged(IMAPUntagged::esearch(false, std::vector<uint32_t>{5, 6}))},
        RpCase{"ESearchAllListDropped", "* ESEARCH ALL (1)",
               rpUntagged(IMAPUntagged::esearch(false, std::nullopt))},
        RpCase{"ESearchBare", "* ESEARCH", rpUntagged(IMAPUntagged::esearch(false, std::nullopt))},
        // ---- VANISHED -----------------------------------------------------------------------
        RpCase{"VanishedEarlier", "* VANISHED (EARLIER) 300:303,405",
               rpUntagged(IMAPUntagged::vanished(true, {300, 301, 302, 303, 405}))},
        RpCase{"VanishedPlain", "* VANISHED 7", rpUntagged(IMAPUntagged::vanished(false, {7}))},
        RpCase{"VanishedOtherModifier", "* VANISHED (later) 7",
               rpUntagged(IMAPUntagged::vanished(false, {7}))},
        // ---- everything else ----------------------------------------------------------------
        RpCase{"UnknownKeyword", "* XYZZY 1", rpUntagged(IMAPUntagged::other("XYZZY"))},
        RpCase{"NamespaceIsOther", "* NAMESPACE ((\"\" \"/\")) NIL NIL",
               rpUntagged(IMAPUntagged::other("NAMESPACE"))},
        RpCase{"LowerCaseUnknownIsUpperCased", "* quota x",
               rpUntagged(IMAPUntagged::other("QUOTA"))}),
    [](const auto& info) { return info.param.name; });

// One row of the suite of lines that throw. BYE and PREAUTH appear here with a tag, since they are
// accepted only as untagged responses. "VANISHED (EARLIER)" fails although IMAPSequenceSet::expand
// takes an empty string, so the parser itself has to insist on a set.
struct RpErrorCase {
  std::string name;
  std::string input;
  // Compared in full as part of the error. It tells where parsing stopped: in "* 12 FETCH (UID)"
  // the closing parenthesis is met where the value should begin, hence "unexpected character" and
  // not a message about a missing value.
  std::string detail;
  // Rows name a kind only where a set expands beyond the limit; such a set is well formed but too
  // large. The row with 1:4000001 lies one number above what is accepted.
  ProtocolIssueKind kind = ProtocolIssueKind::malformedResponse;
};

class IMAPResponseParserErrorTest : public ::testing::TestWithParam<RpErrorCase> {};

TEST_P(IMAPResponseParserErrorTest, Fails) {
  const auto& c = GetParam();
  // A plain try block is used because the caught error is compared by value, which a check of the
  // exception type alone would not do.
  try {
    IMAPResponseParser::parse(c.input);
    // Ends this test at once; each row is a test of its own, so the other rows still run.
    FAIL() << "no error for " << c.input;
  } catch (const MailError& error) {
    EXPECT_EQ(error, MailError::protocolViolation(c.kind, c.detail));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Errors, IMAPResponseParserErrorTest,
    ::testing::Values(
        RpErrorCase{"Empty", "", "empty response"},
        RpErrorCase{"TaggedBye", "A1 BYE bye", "unrecognized response"},
        RpErrorCase{"TaggedPreauth", "A1 PREAUTH hi", "unrecognized response"},
        RpErrorCase{"TagAlone", "A1", "unrecognized response"},
        RpErrorCase{"TaggedUnknownStatus", "A1 MAYBE", "unrecognized response"},
        RpErrorCase{"EmptyTag", " OK done", "unrecognized response"},
        RpErrorCase{"StarThenLetter", "*OK", "bad untagged prefix"},
        RpErrorCase{"StarAlone", "*", "bad untagged prefix"},
        RpErrorCase{"StarAndSpaces", "*    ", "empty untagged response"},
        RpErrorCase{"StarThenLineEnd", "* \r\n", "empty untagged response"},
        RpErrorCase{"FetchWithoutList", "* 12 FETCH UID 5", "FETCH without attribute list"},
        RpErrorCase{"FetchAtEnd", "* 12 FETCH", "FETCH without attribute list"},
        RpErrorCase{"FetchUnterminated", "* 12 FETCH (UID 100", "unterminated FETCH"},
        RpErrorCase{"FetchQuotedName", "* 12 FETCH (\"UID\" 100)", "bad FETCH attribute name"},
        RpErrorCase{"FetchListName", "* 12 FETCH ((UID) 100)", "bad FETCH attribute name"},
        RpErrorCase{"FetchNameWithoutValue", "* 12 FETCH (UID)", "unexpected character"},
        RpErrorCase{"FetchBadLiteral", "* 1 FETCH (BODY[] {10}\r\nshort)",
                    "literal longer than response"},
        RpErrorCase{"ListNilName", "* LIST () \"/\" NIL", "LIST without mailbox name"},
        RpErrorCase{"ListListName", "* LIST () \"/\" (a)", "LIST without mailbox name"},
        RpErrorCase{"ListTruncated", "* LIST ()", "unexpected end of response"},
        RpErrorCase{"StatusNilItems", "* STATUS INBOX NIL", "bad STATUS"},
        RpErrorCase{"StatusNilName", "* STATUS NIL (MESSAGES 1)", "bad STATUS"},
        RpErrorCase{"VanishedAll", "* VANISHED 1:*", "bad sequence set"},
        RpErrorCase{"VanishedEmpty", "* VANISHED (EARLIER)", "bad sequence set"},
        RpErrorCase{"ESearchBadAll", "* ESEARCH ALL 1:*", "bad sequence set"},
        RpErrorCase{"ESearchAllTooLarge", "* ESEARCH ALL 1:4000001", "sequence set too large",
                    ProtocolIssueKind::responseTooLarge},
        RpErrorCase{"VanishedTooLarge", "* VANISHED 1:4294967295", "sequence set too large",
                    ProtocolIssueKind::responseTooLarge},
        RpErrorCase{"SearchUnterminatedList", "* SEARCH 1 (MODSEQ 2", "unterminated list"}),
    [](const auto& info) { return info.param.name; });

TEST(IMAPResponseParser, CutsContinuationAndStatusTexts) {
  // Longer than both limits, so each text is cut without an error: 2048 characters for a
  // continuation, 200 for tagged and untagged status texts. The letters are ASCII, so characters
  // and bytes give the same count here.
  std::string letters(3000, 'x');
  EXPECT_EQ(IMAPResponseParser::parse("+ " + letters),
            IMAPResponse::continuation(letters.substr(0, 2048)));
  EXPECT_EQ(IMAPResponseParser::parse("A1 OK " + letters),
            IMAPResponse::tagged("A1", IMAPStatus::ok, std::nullopt, letters.substr(0, 200)));
  EXPECT_EQ(IMAPResponseParser::parse("* NO " + letters),
            IMAPResponse::untagged(
                IMAPUntagged::status(IMAPStatus::no, std::nullopt, letters.substr(0, 200))));
}

// A LIST of many attributes keeps the first ones (atoms only), however many the server sends.
TEST(IMAPResponseParser, KeepsTheFirstListAttributesOnly) {
  // The quoted "x" and the nested list come before the atoms. They are neither kept nor counted
  // towards the limit, which is why the expected list starts with "a0".
  std::string wire = "* LIST (\"x\" (\\In A) ";
  std::vector<std::string> expected;
  for (int i = 0; i < 100'000; ++i) {
    wire += "\\A" + std::to_string(i) + " ";
    // Stops the expected list at the parser's own constant, so the test follows a changed limit.
    // The expected text is lower case without the backslash: "\A0" becomes "a0".
    if (expected.size() < IMAPResponseParser::maxListAttributes)
      expected.push_back("a" + std::to_string(i));
  }
  wire += ") \"/\" INBOX";
  EXPECT_EQ(IMAPResponseParser::parse(wire),
            rpUntagged(IMAPUntagged::list(IMAPListEntry{expected, "/", "INBOX"})));
  // The list must still be closed; without its parenthesis the response is refused instead of
  // giving the attributes read so far.
  EXPECT_THROW(IMAPResponseParser::parse("* LIST (\\A \\B"), MailError);
}

TEST(IMAPResponseParser, ExpandsSetsUpToTheLimitOnly) {
  // Exactly at the limit. The error table holds the neighbour, a set of 4,000,001 numbers in an
  // ESEARCH response.
  auto response = IMAPResponseParser::parse("* VANISHED 1:4000000");
  const auto* vanished = response.as<IMAPUntagged>()->as<IMAPUntagged::Vanished>();
  // Guards the next line, as the typed access gives a null pointer when the response holds another
  // kind.
  ASSERT_NE(vanished, nullptr);
  EXPECT_EQ(vanished->uids.size(), 4'000'000u);
}

TEST(IMAPResponseParser, RefusesMoreThanFiveMillionSearchNumbers) {
  std::string line = "* SEARCH";
  // Makes room for 5,000,000 pairs of a space and a digit after the 8 characters of "* SEARCH".
  // The loop then puts a 1 at index 9, 11 and so on up to the last index, 10,000,007, and the
  // spaces between them stay as separators.
  line.resize(8 + 2 * 5'000'000, ' ');
  for (std::size_t i = 9; i < line.size(); i += 2)
    line[i] = '1';
  auto response = IMAPResponseParser::parse(line);
  EXPECT_EQ(response.as<IMAPUntagged>()->as<IMAPUntagged::Search>()->numbers.size(), 5'000'000u);
  // Adds number 5,000,001. The whole response is then refused; the first five million are not
  // returned as a partial result.
  line += " 1";
  try {
    IMAPResponseParser::parse(line);
    FAIL() << "no error";
  } catch (const MailError& error) {
    EXPECT_EQ(error, MailError::protocolViolation(ProtocolIssueKind::responseTooLarge,
                                                  "search result too large"));
  }
}

TEST(IMAPResponseParser, AcceptsSixtyFourFetchAttributesButNotSixtyFive) {
  // Builds count pairs such as "X0 0 X1 1 ". The space left before the closing parenthesis is part
  // of what the parser must tolerate.
  auto fetchLine = [](int count) {
    std::string line = "* 1 FETCH (";
    for (int i = 0; i < count; ++i)
      line += "X" + std::to_string(i) + " " + std::to_string(i) + " ";
    return line + ")";
  };
  auto response = IMAPResponseParser::parse(fetchLine(64));
  EXPECT_EQ(response.as<IMAPUntagged>()->as<IMAPUntagged::Fetch>()->attributes.size(), 64u);
  try {
    // One attribute too many is reported as malformedResponse, not as responseTooLarge like an
    // oversized search result or set.
    IMAPResponseParser::parse(fetchLine(65));
    FAIL() << "no error";
  } catch (const MailError& error) {
    EXPECT_EQ(error, MailError::protocolViolation(ProtocolIssueKind::malformedResponse,
                                                  "too many FETCH attributes"));
  }
}

// Returns a reference into the response, so the response must outlive it; callers therefore keep
// the parse result in a local variable instead of passing a temporary. It throws on a wrong kind
// because the ASSERT macros need a function that returns void, and GoogleTest reports the
// exception as a failure.
const IMAPUntagged::Fetch& rpFetchOf(const IMAPResponse& response) {
  const auto* untagged = response.as<IMAPUntagged>();
  const auto* fetch = untagged ? untagged->as<IMAPUntagged::Fetch>() : nullptr;
  if (!fetch)
    throw std::runtime_error("not a FETCH response");
  return *fetch;
}

TEST(IMAPResponseParser, FetchWithSectionLiteralKeepsTheNameAsReceived) {
  // The attribute name holds a space, parentheses and a partial origin, so it cannot be read as a
  // simple atom ending at the first space. {5} covers exactly "From:", and the parenthesis after
  // it closes the FETCH list.
  std::string line = "* 12 FETCH (UID 100 BODY[HEADER.FIELDS (FROM)]<0> {5}\r\nFrom:)";
  auto response = IMAPResponseParser::parse(line);
  const auto& fetch = rpFetchOf(response);
  EXPECT_EQ(fetch.sequence, 12);
  ASSERT_EQ(fetch.attributes.size(), 2u);
  EXPECT_EQ(fetch.attributes[1],
            (IMAPFetchAttribute{"BODY[HEADER.FIELDS (FROM)]<0>", rpS("From:")}));

  IMAPFetchData data(fetch.sequence, fetch.attributes);
  EXPECT_EQ(data.uid, IMAPUID(100));
  ASSERT_EQ(data.sections.size(), 1u);
  // Folding takes the text between the square brackets; "BODY" and the "<0>" after the bracket are
  // not part of the section. The attribute checked above still has the full name.
  EXPECT_EQ(data.sections[0].section, "HEADER.FIELDS (FROM)");
  EXPECT_EQ(testsupport::imapTestBytes(data.sections[0].data),
            std::vector<uint8_t>({'F', 'r', 'o', 'm', ':'}));
}

// Covers an ordinary response with several attributes of different shapes, each ending up in its
// own field of the folded data.
TEST(IMAPFetchData, FoldsTheBaseSpecificationExample) {
  std::string line =
      "* 12 FETCH (FLAGS (\\Seen) INTERNALDATE \"17-Jul-1996 02:44:25 -0700\" "
      "RFC822.SIZE 4286 ENVELOPE (\"Wed, 17 Jul 1996 02:23:25 -0700 (PDT)\" "
      "\"IMAP4rev1 WG mtg summary and minutes\" ((\"Terry Gray\" NIL \"gray\" "
      "\"cac.washington.edu\")) NIL NIL NIL \"<B27397-0100000@cac.washington.edu>\") "
      "BODY (\"TEXT\" \"PLAIN\" (\"CHARSET\" \"US-ASCII\") NIL NIL \"7BIT\" 3028 92))";
  auto response = IMAPResponseParser::parse(line);
  const auto& fetch = rpFetchOf(response);
  IMAPFetchData data(fetch.sequence, fetch.attributes);
  EXPECT_EQ(data.sequence, 12);
  EXPECT_EQ(data.flags, MessageFlags(MessageFlags::System::seen, {}));
  ASSERT_TRUE(data.internalDate);
  // 02:44:25 at -0700 is 09:44:25 UTC, so the date goes through the same offset arithmetic as
  // IMAPDate::parse.
  EXPECT_EQ(data.internalDate->unixSeconds(), 837596665.0);
  EXPECT_EQ(data.size, 4286);
  ASSERT_TRUE(data.envelope);
  // The envelope is kept as the list that was received. The sample carries seven elements, and
  // folding neither refuses nor fills up a list of that length.
  EXPECT_EQ(data.envelope->elements()->size(), 7u);
  // BODY without a section fills the structure field; BODY with brackets would add an entry to
  // sections instead.
  ASSERT_TRUE(data.bodyStructure);
  EXPECT_EQ(data.bodyStructure->elements()->front(), rpS("TEXT"));
  // Attributes the server did not send leave their optional empty, which callers can tell apart
  // from a zero value.
  EXPECT_FALSE(data.uid);
  EXPECT_FALSE(data.modSeq);
}

// Each row folds a short attribute list and checks the fields it touches. Attribute names match in
// any letter case, so "UID 1 uid 2" are two values for one field and the later one wins.
TEST(IMAPFetchData, FoldsEachAttributeByItsRules) {
  using S = MessageFlags::System;
  struct Case {
    std::string name;
    std::string attributes;
    // Checks inside are free functions in effect: a failed ASSERT leaves only the lambda, and the
    // loop goes on to the next row.
    std::function<void(const IMAPFetchData&)> check;
  };
  // A value of the wrong kind is ignored and leaves an earlier one in place, so INTERNALDATE NIL
  // keeps second 1. A value of the right kind that cannot be read clears the field, so "garbage"
  // removes the good date before it. FLAGS NIL is different again and gives an empty flag set.
  // Sizes stop at INT64_MAX; one more is ignored, not wrapped to a negative number.
  const std::vector<Case> cases = {
      {"UidAndModSeq", "UID 4 MODSEQ (65402) FLAGS (\\Seen)",
       [](const IMAPFetchData& d) {
         EXPECT_EQ(d.uid, IMAPUID(4));
         EXPECT_EQ(d.modSeq, ModSeq(65402));
         EXPECT_EQ(d.flags, MessageFlags(S::seen, {}));
       }},
      {"UidTooLarge", "UID 4294967296", [](const IMAPFetchData& d) { EXPECT_FALSE(d.uid); }},
      {"LaterUidWins", "UID 1 uid 2", [](const IMAPFetchData& d) { EXPECT_EQ(d.uid, IMAPUID(2)); }},
      {"FlagsNilIsEmpty", "FLAGS NIL",
       [](const IMAPFetchData& d) { EXPECT_EQ(d.flags, MessageFlags()); }},
      {"BadDateOverridesGood",
       "INTERNALDATE \"17-Jul-1996 02:44:25 -0700\" INTERNALDATE \"garbage\"",
       [](const IMAPFetchData& d) { EXPECT_FALSE(d.internalDate); }},
      {"DateOfOtherKindIgnored", "INTERNALDATE \"1-Jan-1970 00:00:01 +0000\" INTERNALDATE NIL",
       [](const IMAPFetchData& d) {
         ASSERT_TRUE(d.internalDate);
         EXPECT_EQ(d.internalDate->unixSeconds(), 1.0);
       }},
      {"QuotedSizeIgnored", "RFC822.SIZE \"42\"",
       [](const IMAPFetchData& d) { EXPECT_FALSE(d.size); }},
      {"SizeAboveSignedRangeIgnored", "RFC822.SIZE 9223372036854775808",
       [](const IMAPFetchData& d) { EXPECT_FALSE(d.size); }},
      {"SizeAtSignedMax", "RFC822.SIZE 9223372036854775807",
       [](const IMAPFetchData& d) { EXPECT_EQ(d.size, INT64_MAX); }},
      {"ModSeqEmptyListIgnored", "MODSEQ ()",
       [](const IMAPFetchData& d) { EXPECT_FALSE(d.modSeq); }},
      {"ModSeqNotAListIgnored", "MODSEQ 5", [](const IMAPFetchData& d) { EXPECT_FALSE(d.modSeq); }},
      {"BodyNonListIgnored", "BODYSTRUCTURE NIL BODY \"x\"",
       [](const IMAPFetchData& d) { EXPECT_FALSE(d.bodyStructure); }},
      {"EnvelopeOfAnyKind", "ENVELOPE NIL",
       [](const IMAPFetchData& d) { EXPECT_EQ(d.envelope, rpNIL); }},
      {"SectionsInOrder", "BODY[1.mime] \"a\" BODY[TEXT] NIL BODY[]<0> \"b\"",
       [](const IMAPFetchData& d) {
         // Sections keep the order of the response. Their names are put in upper case, so "1.mime"
         // becomes "1.MIME".
         ASSERT_EQ(d.sections.size(), 3u);
         EXPECT_EQ(d.sections[0].section, "1.MIME");
         EXPECT_EQ(testsupport::imapTestBytes(d.sections[0].data), std::vector<uint8_t>{'a'});
         EXPECT_EQ(d.sections[1].section, "TEXT");
         // NIL leaves the section listed but without data, which is not the same as a section of
         // zero bytes.
         EXPECT_FALSE(d.sections[1].data);
         // "BODY[]" asks for the whole message and has an empty section name; its "<0>" is left
         // out here as well.
         EXPECT_EQ(d.sections[2].section, "");
         EXPECT_EQ(testsupport::imapTestBytes(d.sections[2].data), std::vector<uint8_t>{'b'});
       }},
      {"UnknownIgnored", "X-GM-LABELS (\\Inbox) RFC822.HEADER \"h\"",
       [](const IMAPFetchData& d) {
         EXPECT_TRUE(d.sections.empty());
         EXPECT_FALSE(d.uid);
       }},
  };
  for (const auto& c : cases) {
    // Adds the row name to every failure reported in this pass, since the checks in the lambdas do
    // not print it themselves.
    SCOPED_TRACE(c.name);
    auto response = IMAPResponseParser::parse("* 3 FETCH (" + c.attributes + ")");
    const auto& fetch = rpFetchOf(response);
    c.check(IMAPFetchData(fetch.sequence, fetch.attributes));
  }
}

// Shapes a hostile or broken server may send in a FETCH: each is either read in full within the
// response's own bytes or fails with a fixed protocol violation; none may recurse without bound,
// rescan what it read or read past the response.
TEST(IMAPResponseParser, HostileFetchShapesAreReadOrRefused) {
  struct Case {
    std::string name;
    std::string input;
    /// Empty when the response must parse; check then looks at it.
    std::string detail;
    // Null in rows that expect an error. Calling an empty std::function throws, so the loop must
    // deal with those rows first and skip the call.
    std::function<void(const IMAPUntagged::Fetch&, const IMAPFetchData&)> check;
  };
  // 1 << 20 is 1,048,576 bytes, sent as one literal.
  std::string megabyte(1 << 20, 'x');
  // 997 leaves remainder 5 when divided by 8, so the index into the eight special characters runs
  // 0, 5, 2, 7, 4, 1, 6, 3 and uses each of them in turn. If the parser looked for structure
  // inside the literal, one of these bytes would end or break it.
  for (std::size_t i = 0; i < megabyte.size(); i += 997)
    megabyte[i] = "\0\r\n()\"{}"[i % 8]; // bytes that mean something outside a literal
  std::string manyAtoms;
  for (int i = 0; i < 100'000; ++i)
    manyAtoms += "a ";
  std::string manyFlags = "\\Seen";
  for (int i = 0; i < 10'000; ++i)
    manyFlags += " kw" + std::to_string(i);
  // 100,000 lists, one inside the other and properly closed. A parser that called itself once per
  // level would risk using up the stack here.
  const std::string deep = std::string(100'000, '(') + std::string(100'000, ')');
  // An array and not a pointer, so that sizeof gives the length with the NUL bytes included; the
  // row below subtracts 1 for the terminator that the compiler adds.
  static constexpr char nulBytes[] = "* 1 FETCH (X \"a\0b\" Y a\0b BODY[] {3}\r\n\0\0\0 UID 6)";
  // Follows the first element downwards and counts lists, with a loop so that the check itself
  // does not recurse. For "(())" the outer list moves the count to 1 and the empty inner one
  // returns 1 + 1 = 2. A value that is not a list ends the loop through the null pointer.
  auto nesting = [](const IMAPValue& value) {
    int levels = 0;
    for (const IMAPValue* at = &value; const auto* elements = at->elements(); ++levels) {
      if (elements->empty())
        return levels + 1;
      at = &elements->front();
    }
    return levels;
  };
  // The literal rows differ in where they fail. {3} before "abcdef" takes "abc" and then trips
  // over the "d". An eleven-digit length is refused as a number, while the ten digits of
  // 4294967295 are read and then found to exceed the bytes present. A line break inside a quoted
  // string is an error even when "{3}" stands before it.
  const std::vector<Case> cases = {
      {"DeepParentheses", "* 1 FETCH (X " + deep + " UID 4)", "",
       [&](const IMAPUntagged::Fetch& fetch, const IMAPFetchData& data) {
         // Depth is capped, not refused: the value comes back with maxListDepth + 1 levels.
         // Reading UID 4 afterwards shows that all the remaining parentheses were consumed in
         // balance.
         EXPECT_EQ(nesting(fetch.attributes.at(0).value), IMAPTokenizer::maxListDepth + 1);
         EXPECT_EQ(data.uid, IMAPUID(4));
       }},
      {"DeepParenthesesUnterminated", "* 1 FETCH (X " + std::string(100'000, '('),
       "unterminated list", nullptr},
      {"MegabyteLiteral",
       "* 1 FETCH (UID 7 BODY[] {" + std::to_string(megabyte.size()) + "}\r\n" + megabyte + ")", "",
       [&](const IMAPUntagged::Fetch&, const IMAPFetchData& data) {
         // Checked first because the next line indexes the vector.
         ASSERT_EQ(data.sections.size(), 1u);
         EXPECT_EQ(testsupport::imapTestBytes(data.sections[0].data),
                   std::vector<uint8_t>(megabyte.begin(), megabyte.end()));
         EXPECT_EQ(data.uid, IMAPUID(7));
       }},
      {"HundredThousandAtomsOnOneLine", "* 1 FETCH (X (" + manyAtoms + ") UID 2)", "",
       [](const IMAPUntagged::Fetch& fetch, const IMAPFetchData& data) {
         ASSERT_TRUE(fetch.attributes.at(0).value.elements());
         EXPECT_EQ(fetch.attributes[0].value.elements()->size(), 100'000u);
         EXPECT_EQ(fetch.attributes[0].value.elements()->back(), rpA("a"));
         EXPECT_EQ(data.uid, IMAPUID(2));
       }},
      {"TenThousandFlags", "* 1 FETCH (UID 3 FLAGS (" + manyFlags + "))", "",
       [](const IMAPUntagged::Fetch&, const IMAPFetchData& data) {
         ASSERT_TRUE(data.flags);
         EXPECT_TRUE(data.flags->system.contains(MessageFlags::System::seen));
         // Counts kw0 to kw9999. The leading \Seen goes into the system flags and must not appear
         // among the keywords.
         EXPECT_EQ(data.flags->keywords.size(), 10'000u);
         EXPECT_TRUE(data.flags->keywords.contains("kw9999"));
       }},
      {"UnterminatedQuotedString", "* 1 FETCH (UID 1 INTERNALDATE \"17-Jul-1996 02:44:25",
       "unterminated quoted string", nullptr},
      {"QuotedStringRunsIntoLiteral", "* 1 FETCH (UID 1 X \"a {3}\r\nb\"c)",
       "newline in quoted string", nullptr},
      {"NulBytes", std::string(nulBytes, sizeof nulBytes - 1), "",
       [](const IMAPUntagged::Fetch& fetch, const IMAPFetchData& data) {
         // NUL is kept in a quoted string, an atom and a literal. The lengths are explicit, since
         // a conversion from a plain C string would stop at the NUL and compare only "a".
         EXPECT_EQ(fetch.attributes.at(0).value, rpS(std::string_view("a\0b", 3)));
         EXPECT_EQ(fetch.attributes.at(1).value, rpA(std::string("a\0b", 3)));
         EXPECT_EQ(testsupport::imapTestBytes(data.sections.at(0).data), std::vector<uint8_t>(3, 0));
         EXPECT_EQ(data.uid, IMAPUID(6));
       }},
      {"LiteralLongerThanItsBytes", "* 1 FETCH (UID 1 BODY[] {4096}\r\nshort)",
       "literal longer than response", nullptr},
      {"LiteralShorterThanItsBytes", "* 1 FETCH (UID 1 BODY[] {3}\r\nabcdef)",
       "unexpected character", nullptr},
      {"LiteralLengthBeyondTenDigits", "* 1 FETCH (UID 1 BODY[] {12345678901}\r\nabc)",
       "bad literal length", nullptr},
      {"LiteralLengthBeyondTheResponse", "* 1 FETCH (UID 1 BODY[] {4294967295}\r\nabc)",
       "literal longer than response", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty detail marks a row that must parse, so a row expecting an error needs its text
    // filled in to be tested as one.
    if (!c.detail.empty()) {
      try {
        IMAPResponseParser::parse(c.input);
        ADD_FAILURE() << "no error";
      } catch (const MailError& error) {
        EXPECT_EQ(error, MailError::protocolViolation(ProtocolIssueKind::malformedResponse,
                                                      c.detail));
      }
      continue;
    }
    auto response = IMAPResponseParser::parse(c.input);
    const auto& fetch = rpFetchOf(response);
    // Folds from the whole Fetch instead of its sequence and attributes, the other constructor
    // used in these tests.
    c.check(fetch, IMAPFetchData(fetch));
  }
}

// The inner block ends the life of the response while the folded data lives on outside it. Checks
// before the closing brace show where the bytes lie; checks after it show that they can still be
// read.
TEST(IMAPResponseParser, FetchValuesPointIntoTheResponseAndLiveAsLongAsItsData) {
  // The literal is handed on as it lies in the response's bytes, not copied; the folded data
  // keeps those bytes after the response itself is gone.
  std::optional<IMAPFetchData> data;
  {
    std::string header = "From: a@example.test\r\nSubject: hi\r\n\r\n";
    // The announced length is computed from the header text, so editing that text cannot put the
    // literal out of step. BODYSTRUCTURE follows to show that quoted strings outlive the response
    // too.
    auto response = IMAPResponseParser::parse(
        "* 2 FETCH (UID 8 BODY[HEADER.FIELDS (FROM SUBJECT)] {" + std::to_string(header.size()) +
        "}\r\n" + header + " BODYSTRUCTURE (\"text\" \"plain\" NIL NIL NIL \"7bit\" 1 1))");
    const auto& fetch = rpFetchOf(response);
    // The store owns the response's bytes. The checks below need it to be present before they
    // compare pointers.
    ASSERT_TRUE(fetch.store);
    data.emplace(fetch);
    const std::span<const uint8_t> bytes = fetch.store->bytes();
    ASSERT_EQ(data->sections.size(), 1u);
    ASSERT_TRUE(data->sections[0].data);
    const uint8_t* literal = data->sections[0].data->data();
    // Both ends of the literal must lie inside the store. A copy would hold equal bytes at an
    // address outside that range, so comparing contents alone would not show the difference.
    EXPECT_TRUE(literal >= bytes.data() && literal + header.size() <= bytes.data() + bytes.size());
  }
  // The response is gone at this point, so the store held by the folded data is what keeps the
  // pointers in its sections valid.
  ASSERT_TRUE(data->store);
  EXPECT_EQ(testsupport::imapTestBytes(data->sections[0].data),
            std::vector<uint8_t>({'F', 'r', 'o', 'm', ':', ' ', 'a', '@', 'e', 'x', 'a', 'm',
                                  'p',  'l', 'e', '.', 't', 'e', 's', 't', '\r', '\n', 'S',
                                  'u',  'b', 'j', 'e', 'c', 't', ':', ' ', 'h', 'i', '\r',
                                  '\n', '\r', '\n'}));
  ASSERT_TRUE(data->bodyStructure);
  EXPECT_EQ((*data->bodyStructure->elements())[1], rpS("plain"));
}

TEST(IMAPResponseParser, FetchBodyStructureSurvivesQuirkyServers) {
  // Servers have been seen sending lower-case NIL, extra spaces and bytes in Latin-1.
  std::string line =
      "* 7 FETCH (UID 9  BODYSTRUCTURE ((\"text\" \"plain\" (\"charset\" \"iso-8859-1\" \"name\" "
      "\"caf\xE9.txt\") nil nil \"8bit\" 12 1)(\"text\" \"html\" NIL NIL NIL \"7bit\" 30 2) "
      "\"alternative\")  )";
  auto response = IMAPResponseParser::parse(line);
  const auto& fetch = rpFetchOf(response);
  IMAPFetchData data(fetch.sequence, fetch.attributes);
  EXPECT_EQ(data.uid, IMAPUID(9));
  ASSERT_TRUE(data.bodyStructure);
  // Refers into data, which therefore has to stay alive for the checks that follow.
  const auto& parts = *data.bodyStructure->elements();
  // Two nested part lists and the subtype string. The two parts touch as ")(" with no space
  // between them, and must still be read as separate elements.
  ASSERT_EQ(parts.size(), 3u);
  // Element 3 follows the type, the subtype and the parameter list. A lower-case nil has to become
  // the NIL value, not an atom spelled "nil".
  EXPECT_EQ((*parts[0].elements())[3], rpNIL);
  // The fourth parameter entry is the file name, after "charset", its value and "name". Its
  // Latin-1 byte stays as received, unlike in status texts, which are converted to UTF-8.
  EXPECT_EQ((*(*parts[0].elements())[2].elements())[3], rpS("caf\xE9.txt"));
  EXPECT_EQ(parts[2], rpS("alternative"));
}

} // namespace
} // namespace zarodido
