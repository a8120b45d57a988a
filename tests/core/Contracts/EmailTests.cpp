#include "Contracts/Email.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zarodido {
namespace {

Email emailTestRecord(std::vector<std::string> suggest = {"Looks great, send it",
                                                          "I have a few notes"}) {
  const ThreadMsg earlier(true, "Ewan Sorley", "ewan@sorleystudio.example", "Yesterday, 4:10 PM",
                          {"Could you swap the opening shot?"}, {}, {}, {}, {}, 1, false, {},
                          std::nullopt);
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

  Email reordered = email;
  std::swap(reordered.suggest[0], reordered.suggest[1]);
  EXPECT_NE(reordered, email);

  Email withDate = email;
  withDate.date = Date(0);
  EXPECT_NE(withDate, email);

  Email withoutUnsubscribe = email;
  withoutUnsubscribe.unsubscribe.reset();
  EXPECT_NE(withoutUnsubscribe, email);

  Email withReceipt = email;
  withReceipt.readReceipt = ReceiptRequest{"greta@vaskofilm.example", false, false};
  EXPECT_NE(withReceipt, email);
  Email sameReceipt = withReceipt;
  EXPECT_EQ(sameReceipt, withReceipt);
}

} // namespace
} // namespace zarodido
