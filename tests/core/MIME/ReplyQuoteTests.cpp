/*
 * Checks the text a mail reply or forward starts from: its subject line, its list of referenced
 * message identifiers, the attribution line and the quoted body. Most tests feed small inputs
 * straight to ReplyQuote's static functions and compare whole results, so spacing and line breaks
 * count as part of the contract. The last test joins attribution and quoting through quotedReply.
 * No state is shared between tests, but the references test reuses one parent from step to step.
 */
#include "MIME/ReplyQuote.h"

#include "Support/Time/Calendar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarodido {
namespace {

TEST(ReplyQuoteSubject, Prefixes) {
  struct Row {
    const char* subject;
    const char* reply;
    const char* forward;
  };
  // A prefix already present suppresses only its own kind: "TR: x" is left alone when forwarding
  // but becomes "Re: TR: x" when replying. Outer whitespace is trimmed first, and a blank subject
  // yields the bare prefix with no trailing space.
  const Row rows[] = {
      {"Hello", "Re: Hello", "Fwd: Hello"},
      {"  Re: Hello  ", "Re: Hello", "Fwd: Re: Hello"},
      {"AW: Hallo", "AW: Hallo", "Fwd: AW: Hallo"},
      {"RE[2]: x", "RE[2]: x", "Fwd: RE[2]: x"},
      {"AW (2): x", "AW (2): x", "Fwd: AW (2): x"},
      {"", "Re:", "Fwd:"},
      {" \r\n ", "Re:", "Fwd:"},
      {"TR: x", "Re: TR: x", "TR: x"},
      {"Fwd: x", "Re: Fwd: x", "Fwd: x"},
      {"fw:x", "Re: fw:x", "fw:x"},
      {"\xE5\x9B\x9E\xE5\xA4\x8D\xEF\xBC\x9Ax", "\xE5\x9B\x9E\xE5\xA4\x8D\xEF\xBC\x9Ax",
       "Fwd: \xE5\x9B\x9E\xE5\xA4\x8D\xEF\xBC\x9Ax"},
      {"\xD0\x9E\xD1\x82\xD0\xB2\xD0\xB5\xD1\x82: x", "\xD0\x9E\xD1\x82\xD0\xB2\xD0\xB5\xD1\x82: x",
       "Fwd: \xD0\x9E\xD1\x82\xD0\xB2\xD0\xB5\xD1\x82: x"},
      {"Note: x", "Re: Note: x", "Fwd: Note: x"},
      {"[list] Re: x", "Re: [list] Re: x", "Fwd: [list] Re: x"},
      // The first colon is 13 characters in.
      {"Meeting at 10:30", "Re: Meeting at 10:30", "Fwd: Meeting at 10:30"},
      // Exactly 12 characters before the colon still counts (and is no prefix here).
      {"abcdefghijkl: x", "Re: abcdefghijkl: x", "Fwd: abcdefghijkl: x"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(ReplyQuote::replySubject(row.subject), row.reply) << row.subject;
    EXPECT_EQ(ReplyQuote::forwardSubject(row.subject), row.forward) << row.subject;
  }
  // Padding counts towards the 12 characters allowed before the colon: "re" plus 10 spaces is 12
  // and matches, while 11 spaces make 13 and do not.
  EXPECT_TRUE(ReplyQuote::hasPrefix("re" + std::string(10, ' ') + ": x", ReplyQuote::replyPrefixes()));
  EXPECT_FALSE(ReplyQuote::hasPrefix("re" + std::string(11, ' ') + ": x", ReplyQuote::replyPrefixes()));
  EXPECT_FALSE(ReplyQuote::hasPrefix("", ReplyQuote::replyPrefixes()));
  EXPECT_EQ(ReplyQuote::replyPrefixes().size(), 16u);
  EXPECT_EQ(ReplyQuote::forwardPrefixes().size(), 15u);
}

std::vector<InternetMessageID> rqIDs(std::initializer_list<const char*> values) {
  std::vector<InternetMessageID> out;
  for (const char* v : values)
    out.emplace_back(v);
  return out;
}

TEST(ReplyQuoteReferences, BuildsAndTrims) {
  ParsedHeaders parent;
  EXPECT_TRUE(ReplyQuote::references(parent, 20).empty());

  // When the parent has references, they are followed by its own identifier and inReplyTo plays no
  // part.
  parent.references = rqIDs({"a@x", "b@x"});
  parent.inReplyTo = rqIDs({"ignored@x"});
  parent.messageID = InternetMessageID("c@x");
  EXPECT_EQ(ReplyQuote::references(parent, 20), rqIDs({"a@x", "b@x", "c@x"}));

  // With references empty, inReplyTo takes their place ahead of the parent's identifier.
  parent.references.clear();
  parent.inReplyTo = rqIDs({"x@y"});
  EXPECT_EQ(ReplyQuote::references(parent, 20), rqIDs({"x@y", "c@x"}));

  // Domain case does not make two identifiers; local-part case does.
  parent.references = rqIDs({"a@Host", "a@host", "A@host"});
  // Without an identifier of its own the parent adds nothing at the end, so three references with
  // one duplicate give two.
  parent.messageID.reset();
  EXPECT_EQ(ReplyQuote::references(parent, 20), rqIDs({"a@Host", "A@host"}));

  parent.references.clear();
  for (int i = 0; i < 25; ++i)
    parent.references.emplace_back("m" + std::to_string(i) + "@x");
  // Trimming keeps the first identifier and the newest ones: 25 entries with a limit of 20 leave
  // m0 plus the last 19, m6 to m24.
  const auto trimmed = ReplyQuote::references(parent, 20);
  ASSERT_EQ(trimmed.size(), 20u);
  EXPECT_EQ(trimmed.front().value(), "m0@x");
  EXPECT_EQ(trimmed[1].value(), "m6@x");
  EXPECT_EQ(trimmed.back().value(), "m24@x");
  // Limits of 1 and 0 do not trim at all; the full 25 come back.
  EXPECT_EQ(ReplyQuote::references(parent, 1).size(), 25u);
  EXPECT_EQ(ReplyQuote::references(parent, 0).size(), 25u);
}

TEST(ReplyQuoteAttribution, WhoAndWhen) {
  const auto utc = TimeZone::utc();
  EXPECT_EQ(ReplyQuote::attribution(std::nullopt, std::nullopt, utc), "someone wrote:");
  EXPECT_EQ(ReplyQuote::attribution(MailAddress("ann@example.com"), std::nullopt, utc),
            "ann@example.com wrote:");
  EXPECT_EQ(ReplyQuote::attribution(MailAddress("Ann Lee", "ann@example.com"), std::nullopt, utc),
            "Ann Lee <ann@example.com> wrote:");

  const Date newYear = *Calendar(utc).date(2024, 1, 1, 10, 0);
  EXPECT_EQ(ReplyQuote::attribution(MailAddress("ann@example.com"), newYear, utc),
            "On Mon, 1 Jan 2024 at 10:00 UTC, ann@example.com wrote:");
  // A zone that is at offset zero in winter but not in summer.
  const auto london = *TimeZone::named("Europe/London");
  // The label follows the offset in force on that date, so London in January is written as UTC.
  EXPECT_EQ(ReplyQuote::attribution(std::nullopt, newYear, london),
            "On Mon, 1 Jan 2024 at 10:00 UTC, someone wrote:");
  const Date summer = *Calendar(utc).date(2024, 7, 1, 10, 0);
  const std::string summerLine = ReplyQuote::attribution(std::nullopt, summer, london);
  // rfind with position 0 tests for a leading match. Only the text up to the time is fixed here;
  // the zone label after it is left open, except that it must not contain UTC.
  EXPECT_EQ(summerLine.rfind("On Mon, 1 Jul 2024 at 11:00 ", 0), 0u) << summerLine;
  EXPECT_EQ(summerLine.find("UTC"), std::string::npos) << summerLine;
  const auto berlin = *TimeZone::named("Europe/Berlin");
  const std::string berlinLine = ReplyQuote::attribution(std::nullopt, newYear, berlin);
  EXPECT_EQ(berlinLine.rfind("On Mon, 1 Jan 2024 at 11:00 ", 0), 0u) << berlinLine;
}

TEST(ReplyQuoteQuote, Lines) {
  struct Row {
    std::string text;
    std::string quoted;
  };
  // CRLF, lone CR and LF each end a line. Blank lines at the end are dropped, while leading and
  // inner ones stay. An empty line becomes ">" without a space, a line that is already quoted
  // gains just ">", and a line of two spaces keeps them after "> ".
  const Row rows[] = {
      {"a\r\nb\r\n\r\n", "> a\n> b"},
      {"> x", ">> x"},
      {"a\n\nb", "> a\n>\n> b"},
      {"a\n  \nb", "> a\n>   \n> b"},
      {"a\rb", "> a\n> b"},
      {"\n\na", ">\n>\n> a"},
      {" \n\t\n", ""},
      {"", ""},
  };
  for (const auto& row : rows)
    EXPECT_EQ(ReplyQuote::quote(row.text), row.quoted) << row.text;
}

TEST(ReplyQuoteQuote, LargeInputQuotesEveryLineOnce) {
  std::string text;
  std::string expected;
  for (int i = 0; i < 100'000; ++i) {
    text += "> line\n";
    // The line break goes before every line but the first, since quoted text ends without one.
    expected += (i ? "\n" : "") + std::string(">> line");
  }
  EXPECT_EQ(ReplyQuote::quote(text), expected);
}

// The attribution and the quoted body are joined by one line break, and the newline ending "hi"
// adds no extra quoted line.
TEST(ReplyQuoteQuote, QuotedReply) {
  EXPECT_EQ(ReplyQuote::quotedReply("hi\n", MailAddress("a@b.c"), std::nullopt, TimeZone::utc()),
            "a@b.c wrote:\n> hi");
}

} // namespace
} // namespace zarodido
