/*
 * Pins the exact bytes that the static helpers of DefaultMessageBuilder produce for header fields,
 * addresses, dates, message IDs, parameters and line breaks. Most tests run a table of inputs and
 * expected outputs through one helper and label a failure with the case's name or input. The
 * folding tests also join the folded lines again and compare the result with the unfolded field,
 * so a fold may add line breaks but must not lose or change a byte. The tests share no state and
 * can run in any order.
 */
#include "MIME/DefaultMessageBuilder.h"

#include "Contracts/MailError.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarodido {
namespace {

// Returns the lines without their CRLF. The input must end in CRLF, since the loop stops only when
// start has moved past the last break. For "a\r\n b\r\n" the breaks are found at 1 and 5, start
// becomes 3 and then 7, the size, and the result is "a" and " b".
std::vector<std::string> formattedLines(const std::string& folded) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < folded.size()) {
    const std::size_t end = folded.find("\r\n", start);
    lines.push_back(folded.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

TEST(MessageFormattingFold, FoldsAtSpaces) {
  struct Case {
    const char* name;
    std::string value;
    std::string expected;
  };
  // "Subject: " plus 120 letters makes 129 bytes, past the 78 aimed for, but a word has no space
  // to fold at. It therefore stays whole, and the break comes before the " x" behind it.
  const std::string longWord(120, 'w');
  // A value that starts with a space brings its own separator after the colon, so "  two" gives
  // two spaces and not three. An empty value gets no space at all.
  const std::vector<Case> cases = {
      {"two words", "Hello world", "Subject: Hello world\r\n"},
      {"leading spaces kept", "  two", "Subject:  two\r\n"},
      {"empty value", "", "Subject:\r\n"},
      {"spaces only", "   ", "Subject:   \r\n"},
      {"trailing spaces kept", "a  ", "Subject: a  \r\n"},
      {"tab belongs to the word", "a\tb", "Subject: a\tb\r\n"},
      {"long word stays on the first line", longWord + " x", "Subject: " + longWord + "\r\n x\r\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DefaultMessageBuilder::fold("Subject", c.value), c.expected) << c.name;
}

TEST(MessageFormattingFold, KeepsLinesShortAndUnfoldsBack) {
  std::string value;
  // Builds "w0 w1 ... w6   w7 ...", with three spaces before each multiple of 7, so that folds
  // also meet runs of spaces. The value has 690 bytes of words and 255 of spaces, 945 in all,
  // which needs well over five lines of 78.
  for (int i = 0; i < 200; ++i)
    value += (i == 0 ? "" : i % 7 == 0 ? "   " : " ") + std::string("w") + std::to_string(i);
  const std::string folded = DefaultMessageBuilder::fold("Subject", value);
  const auto lines = formattedLines(folded);
  ASSERT_GT(lines.size(), 5u);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_LE(lines[i].size(), 78u) << i;
    // A continuation line has to begin with white space, or a reader would take it for a new
    // header field.
    if (i > 0) {
      EXPECT_EQ(lines[i][0], ' ') << i;
    }
  }
  // Unfolding removes only the CRLFs. The space at the start of a continuation belongs to the
  // value, so plain joining must restore it exactly, runs of three spaces included.
  std::string unfolded;
  for (const auto& line : lines)
    unfolded += line;
  EXPECT_EQ(unfolded, "Subject: " + value);
}

TEST(MessageFormattingFold, AFirstWordThatCannotShareTheNamesLineStartsTheNext) {
  // "In-Reply-To:" is 12 bytes: with the space, a word of 985 fills its line to 998.
  struct Case {
    const char* name;
    std::string fieldName;
    std::string value;
    std::vector<std::string> expected;
  };
  // With 986 bytes the first line would be 12 + 1 + 986 = 999, one over the limit. Moved to its
  // own line, the word takes only 1 + 986 = 987.
  const std::string fits(985, 'i'), tooLong(986, 'i');
  // Behind "References:" this word would make 11 + 1 + 988 = 1000 bytes, so it has to move as
  // well.
  const std::string tooLongForReferences(988, 'i'); // "References:" is one byte shorter
  const std::vector<Case> cases = {
      {"fills the line exactly", "In-Reply-To", fits, {"In-Reply-To: " + fits}},
      {"one byte more", "In-Reply-To", tooLong, {"In-Reply-To:", " " + tooLong}},
      {"its leading spaces go with it", "In-Reply-To", "  " + tooLong, {"In-Reply-To:", "  " + tooLong}},
      {"later words fold as before", "References", tooLongForReferences + " <b@x>",
       {"References:", " " + tooLongForReferences, " <b@x>"}},
      {"a short first word stays", "References", "<a@x> " + tooLongForReferences,
       {"References: <a@x>", " " + tooLongForReferences}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folded = DefaultMessageBuilder::fold(c.fieldName, c.value);
    EXPECT_EQ(formattedLines(folded), c.expected);
    std::string unfolded;
    for (const auto& line : formattedLines(folded))
      unfolded += line;
    // The separating space is expected only when the value does not start with one, matching how
    // fold writes it.
    EXPECT_EQ(unfolded, c.fieldName + ":" + (c.value.front() == ' ' ? "" : " ") + c.value);
  }
}

TEST(MessageFormattingAddress, WritesDisplayNames) {
  struct Case {
    const char* name;
    MailAddress address;
    std::string expected;
  };
  // A name that is present but empty must print like no name at all, without an empty pair of
  // quotes or angle brackets.
  MailAddress emptyName;
  emptyName.name = "";
  emptyName.email = "a@b.c";
  // Plain words stay bare, a comma, quote or backslash forces a quoted string, and text that
  // quoting cannot carry becomes a base64 encoded word. The lookalike "=?x?=" is pure ASCII but is
  // encoded too, so that a reader does not try to decode it.
  const std::vector<Case> cases = {
      {"no name", MailAddress("a@b.c"), "a@b.c"},
      {"empty name", emptyName, "a@b.c"},
      {"atom name", MailAddress("Ann Lee", "a@b.c"), "Ann Lee <a@b.c>"},
      {"comma quoted", MailAddress("Lee, Ann", "a@b.c"), "\"Lee, Ann\" <a@b.c>"},
      {"quote and backslash escaped", MailAddress("A \"B\" \\C", "a@b.c"),
       "\"A \\\"B\\\" \\\\C\" <a@b.c>"},
      {"non-ascii encoded", MailAddress("J\xC3\xB8rn", "a@b.c"), "=?UTF-8?B?SsO4cm4=?= <a@b.c>"},
      {"tab encoded", MailAddress("A\tB", "a@b.c"), "=?UTF-8?B?QQlC?= <a@b.c>"},
      {"encoded-word lookalike encoded", MailAddress("=?x?=", "a@b.c"),
       "=?UTF-8?B?PT94Pz0=?= <a@b.c>"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DefaultMessageBuilder::format(c.address), c.expected) << c.name;
}

// A tab stays as it is here, whereas format encodes a display name that holds one. When encoding
// is needed the whole text goes into the encoded word, not just the part that caused it.
TEST(MessageFormattingText, EncodesOnlyWhenNeeded) {
  EXPECT_EQ(DefaultMessageBuilder::encodeText("Plain\ttext!"), "Plain\ttext!");
  EXPECT_EQ(DefaultMessageBuilder::encodeText("a =?b"), "=?UTF-8?B?YSA9P2I=?=");
  EXPECT_EQ(DefaultMessageBuilder::encodeText("caf\xC3\xA9"), "=?UTF-8?B?Y2Fmw6k=?=");
}

TEST(MessageFormattingDate, WritesUTC) {
  struct Case {
    double unixSeconds;
    std::string expected;
  };
  // Fractions round down, not towards zero: -0.5 belongs to the second before 1970, and
  // 1'709'631'296.9 still shows second 56. The last case checks the leap day of a century year
  // divisible by 400.
  const std::vector<Case> cases = {
      {0, "Thu, 1 Jan 1970 00:00:00 +0000"},
      {-1, "Wed, 31 Dec 1969 23:59:59 +0000"},
      {-0.5, "Wed, 31 Dec 1969 23:59:59 +0000"},
      {1'709'631'296.9, "Tue, 5 Mar 2024 09:34:56 +0000"},
      {951'782'400, "Tue, 29 Feb 2000 00:00:00 +0000"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DefaultMessageBuilder::formatDate(Date::fromUnixSeconds(c.unixSeconds)), c.expected)
        << c.unixSeconds;
}

TEST(MessageFormattingMessageID, UsesTheSendersDomain) {
  struct Case {
    std::string email;
    std::string domain;
  };
  // Domains are lower-cased, and one that is missing or has characters unfit for a host name is
  // replaced by localhost. The second address is split into two literals because a hex escape
  // takes in following hex digits, so the c of "cher" would join \xBC.
  const std::vector<Case> cases = {
      {"me@Example.COM", "example.com"},
      {"me@b\xC3\xBC"
       "cher.de",
       "localhost"},
      {"no-at-sign", "localhost"},
      {"me@under_score.x", "localhost"},
  };
  for (const auto& c : cases) {
    const auto id = DefaultMessageBuilder::generateMessageID(MailAddress(c.email));
    const std::string& value = id.value();
    // An ID is 36 characters, an @ and the domain: "example.com" has 11 letters and dots, giving
    // 48. The size is asserted first because substr(36) throws on a shorter string.
    ASSERT_EQ(value.size(), 37 + c.domain.size()) << value;
    EXPECT_EQ(value.substr(36), "@" + c.domain);
    EXPECT_EQ(value.find_first_not_of("0123456789abcdef-"), 36u) << value;
  }
  // The same sender must get a different ID on each call, so the part before the @ cannot depend
  // on the address alone.
  EXPECT_NE(DefaultMessageBuilder::generateMessageID(MailAddress("a@b.c")),
            DefaultMessageBuilder::generateMessageID(MailAddress("a@b.c")));
}

TEST(MessageFormattingClean, RefusesLineBreaksAndNUL) {
  EXPECT_NO_THROW(DefaultMessageBuilder::checkClean("a\tb\x01", "subject"));
  // The explicit length 3 keeps the NUL and the b; built from the literal alone, the string would
  // end at "a".
  for (const std::string& bad :
       {std::string("a\rb"), std::string("a\nb"), std::string("a\0b", 3)}) {
    try {
      DefaultMessageBuilder::checkClean(bad, "subject");
      // Reached only when checkClean returns without throwing.
      ADD_FAILURE() << "accepted";
    } catch (const MailError& error) {
      // Compares the whole error, so the second argument of checkClean must appear in its text.
      EXPECT_EQ(error,
                MailError::protocolViolation(ProtocolIssueKind::invalidInput, "invalid subject"));
    }
  }
}

TEST(MessageFormattingNewlines, MakesEveryBreakCRLF) {
  const auto asText = [](const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
  };
  EXPECT_EQ(asText(DefaultMessageBuilder::normalizeNewlines("a\rb\nc\r\nd")), "a\r\nb\r\nc\r\nd");
  // The first CR stands alone and counts as a break, while the second pairs with the LF, so
  // "\r\r\n" becomes two breaks and not three.
  EXPECT_EQ(asText(DefaultMessageBuilder::normalizeNewlines("a\r\r\nb\n\n")), "a\r\n\r\nb\r\n\r\n");
}

TEST(MessageFormattingParameter, WritesPlainAndExtendedForms) {
  using Forms = std::vector<std::string>;
  // The plain form comes first for old readers, followed by the extended one. A value with
  // non-ASCII characters has only the extended form.
  EXPECT_EQ(DefaultMessageBuilder::parameter("filename", "a.txt"),
            (Forms{"filename=\"a.txt\"", "filename*=utf-8''a.txt"}));
  EXPECT_EQ(DefaultMessageBuilder::parameter("filename", "r\xC3\xA9sum\xC3\xA9.pdf"),
            (Forms{"filename*=utf-8''r%C3%A9sum%C3%A9.pdf"}));
  EXPECT_EQ(DefaultMessageBuilder::parameter("name", "a \"b\" \\"),
            (Forms{"name=\"a \\\"b\\\" \\\\\"", "name*=utf-8''a%20%22b%22%20%5C"}));

  // One byte over the 60 that a chunk holds, so the extended form splits into 60 and 1. The
  // charset prefix does not count towards the 60, and the plain form is still written.
  const std::string sixtyOne(61, 'x');
  EXPECT_EQ(
      DefaultMessageBuilder::parameter("name", sixtyOne),
      (Forms{"name=\"" + sixtyOne + "\"", "name*0*=utf-8''" + std::string(60, 'x'), "name*1*=x"}));

  // At 101 characters the plain form is left out, so the two entries are the chunks of 60 and 41.
  const auto long101 = DefaultMessageBuilder::parameter("name", std::string(101, 'y'));
  ASSERT_EQ(long101.size(), 2u);
  EXPECT_EQ(long101[0], "name*0*=utf-8''" + std::string(60, 'y'));
  EXPECT_EQ(long101[1], "name*1*=" + std::string(41, 'y'));

  // An escape is never split between chunks.
  const auto escapes = DefaultMessageBuilder::parameter("name", "aa" + std::string(20, ' '));
  ASSERT_EQ(escapes.size(), 3u);
  // The two letters and 19 escapes take 2 + 57 = 59 bytes. A twentieth escape would make 62, so it
  // moves whole to the next chunk. Index 0 holds the plain form.
  EXPECT_EQ(
      escapes[1], "name*0*=utf-8''aa" + [] {
        std::string s;
        for (int i = 0; i < 19; ++i)
          s += "%20";
        return s;
      }());
  EXPECT_EQ(escapes[2], "name*1*=%20");
}

// Needs exactly one slash with text on both sides. Spaces, parameters and non-ASCII bytes are
// refused, not trimmed or ignored.
TEST(MessageFormattingMediaType, AcceptsTypeSlashSubtype) {
  struct Case {
    std::string text;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"image/png", true},   {"application/vnd.ms-excel", true},
      {"imagepng", false},   {"a/b/c", false},
      {"/png", false},       {"image/", false},
      {"image/p ng", false}, {"text/plain;x=y", false},
      {" image/png", false}, {"image/p\xC3\xA9", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DefaultMessageBuilder::isMediaType(c.text), c.expected) << c.text;
}

} // namespace
} // namespace zarodido
