/*
 * Runs the helpers that turn IMAP wire text into values and back, and the splitting of UID sets,
 * against fixed expectations. Most tests hold a local table of cases and loop over it, streaming
 * the input or case name so a failure shows its row. Refusals come in two kinds: some functions
 * return an empty optional, which the tables write as nullopt, while others throw MailError and go
 * through encExpectViolation. The tests share no state and need no order.
 */
#include "Net/IMAP/IMAPEncoding.h"

#include "Contracts/MailError.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zarodido {
namespace {

// Passes if body throws a MailError equal to the violation built from kind and detail, so the
// detail text is part of the contract. An exception of another type is not caught here and fails
// the calling test.
template <class F>
void encExpectViolation(F&& body, ProtocolIssueKind kind, const std::string& detail,
                        const std::string& context) {
  try {
    body();
    // Non-fatal on purpose of the loops that call this: the remaining bad inputs still run after
    // one that was accepted.
    ADD_FAILURE() << "no error for " << context;
  } catch (const MailError& error) {
    EXPECT_EQ(error, MailError::protocolViolation(kind, detail)) << context;
  }
}

TEST(SanitizeServerText, CleansCutsAndTrims) {
  struct Case {
    std::string input;
    int64_t limit;
    std::string expected;
  };
  const std::string messy = "  line one\r\nline two\u200B  ";
  // CR, LF and tab each become one space, so "\r\n" leaves two, while other ASCII controls and
  // invisible format characters vanish. Octal escapes are needed in "a\001\177b", because a hex
  // escape would take the following b as another digit.
  const std::vector<Case> cases = {
      {messy, 200, "line one  line two"},
      // The two leading spaces count towards the limit before the trim.
      {messy, 6, "line"},
      {"a\tb", 200, "a b"},
      {"a\001\177b", 200, "ab"},
      {"\u202Eevil\uFEFF\u2066x\u2069", 200, "evilx"},
      {"\u3000wide\u3000", 200, "wide"},
      {"\u00A0nbsp\u00A0", 200, "nbsp"},
      {"c1\u0085ctl", 200, "c1\u0085ctl"}, // C1 controls are kept
      {"abc", 0, ""},
      {"abc", -5, ""},
      {"\001\002abc", 2, "ab"}, // dropped scalars do not count
      {"\xFFx", 200, "\uFFFDx"},
      {"", 10, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sanitizeServerText(c.input, c.limit), c.expected) << c.input << " / " << c.limit;
}

TEST(SanitizeServerText, CountsScalarsNotBytes) {
  // Ten two-byte characters make 20 bytes. The limit of 3 must keep 6 bytes; counting bytes would
  // cut the second character in half.
  std::string text;
  for (int i = 0; i < 10; ++i)
    text += "\xC3\xA4"; // ä
  EXPECT_EQ(sanitizeServerText(text, 3), "\xC3\xA4\xC3\xA4\xC3\xA4");
}

TEST(IMAPDateParse, ReadsInternalDates) {
  struct Case {
    std::string input;
    std::optional<double> unixSeconds;
  };
  // The zone offset is subtracted: 10:00 at +0100 is 09:00 UTC, 3600 less than the row below it.
  // Day 31 of February 2024 passes the range check and lands on 2 March, two days after the 29th,
  // but day 32 is refused. Second 60 is accepted and 61 is not. The zone needs a sign and four
  // digits, with nothing after it.
  const std::vector<Case> cases = {
      {" 7-Feb-2024 10:00:00 +0100", 1707296400.0},
      {"07-feb-2024 10:00:00 +0000", 1707300000.0},
      {"17-Jul-1996 02:44:25 -0700", 837596665.0},
      {"29-Feb-2024 12:00:00 +0000", 1709208000.0},
      {"31-Feb-2024 00:00:00 +0000", 1709337600.0}, // rolls into March
      {"1-Jan-1970 00:00:00 +0000", 0.0},
      {"1-Jan-1970 00:00:60 +0000", 60.0},
      {"31-Dec-9999 23:59:59 +0000", 253402300799.0},
      {"7-Feb-1969 10:00:00 +0000", std::nullopt},
      {"32-Jan-2024 10:00:00 +0000", std::nullopt},
      {"0-Jan-2024 10:00:00 +0000", std::nullopt},
      {"7-Feb-2024 24:00:00 +0000", std::nullopt},
      {"7-Feb-2024 10:60:00 +0000", std::nullopt},
      {"7-Feb-2024 10:00:61 +0000", std::nullopt},
      {"7-Feb-2024 10:00 +0000", std::nullopt},
      {"7-Feb-2024 10:00:00 GMT", std::nullopt},
      {"7-Feb-2024 10:00:00 +01000", std::nullopt},
      {"7-Feb-2024 10:00:00 0100x", std::nullopt},
      {"7-Feb-2024 10:00:00", std::nullopt},
      {"7-Feb-2024 10:00:00 +0000 extra", std::nullopt},
      {"7-Febr-2024 10:00:00 +0000", std::nullopt},
      {"7--2024 10:00:00 +0000", std::nullopt},
      {"7-Feb-10000 10:00:00 +0000", std::nullopt},
      {"7-Feb-99999999999999999999 10:00:00 +0000", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = IMAPDate::parse(c.input);
    if (!c.unixSeconds) {
      EXPECT_FALSE(parsed) << c.input;
    } else {
      // Fatal, unlike the check above, because the next line dereferences the optional.
      ASSERT_TRUE(parsed) << c.input;
      EXPECT_EQ(parsed->unixSeconds(), *c.unixSeconds) << c.input;
    }
  }
}

TEST(IMAPDateFormat, WritesAppendAndSearchDatesInUTC) {
  struct Case {
    double unixSeconds;
    std::string append;
    std::string search;
  };
  // The append form pads the day to two columns with a space, and the search form does not.
  // Fractions round down, not towards zero: -0.5 becomes second -1, the last second of 1969.
  const std::vector<Case> cases = {
      {1704445387.0, " 5-Jan-2024 09:03:07 +0000", "5-Jan-2024"},
      {0.0, " 1-Jan-1970 00:00:00 +0000", "1-Jan-1970"},
      {0.9, " 1-Jan-1970 00:00:00 +0000", "1-Jan-1970"},
      {-0.5, "31-Dec-1969 23:59:59 +0000", "31-Dec-1969"},
      {1709208000.0, "29-Feb-2024 12:00:00 +0000", "29-Feb-2024"},
      {-62135596800.0, " 1-Jan-0001 00:00:00 +0000", "1-Jan-0001"},
      {1e300, "31-Dec-9999 23:59:59 +0000", "31-Dec-9999"}, // clamped, never undefined
  };
  for (const auto& c : cases) {
    Date date = Date::fromUnixSeconds(c.unixSeconds);
    EXPECT_EQ(IMAPDate::appendDateTime(date), c.append) << c.unixSeconds;
    EXPECT_EQ(IMAPDate::searchDate(date), c.search) << c.unixSeconds;
  }
}

TEST(IMAPDateFormat, AppendDateReadsBackAsTheSameSecond) {
  // The values include 29 February 2000 and the last second of 2099. The first one formats with a
  // space before its one-digit day, which parse must accept.
  for (double seconds : {0.0, 951782400.0, 1704445387.0, 4102444799.0}) {
    auto parsed = IMAPDate::parse(IMAPDate::appendDateTime(Date::fromUnixSeconds(seconds)));
    ASSERT_TRUE(parsed) << seconds;
    EXPECT_EQ(parsed->unixSeconds(), seconds);
  }
}

TEST(ModifiedUTF7, EncodesAndDecodesMailboxNames) {
  struct Case {
    std::string name;
    std::string encoded;
  };
  // Each row is checked in both directions. For U+00FC the 16 bits 0000000011111100 are padded
  // with two zero bits and cut into 000000, 001111 and 110000, giving "APw". A character beyond 16
  // bits becomes two units, 32 bits in six letters. A comma takes the place of the slash in the
  // base64 alphabet.
  const std::vector<Case> cases = {
      {"INBOX", "INBOX"},
      {"Entw\u00FCrfe", "Entw&APw-rfe"},
      {"A&B", "A&-B"},
      {"&", "&-"},
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "&ZeVnLIqe-"},
      {"~peter/mail/\xE5\x8F\xB0\xE5\x8C\x97/\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
       "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},
      {"\xF0\x9F\x98\x80", "&2D3eAA-"}, // a surrogate pair
      {"Sent \xC3\x84", "Sent &AMQ-"},
      {"a\tb", "a&AAk-b"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ModifiedUTF7::encode(c.name), c.encoded) << c.name;
    EXPECT_EQ(ModifiedUTF7::decode(c.encoded), c.name) << c.encoded;
  }
}

TEST(ModifiedUTF7, KeepsUndecodableRunsAsTheyAre) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // A bad run comes back unchanged, including its "&" and "-". "APx" differs from the valid "APw"
  // in its last bit, which is padding and must be zero. "AGE" decodes to "a", which encodes as
  // plain "a", so decoding and then encoding need not give back the same wire text.
  const std::vector<Case> cases = {
      {"&Jjo!", "&Jjo!"},           // no "-" after the "&"
      {"a&ZeVnLIqe", "a&ZeVnLIqe"}, // likewise
      {"&AAA-", "&AAA-"},           // NUL
      {"&AA0-", "&AA0-"},           // CR
      {"&AAo-", "&AAo-"},           // LF
      {"&2D0-", "&2D0-"},           // lone high surrogate
      {"&3gA-", "&3gA-"},           // lone low surrogate
      {"&A-", "&A-"},               // six bits left over
      {"&APx-", "&APx-"},           // left-over bits not zero
      {"&AMQA-", "&AMQA-"},         // odd byte count
      {"&A!Q-", "&A!Q-"},           // outside the alphabet
      {"&AGE-", "a"},               // printable ASCII in base64 is accepted
      {"x&-y&AMQ-z", "x&y\xC3\x84z"},
      {"&AAA-&AMQ-", "&AAA-\xC3\x84"}, // decoding goes on after a bad run
      {"caf\xE9", "caf\xEF\xBF\xBD"},  // ill-formed input bytes are replaced
  };
  for (const auto& c : cases)
    EXPECT_EQ(ModifiedUTF7::decode(c.input), c.expected) << c.input;
}

TEST(IMAPQuote, QuotesOrRefuses) {
  struct Case {
    std::string input;
    std::optional<std::string> expected;
  };
  // Quotes and backslashes gain a backslash; NUL, CR and LF give no result. The explicit length 5
  // keeps the NUL inside the string, since the constructor without a length would stop there.
  const std::vector<Case> cases = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"tab\there", "\"tab\there\""},
      {"\xC3\xA4", "\"\xC3\xA4\""},
      {"line\nbreak", std::nullopt},
      {"cr\rhere", std::nullopt},
      {std::string("nul\0x", 5), std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IMAPQuote::quoted(c.input), c.expected) << c.input;
}

TEST(IMAPQuote, MailboxNamesAreEncodedAndAlwaysQuoted) {
  EXPECT_EQ(IMAPQuote::mailbox("INBOX"), "\"INBOX\"");
  EXPECT_EQ(IMAPQuote::mailbox("Sent"), "\"Sent\"");
  EXPECT_EQ(IMAPQuote::mailbox("Entw\u00FCrfe"), "\"Entw&APw-rfe\"");
  EXPECT_EQ(IMAPQuote::mailbox("a\"b\\c"), "\"a\\\"b\\\\c\"");
  // Stricter than quoted: the empty name, tab and DEL are refused too, although
  // ModifiedUTF7::encode can write a tab.
  for (std::string bad : {std::string(), std::string("a\tb"), std::string("a\x7F"),
                          std::string("a\nb"), std::string("a\0b", 3)}) {
    encExpectViolation([&] { IMAPQuote::mailbox(bad); }, ProtocolIssueKind::invalidInput,
                       "invalid mailbox name", bad);
  }
}

TEST(IMAPQuote, ClassifiesTextAndKeywords) {
  EXPECT_TRUE(IMAPQuote::isASCIIQuotable(""));
  EXPECT_TRUE(IMAPQuote::isASCIIQuotable("a b ~"));
  EXPECT_FALSE(IMAPQuote::isASCIIQuotable("a\tb"));
  EXPECT_FALSE(IMAPQuote::isASCIIQuotable("\xC3\xA4"));

  struct Case {
    std::string keyword;
    bool valid;
  };
  // The length limit is inclusive: 100 characters pass and 101 fail. Refusing the backslash keeps
  // a keyword from being written as a system flag such as \Seen.
  const std::vector<Case> cases = {
      {"$Forwarded", true}, {"Junk", true},    {std::string(100, 'k'), true},
      {"", false},          {"a b", false},    {"a]", false},
      {"a(", false},        {"a)", false},     {"a{", false},
      {"a%", false},        {"a*", false},     {"a\"", false},
      {"a\\", false},       {"\\Seen", false}, {std::string(101, 'k'), false},
      {"\xC3\xA4", false},  {"a\x7F", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IMAPQuote::isValidKeyword(c.keyword), c.valid) << c.keyword;
}

TEST(IMAPFlagCodec, WritesSystemFlagsThenSortedKeywords) {
  using S = MessageFlags::System;
  // System flags come out in a fixed order whatever order they were given in. Keywords sort by
  // byte value, so "$" comes before "J", and "B" before "a".
  EXPECT_EQ(IMAPFlagCodec::wire(MessageFlags(S{S::seen, S::flagged}, {"Junk", "$Label1"})),
            "(\\Seen \\Flagged $Label1 Junk)");
  EXPECT_EQ(IMAPFlagCodec::wire(
                MessageFlags(S{S::draft, S::deleted, S::flagged, S::answered, S::seen}, {})),
            "(\\Seen \\Answered \\Flagged \\Deleted \\Draft)");
  EXPECT_EQ(IMAPFlagCodec::wire(MessageFlags()), "()");
  EXPECT_EQ(IMAPFlagCodec::wire(MessageFlags(S{}, {"b", "B", "a"})), "(B a b)");
  // The valid "ok" stands beside each bad keyword to show that one bad entry refuses the whole set
  // instead of being left out.
  for (std::string bad : {std::string("has space"), std::string("x]"), std::string(101, 'k'),
                          std::string("\xC3\xA4"), std::string()}) {
    encExpectViolation(
        [&] {
          IMAPFlagCodec::wire(MessageFlags(S::seen, {"ok", bad}));
        },
        ProtocolIssueKind::invalidInput, "invalid keyword", bad);
  }
}

TEST(IMAPFlagCodec, ParsesServerFlagWords) {
  using S = MessageFlags::System;
  // System flag names match in any letter case, and unknown backslash words are dropped. Keywords
  // keep their case, so "Junk" and "junk" below stay two entries while the repeated "Junk"
  // collapses.
  EXPECT_EQ(IMAPFlagCodec::parse({"\\SEEN", "\\Recent", "\\*", "\\Other", "$Forwarded"}),
            MessageFlags(S::seen, {"$Forwarded"}));
  EXPECT_EQ(IMAPFlagCodec::parse({"\\answered", "\\Flagged", "\\DELETED", "\\Draft"}),
            MessageFlags(S{S::answered, S::flagged, S::deleted, S::draft}, {}));
  EXPECT_EQ(IMAPFlagCodec::parse({"Junk", "junk", "Junk"}), MessageFlags(S{}, {"Junk", "junk"}));
  EXPECT_EQ(IMAPFlagCodec::parse({}), MessageFlags());
}

TEST(IMAPSequenceSet, ExpandsSets) {
  struct Case {
    std::string input;
    std::vector<uint32_t> expected;
  };
  // Reversed bounds are swapped and empty pieces skipped, but the order and repeats of pieces
  // stay: "4,2,4" gives three numbers. The last two rows reach the top of uint32_t, where a 32-bit
  // counter would wrap before passing the end.
  const std::vector<Case> cases = {
      {"1:3,7", {1, 2, 3, 7}},
      {"5:3", {3, 4, 5}},
      {"", {}},
      {",,", {}},
      {"4,2,4", {4, 2, 4}},
      {"+3", {3}},
      {"4294967295", {4294967295u}},
      {"4294967294:4294967295", {4294967294u, 4294967295u}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IMAPSequenceSet::expand(c.input, 1000), c.expected) << c.input;
}

TEST(IMAPSequenceSet, RefusesBadAndOversizedSets) {
  for (std::string bad : {"1:*", "*", "1:2:3", ":4", "4:", "a", "-1", "4294967296", "1 2", "1:+"}) {
    encExpectViolation([&] { IMAPSequenceSet::expand(bad, 1000); },
                       ProtocolIssueKind::malformedResponse, "bad sequence set", bad);
  }
  // The limit is inclusive, and it counts numbers over all pieces: "1:5,6:10" is 5 + 5 = 10 and
  // fails at 9 just like "1:10".
  EXPECT_EQ(IMAPSequenceSet::expand("1:10", 10).size(), 10u);
  encExpectViolation([] { IMAPSequenceSet::expand("1:10", 9); },
                     ProtocolIssueKind::responseTooLarge, "sequence set too large", "1:10 / 9");
  encExpectViolation([] { IMAPSequenceSet::expand("1:5,6:10", 9); },
                     ProtocolIssueKind::responseTooLarge, "sequence set too large", "two pieces");
  // The whole 32-bit range is refused before anything is allocated for it.
  encExpectViolation([] { IMAPSequenceSet::expand("1:4294967295", 4'000'000); },
                     ProtocolIssueKind::responseTooLarge, "sequence set too large", "full range");
}

TEST(UIDSetChunked, SplitsIntoCommandSizedGroups) {
  auto closed = [](uint32_t lo, uint32_t hi) { return UIDRange(IMAPUID(lo), IMAPUID(hi)); };
  auto open = [](uint32_t lo) { return UIDRange::from(IMAPUID(lo)); };
  auto set = [](std::vector<UIDRange> ranges) { return UIDSet(std::move(ranges)); };
  struct Case {
    std::string name;
    UIDSet input;
    int64_t limit;
    std::vector<UIDSet> expected;
  };
  // The limit counts UIDs, not ranges: 1-5 and 8-9 at limit 3 give 1-3, then 4-5 with 8, then 9.
  // An open range has no known count, so it gets a group of its own and does not absorb the later
  // 9. Reversed ranges are skipped here, whereas IMAPSequenceSet::expand swaps them.
  const std::vector<Case> cases = {
      {"CutsAcrossGroups",
       set({closed(1, 5), closed(8, 9)}),
       3,
       {set({closed(1, 3)}), set({closed(4, 5), closed(8, 8)}), set({closed(9, 9)})}},
      {"ZeroActsAsOne", set({closed(1, 2)}), 0, {set({closed(1, 1)}), set({closed(2, 2)})}},
      {"NegativeActsAsOne", set({closed(7, 7)}), -3, {set({closed(7, 7)})}},
      {"OpenRangeStandsAlone",
       set({closed(1, 1), open(5), closed(9, 9)}),
       10,
       {set({closed(1, 1)}), set({open(5)}), set({closed(9, 9)})}},
      {"ReversedRangeSkipped", set({closed(5, 3), closed(1, 1)}), 10, {set({closed(1, 1)})}},
      {"Empty", UIDSet(), 10, {}},
      {"ExactFit", set({closed(1, 4)}), 4, {set({closed(1, 4)})}},
      {"TopOfRange",
       set({closed(4294967294u, 4294967295u)}),
       1,
       {set({closed(4294967294u, 4294967294u)}), set({closed(4294967295u, 4294967295u)})}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(chunked(c.input, c.limit), c.expected) << c.name;
}

TEST(UIDSetChunked, WholeUIDSpaceNeedsNoMemoryPerUID) {
  UIDSet all({UIDRange(IMAPUID(1), IMAPUID(4294967295u))});
  // The groups end at 2000000000, 4000000000 and 4294967295, so the third is a shorter remainder.
  auto groups = chunked(all, 2'000'000'000);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[2], UIDSet({UIDRange(IMAPUID(4000000001u), IMAPUID(4294967295u))}));
}

} // namespace
} // namespace zarodido
