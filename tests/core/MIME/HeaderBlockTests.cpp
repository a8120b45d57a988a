/*
 * Reads header blocks through MIMEHeaderCodec in its two stages: parseRawHeaders cuts the bytes
 * into name and value pairs, and buildParsedHeaders turns those pairs into addresses, ids, a date
 * and a display copy of the fields. The HeaderBlockRaw tests see only the first stage, through
 * readFields; the HeaderBlockParsed tests run both through parsedFrom. Most checks are tables of
 * small blocks with the exact result expected. No state is shared between tests.
 */
#include "MIME/MIMEHeaderCodec.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace zarodido {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Copies the fields into plain string pairs, so one comparison covers names, values, order and
// duplicates.
Fields readFields(std::string_view block) {
  Fields out;
  for (const auto& h : MIMEHeaderCodec::parseRawHeaders(block))
    out.emplace_back(h.name, h.value);
  return out;
}

// An empty line ends the header. In "A: 1\n\rB: 2" the LF ends A and the CR then ends an empty
// line, so B counts as body. A line that is no field also takes its continuation lines with it, so
// they are not glued to the field before.
TEST(HeaderBlockRaw, UnfoldsAndSkipsWhatIsNotAField) {
  struct Case {
    const char* name;
    std::string block;
    Fields expected;
  };
  // Values with a NUL are put together from pieces, because a std::string made from a plain
  // literal would stop at the NUL and the case would test a shorter block.
  const std::vector<Case> cases = {
      {"folded subject, body not read",
       "Subject: Hello\r\n world\r\n\r\nX-Body: no\r\n",
       {{"Subject", "Hello world"}}},
      {"tab continuation kept", "Subject: a\r\n\tb\r\n", {{"Subject", "a\tb"}}},
      {"lone lf", "A: 1\nB: 2\n", {{"A", "1"}, {"B", "2"}}},
      {"lone cr", "A: 1\rB: 2\r", {{"A", "1"}, {"B", "2"}}},
      {"mixed line ends",
       "A: 1\r\nB: 2\nC: 3\rD: 4",
       {{"A", "1"}, {"B", "2"}, {"C", "3"}, {"D", "4"}}},
      {"lf cr is two line ends", "A: 1\n\rB: 2\r\n", {{"A", "1"}}},
      {"nul inside a line ends nothing",
       std::string("A: 1") + '\0' + "x\r\nB" + '\0' + ": 2\r\nC: 3",
       {{"A", std::string("1") + '\0' + "x"}, {"C", "3"}}},
      {"cr of a long line", std::string(70, 'x') + "\rA: " + std::string(70, 'y') + "\r\n",
       {{"A", std::string(70, 'y')}}},
      {"value trimmed", "A: \t x y \t\r\n", {{"A", "x y"}}},
      {"empty value listed", "A:\r\nB: 2\r\n", {{"A", ""}, {"B", "2"}}},
      {"first line continuation ignored", " x: 1\r\nA: 2\r\n", {{"A", "2"}}},
      {"continuation after a line without colon ignored",
       "A: 1\r\nno colon\r\n more\r\nB: 2\r\n",
       {{"A", "1"}, {"B", "2"}}},
      {"inner space in name ignored", "A: 1\r\nBad Name: x\r\nB: 2\r\n", {{"A", "1"}, {"B", "2"}}},
      {"non-ascii name ignored", "A: 1\r\nN\u00E4me: x\r\n", {{"A", "1"}}},
      {"spaces before the colon", "Subject  : hi\r\n", {{"Subject", "hi"}}},
      {"byte-order mark skipped", "\xEF\xBB\xBFSubject: hi\r\n", {{"Subject", "hi"}}},
      {"8-bit byte as windows-1252",
       "Subject: caf\xE9 \x80\r\n",
       {{"Subject", "caf\u00E9 \u20AC"}}},
      {"utf-8 value kept", "Subject: \u00FCber\r\n", {{"Subject", "\u00FCber"}}},
      {"duplicates kept in order", "To: a\r\nTo: b\r\n", {{"To", "a"}, {"To", "b"}}},
      {"empty name ignored", ": x\r\nA: 1\r\n", {{"A", "1"}}},
      {"space with combining mark is not a continuation", "A: 1\r\n \u0301x: 2\r\n", {{"A", "1"}}},
      {"colon with combining mark is not a colon", "A: 1\r\nB:\u0301 2\r\n", {{"A", "1"}}},
      {"empty block", "", {}},
      {"blank first line", "\r\nA: 1\r\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(readFields(c.block), c.expected);
  }
}

// Line ends are looked for several bytes at a time: each kind of line end, and bytes that are
// neither but lie close to them (NUL, DEL, 8-bit, CR and LF with their high bit set), at every
// distance from the start of the line and of the block.
TEST(HeaderBlockRaw, FindsEachLineEndWhereverItFalls) {
  // CR LF has to count as one line end. Read as two, it would make an empty line, end the block
  // and lose the B field below.
  const std::vector<std::string> ends = {"\r\n", "\n", "\r"};
  // The NUL filler is built by count, since the literal "\0" would convert to an empty string.
  const std::vector<std::string> fillers = {"x", std::string(1, '\0'), "\x7F", "\x8D", "\x8A",
                                            "\xCD", "\x0B"};
  for (const std::string& end : ends) {
    for (const std::string& filler : fillers) {
      for (std::size_t lead = 0; lead < 9; ++lead) {
        for (std::size_t length = 0; length < 20; ++length) {
          std::string value;
          // Fillers go at positions 1, 4, 7 and so on, but not at the last one. The value thus
          // begins and ends with "v" and trimming cannot shorten it: length 5 gives v, filler, v,
          // v, v.
          for (std::size_t i = 0; i < length; ++i)
            value += i % 3 == 1 && i + 1 < length ? filler : std::string("v");
          const std::string block = std::string(lead, 'L') + ":" + value + end + "B: 2" + end;
          SCOPED_TRACE(testing::Message() << "end " << end.size() << " filler "
                                          << static_cast<int>(filler[0]) << " lead " << lead
                                          << " length " << length);
          const Fields fields = readFields(block);
          // With no lead the line starts with its colon; a field without a name is dropped, so
          // only B is left.
          ASSERT_EQ(fields.size(), lead == 0 ? 1u : 2u);
          EXPECT_EQ(fields.back(), (Fields::value_type{"B", "2"}));
          // A lone 8-bit filler is re-read as windows-1252 and grows to more than one byte in
          // UTF-8, so lengths can be compared only for the ASCII fillers.
          if (lead > 0 && static_cast<unsigned char>(filler[0]) < 0x80) {
            EXPECT_EQ(fields.front().second.size(), value.size());
          }
        }
      }
    }
  }
}

// Seconds since 1970 for a UTC date and time. timegm ignores the local time zone, where mktime
// would make the result depend on the machine. tm counts years from 1900 and months from 0, so
// July 2003 is stored as 103 and 6.
double unixAt(int y, int mo, int d, int h, int mi, int s) {
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  return static_cast<double>(timegm(&t));
}

// The raw fields are a temporary that is gone on return, so the result has to hold or keep alive
// whatever it needs from them.
ParsedHeaders parsedFrom(std::string_view block) {
  return MIMEHeaderCodec::buildParsedHeaders(MIMEHeaderCodec::parseRawHeaders(block));
}

// Names match in any letter case. Repeated fields follow different rules: From and References add
// up in order, Subject takes the first, and Sender takes the first that holds an address, so
// "garbage" is passed over.
TEST(HeaderBlockParsed, FillsEveryField) {
  const ParsedHeaders h = parsedFrom("from: Mary Smith <mary@example.net>\r\n"
                                     "Sender: garbage\r\n"
                                     "SENDER: Secretary <sec@example.net>\r\n"
                                     "To: a@example.com, B <b@example.com>\r\n"
                                     "Cc: c@example.com\r\n"
                                     "Bcc: d@example.com\r\n"
                                     "Reply-To: r@example.com\r\n"
                                     "From: second@example.net\r\n"
                                     "Subject: =?UTF-8?B?w7xiZXI=?= alles\r\n"
                                     "Subject: second\r\n"
                                     "Date: Tue, 1 Jul 2003 10:52:37 +0200\r\n"
                                     "message-id: <1234@local.machine.example>\r\n"
                                     "In-Reply-To: <a@x> <b@x>\r\n"
                                     "References: <r1@x>\r\n"
                                     "References: <r2@x> <r1@x>\r\n");
  ASSERT_EQ(h.from.size(), 2u);
  EXPECT_EQ(h.from[0], MailAddress("Mary Smith", "mary@example.net"));
  EXPECT_EQ(h.from[1], MailAddress("second@example.net"));
  EXPECT_EQ(h.sender, MailAddress("Secretary", "sec@example.net"));
  EXPECT_EQ(h.to.size(), 2u);
  EXPECT_EQ(h.cc, std::vector<MailAddress>{MailAddress("c@example.com")});
  EXPECT_EQ(h.bcc, std::vector<MailAddress>{MailAddress("d@example.com")});
  EXPECT_EQ(h.replyTo, std::vector<MailAddress>{MailAddress("r@example.com")});
  EXPECT_EQ(h.subject, "\u00FCber alles");
  ASSERT_TRUE(h.date);
  // 10:52:37 at +0200 is 08:52:37 UTC.
  EXPECT_EQ(h.date->unixSeconds(), unixAt(2003, 7, 1, 8, 52, 37));
  ASSERT_TRUE(h.messageID);
  EXPECT_EQ(h.messageID->value(), "1234@local.machine.example");
  ASSERT_EQ(h.inReplyTo.size(), 2u);
  EXPECT_EQ(h.inReplyTo[1].value(), "b@x");
  ASSERT_EQ(h.references.size(), 3u);
  EXPECT_EQ(h.references[0].value(), "r1@x");
  EXPECT_EQ(h.references[2].value(), "r1@x"); // not de-duplicated
  // raw keeps every field, decoded for display.
  ASSERT_EQ(h.raw.size(), 15u);
  // Index 8 is the first Subject: two From, two Sender, To, Cc, Bcc and Reply-To come before it.
  EXPECT_EQ(h.raw[8].owned(), (HeaderField{"Subject", "\u00FCber alles"}));
}

// raw is written afresh from the first field whose value decoding changes: the fields before and
// after it keep their place, and only changed values differ from the block.
TEST(HeaderBlockParsed, RawKeepsEveryFieldInPlaceWithChangedValuesDecoded) {
  struct Case {
    const char* name;
    std::string block;
    std::vector<HeaderField> raw;
  };
  // The first changed value moves from nowhere to the first field and then to the second. Empty
  // values sit on both sides of a decoded one because they take no bytes, which is where a slip in
  // the positions of neighbouring fields would show.
  const std::vector<Case> cases = {
      {"nothing to decode", "A: 1\r\nB: 2\r\n", {{"A", "1"}, {"B", "2"}}},
      {"the first field decoded",
       "Subject: =?UTF-8?B?w7xiZXI=?=\r\nB: 2\r\n",
       {{"Subject", "\u00FCber"}, {"B", "2"}}},
      {"a word and a control in the middle",
       "A: 1\r\nS: =?UTF-8?Q?a?= b\r\nC: x\x07y\r\nD: 4\r\n",
       {{"A", "1"}, {"S", "a b"}, {"C", "x y"}, {"D", "4"}}},
      {"what only looks like a word stays", "A: =?x\r\nB: 2\r\n", {{"A", "=?x"}, {"B", "2"}}},
      {"empty values around a decoded one",
       "A:\r\nB: =?UTF-8?Q?=C3=BC?=\r\nC:\r\n",
       {{"A", ""}, {"B", "\u00FC"}, {"C", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parsedFrom(c.block).raw.owned(), c.raw);
  }
}

// The first Date and the first Subject decide even when they are unreadable or empty; a later good
// one is not used in their place. Fields that are missing leave their optionals empty.
TEST(HeaderBlockParsed, AbsentAndUnreadableFields) {
  struct Case {
    const char* name;
    std::string block;
    bool hasDate;
    std::string subject;
  };
  // The literal is split after \x07 because a hex escape takes in every hex digit that follows:
  // "\x07b" would be the single character 0x7B.
  const std::vector<Case> cases = {
      {"no fields at all", "", false, ""},
      {"unparseable first date hides a later good one",
       "Date: yesterday\r\nDate: Tue, 1 Jul 2003 10:52:37 +0200\r\n", false, ""},
      {"empty subject stays empty", "Subject:\r\nSubject: later\r\n", false, ""},
      {"subject with a control character",
       "Subject: a\x07"
       "b\r\n",
       false, "a b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ParsedHeaders h = parsedFrom(c.block);
    EXPECT_EQ(h.date.has_value(), c.hasDate);
    EXPECT_EQ(h.subject, c.subject);
    EXPECT_FALSE(h.sender);
    EXPECT_FALSE(h.messageID);
  }
  // The display copy gets the same cleaning as the subject, with the control character turned into
  // a space.
  const ParsedHeaders bell = parsedFrom("Subject: a\x07"
                                        "b\r\n");
  EXPECT_EQ(bell.raw[0].value, "a b");
}

// UTF-8 written directly, without encoded words, passes through unchanged. The domain stays in its
// Unicode form here; turning it into ASCII is a separate step.
TEST(HeaderBlockParsed, Rfc6532Utf8Headers) {
  const ParsedHeaders h =
      parsedFrom("From: J\u00F6ran \u00D8berg <j\u00F6ran@b\u00FCcher.example>\r\n"
                 "Subject: \u65E5\u672C\u8A9E\u306E\u4EF6\u540D\r\n");
  ASSERT_EQ(h.from.size(), 1u);
  EXPECT_EQ(h.from[0].name, "J\u00F6ran \u00D8berg");
  EXPECT_EQ(h.from[0].email, "j\u00F6ran@b\u00FCcher.example");
  EXPECT_EQ(h.subject, "\u65E5\u672C\u8A9E\u306E\u4EF6\u540D");
}

} // namespace
} // namespace zarodido
