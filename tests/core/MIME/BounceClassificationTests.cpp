/*
 * Exercises the parts of BounceParser one by one on plain strings, without whole messages. Status,
 * diagnostic and action are classified into a kind and a permanent flag, codes and addresses are
 * found in free text, and the human-text reading joins these steps into recipients. The remaining
 * tests cover recognition by sender or subject, the wording shown for a result, and the regular
 * expression wrapper.
 */
#include "MIME/BounceParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarodido {
namespace {

TEST(BounceClassify, StatusDiagnosticAndAction) {
  struct Case {
    const char* status;
    const char* diagnostic;
    const char* action;
    BounceKind kind;
    bool permanent;
  };
  // Kind and permanence are decided apart: 452 with "Over quota" is a full mailbox yet not
  // permanent, because its class is 4. Class 5 is permanent unless the action is delayed. Without
  // a usable code the action decides: failed gives other and permanent, while delayed or no action
  // gives temporary. The rbl cue must stand as a word of its own, so "verbless", which holds the
  // same letters, stays other.
  const std::vector<Case> cases = {
      {"5.1.1", "", "failed", BounceKind::noSuchUser, true},
      {"4.2.2", "", "delayed", BounceKind::mailboxFull, false},
      {"5.2.2", "", "failed", BounceKind::mailboxFull, true},
      // A bare reply code gives the class; the diagnostic is lower-cased before matching.
      {"550", "Mailbox unavailable", "", BounceKind::noSuchUser, true},
      {"550", "Mailbox unavailable", "delayed", BounceKind::noSuchUser, false},
      {"", "nothing recognisable", "failed", BounceKind::other, true},
      {"", "nothing recognisable", "delayed", BounceKind::temporary, false},
      {"", "nothing recognisable", "", BounceKind::temporary, false},
      // A class other than 5 is never permanent, whatever the action.
      {"2.0.0", "", "failed", BounceKind::temporary, false},
      {"4.4.1", "", "failed", BounceKind::temporary, false},
      // Spam is tested before policy.
      {"5.7.1", "Message rejected as SPAM", "failed", BounceKind::spam, true},
      {"5.7.1", "rejected", "failed", BounceKind::policy, true},
      {"5.7.26", "", "failed", BounceKind::spam, true},
      {"5.5.0", "Relay access denied", "failed", BounceKind::policy, true},
      {"5.5.0", "sender not authorised", "failed", BounceKind::policy, true},
      // The whole status must be the code; with text after it neither expression matches.
      {"5.1.1 extra", "", "failed", BounceKind::other, true},
      {"5.1.1 extra", "", "", BounceKind::temporary, false},
      {"5.1.2", "", "failed", BounceKind::badDomain, true},
      {"5.0.0", "Host or domain name not found", "failed", BounceKind::badDomain, true},
      {"5.1.10", "", "failed", BounceKind::noSuchUser, true},
      {"5.1.6", "", "failed", BounceKind::noSuchUser, true},
      {"5.0.0", "The email account that you tried to reach does not exist", "failed",
       BounceKind::noSuchUser, true},
      {"5.0.0", "User doesn't exist here", "failed", BounceKind::noSuchUser, true},
      {"5.3.4", "", "failed", BounceKind::tooLarge, true},
      {"5.2.3", "", "failed", BounceKind::tooLarge, true},
      {"552", "Message size exceeds fixed limit", "failed", BounceKind::tooLarge, true},
      {"452", "Over quota", "failed", BounceKind::mailboxFull, false},
      {"554", "Listed at Spamhaus", "failed", BounceKind::spam, true},
      {"554", "rbl listed", "failed", BounceKind::spam, true},
      {"554", "verbless", "failed", BounceKind::other, true},
      {"5.7.0", "", "failed", BounceKind::policy, true},
      // Fuller checks win over codes further down the order.
      {"5.1.1", "mailbox full", "failed", BounceKind::mailboxFull, true},
  };
  for (const Case& c : cases) {
    const auto got = BounceParser::classify(c.status, c.diagnostic, c.action);
    EXPECT_EQ(got.kind, c.kind) << c.status << " / " << c.diagnostic << " / " << c.action;
    EXPECT_EQ(got.permanent, c.permanent) << c.status << " / " << c.diagnostic << " / " << c.action;
  }
}

TEST(BounceStatusIn, EnhancedThenReplyCode) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Remote server said 4.4.1 connection timed out", "4.4.1"},
      {"550 5.1.1 user unknown", "5.1.1"},
      {"550 user unknown", "550"},
      {"550-5.7.1 blocked", "5.7.1"},
      {"550-mailbox unavailable", "550"},
      {"error 550", ""},
      {"error 550.", ""},
      {"code 6.1.1 and 350 ok", ""},
      {"15.1.1 and 5.1.1x", ""},
      {"v1.5.6.7", "5.6.7"},
      {"", ""},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(BounceParser::statusIn(text), expected) << text;
}

TEST(BounceAddresses, FoundInProse) {
  // The domain's last label needs at least two letters and takes at most 24: commercial twice plus
  // comm is 10 + 10 + 4, and the rest of the run is left behind. A numeric tail is given up, so
  // that match ends at com. A plus sign can't be in a domain but can start a local part, which is
  // why it opens the second address of its row.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"Delivery to Ann.Lee+x@Example.COM failed.", {"Ann.Lee+x@Example.COM"}},
      {"<a@b.example.org>: host said", {"a@b.example.org"}},
      {"user@localhost said no", {}},
      {"user@host.x is not a domain", {}},
      {"user@mail.example.com.123 numeric tail", {"user@mail.example.com"}},
      {"a@b.com+c@d.org", {"a@b.com", "+c@d.org"}},
      {"first@x.org second@y.net", {"first@x.org", "second@y.net"}},
      {"@example.com alone", {}},
      {"x@e.c", {}},
      {"x@example.commercialcommercialcommercial", {"x@example.commercialcommercialcomm"}},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(BounceParser::addresses(text), expected) << text;

  // The local part takes at most 64 bytes.
  const std::string longLocal(70, 'a');
  // With 70 letters the match can only start at the seventh, where 64 remain before the at sign.
  EXPECT_EQ(BounceParser::addresses(longLocal + "@example.com"),
            std::vector<std::string>{std::string(64, 'a') + "@example.com"});
}

TEST(BounceFromHumanText, KnownExcludedAndDaemonAddresses) {
  const std::string text = "Your message to Ghost@Example.com from sam@example.org failed.\n"
                           "Also copied: other@example.net and postmaster@example.com\n"
                           "550 5.1.1 No such user\n";
  // The second argument lists addresses to leave out, the third those known to have been written
  // to. Both compare without regard to case, and the address is reported in lower case. Once a
  // known address turns up, the other candidates are dropped, so one result is left.
  auto recipients =
      BounceParser::fromHumanText(text, {"Sam@example.org", ""}, {"ghost@example.com"});
  ASSERT_EQ(recipients.size(), 1U);
  EXPECT_EQ(recipients[0],
            (BounceRecipient{"ghost@example.com", "failed", "5.1.1", "550 5.1.1 No such user",
                             BounceKind::noSuchUser, true}));

  // Without a known address every candidate is reported, the sender and mail systems never.
  recipients = BounceParser::fromHumanText(text, {"sam@example.org"}, {"unrelated@x.org"});
  // The known list matches nothing in the text, so it counts as no list. The excluded sender and
  // postmaster go, which leaves two in text order.
  ASSERT_EQ(recipients.size(), 2U);
  EXPECT_EQ(recipients[0].address, "ghost@example.com");
  EXPECT_EQ(recipients[1].address, "other@example.net");
  EXPECT_EQ(recipients[1].status, "5.1.1");
}

TEST(BounceFromHumanText, DelayedProseAndFallbacks) {
  const std::string delayed = "We could not reach slow@example.com yet.\n"
                              "The server will continue trying for 5 days.\n";
  auto recipients = BounceParser::fromHumanText(delayed, {}, {});
  ASSERT_EQ(recipients.size(), 1U);
  EXPECT_EQ(recipients[0].action, "delayed");
  EXPECT_FALSE(recipients[0].permanent);
  EXPECT_EQ(recipients[0].kind, BounceKind::temporary);
  // No status line anywhere: the diagnostic is the start of the text.
  EXPECT_EQ(recipients[0].status, "");
  EXPECT_EQ(recipients[0].diagnostic, delayed);

  // "permanent" anywhere wins over the delay hints.
  recipients = BounceParser::fromHumanText(delayed + "This is a permanent failure.", {}, {});
  ASSERT_EQ(recipients.size(), 1U);
  EXPECT_EQ(recipients[0].action, "failed");

  // The status line lies outside the six-line window: the whole text's status is used.
  const std::string far = "lost@example.com\n1\n2\n3\n4\n5\n550 5.2.2 mailbox full\n";
  recipients = BounceParser::fromHumanText(far, {}, {});
  ASSERT_EQ(recipients.size(), 1U);
  EXPECT_EQ(recipients[0].status, "5.2.2");
  EXPECT_EQ(recipients[0].diagnostic, far);
  EXPECT_EQ(recipients[0].kind, BounceKind::mailboxFull);

  EXPECT_TRUE(BounceParser::fromHumanText("", {}, {}).empty());
  EXPECT_TRUE(BounceParser::fromHumanText("no addresses here", {}, {}).empty());
}

TEST(BounceFromHumanText, BoundedOnLongProse) {
  std::string text;
  for (int i = 0; i < 30; ++i)
    text += "r" + std::to_string(i) + "@example.com\n";
  // All 30 addresses differ, so the 20 comes from a cap on the recipients and not from removing
  // repeats.
  EXPECT_EQ(BounceParser::fromHumanText(text, {}, {}).size(), 20U);

  // Addresses past the first 4,000 characters of a line, or past 200,000 characters, are not read.
  const std::string longLine = std::string(4'000, 'x') + " late@example.com\n";
  // The address begins at character 4,002 of its line: 4,000 letters and a blank come first.
  EXPECT_TRUE(BounceParser::fromHumanText(longLine, {}, {}).empty());
  const std::string longText = std::string(200'000, '\n') + "late@example.com\n";
  EXPECT_TRUE(BounceParser::fromHumanText(longText, {}, {}).empty());
}

TEST(BounceLooksLikeBounce, SenderOrSubject) {
  // Either sign is enough by itself: a daemon sender with a plain subject, or a telling subject
  // from an ordinary sender. A daemon name may carry a suffix but nothing before it, so
  // notmailer-daemon is no match.
  EXPECT_TRUE(BounceParser::looksLikeBounce("MAILER-DAEMON@example.com", "hello"));
  EXPECT_TRUE(BounceParser::looksLikeBounce("microsoftexchange329e71ec@contoso.example", ""));
  EXPECT_TRUE(BounceParser::looksLikeBounce("ann@example.com", "Undelivered Mail Returned"));
  EXPECT_TRUE(
      BounceParser::looksLikeBounce("ann@example.com", "Delivery Status Notification (Failure)"));
  EXPECT_FALSE(BounceParser::looksLikeBounce("ann@example.com", "Delivery report"));
  EXPECT_FALSE(BounceParser::looksLikeBounce("notmailer-daemon@example.com", "hello"));
}

TEST(BounceReportText, SummaryAndReasons) {
  const auto recipient = [](std::string address) {
    return BounceRecipient{std::move(address), "failed", "", "", BounceKind::other, true};
  };
  BounceReport report;
  EXPECT_EQ(summary(report), "Delivery delayed");
  report.permanent = true;
  EXPECT_EQ(summary(report), "Not delivered");
  report.recipients = {recipient("a@x.com")};
  EXPECT_EQ(summary(report), "Not delivered to a@x.com");
  // The blank address is neither named nor counted: three recipients give one name and 1 more, not
  // 2.
  report.recipients = {recipient(""), recipient("a@x.com"), recipient("b@x.com")};
  EXPECT_EQ(summary(report), "Not delivered to a@x.com and 1 more");
  report.recipients = {recipient("a@x.com"), recipient("b@x.com"), recipient("c@x.com")};
  // The report's own flag picks the wording; the recipients here are still marked permanent.
  report.permanent = false;
  EXPECT_EQ(summary(report), "Delivery delayed to a@x.com and 2 more");

  // The flag doesn't change the text of every kind: a temporary failure reads the same both ways,
  // while a full mailbox promises further tries only when the failure isn't permanent.
  EXPECT_EQ(BounceParser::reason(BounceKind::temporary, true),
            BounceParser::reason(BounceKind::temporary, false));
  EXPECT_EQ(BounceParser::reason(BounceKind::noSuchUser, false),
            "The address doesn't exist. Check it for typos.");
  EXPECT_EQ(BounceParser::reason(BounceKind::mailboxFull, false),
            "The recipient's mailbox is full. The server will keep trying for a while.");
  EXPECT_EQ(BounceParser::reason(BounceKind::mailboxFull, true),
            "The recipient's mailbox is full.");
  EXPECT_EQ(BounceParser::reason(BounceKind::other, true), "The message couldn't be delivered.");
  EXPECT_EQ(reason(BounceRecipient{"a@x.com", "delayed", "", "", BounceKind::other, false}),
            "Delivery hasn't worked yet. It may clear up on its own.");
}

TEST(BounceRx, GroupsSplitAll) {
  const BounceParser::Rx rx("(a)(x)?b");
  // The search may start anywhere, and the whole match comes first. A group that took no part
  // gives an empty string instead of being left out, so positions stay fixed.
  EXPECT_EQ(rx.groups("zzab"), (std::vector<std::string>{"ab", "a", ""}));
  EXPECT_FALSE(rx.groups("zz"));
  // Only the text between matches is returned; the captured a isn't put in.
  EXPECT_EQ(rx.split("1ab2ab3"), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(rx.split("none"), std::vector<std::string>{"none"});
  EXPECT_EQ(rx.all("ab axb"), (std::vector<std::string>{"ab", "axb"}));
}

} // namespace
} // namespace zarodido
