/*
 * Checks how internationalised mail addresses become ASCII, from the smallest step up.
 * IDNA::punycode encodes one label, IDNA::toASCII prepares and converts a whole domain, and the
 * address functions apply that to the part after the last at sign and judge whether the result can
 * be sent. Each test is a table of inputs with exact outputs, down to the wording shown to the
 * user.
 */
#include "MIME/IDNA.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zarodido {
namespace {

// The bare encoder adds no "xn--" and changes no letter case. ASCII characters come first, then a
// hyphen, then the coded rest, so "abc" ends in a hyphen with nothing after it. For "bücher" the
// position code is (252 - 128) * 6 + 1 = 745, written as "kva" after "bcher-".
TEST(Punycode, Rfc3492Samples) {
  struct Case {
    const char* name;
    std::string label;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"A arabic",
       "\u0644\u064A\u0647\u0645\u0627\u0628\u062A\u0643\u0644\u0645\u0648\u0634\u0639\u0631"
       "\u0628\u064A\u061F",
       "egbpdaj6bu4bxfgehfvwxn"},
      {"B chinese", "\u4ED6\u4EEC\u4E3A\u4EC0\u4E48\u4E0D\u8BF4\u4E2D\u6587",
       "ihqwcrb4cv8a8dqg056pqjye"},
      {"I russian (digits always lower case)",
       "\u043F\u043E\u0447\u0435\u043C\u0443\u0436\u0435\u043E\u043D\u0438\u043D\u0435\u0433"
       "\u043E\u0432\u043E\u0440\u044F\u0442\u043F\u043E\u0440\u0443\u0441\u0441\u043A\u0438",
       "b1abfaaepdrnnbgefbadotcwatmq2g4l"},
      {"J spanish", "Porqu\u00E9nopuedensimplementehablarenEspa\u00F1ol",
       "PorqunopuedensimplementehablarenEspaol-fmd56a"},
      {"L mixed basic case kept", "3\u5E74B\u7D44\u91D1\u516B\u5148\u751F",
       "3B-ww4c5e180e575a65lsy2b"},
      {"M leading hyphen", "\u5B89\u5BA4\u5948\u7F8E\u6075-with-SUPER-MONKEYS",
       "-with-SUPER-MONKEYS-pc58ag80a8qai00g7n9n"},
      {"S ascii only", "-> $1.00 <-", "-> $1.00 <--"},
      {"german", "b\u00FCcher", "bcher-kva"},
      {"abc", "abc", "abc-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IDNA::punycode(c.label), c.expected);
  }
}

// Labels are converted one at a time and empty ones are kept, not refused. The text is composed
// before it is encoded; otherwise u followed by U+0308 would give another name than the single
// letter ü. U+3002 and U+FF0E split labels like a dot, while U+FF61 stays inside its label.
TEST(IDNAToASCII, ConvertsDomains) {
  struct Case {
    const char* name;
    std::string domain;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"one non-ascii label", "b\u00FCcher.example", "xn--bcher-kva.example"},
      {"upper case lowered throughout", "B\u00DCCHER.Example.COM", "xn--bcher-kva.example.com"},
      {"ascii domain lowered", "Example.COM", "example.com"},
      {"ideographic full stops", "b\u00FCcher\u3002example\uFF0Ecom", "xn--bcher-kva.example.com"},
      {"halfwidth full stop is not a separator", "a\uFF61b", "xn--ab-213n"},
      {"empty labels kept", "b\u00FCcher..example.", "xn--bcher-kva..example."},
      {"decomposed letter composed", "bu\u0308cher.example", "xn--bcher-kva.example"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IDNA::toASCII(c.domain), c.expected);
  }
}

// Only the domain is ever rewritten, and an ASCII domain keeps its capitals although toASCII alone
// would lower them. In these cases sendProblem is empty exactly when the address is sendable, and
// no address is both sendable and international.
TEST(IDNAAddresses, PunycodedAndSendProblems) {
  struct Case {
    const char* name;
    std::string email;
    std::string punycoded;
    bool sendable;
    bool international;
    std::optional<std::string> problem;
  };
  // International means that nothing but the non-ASCII local part stands in the way. "jörg@x" and
  // the local parts with a no-break space or a zero-width joiner are therefore not international,
  // yet they get the same sentence, because that problem is reported ahead of others.
  const std::vector<Case> cases = {
      {"non-ascii domain converts", "hans@B\u00FCcher.example", "hans@xn--bcher-kva.example", true,
       false, std::nullopt},
      {"ascii domain keeps its case", "Hans@Example.COM", "Hans@Example.COM", true, false,
       std::nullopt},
      {"last at sign splits", "a@b@b\u00FCcher.example", "a@b@xn--bcher-kva.example", false, false,
       "a@b@b\u00FCcher.example isn't a valid email address."},
      {"non-ascii local part", "j\u00F6rg@example.com", "j\u00F6rg@example.com", false, true,
       "The part before the @ in j\u00F6rg@example.com uses non-English letters, which most mail "
       "servers can't deliver to yet (it needs SMTPUTF8)."},
      {"non-ascii local part and domain", "j\u00F6rg@b\u00FCcher.example",
       "j\u00F6rg@xn--bcher-kva.example", false, true,
       "The part before the @ in j\u00F6rg@b\u00FCcher.example uses non-English letters, which "
       "most mail servers can't deliver to yet (it needs SMTPUTF8)."},
      {"non-ascii local part with a bad domain too", "j\u00F6rg@x", "j\u00F6rg@x", false, false,
       "The part before the @ in j\u00F6rg@x uses non-English letters, which most mail servers "
       "can't deliver to yet (it needs SMTPUTF8)."},
      {"non-ascii local part with a no-break space", "j\u00A0rg@example.com",
       "j\u00A0rg@example.com", false, false,
       "The part before the @ in j\u00A0rg@example.com uses non-English letters, which most mail "
       "servers can't deliver to yet (it needs SMTPUTF8)."},
      {"non-ascii local part with a zero-width joiner", "j\u200Drg@example.com",
       "j\u200Drg@example.com", false, false,
       "The part before the @ in j\u200Drg@example.com uses non-English letters, which most mail "
       "servers can't deliver to yet (it needs SMTPUTF8)."},
      {"no at sign", "nobody", "nobody", false, false, "nobody isn't a valid email address."},
      {"typed text kept untrimmed in the sentence", " a@b ", " a@b ", false, false,
       " a@b  isn't a valid email address."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MailAddress address;
    address.name = "Name";
    address.email = c.email;
    const MailAddress converted = punycoded(address);
    EXPECT_EQ(converted.email, c.punycoded);
    EXPECT_EQ(converted.name, "Name");
    // These three take the address as typed, not the converted one, so the sentence quotes
    // "bücher.example" and not its "xn--" form.
    EXPECT_EQ(isSendableAddrSpec(address), c.sendable);
    EXPECT_EQ(isInternationalAddrSpec(address), c.international);
    EXPECT_EQ(sendProblem(address), c.problem);
  }
}

} // namespace
} // namespace zarodido
