/*
 * Runs the IMAP tokenizer over byte strings held in memory and compares the values, the end
 * positions and the errors with expectations built by the helpers of IMAPTestValues.h. Two
 * parameter tables cover single values and single failures; the tests after them cover deep
 * nesting, long lists, where values are stored, number reading and the rest-of-line text. Parsed
 * values may point into the input or into storage kept elsewhere, so the input string and its
 * tokenizer stay in scope until the comparison is done. Errors are compared whole, which makes
 * their detail texts part of what is pinned down here.
 */
#include "Net/IMAP/IMAPTokenizer.h"

#include "Contracts/MailError.h"
#include "IMAPTestValues.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zarodido {
namespace {

IMAPValue tokA(std::string text) {
  return testsupport::imapTestAtom(std::move(text));
}
// Takes a view so that bytes with a NUL can be passed with their length; a bare literal "\0\r\n"
// would end at its first byte and give an empty string.
IMAPValue tokS(std::string_view text) {
  return testsupport::imapTestString(text);
}
// The vector parameter lets braces nest in the tables, as in tokL({tokS("a"), tokL({tokA("b")})}),
// and makes tokL({}) the empty list.
IMAPValue tokL(std::vector<IMAPValue> elements) {
  return testsupport::imapTestList(elements);
}
const IMAPValue tokNIL = IMAPValue::nilValue();

// The span borrows the characters of the argument. Pass a named string that outlives the
// tokenizer: with a temporary the span would dangle once the statement ends.
std::span<const uint8_t> tokBytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

struct TokValueCase {
  // Becomes the last part of the test's name, so it must be unique in its table and made of
  // letters, digits or underscores, or GoogleTest refuses the suite.
  std::string name;
  std::string input;
  // Passed on to parseValue. It decides whether "]" ends an atom: "a]b" reads as "a" with position
  // 1 when true, and as the whole "a]b" when false.
  bool inCode;
  IMAPValue expected;
  /// Where the position must stand afterwards; npos means the end of the input.
  std::size_t position = std::string::npos;
};

class IMAPTokenizerValueTest : public ::testing::TestWithParam<TokValueCase> {};

TEST_P(IMAPTokenizerValueTest, ReadsOneValue) {
  const auto& c = GetParam();
  IMAPTokenizer tokenizer(tokBytes(c.input));
  EXPECT_EQ(tokenizer.parseValue(0, c.inCode), c.expected);
  // A case that names no position demands that the whole input was used up. One that names it
  // shows what is left unread: for "FLAGS rest" the 5 leaves the space for the caller.
  std::size_t expectedPosition = c.position == std::string::npos ? c.input.size() : c.position;
  EXPECT_EQ(tokenizer.position(), expectedPosition);
}

// Positions count bytes on the wire, not the characters of the C++ literal or of the value.
// "{5}\r\nhello rest" ends at 10, five bytes of literal header and five of content; the quoted
// a\\b ends at 6, both quotes and both backslashes included, though its value has three
// characters. Inputs with a NUL need the explicit length, as in the binary literal with 5 + 3 = 8
// bytes.
INSTANTIATE_TEST_SUITE_P(
    Values, IMAPTokenizerValueTest,
    ::testing::Values(
        TokValueCase{"PlainAtom", "FLAGS rest", false, tokA("FLAGS"), 5},
        TokValueCase{"BackslashAtom", "\\Seen)", false, tokA("\\Seen"), 5},
        TokValueCase{"NilUpper", "NIL", false, tokNIL},
        TokValueCase{"NilLower", "nil", false, tokNIL},
        TokValueCase{"NilMixed", "Nil ", false, tokNIL, 3},
        TokValueCase{"NilsIsAtom", "NILS", false, tokA("NILS")},
        TokValueCase{"QuotedEscapedQuote", "\"a\\\"b\"", false, tokS("a\"b")},
        TokValueCase{"QuotedEscapedOther", "\"a\\qb\"", false, tokS("aqb")},
        TokValueCase{"QuotedEscapedBackslash", "\"a\\\\b\" x", false, tokS("a\\b"), 6},
        TokValueCase{"QuotedEmpty", "\"\"", false, tokS("")},
        TokValueCase{"QuotedKeepsParens", "\"(a) [b]\"", false, tokS("(a) [b]")},
        TokValueCase{"LiteralCRLF", "{5}\r\nhello rest", false, tokS("hello"), 10},
        TokValueCase{"LiteralLFOnly", "{5}\nhello", false, tokS("hello")},
        TokValueCase{"LiteralNonSync", "{5+}\r\nhello", false, tokS("hello")},
        TokValueCase{"LiteralEmpty", "{0}\r\n", false, tokS("")},
        TokValueCase{"LiteralWithBinary", std::string("{3}\r\n\0\r\n", 8), false,
                     tokS(std::string_view("\0\r\n", 3))},
        TokValueCase{"LiteralKeepsParens", "{3}\r\n)()", false, tokS(")()")},
        TokValueCase{"SectionWithSpacesAndPartial", "BODY[HEADER.FIELDS (FROM TO)]<0.2048> x",
                     false, tokA("BODY[HEADER.FIELDS (FROM TO)]<0.2048>"), 37},
        TokValueCase{"NestedBrackets", "a[b[c]d]e", false, tokA("a[b[c]d]e")},
        TokValueCase{"QuotedBracketInSection", "BODY[\"x]y\"]", false, tokA("BODY[\"x]y\"]")},
        TokValueCase{"PartialMarkerWithSpace", "a]<0 5> x", false, tokA("a]<0 5>"), 7},
        TokValueCase{"PartialMarkerUnclosed", "BODY[]<12", false, tokA("BODY[]<12")},
        TokValueCase{"AngleNotAfterBracket", "a<b> c", false, tokA("a<b>"), 4},
        TokValueCase{"BracketInsideAtomOutsideCode", "a]b", false, tokA("a]b")},
        TokValueCase{"BracketEndsAtomInCode", "a]b", true, tokA("a"), 1},
        TokValueCase{"QuoteDoesNotEndAtom", "a\"b\" c", false, tokA("a\"b\""), 4},
        TokValueCase{"ControlBytesInAtom", "a\001\177b", false, tokA("a\001\177b")},
        TokValueCase{"InvalidUTF8AtomReplaced", "a\xFF", false, tokA("a\xEF\xBF\xBD")},
        TokValueCase{"ListWithoutSeparators", "(\"a\"(b))", false,
                     tokL({tokS("a"), tokL({tokA("b")})})},
        TokValueCase{"ListAtomAbsorbsQuote", "(a\"b\")", false, tokL({tokA("a\"b\"")})},
        TokValueCase{"ListExtraSpaces", "(  a   NIL  )", false, tokL({tokA("a"), tokNIL})},
        TokValueCase{"EmptyList", "()", false, tokL({})},
        TokValueCase{"ListWithLiteral", "(a {2}\r\nxy b)", false,
                     tokL({tokA("a"), tokS("xy"), tokA("b")})},
        TokValueCase{"CodeListStopsAtomsAtBracket", "(\\Seen \\*)]", true,
                     tokL({tokA("\\Seen"), tokA("\\*")}), 10}),
    [](const auto& info) { return info.param.name; });

struct TokErrorCase {
  std::string name;
  std::string input;
  std::string detail;
};

class IMAPTokenizerErrorTest : public ::testing::TestWithParam<TokErrorCase> {};

TEST_P(IMAPTokenizerErrorTest, FailsWithFixedDetail) {
  const auto& c = GetParam();
  IMAPTokenizer tokenizer(tokBytes(c.input));
  try {
    tokenizer.parseValue(0, false);
    // FAIL() records the failure and returns from the test, so it does not pass through the catch
    // below.
    FAIL() << "no error for " << c.input;
  } catch (const MailError& error) {
    EXPECT_EQ(error, MailError::protocolViolation(ProtocolIssueKind::malformedResponse, c.detail));
  }
}

// The literal cases also fix which check speaks first: digits, then the closing brace, then the
// line end, then the length against the bytes left. "{12345678901}" has eleven digits and is a bad
// length, while the ten digits of "{9999999999}" are accepted as a number and fail because three
// bytes follow. "{11}" with ten bytes after it is the near miss by one.
INSTANTIATE_TEST_SUITE_P(
    Errors, IMAPTokenizerErrorTest,
    ::testing::Values(
        TokErrorCase{"AtEnd", "", "unexpected end of response"},
        TokErrorCase{"LiteralShort", "{11}\r\n0123456789", "literal longer than response"},
        TokErrorCase{"LiteralElevenDigits", "{12345678901}\r\n", "bad literal length"},
        TokErrorCase{"LiteralHugeLength", "{9999999999}\r\nabc", "literal longer than response"},
        TokErrorCase{"LiteralNoDigits", "{}\r\n", "bad literal length"},
        TokErrorCase{"LiteralPlusOnly", "{+}\r\n", "bad literal length"},
        TokErrorCase{"LiteralNoBrace", "{5x}\r\nhello", "bad literal marker"},
        TokErrorCase{"LiteralEndsAfterDigits", "{5", "bad literal marker"},
        TokErrorCase{"LiteralNoLineEnd", "{5}hello", "literal without line end"},
        TokErrorCase{"LiteralCROnly", "{5}\rhello", "literal without line end"},
        TokErrorCase{"LiteralAtEnd", "{5}", "literal without line end"},
        TokErrorCase{"QuotedUnterminated", "\"abc", "unterminated quoted string"},
        TokErrorCase{"QuotedEndsAfterBackslash", "\"abc\\", "unterminated quoted string"},
        TokErrorCase{"QuotedWithCRLF", "\"ab\r\ncd\"", "newline in quoted string"},
        TokErrorCase{"QuotedWithLF", "\"ab\ncd\"", "newline in quoted string"},
        TokErrorCase{"ListUnterminated", "(a b", "unterminated list"},
        TokErrorCase{"ListUnterminatedNested", "(a (b)", "unterminated list"},
        TokErrorCase{"StrayCloseParen", ")", "unexpected character"},
        TokErrorCase{"LineEndWhereValueStarts", "\r\n", "unexpected character"},
        TokErrorCase{"SectionUnterminated", "BODY[TEXT", "unterminated bracket section"},
        TokErrorCase{"SectionBrokenByLine", "BODY[TEXT\r\n]", "unterminated bracket section"},
        TokErrorCase{"SectionUnterminatedQuote", "BODY[\"a]", "unterminated bracket section"},
        TokErrorCase{"ListElementError", "(a \"b)", "unterminated quoted string"}),
    [](const auto& info) { return info.param.name; });

/// Counts how many lists are nested at the first element of each level.
int tokNestingOf(const IMAPValue& value) {
  int levels = 0;
  const IMAPValue* current = &value;
  // elements() gives null for a value that is not a list, which ends the walk. Later elements are
  // not looked at, so ((x) y) counts 2 and (a (b)) counts 1.
  while (const auto* elements = current->elements()) {
    ++levels;
    // An empty list still counts as a level, but has no front() to go on with.
    if (elements->empty())
      break;
    current = &elements->front();
  }
  return levels;
}

TEST(IMAPTokenizer, ThirtyFourNestedListsDeliverTheInnermostEmpty) {
  std::string input = std::string(34, '(') + "x" + std::string(34, ')') + " after";
  IMAPTokenizer tokenizer(tokBytes(input));
  IMAPValue value = tokenizer.parseValue(0, false);
  EXPECT_EQ(tokNestingOf(value), 34);
  // 34 opening brackets, the x and 34 closing ones make 69 bytes: the position must be past the
  // outermost bracket even though the deepest list was not read into values.
  EXPECT_EQ(tokenizer.position(), 69u);
  tokenizer.skipSpaces();
  EXPECT_EQ(tokenizer.parseValue(0, false), tokA("after"));
}

TEST(IMAPTokenizer, SkippedDeepListIgnoresParensInsideStringsAndLiterals) {
  // With 33 brackets in front, this list is the 34th level, the one that is skipped. The ")" in
  // quotes and the ")" that is the literal's one byte must not count as closing brackets, or the
  // skip would end early and "z" would not be the next value.
  std::string inner = "(\")\" {1}\r\n) (y))";
  std::string input = std::string(33, '(') + inner + std::string(33, ')') + " z";
  IMAPTokenizer tokenizer(tokBytes(input));
  IMAPValue value = tokenizer.parseValue(0, false);
  EXPECT_EQ(tokNestingOf(value), 34);
  tokenizer.skipSpaces();
  EXPECT_EQ(tokenizer.parseValue(0, false), tokA("z"));
}

// Skipping a list must find the same errors, with the same details, as reading it. Each inner text
// starts at level 34 and is broken before the outer brackets matter.
TEST(IMAPTokenizer, SkippedDeepListReportsItsErrors) {
  struct Case {
    std::string inner;
    std::string detail;
  };
  for (const auto& c : std::vector<Case>{{"(a b", "unterminated list"},
                                         {"(\"a\r\n\")", "newline in quoted string"},
                                         {"({9}\r\nab)", "literal longer than response"}}) {
    std::string input = std::string(33, '(') + c.inner;
    IMAPTokenizer tokenizer(tokBytes(input));
    try {
      tokenizer.parseValue(0, false);
      // ADD_FAILURE() lets the remaining cases run, where FAIL() would leave the test at the first
      // one.
      ADD_FAILURE() << c.inner;
    } catch (const MailError& error) {
      EXPECT_EQ(error, MailError::protocolViolation(ProtocolIssueKind::malformedResponse, c.detail))
          << c.inner;
    }
  }
}

// One call per nested list would take 200000 stack frames here. The value is cut off at 34 levels,
// and atEnd() shows that the closing brackets of the skipped part were consumed as well.
TEST(IMAPTokenizer, HostileNestingDoesNotExhaustTheStack) {
  std::string input = std::string(200000, '(') + std::string(200000, ')');
  IMAPTokenizer tokenizer(tokBytes(input));
  EXPECT_EQ(tokNestingOf(tokenizer.parseValue(0, false)), 34);
  EXPECT_TRUE(tokenizer.atEnd());
}

TEST(IMAPTokenizer, ValuesPointIntoTheBytesUnlessTheyHadToChange) {
  // Only what differs from its bytes on the wire is kept apart: unescaped strings and atoms
  // that were not UTF-8.
  struct Case {
    std::string input;
    IMAPValue expected;
    // True when the value's first byte must lie inside input itself, false when it must be stored
    // elsewhere.
    bool inBytes;
  };
  const std::vector<Case> cases = {
      {"FLAGS", tokA("FLAGS"), true},
      {"\"plain\"", tokS("plain"), true},
      {std::string("{4}\r\nab\0c", 9), tokS(std::string_view("ab\0c", 4)), true},
      {"\"a\\\"b\"", tokS("a\"b"), false},
      {"a\xFF", tokA("a\xEF\xBF\xBD"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    IMAPTokenizer tokenizer(tokBytes(c.input));
    IMAPValue value = tokenizer.parseValue(0, false);
    // An assertion, because the next statement dereferences as<String>() for whatever is not an
    // atom; going on with a wrong kind of value would follow a null pointer.
    ASSERT_EQ(value, c.expected);
    // Atom text and string bytes have different element types, so both are brought to const void*
    // before they are compared with the input's range.
    const void* at = value.isAtom() ? static_cast<const void*>(value.as<IMAPValue::Atom>()->text.data())
                                    : value.as<IMAPValue::String>()->bytes.data();
    const char* begin = c.input.data();
    bool inside = at >= static_cast<const void*>(begin) &&
                  at < static_cast<const void*>(begin + c.input.size());
    EXPECT_EQ(inside, c.inBytes);
  }
}

TEST(IMAPTokenizer, AListThatFailsLeavesNothingForTheNextList) {
  // The elements of lists being read share one buffer; a list that fails half-way must not
  // leave its elements to the next list read.
  std::string input = "(a (b {9}\r\nc) (x y)";
  IMAPTokenizer tokenizer(tokBytes(input));
  try {
    tokenizer.parseValue(0, false);
    FAIL() << "no error";
  } catch (const MailError& error) {
    EXPECT_EQ(error, MailError::protocolViolation(ProtocolIssueKind::malformedResponse,
                                                  "literal longer than response"));
  }
  // The same tokenizer has to go on here, since a new one would start with an empty buffer.
  // Elements left behind would show up in front of x and y.
  tokenizer.setPosition(input.find("(x"));
  EXPECT_EQ(tokenizer.parseValue(0, false), tokL({tokA("x"), tokA("y")}));
}

// A long list is counted part way and its elements then go straight into the store: whatever
// its elements are, it must read as a short one would, element by element, and fail as it would.
TEST(IMAPTokenizer, LongListsReadAndFailAsShortOnes) {
  struct Piece {
    std::string wire;
    IMAPValue value;
  };
  // Several pieces hold brackets that are not list brackets, in quotes, in a literal or in a
  // section, so a count that merely looked for "(" and ")" would go wrong.
  const std::vector<Piece> pieces = {
      {"a", tokA("a")},
      {"\"b)\"", tokS("b)")},
      {"{2}\r\n)(", tokS(")(")},
      {"(x (y \")\"))", tokL({tokA("x"), tokL({tokA("y"), tokS(")")})})},
      {"NIL", tokNIL},
      {"BODY[HEADER.FIELDS (FROM)]<0>", tokA("BODY[HEADER.FIELDS (FROM)]<0>")},
      {"()", tokL({})},
  };
  // Covers both sides of 1024 elements and a length far beyond it.
  for (const std::size_t count : {1023u, 1024u, 1025u, 5000u}) {
    SCOPED_TRACE(count);
    std::string input = "(";
    std::vector<IMAPValue> expected;
    for (std::size_t i = 0; i < count; ++i) {
      // The seven pieces repeat in turn, so element 7 is "a" again. The input and the expected
      // list must grow together.
      input += (i > 0 ? " " : "") + pieces[i % pieces.size()].wire;
      expected.push_back(pieces[i % pieces.size()].value);
    }
    input += ") next";
    IMAPTokenizer tokenizer(tokBytes(input));
    EXPECT_EQ(tokenizer.parseValue(0, false), tokL(expected));
    tokenizer.skipSpaces();
    EXPECT_EQ(tokenizer.parseValue(0, false), tokA("next"));

    const struct {
      std::string tail;
      std::string detail;
    } failures[] = {{"", "unterminated list"},
                    {" {9}\r\nab)", "literal longer than response"},
                    {" (a \"b)", "unterminated quoted string"}};
    for (const auto& failure : failures) {
      SCOPED_TRACE(failure.detail);
      // Cuts off ") next", six characters, which leaves the list open after its last element; the
      // tail then adds the fault. Changing the text appended above means changing this 6.
      const std::string broken = input.substr(0, input.size() - 6) + failure.tail;
      IMAPTokenizer failing(tokBytes(broken));
      try {
        failing.parseValue(0, false);
        ADD_FAILURE() << "no error";
      } catch (const MailError& error) {
        EXPECT_EQ(error,
                  MailError::protocolViolation(ProtocolIssueKind::malformedResponse, failure.detail));
      }
    }
  }
}

// Lists nested where parseList stops reading and skips: a long list there counts the skipped
// ones as one element each.
TEST(IMAPTokenizer, LongListsNearTheDepthLimitCountSkippedListsOnce) {
  // The long list sits at level 32, its "(a (b))" elements at 33 and each "(b)" at 34, where
  // reading stops. Counting the skipped lists as elements of their own would give 6000 instead of
  // 3000.
  std::string inner;
  for (int i = 0; i < 3000; ++i)
    inner += "(a (b)) ";
  const std::string input = std::string(31, '(') + "(" + inner + ")" + std::string(31, ')');
  IMAPTokenizer tokenizer(tokBytes(input));
  IMAPValue value = tokenizer.parseValue(0, false);
  for (int i = 0; i < 31; ++i)
    value = value.elements()->front();
  ASSERT_TRUE(value.isList());
  EXPECT_EQ(value.elements()->size(), 3000u);
  // The skipped "(b)" is still there as an element, but empty.
  EXPECT_EQ(value.elements()->back(), tokL({tokA("a"), tokL({})}));
  EXPECT_TRUE(tokenizer.atEnd());
}

TEST(IMAPValueNumber, ReadsOnlyUnsignedDecimalAtoms) {
  struct Case {
    IMAPValue value;
    std::optional<uint64_t> expected;
  };
  // 18446744073709551615 is the largest 64-bit value; one more gives no number instead of wrapping
  // to 0. A single leading "+" is accepted, and digits in a string rather than an atom are not a
  // number.
  const std::vector<Case> cases = {
      {tokA("0"), 0},
      {tokA("4294967296"), uint64_t{4294967296}},
      {tokA("+7"), 7},
      {tokA("18446744073709551615"), UINT64_MAX},
      {tokA("18446744073709551616"), std::nullopt},
      {tokA("100000000000000000000"), std::nullopt},
      {tokA("+"), std::nullopt},
      {tokA("-1"), std::nullopt},
      {tokA("++1"), std::nullopt},
      {tokA("1a"), std::nullopt},
      {tokS("7"), std::nullopt},
      {tokNIL, std::nullopt},
      {tokL({tokA("1")}), std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.value.number(), c.expected) << c.value;
}

TEST(IMAPTokenizer, RestTextSkipsSpacesDecodesAndMovesToTheEnd) {
  // A lone E9 byte is not valid UTF-8, so the text is read as Windows-1252 and comes out as C3 A9.
  // Atoms behave differently: there an invalid byte turns into the replacement character.
  std::string input = "a   caf\xE9 ok"; // Windows-1252 é
  IMAPTokenizer tokenizer(tokBytes(input));
  tokenizer.parseValue(0, false);
  EXPECT_EQ(tokenizer.restText(), "caf\xC3\xA9 ok");
  EXPECT_TRUE(tokenizer.atEnd());
  // Calling again at the end is allowed, gives empty text and leaves the position where it was.
  EXPECT_EQ(tokenizer.restText(), "");
  EXPECT_EQ(tokenizer.position(), input.size());
}

} // namespace
} // namespace zarodido
