/*
 * Feeds small hand-made messages to DigestText and compares the text that comes back, mostly
 * character for character. Messages from mail() go in as a list to be folded into entries and
 * printed, or singly to have a preview cut from the body. The expected strings therefore fix the
 * layout too: bullet, bold sender, middle dot, subject, then an indented preview line. Nothing is
 * shared between the tests, so they can run in any order.
 */
#include "Workflows/DigestText.h"

#include "WorkflowTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarodido {
namespace digest_text_tests {

using namespace workflow_test;

// An empty body is the default, so a case that leaves it out expects a headline with no preview
// line beneath it.
WorkflowMessage mail(std::string id, std::string name, std::string address, std::string subject,
                     std::string body = "") {
  WorkflowMessage m = message(std::move(id), std::move(address), std::move(subject));
  m.fromName = std::move(name);
  m.body = std::move(body);
  return m;
}

TEST(DigestText, PlainOfNothingOrOneMessage) {
  // An empty list gives an empty string, with no heading or placeholder text. The single messages
  // below get no section title either; titles appear in the mixed list further down.
  EXPECT_EQ(DigestText::plain({}), "");
  EXPECT_EQ(DigestText::plain({mail("1", "Ana Lima", "ana@x.example", "Lunch")}),
            "\u2022 **Ana Lima** \u00B7 Lunch");
  EXPECT_EQ(DigestText::plain({mail("1", "Ana Lima", "ana@x.example", "Lunch",
                                    "Shall we meet at noon on Friday?")}),
            "\u2022 **Ana Lima** \u00B7 Lunch\n   Shall we meet at noon on Friday?");
}

TEST(DigestText, CopiesFoldByCaseAndSpacingAndKeepTheFirst) {
  // Messages 1 to 3 differ just in letter case and spacing, so they fold into one entry. Message 4
  // has the same subject but another sender and stays apart. Messages 5 and 6 show that an empty
  // name and a blank one count as the same.
  const std::vector<WorkflowMessage> messages{
      mail("1", "Shop", "news@shop.example", "  Weekly  Deals "),
      mail("2", "shop", "news@shop.example", "weekly deals"),
      mail("3", "SHOP", "news@shop.example", "WEEKLY DEALS"),
      mail("4", "Other", "o@x.example", "Weekly deals"),
      mail("5", "", "plain@x.example", "Weekly deals"),
      mail("6", " ", "plain@x.example", "weekly deals"),
  };
  const std::vector<DigestText::Entry> entries = DigestText::entries(messages);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].message.id, "1");
  EXPECT_EQ(entries[0].copies, 3);
  EXPECT_EQ(entries[1].message.id, "4");
  EXPECT_EQ(entries[2].message.id, "5");
  EXPECT_EQ(entries[2].copies, 2);
  // The headline takes its spelling from the first copy, with the outer spaces trimmed and the
  // double space collapsed: "  Weekly  Deals " prints as "Weekly Deals". The count covers the
  // first copy too, so three messages give 3.
  EXPECT_EQ(DigestText::lines(entries[0]).front(), "\u2022 **Shop** \u00B7 Weekly Deals (\u00D73)");
  // With no usable name the address stands in for the sender.
  EXPECT_EQ(DigestText::lines(entries[2]).front(),
            "\u2022 **plain@x.example** \u00B7 Weekly deals (\u00D72)");
  std::vector<std::string> distinct;
  for (const WorkflowMessage& m : DigestText::distinct(messages))
    distinct.push_back(m.id);
  // The survivors are the first message of each fold, in their original order, the same three that
  // entries() kept.
  EXPECT_EQ(distinct, (std::vector<std::string>{"1", "4", "5"}));
}

TEST(DigestText, MarkupIsEscapedAndEmptySubjectsNamed) {
  // The backslash must be escaped as well: the input ends in g, one backslash, h, and the result
  // has two backslashes there.
  EXPECT_EQ(DigestText::escape("a_b*c[d]<e>`f~g\\h"), "a\\_b\\*c\\[d\\]\\<e\\>\\`f\\~g\\\\h");
  // Only the sender's own asterisks are escaped, not the pair that makes the name bold. A subject
  // of spaces counts as empty, and an entry of one copy shows no count.
  EXPECT_EQ(DigestText::lines({mail("1", "Jo_ *Bold*", "j@x.example", "  "), 1}).front(),
            "\u2022 **Jo\\_ \\*Bold\\*** \u00B7 (no subject)");
}

TEST(DigestText, PreviewSkipsGreetingsLinksQuotesAndSignatures) {
  struct Case {
    std::string what;
    std::string body;
    std::string preview;
  };
  const std::string sentence = "The report is attached for review.";
  // Some lines are skipped and others end the preview. Greetings, links, lines without letters and
  // a repeat of the subject are passed over, so the sentence after them is still found. A quote, a
  // signature mark or a forwarded header stops the reading, which is why "quote first" gives
  // nothing although a sentence follows. A greeting line of 56 characters is too long to be taken
  // for a greeting and is kept as text.
  const std::vector<Case> cases{
      {"greeting and link", "Hi Tom,\nhttps://x.example/a?b=1\n" + sentence, sentence},
      {"quote first", "> earlier text\n" + sentence, ""},
      {"On ... wrote: ends it", sentence + "\nOn Monday, Ana wrote:\nold stuff", sentence},
      {"On without wrote: does not", "On Monday we start.\n" + sentence,
       "On Monday we start. " + sentence},
      {"signature", sentence + "\n-- \nAna", sentence},
      {"underscores", sentence + "\n__\nfooter", sentence},
      {"forwarded header", sentence + "\nFrom: someone", sentence},
      {"no letters and the subject again", "12345\nSubject line\n" + sentence, sentence},
      {"good morning greeting", "Good morning everyone!\n" + sentence, sentence},
      {"long greeting is text", "Hello " + std::string(50, 'x') + "\n" + sentence,
       "Hello " + std::string(50, 'x') + " " + sentence},
      {"CR LF lines", "Hi,\r\n" + sentence + "\r\n", sentence},
  };
  for (const Case& c : cases) {
    WorkflowMessage m = mail("1", "Tom", "t@x.example", "Subject line", c.body);
    EXPECT_EQ(DigestText::preview(m), c.preview) << c.what;
  }
  // When the preview is empty the entry is the headline alone, with no blank indented line.
  EXPECT_EQ(DigestText::lines({mail("1", "Tom", "t@x.example", "S", "> quoted"), 1}).size(), 1u);
}

TEST(DigestText, LongPreviewsAreCut) {
  // Each pass adds 17 characters, so the loop ends at 306, well past the cut.
  std::string words;
  while (words.size() < 300)
    words += "alpha beta gamma ";
  const std::string cut = DigestText::preview(mail("1", "A", "a@x.example", "S", words));
  EXPECT_TRUE(cut.ends_with("\u2026"));
  // size() counts bytes, and the ellipsis takes three of them in UTF-8, hence 160 + 3 here and the
  // 3 taken off below.
  EXPECT_LE(cut.size(), 160u + 3u);
  EXPECT_FALSE(cut.ends_with(" \u2026"));
  EXPECT_TRUE(words.starts_with(cut.substr(0, cut.size() - 3)));
  // Together with the upper bound this places the cut between 81 and 160 bytes: it may move back
  // to a space, but not into the first half.
  EXPECT_GT(cut.size() - 3, 80u);

  // With no space to fall back on, the word is cut hard at 160 characters.
  const std::string word(200, 'w');
  EXPECT_EQ(DigestText::preview(mail("1", "A", "a@x.example", "S", word)),
            std::string(160, 'w') + "\u2026");
  // A space only in the first 80 characters does not shorten the cut.
  const std::string early = std::string(50, 'a') + " " + std::string(200, 'b');
  EXPECT_EQ(DigestText::preview(mail("1", "A", "a@x.example", "S", early)),
            early.substr(0, 160) + "\u2026");
}

TEST(DigestText, SignInCodesBecomeCountsAndSectionsGetTitles) {
  // Messages 2 and 4 come from one sender with different subjects and codes, so they test that
  // codes are counted by sender and not by subject.
  const std::vector<WorkflowMessage> messages{
      mail("1", "Ana", "ana@x.example", "Lunch", "See you at noon."),
      mail("2", "Bank", "security@bank.example", "Your sign-in code",
           "Your verification code is 482913.\n\nIt expires in 10 minutes."),
      mail("3", "Shop", "noreply@shop.example", "Order shipped", "Your parcel is on its way."),
      mail("4", "Bank", "security@bank.example", "Verification code",
           "Use code 771204 to sign in."),
      mail("5", "Mail", "login@mail.example", "Login code", "Your login code: 551100"),
  };
  const std::string text = DigestText::plain(messages);
  // The whole text is compared to fix the order of the sections, the single blank line between
  // them and the missing newline at the end. Code lines carry a sender and a count but no subject
  // or preview, and a count of one takes the singular.
  EXPECT_EQ(text, "**From people**\n"
                  "\u2022 **Ana** \u00B7 Lunch\n"
                  "   See you at noon.\n"
                  "\n"
                  "**Automated**\n"
                  "\u2022 **Shop** \u00B7 Order shipped\n"
                  "   Your parcel is on its way.\n"
                  "\n"
                  "**Sign-in codes**\n"
                  "\u2022 Bank: 2 sign-in codes\n"
                  "\u2022 Mail: 1 sign-in code");
  // The comparison above already rules the codes out. This check keeps that rule on its own if the
  // expected layout is ever changed, and names the code that leaked.
  for (const std::string code : {"482913", "771204", "551100"})
    EXPECT_EQ(text.find(code), std::string::npos) << code;
}

TEST(DigestText, APreviewNeverShowsACode) {
  // A code the detector does not tie to the message as a whole is still redacted in its line.
  WorkflowMessage m = mail("1", "Ana", "ana@x.example", "Trip",
                           "Plans are set. Your verification code is 482913 if you need it.");
  // The search covers the whole output, and only the digits must be gone; the text that replaces
  // them is left open.
  const std::string text = DigestText::plain({m});
  EXPECT_EQ(text.find("482913"), std::string::npos) << text;
}

} // namespace digest_text_tests
} // namespace zarodido
