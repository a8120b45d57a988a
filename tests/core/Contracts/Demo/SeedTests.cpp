/*
 * Pins the demo mailbox that the Seed functions return, field by field, against tables written out
 * here. The tests read the accounts, box names, summaries and emails, and compare them row by row
 * by position. The message with id n sits at index n - 1; the header test proves this, and the
 * later tests that reach for a fixed index such as emails[11] rest on it. Sizes are asserted
 * before a table is indexed, so a changed message count ends that test instead of reading past a
 * row. Each Seed::emails() call yields new random ids, so tests compare contents within one read,
 * and the one test that compares two reads resets the ids first.
 */
#include "Contracts/Demo/Seed.h"
#include "Contracts/Demo/SeedText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace zarodido {
namespace {

bool atReservedDomain(const std::string& address) {
  const auto at = address.rfind('@');
  return at != std::string::npos && at > 0 && address.size() > 8 &&
         address.compare(address.size() - 8, 8, ".example") == 0;
}

// Finds an account by its key with a linear scan. The key is printed on failure, so a message
// whose acct names no account can be traced. Callers pass a key that Seed::accounts() holds.
const AccountDef& accountFor(const std::string& key) {
  const auto& accounts = Seed::accounts();
  const auto found =
      std::find_if(accounts.begin(), accounts.end(), [&](const auto& a) { return a.key == key; });
  EXPECT_NE(found, accounts.end()) << key;
  return *found;
}

TEST(SeedMailbox, AccountsAndUser) {
  EXPECT_EQ(Seed::me, "Ewan Sorley");
  EXPECT_EQ(dsInitials(Seed::me), "ES");
  const auto& accounts = Seed::accounts();
  // Stops the test here if the count is off, because the loop below uses the same index for the
  // three expected rows.
  ASSERT_EQ(accounts.size(), 3u);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"personal", "Personal"}, {"work", "Work"}, {"studio", "Studio"}};
  std::set<std::string> domains;
  for (size_t i = 0; i < accounts.size(); ++i) {
    EXPECT_EQ(accounts[i].key, expected[i].first);
    EXPECT_EQ(accounts[i].id(), expected[i].first);
    EXPECT_EQ(accounts[i].name, expected[i].second);
    EXPECT_TRUE(atReservedDomain(accounts[i].email)) << accounts[i].email;
    // The stored text starts at the '@', so only the domain counts. The set drops repeats: two
    // accounts on one domain would leave 2 entries rather than 3.
    domains.insert(accounts[i].email.substr(accounts[i].email.find('@')));
  }
  EXPECT_EQ(domains.size(), 3u) << "one domain per account";
}

TEST(SeedMailbox, BoxNames) {
  const std::map<std::string, std::string> expected = {
      {"inbox", "All Inboxes"}, {"starred", "Starred"}, {"snoozed", "Snoozed"},
      {"drafts", "Drafts"},     {"sent", "Sent"},       {"archive", "Archive"},
      {"trash", "Trash"},       {"junk", "Junk"},       {"all", "All Mail"}};
  // Comparing whole maps makes an added box fail as surely as a missing or renamed one.
  EXPECT_EQ(Seed::boxNames(), expected);
}

TEST(SeedMailbox, SummariesOfTheFirstSixMessagesNameTheirSender) {
  const auto emails = Seed::emails();
  const auto& summaries = Seed::summaries();
  // Exactly six entries, together with the check that ids 1 to 6 are present, rules out a summary
  // for any later message.
  ASSERT_EQ(summaries.size(), 6u);
  for (int64_t id = 1; id <= 6; ++id) {
    // Asserted rather than expected, because at() throws when the id is missing.
    ASSERT_TRUE(summaries.contains(id)) << id;
    EXPECT_NE(summaries.at(id).find(emails[static_cast<size_t>(id - 1)].from), std::string::npos)
        << id;
  }
}

// The fixed header fields of every demo message, in mailbox order.
struct HeaderRow {
  // Ids follow the position in the mailbox, not the date: message 12 is from October 4 and stands
  // after message 11 from October 2, and message 15 is from today.
  int64_t id;
  const char* acct;
  const char* folder;
  bool unread;
  bool starred;
  // The short time and the full one are stored separately, so both need editing when a message
  // moves. Message 4 has "Yesterday" here and "Yesterday, 6:44 PM" in full.
  const char* time;
  const char* full;
  const char* from;
  const char* subject;
};

const std::vector<HeaderRow> kHeaders = {
    {1, "studio", "inbox", false, false, "10:32 AM", "Today, 10:32 AM", "Greta Vasko",
     "Final cut of the spring campaign"},
    {2, "work", "inbox", true, true, "9:48 AM", "Today, 9:48 AM", "Rufus Penhale",
     "Quarterly planning on Thursday"},
    {3, "personal", "inbox", true, false, "8:15 AM", "Today, 8:15 AM", "Norrow Savings",
     "Your September statement is ready"},
    {4, "work", "inbox", false, false, "Yesterday", "Yesterday, 6:44 PM", "Bruno Kessel",
     "Contract review notes"},
    {5, "studio", "inbox", false, true, "Yesterday", "Yesterday, 1:59 PM", "Nadia Crole",
     "Moodboard for the Alder rebrand"},
    {6, "work", "inbox", false, false, "Oct 7", "October 7, 11:20 AM", "Ines Corrow",
     "Onboarding research recap"},
    {7, "personal", "inbox", false, false, "Oct 6", "October 6, 7:12 PM", "Ula Dennet",
     "Dinner on Saturday?"},
    {8, "personal", "inbox", false, false, "Oct 6", "October 6, 4:48 PM", "Wrenfield Air",
     "Your trip to Lisbon is confirmed"},
    {9, "work", "inbox", false, false, "Oct 5", "October 5, 9:00 AM", "Finance Team",
     "Expense reports due Friday"},
    {10, "personal", "snoozed", false, false, "Oct 3", "October 3, 9:02 AM", "Jonah Pell",
     "Photos from the weekend"},
    {11, "work", "sent", false, false, "Oct 2", "October 2, 3:30 PM", "Rufus Penhale",
     "Re: Hiring plan for Q4"},
    {12, "personal", "inbox", true, false, "Oct 4", "October 4, 8:00 AM", "Design Weekly",
     "This week in design systems"},
    {13, "work", "inbox", false, false, "Oct 3", "October 3, 7:30 AM", "Halyard Digest",
     "Halyard Digest #214"},
    {14, "studio", "inbox", false, false, "Oct 2", "October 2, 6:10 AM", "Paper Journal",
     "Autumn issue is out"},
    {15, "work", "inbox", true, false, "9:02 AM", "Today, 9:02 AM", "Account Security",
     "Your verification code"},
};

TEST(SeedMailbox, FifteenMessagesWithTheirHeaderFields) {
  const auto emails = Seed::emails();
  ASSERT_EQ(emails.size(), kHeaders.size());
  for (size_t i = 0; i < emails.size(); ++i) {
    const Email& email = emails[i];
    const HeaderRow& row = kHeaders[i];
    // Adds the message id to every failure in this round of the loop; without it a bare mismatch
    // would not say which message is wrong.
    SCOPED_TRACE(row.id);
    EXPECT_EQ(email.id, row.id);
    EXPECT_EQ(email.acct, row.acct);
    EXPECT_EQ(email.folder, row.folder);
    EXPECT_EQ(email.unread, row.unread);
    EXPECT_EQ(email.starred, row.starred);
    EXPECT_EQ(email.time, row.time);
    EXPECT_EQ(email.full, row.full);
    EXPECT_EQ(email.from, row.from);
    EXPECT_EQ(email.subject, row.subject);
    EXPECT_TRUE(atReservedDomain(email.email)) << email.email;
  }
}

// The structure of every message's contents: paragraphs, attachments, suggestions, earlier entries.
struct ContentRow {
  // Rows must stay in the same order as the mailbox, since the test pairs them by index; the id
  // only labels failures.
  int64_t id;
  size_t paragraphs;
  std::vector<std::vector<std::string>> attach; // name, size, kind
  size_t suggestions;
  // Leaves out the message itself, which the conversation also holds as its last entry. Message 1
  // lists two rows here, so its thread must have three entries.
  std::vector<std::pair<std::string, size_t>> prior; // time text, paragraphs
};

const std::vector<ContentRow> kContents = {
    {1,
     4,
     {{"Spring campaign v4.mp4", "184 MB", "MP4"}, {"Shot list.pdf", "1.2 MB", "PDF"}},
     3,
     {{"Yesterday, 4:10 PM", 3}, {"Yesterday, 5:02 PM", 2}}},
    {2, 4, {}, 3, {{"Oct 8, 3:15 PM", 3}, {"Oct 8, 4:02 PM", 2}}},
    {3, 2, {{"September 2026.pdf", "220 KB", "PDF"}}, 1, {}},
    {4, 4, {{"Vendor agreement notes.pdf", "640 KB", "PDF"}}, 2, {{"Oct 7, 10:20 AM", 3}}},
    {5, 4, {{"Alder moodboard.fig", "24 MB", "FIG"}}, 2, {}},
    {6, 3, {{"Interview clips.zip", "312 MB", "ZIP"}}, 2, {}},
    {7, 3, {}, 2, {}},
    {8, 3, {{"Itinerary.pdf", "98 KB", "PDF"}}, 0, {}},
    {9, 2, {}, 1, {}},
    {10, 1, {}, 0, {}},
    {11, 1, {}, 0, {}},
    {12, 3, {}, 0, {}},
    {13, 2, {}, 0, {}},
    {14, 3, {}, 0, {}},
    {15, 2, {}, 0, {}},
};

TEST(SeedMailbox, ContentsAndConversations) {
  const auto emails = Seed::emails();
  ASSERT_EQ(emails.size(), kContents.size());
  for (size_t i = 0; i < emails.size(); ++i) {
    const Email& email = emails[i];
    const ContentRow& row = kContents[i];
    SCOPED_TRACE(row.id);
    EXPECT_EQ(email.body.size(), row.paragraphs);
    for (const auto& paragraph : email.body) {
      // Splitting a paragraph must give back that paragraph alone. It fails for an empty one, for
      // white space at either end and for a blank line inside, which would give two pieces.
      EXPECT_EQ(SeedText::paras(paragraph), std::vector<std::string>{paragraph})
          << "each paragraph is one trimmed paragraph";
    }
    // The attachment count must match before the rows are indexed; the three strings of a row are
    // read by position as name, size and kind.
    ASSERT_EQ(email.attach.size(), row.attach.size());
    for (size_t a = 0; a < row.attach.size(); ++a) {
      EXPECT_EQ(email.attach[a].name, row.attach[a][0]);
      EXPECT_EQ(email.attach[a].size, row.attach[a][1]);
      EXPECT_EQ(email.attach[a].kind, row.attach[a][2]);
    }
    EXPECT_EQ(email.suggest.size(), row.suggestions);

    // The conversation: the earlier entries, then the message itself.
    ASSERT_EQ(email.thread.size(), row.prior.size() + 1);
    // Runs over the table rows and not the thread, so the last entry is left for the separate
    // checks below.
    for (size_t p = 0; p < row.prior.size(); ++p) {
      const ThreadMsg& entry = email.thread[p];
      EXPECT_EQ(entry.time, row.prior[p].first);
      EXPECT_EQ(entry.body.size(), row.prior[p].second);
      EXPECT_TRUE(entry.attach.empty());
      // An entry written by the user must carry the user's name and the address of the account the
      // message belongs to. For other senders only the reserved domain is checked, as the table
      // does not hold their names.
      if (entry.me) {
        EXPECT_EQ(entry.from, Seed::me);
        EXPECT_EQ(entry.email, accountFor(email.acct).email) << "the user writes from this account";
      } else {
        EXPECT_TRUE(atReservedDomain(entry.email)) << entry.email;
      }
    }
    // The last entry repeats the message: sender, address, body and attachments are equal, and its
    // time is the full form, not the short one. It is never marked as the user's, not even for
    // message 11 in the sent folder.
    const ThreadMsg& self = email.thread.back();
    EXPECT_FALSE(self.me);
    EXPECT_EQ(self.from, email.from);
    EXPECT_EQ(self.email, email.email);
    EXPECT_EQ(self.time, email.full);
    EXPECT_EQ(self.body, email.body);
    EXPECT_EQ(self.attach, email.attach);
    EXPECT_TRUE(self.recipients.empty());
    EXPECT_EQ(self.emailID, std::nullopt);
    EXPECT_EQ(self.date, std::nullopt);
    EXPECT_FALSE(self.dmarcPass);

    // Everything else keeps the initialiser's values.
    EXPECT_EQ(email.remoteBlocked, 0);
    EXPECT_FALSE(email.dmarcPass);
    EXPECT_EQ(email.snippet, "");
    EXPECT_EQ(email.date, std::nullopt);
    // Stays false even for message 1, which has two attachments: the flag is not derived from the
    // attach list.
    EXPECT_FALSE(email.hasAttachments);
    // Likewise not derived from the thread: message 1 has three entries and still counts 1 here.
    EXPECT_EQ(email.threadCount, 1);
    EXPECT_EQ(email.bounce, std::nullopt);
    EXPECT_EQ(email.bounceReportID, std::nullopt);
    EXPECT_EQ(email.bounceOriginalID, std::nullopt);
    EXPECT_EQ(email.readReceipt, std::nullopt);
  }
}

TEST(SeedMailbox, FirstConversationOrder) {
  // Copies the message out, so it stays valid after the list it came from is gone.
  const Email first = Seed::emails().front();
  ASSERT_EQ(first.thread.size(), 3u);
  // The user writes first, Greta Vasko answers, and the message itself closes the conversation.
  EXPECT_TRUE(first.thread[0].me);
  EXPECT_FALSE(first.thread[1].me);
  EXPECT_EQ(first.thread[1].from, "Greta Vasko");
  EXPECT_FALSE(first.thread[2].me);
  EXPECT_EQ(first.thread[2].time, "Today, 10:32 AM");
  EXPECT_EQ(first.suggest, (std::vector<std::string>{"Looks great, send it", "I have a few notes",
                                                     "Can we talk at 3?"}));
}

TEST(SeedMailbox, UnsubscribeMethodsGivenInAdvance) {
  const auto emails = Seed::emails();
  // Index 11 is message 12. A missing unsubscribe method also becomes a null pointer, so the
  // assertion below reports it before anything is dereferenced.
  const auto* oneClick =
      emails[11].unsubscribe ? emails[11].unsubscribe->asOneClickPost() : nullptr;
  ASSERT_NE(oneClick, nullptr);
  const std::string newsletterDomain = emails[11].email.substr(emails[11].email.find('@') + 1);
  // Searching backwards from position 0 can only match at the start, so this is a prefix test. The
  // link must lie on the sender's own domain.
  EXPECT_EQ(oneClick->url.rfind("https://" + newsletterDomain + "/u/one-click/", 0), 0u)
      << oneClick->url;
  // Something must follow the prefix; a link that ends at "/u/one-click/" fails.
  EXPECT_GT(oneClick->url.size(), ("https://" + newsletterDomain + "/u/one-click/").size());

  const auto* mailto = emails[12].unsubscribe ? emails[12].unsubscribe->asMailto() : nullptr;
  ASSERT_NE(mailto, nullptr);
  EXPECT_EQ(mailto->address,
            "unsubscribe@" + emails[12].email.substr(emails[12].email.find('@') + 1));
  EXPECT_EQ(mailto->subject, "unsubscribe");
  EXPECT_EQ(mailto->body, std::nullopt);

  // Message 14 names its unsubscribe page only in its last paragraph.
  const Email& journal = emails[13];
  // The +1 skips the '@', leaving the bare domain to build the expected link from.
  const std::string journalDomain = journal.email.substr(journal.email.find('@') + 1);
  EXPECT_NE(journal.body.back().find("Unsubscribe: https://" + journalDomain + "/"),
            std::string::npos);

  // Message 14 is among those that must have no method, although its text names a page: the link
  // in the body is not turned into a method in advance.
  for (const Email& email : emails) {
    if (email.id != 12 && email.id != 13) {
      EXPECT_EQ(email.unsubscribe, std::nullopt) << email.id;
    }
  }
}

TEST(SeedMailbox, FactsOfTheBookingAndTheSignInCode) {
  const auto emails = Seed::emails();
  const Email& booking = emails[7];
  // Looks for a booking code: a stand-alone run of exactly six capitals or digits. A longer run
  // does not match, since the word boundaries must lie on both sides.
  EXPECT_TRUE(std::regex_search(booking.body[0], std::regex(R"(\b[A-Z0-9]{6}\b)")));
  EXPECT_NE(booking.body[1].find("Lisbon"), std::string::npos);
  const Email& code = emails[14];
  // Exactly six digits standing alone; a seven-digit number has no boundary after its sixth digit
  // and fails.
  EXPECT_TRUE(std::regex_search(code.body[0], std::regex(R"(\b\d{6}\b)")));
  EXPECT_NE(code.body[1].find("10 minutes"), std::string::npos);
  const std::string work = accountFor("work").email;
  const std::string employer = work.substr(work.find('@') + 1);
  // The leading dot demands a real subdomain. An address directly at the employer's domain has '@'
  // in that place and fails.
  EXPECT_TRUE(code.email.ends_with("." + employer)) << "a subdomain of the employer's domain";
}

TEST(SeedMailbox, EveryReadBuildsAnew) {
  const auto first = Seed::emails();
  const auto second = Seed::emails();
  ASSERT_EQ(first.size(), second.size());
  EXPECT_NE(first[0].attach[0].id, second[0].attach[0].id);
  EXPECT_NE(first[0].thread[0].id, second[0].thread[0].id);
  // Equality takes ids into account, so two reads of the same message differ as a whole.
  EXPECT_NE(first[0], second[0]);
  // Apart from the random ids the mailboxes are the same.
  auto withoutIDs = [](std::vector<Email> emails) {
    // The list was passed by value, so the ids are reset in a copy and the mailboxes being
    // compared keep theirs.
    for (auto& email : emails) {
      for (auto& attachment : email.attach)
        attachment.id = UUID();
      for (auto& entry : email.thread) {
        entry.id = UUID();
        // Attachments appear in thread entries too, because the last entry repeats those of the
        // message. Leaving their ids in place would keep the two mailboxes unequal.
        for (auto& attachment : entry.attach)
          attachment.id = UUID();
      }
    }
    return emails;
  };
  EXPECT_EQ(withoutIDs(first), withoutIDs(second));
}

TEST(SeedMailbox, CountsOfTheEdgeCases) {
  const auto emails = Seed::emails();
  std::vector<int64_t> unread;
  std::vector<int64_t> starred;
  std::map<std::string, int> folders;
  for (const auto& email : emails) {
    if (email.unread)
      unread.push_back(email.id);
    if (email.starred)
      starred.push_back(email.id);
    ++folders[email.folder];
  }
  // The lists are filled in mailbox order, so both the ids and their order are checked. The folder
  // counts add up to the 15 messages: 13 + 1 + 1.
  EXPECT_EQ(unread, (std::vector<int64_t>{2, 3, 12, 15}));
  EXPECT_EQ(starred, (std::vector<int64_t>{2, 5}));
  EXPECT_EQ(folders, (std::map<std::string, int>{{"inbox", 13}, {"sent", 1}, {"snoozed", 1}}));
}

} // namespace
} // namespace zarodido
