/*
 * Checks what the Email constructor stores, what equality compares and how copies share their body
 * text. The tests start from one fixed record built by a helper, then change copies of it, so each
 * difference found comes from the one change just made.
 */
#include "Contracts/Email.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zarodido {
namespace {

// Builds a new but equal record on every call. Callers can replace the suggestions; the other
// values are fixed, and the tests below compare against them.
Email emailTestRecord(std::vector<std::string> suggest = {"Looks great, send it",
                                                          "I have a few notes"}) {
  const ThreadMsg earlier(true, "Ewan Sorley", "ewan@sorleystudio.example", "Yesterday, 4:10 PM",
                          {"Could you swap the opening shot?"}, {}, {}, {}, {}, 1, false, {},
                          std::nullopt);
  // The arguments are positional, so neighbouring flags are easy to swap: the first true, false
  // pair is unread and starred, and the closing 3, true is remoteBlocked and dmarcPass.
  return Email(2, "Greta Vasko", "greta@vaskofilm.example", "studio", "10:32 AM", "Today, 10:32 AM",
               true, false, "inbox", "Final cut of the spring campaign",
               {"Hi Ewan,", "The cut is ready."}, {Attachment("Shot list.pdf", "1.2 MB", "PDF")},
               std::move(suggest), {earlier},
               UnsubscribeMethod::link("https://vaskofilm.example/unsubscribe"), 3, true);
}

TEST(EmailInit, StoresArgumentsAndLeavesTheRestAtTheirDefaults) {
  const Email email = emailTestRecord();
  EXPECT_EQ(email.id, 2);
  EXPECT_EQ(email.from, "Greta Vasko");
  EXPECT_EQ(email.acct, "studio");
  EXPECT_EQ(email.full, "Today, 10:32 AM");
  EXPECT_TRUE(email.unread);
  EXPECT_FALSE(email.starred);
  EXPECT_EQ(email.folder, "inbox");
  EXPECT_EQ(email.attach.size(), 1u);
  EXPECT_EQ(email.thread.size(), 1u);
  EXPECT_EQ(email.unsubscribe, UnsubscribeMethod::link("https://vaskofilm.example/unsubscribe"));
  EXPECT_EQ(email.remoteBlocked, 3);
  EXPECT_TRUE(email.dmarcPass);
  // Attachments and earlier messages given to the initialiser do not set the list-level fields.
  EXPECT_EQ(email.snippet, "");
  EXPECT_EQ(email.date, std::nullopt);
  EXPECT_FALSE(email.hasAttachments);
  EXPECT_EQ(email.threadCount, 1);
  EXPECT_EQ(email.bounce, std::nullopt);
  EXPECT_EQ(email.bounceReportID, std::nullopt);
  EXPECT_EQ(email.bounceOriginalID, std::nullopt);
  EXPECT_EQ(email.readReceipt, std::nullopt);
}

TEST(EmailEquality, ComparesEveryField) {
  const Email email = emailTestRecord();
  EXPECT_EQ(Email(email), email);

  // Same suggestions in another order: the list is compared in sequence, not as a set.
  Email reordered = email;
  std::swap(reordered.suggest[0], reordered.suggest[1]);
  EXPECT_NE(reordered, email);

  Email withDate = email;
  // A date of zero is still a date and must differ from having none.
  withDate.date = Date(0);
  EXPECT_NE(withDate, email);

  Email withoutUnsubscribe = email;
  withoutUnsubscribe.unsubscribe.reset();
  EXPECT_NE(withoutUnsubscribe, email);

  Email withReceipt = email;
  withReceipt.readReceipt = ReceiptRequest{"greta@vaskofilm.example", false, false};
  EXPECT_NE(withReceipt, email);
  // The copy holds its own receipt, so this shows that receipts compare by content.
  Email sameReceipt = withReceipt;
  EXPECT_EQ(sameReceipt, withReceipt);
}

// A copy of a message shares its paragraphs (and its conversation's) instead of copying them;
// a body assigned anew is the copy's alone, and bodies compare by their text wherever it is held.
TEST(EmailBody, CopiesShareTheTextAndCompareByIt) {
  const Email email = emailTestRecord();
  Email copy = email;
  EXPECT_TRUE(copy.body.sharesWith(email.body));
  EXPECT_TRUE(copy.thread[0].body.sharesWith(email.thread[0].body));
  // Sharing means the very same vector object, not merely equal text, hence the comparison of
  // addresses.
  EXPECT_EQ(&copy.body.vector(), &email.body.vector());

  // Assigns identical text on purpose: the storage is now separate, yet the messages must still be
  // equal, so equality cannot rest on shared storage alone.
  copy.body = std::vector<std::string>{"Hi Ewan,", "The cut is ready."};
  EXPECT_FALSE(copy.body.sharesWith(email.body));
  EXPECT_EQ(copy, email);
  copy.body = {"Hi Ewan,"};
  EXPECT_NE(copy, email);
  // Replacing the copy's body must leave the original's paragraphs as they were.
  EXPECT_EQ(email.body, (std::vector<std::string>{"Hi Ewan,", "The cut is ready."}));

  // The pairs fix where equality draws the line: a default body equals one made from an empty
  // vector, but not one holding an empty paragraph. {"a", "b"} differs from {"ab"}, so comparing
  // joined text would not do.
  struct Case {
    BodyParagraphs a;
    BodyParagraphs b;
    bool equal;
  };
  const Case cases[] = {
      {{}, {}, true},
      {{}, std::vector<std::string>{}, true},
      {{}, {""}, false},
      {{"a", "b"}, {"a", "b"}, true},
      {{"a", "b"}, {"ab"}, false},
      {{"a", "b"}, {"b", "a"}, false},
  };
  for (const auto& c : cases) {
    // The compared values are plain booleans, so both bodies are printed by hand to make a failure
    // readable.
    EXPECT_EQ(c.a == c.b, c.equal) << testing::PrintToString(c.a) << " vs " << testing::PrintToString(c.b);
    // Comparing with a plain vector must give the same answer as comparing two bodies.
    EXPECT_EQ(c.a == c.b.vector(), c.equal);
  }
}

} // namespace
} // namespace zarodido
