/*
 * Checks how MIMEHeaderCodec turns raw header text into mail addresses and message identifiers.
 * Tables pair a header value with the complete expected result, and a loop compares whole vectors,
 * so a lost, extra or reordered entry fails too. List parsing skips an entry it can't read, while
 * the single-mailbox form answers with an empty optional. One test compares two readings of the
 * same text with each other instead of with a written result.
 */
#include "MIME/MIMEHeaderCodec.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

namespace zarodido {
namespace {

// Leaving the name out gives nullopt, which the comparisons tell apart from an empty name: a bare
// address must come back with no name at all.
MailAddress addr(std::string email, std::optional<std::string> name = std::nullopt) {
  MailAddress a;
  a.name = std::move(name);
  a.email = std::move(email);
  return a;
}

TEST(AddressList, Rfc5322Examples) {
  struct Case {
    const char* name;
    std::string value;
    std::vector<MailAddress> expected;
  };
  // A group adds no nesting and no entry of its own: its three members come back as a flat list,
  // and the empty group gives an empty vector. A source route is dropped up to its colon, and the
  // comma inside it doesn't split the entry.
  const std::vector<Case> cases = {
      {"name and angle address",
       "John Doe <jdoe@machine.example>",
       {addr("jdoe@machine.example", "John Doe")}},
      {"quoted name with dots",
       "\"Joe Q. Public\" <john.q.public@example.com>",
       {addr("john.q.public@example.com", "Joe Q. Public")}},
      {"three mailboxes",
       "Mary Smith <mary@x.test>, jdoe@example.org, Who? <one@y.test>",
       {addr("mary@x.test", "Mary Smith"), addr("jdoe@example.org"), addr("one@y.test", "Who?")}},
      {"quoted name with semicolon and escapes",
       "<boss@nil.test>, \"Giant; \\\"Big\\\" Box\" <sysservices@example.net>",
       {addr("boss@nil.test"), addr("sysservices@example.net", "Giant; \"Big\" Box")}},
      {"group",
       "A Group:Ed Jones <c@a.test>,joe@where.test,John <jdoe@one.test>;",
       {addr("c@a.test", "Ed Jones"), addr("joe@where.test"), addr("jdoe@one.test", "John")}},
      {"empty group", "Undisclosed recipients:;", {}},
      {"obsolete unquoted dots in name",
       "Joe Q. Public <john.q.public@example.com>",
       {addr("john.q.public@example.com", "Joe Q. Public")}},
      {"source route and empty entry",
       "Mary Smith <@node.test,@b.test:mary@example.net>, , x@y.test",
       {addr("mary@example.net", "Mary Smith"), addr("x@y.test")}},
      {"comments inside the address",
       "Pete <pete(his account)@silly.test(his host)>",
       {addr("pete@silly.test", "Pete")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MIMEHeaderCodec::parseAddressList(c.value), c.expected);
  }
}

TEST(AddressList, LenientForms) {
  struct Case {
    const char* name;
    std::string value;
    std::vector<MailAddress> expected;
  };
  // An entry without brackets is read from its last word that holds an at sign: words before it
  // become the name, words after it are dropped. Blanks around the at sign are closed up, so "John
  // j @ x.test" still has the name John. A name that repeats the address, ignoring case, is left
  // out.
  const std::vector<Case> cases = {
      {"plain address", "a@b.example", {addr("a@b.example")}},
      {"quoted name with comma stays one entry",
       "\"Doe, John\" <j@x.test>",
       {addr("j@x.test", "Doe, John")}},
      {"comment gives the name", "j@x.test (John Doe)", {addr("j@x.test", "John Doe")}},
      {"display name wins over comment", "Jane <j@x.test> (Other)", {addr("j@x.test", "Jane")}},
      {"garbage entry skipped",
       "a@x.test, garbage, b@x.test",
       {addr("a@x.test"), addr("b@x.test")}},
      {"semicolons separate", "a@x.test; b@x.test", {addr("a@x.test"), addr("b@x.test")}},
      {"words before a bare address", "John  Q  Doe   j@x.test", {addr("j@x.test", "John Q Doe")}},
      {"spaces around the at sign", "John j @ x.test", {addr("j@x.test", "John")}},
      {"spaces inside angle brackets removed", "<j @ x . test>", {addr("j@x.test")}},
      {"bare address followed by words", "a@x.test b c", {addr("a@x.test")}},
      {"last word with at sign wins", "a@x.test b@y.test", {addr("b@y.test", "a@x.test")}},
      {"unclosed angle bracket", "John <j@x.test", {addr("j@x.test", "John")}},
      {"name equal to address dropped", "J@X.test <j@x.test>", {addr("j@x.test")}},
      {"encoded word in quoted name",
       "\"=?UTF-8?Q?J=C3=B6rg?=\" <j@x.test>",
       {addr("j@x.test", "J\u00F6rg")}},
      {"encoded words in comment",
       "j@x.test (=?UTF-8?Q?J=C3=B6rg?=)",
       {addr("j@x.test", "J\u00F6rg")}},
      {"unclosed comment swallows the rest", "j@x.test (John", {addr("j@x.test")}},
      {"white space in name collapses", "\"  a \t b \" <j@x.test>", {addr("j@x.test", "a b")}},
      {"no entries", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MIMEHeaderCodec::parseAddressList(c.value), c.expected);
  }
}

TEST(AddressMailbox, RefusesUnusableAddresses) {
  // The row of 314 letters makes 314 + 7 = 321 bytes of address, one more than the longest
  // accepted; the angle brackets aren't part of that count. An empty value and a lone name are
  // refused as well, so a caller must test the optional before using it.
  const std::vector<std::string> refused = {
      "no at sign",
      "@x.test",
      "j@",
      "<j@x,test>",
      "<j@x<y.test>",
      "\"a b\"@x y.test",
      "<" + std::string(314, 'a') + "@x.test>",
      "",
      "Just A Name",
  };
  for (const auto& value : refused) {
    SCOPED_TRACE(value);
    EXPECT_FALSE(MIMEHeaderCodec::parseMailbox(value));
  }
  // Exactly 320 bytes is still accepted.
  const std::string longest = std::string(313, 'a') + "@x.test";
  // Pins the length itself, so that an edit to the text can't quietly move the check below off the
  // limit.
  ASSERT_EQ(longest.size(), 320u);
  EXPECT_TRUE(MIMEHeaderCodec::parseMailbox(longest));
  // White space in the domain refuses only a quoted address (otherwise it was removed).
  EXPECT_EQ(MIMEHeaderCodec::parseMailbox("<j@x y.test>"), addr("j@xy.test"));
}

TEST(AddressMailbox, HostileInputStaysLinear) {
  // Long blank runs next to and away from at signs (a backtracking "\s*@\s*" would be quadratic).
  std::string value = "n" + std::string(100000, ' ') + "x" + std::string(100000, ' ') + "@ y.test";
  // The blanks between x and the at sign must vanish, while the equally long run after n must
  // still separate name from address. Work that grew with the square of 100,000 would show as a
  // very slow test; no time limit is checked.
  auto result = MIMEHeaderCodec::parseMailbox(value);
  // Stops here on an empty optional, which the lines below would otherwise dereference.
  ASSERT_TRUE(result);
  EXPECT_EQ(result->email, "x@y.test");
  EXPECT_EQ(result->name, "n");
}

// One mailbox in plain ASCII is read by a shortcut; the same text after a leading comma (an empty
// entry, which the general reading skips) never takes it, so each pair must agree: the table's
// edges of the shortcut's shape, then random ASCII text made mostly of the characters addresses
// are made of.
TEST(AddressList, TheCommonFormReadsAsTheGeneralReading) {
  // The long rows sit around the 320-byte limit: 316 letters plus 4 make exactly 320, 317 make
  // 321, and 320 plus 2 make 322. The NUL is added as a single char because a literal given to
  // std::string would end at it.
  std::vector<std::string> texts = {
      "Ann Lee <ann@example.test>",
      "ann@example.test",
      "  Ann   Lee   <  ann@example.test  >  ",
      "<ann@example.test>",
      "ann@example.test <ann@example.test>",
      "ANN@Example.Test <ann@example.test>",
      "Ann Lee ann@example.test",
      "Ann <a n n @ example . test>",
      "Ann <ann@example.test> trailing",
      "Ann <ann@example.test",
      "Ann <ann@example.test>>",
      "Ann <<ann@example.test>",
      "Ann > Lee <ann@example.test>",
      "Ann <@example.test>",
      "Ann <ann@>",
      "Ann <@relay.test@example.test>",
      "a@b@example.test",
      "<>",
      "",
      "   ",
      "@",
      "Ann <" + std::string(320, 'a') + "@b>",
      "Ann <" + std::string(316, 'a') + "@b.c>",
      "Ann <" + std::string(317, 'a') + "@b.c>",
      "=?utf-8?q?Ann?= <ann@example.test>",
      "Ann =? <ann@example.test>",
      "Ann\t<ann@example.test>",
      "Ann\x7F <ann@example.test>",
      std::string("Ann") + '\0' + " <ann@example.test>",
      "\"Ann\" <ann@example.test>",
      "(Ann) ann@example.test",
      "ann@example.test (Ann)",
      "Ann\\Lee <ann@example.test>",
      "g: ann@example.test;",
      "ann@example.test, bob@example.test",
      "Ann <ann@exa mple.test>",
      "Ann\xC3\xA9 <ann@example.test>",
  };
  // A fixed seed gives the same texts on each run, so a failure can be repeated. The C++ standard
  // lays down this generator's output, and plain remainders keep it so, where the library's
  // distributions may differ between platforms.
  std::mt19937 random(86);
  const std::string alphabet = "aaaaAB.@@<> =?-_\t\"(),;:\\";
  for (int trial = 0; trial < 3000; ++trial) {
    std::string text;
    const int length = static_cast<int>(random() % 24);
    // About one character in 40 is any ASCII code from 0 to 127, control characters and NUL
    // included; the rest come from the alphabet, where the letter a is listed four times and the
    // at sign twice.
    for (int i = 0; i < length; ++i)
      text += random() % 40 == 0 ? static_cast<char>(random() % 0x80)
                                 : alphabet[random() % alphabet.size()];
    texts.push_back(std::move(text));
  }
  for (const std::string& text : texts) {
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_EQ(MIMEHeaderCodec::parseAddressList(text),
              MIMEHeaderCodec::parseAddressList("," + text));
  }
  // Agreement alone would also hold if both readings were wrong in the same way, so one result is
  // spelled out: the name's blanks collapse to one and those inside the brackets go.
  EXPECT_EQ(MIMEHeaderCodec::parseAddressList("  Ann   Lee   <  ann@example.test  >  "),
            std::vector<MailAddress>{addr("ann@example.test", "Ann Lee")});
}

TEST(MessageIdentifiers, ReadsBracketedAndBareForms) {
  struct Case {
    const char* name;
    std::string value;
    std::vector<std::string> expected;
  };
  // A bracketed id needs no at sign but may hold no space. A bare word needs an at sign, so
  // "a@x,b@y\tc" splits into three words and loses c. A second opening bracket restarts the id.
  // Outside brackets, parentheses count by depth: in the nested row it goes 1, 2, 1, 0, and only
  // the id after the return to 0 is kept.
  const std::vector<Case> cases = {
      {"two bracketed", "<a@x.test>\r\n <b@x.test>", {"a@x.test", "b@x.test"}},
      {"space inside brackets refused", "<a b@x.test> <c@x.test>", {"c@x.test"}},
      {"bare word with at sign", "a@x.test", {"a@x.test"}},
      {"bare words split at commas and tabs", "a@x,b@y\tc", {"a@x", "b@y"}},
      {"bare word without at sign", "abc", {}},
      {"last unclosed dropped", "<a@x> <b@x> <c@x", {"a@x", "b@x"}},
      {"text outside brackets ignored", "see <a@x> and > stray", {"a@x"}},
      {"new bracket discards open one", "<a@x <b@x>", {"b@x"}},
      {"duplicates kept", "<a@x> <a@x>", {"a@x", "a@x"}},
      {"no at sign needed in brackets", "<opaque-id>", {"opaque-id"}},
      {"UTF-8 identifiers", "<jose-1@ex\xC3\xA4mple.org>\r\n <\xE9\x82\xAE@\xE4\xBE\x8B.\xE4\xB8\xAD\xE5\x9B\xBD>",
       {"jose-1@ex\xC3\xA4mple.org", "\xE9\x82\xAE@\xE4\xBE\x8B.\xE4\xB8\xAD\xE5\x9B\xBD"}},
      {"bare UTF-8 word", "jos\xC3\xA9@x.test", {"jos\xC3\xA9@x.test"}},
      {"domain literal and quoted local part", "<\"a.b\"@[192.0.2.1]> <a+b=c/d@x>",
       {"\"a.b\"@[192.0.2.1]", "a+b=c/d@x"}},
      // Comments around the ids are skipped, whatever they hold.
      {"bracketed decoy in a comment", "(<decoy@x>) <real@y>", {"real@y"}},
      {"comment after the id", "<real@y> (sent by <decoy@x>)", {"real@y"}},
      {"nested comment", "((<a@x>) <b@x>) <real@y>", {"real@y"}},
      {"escaped parenthesis inside a comment", "(a \\) <decoy@x>) <real@y>", {"real@y"}},
      {"comment left open takes the rest", "<real@y> (<decoy@x>", {"real@y"}},
      {"bare word in a comment", "(decoy@x) real@y", {"real@y"}},
      {"only a comment", "(<decoy@x>)", {}},
      {"parenthesis inside brackets is the id's", "<a(b)c@x>", {"a(b)c@x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> values;
    for (const auto& id : MIMEHeaderCodec::parseMessageIDs(c.value))
      values.push_back(id.value());
    EXPECT_EQ(values, c.expected);
  }
}

} // namespace
} // namespace zarodido
