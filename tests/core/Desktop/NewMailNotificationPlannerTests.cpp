/*
 * Checks how one new-mail event becomes a list of planned notifications. The planner takes the
 * event, the account's display name, the preferences and a switch for finding sign-in codes. It
 * gives one notification per listed message up to the limit, then a summary for whatever the
 * event's total leaves over. The helpers build events and the matching expected results from the
 * same numbering, so whole plans can be compared for equality.
 */
#include "Desktop/NewMailNotificationPlanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarodido::new_mail_notification_planner_tests {
namespace {

// Sender and snippet are optional so that a test can leave them out and reach the fallback texts.
MessageListRow listRow(int64_t id, std::optional<MailAddress> from, std::string subject,
                       std::optional<std::string> snippet) {
  MessageListRow row;
  row.id = MessageID(id);
  row.from = std::move(from);
  row.subject = std::move(subject);
  row.snippet = std::move(snippet);
  return row;
}

MailAddress named(std::string name, std::string email) {
  MailAddress address;
  address.name = std::move(name);
  address.email = std::move(email);
  return address;
}

// Leaves the name unset, which is not the same as an empty name: the planner falls back to the
// address only in the unset case.
MailAddress bare(std::string email) {
  MailAddress address;
  address.email = std::move(email);
  return address;
}

// The total is separate from the rows because an event may count more messages than it lists. The
// account and folder given here return in the expected thread and summary identifiers.
NewMailEvent event(std::vector<MessageListRow> rows, int64_t totalNew) {
  return NewMailEvent{AccountID("acct-1"), FolderID(42), std::move(rows), totalNew};
}

// Notifications and previews are on, no account is muted, and at most 5 messages get a
// notification of their own.
const NotificationPrefs defaults{true, true, {}, 5};

/// n rows with ids 100, 101, ... from "Sender i", subject "Subject i", no code.
std::vector<MessageListRow> rows(int count) {
  std::vector<MessageListRow> out;
  for (int i = 0; i < count; ++i)
    out.push_back(listRow(100 + i, named("Sender " + std::to_string(i), "s@x.example"),
                          "Subject " + std::to_string(i), "Preview " + std::to_string(i)));
  return out;
}

// Expected result for row i of rows(): the id is 100 + i in both the identifier and the message
// id, so i = 2 gives "mail.102" and "102". The last field marks a summary.
PlannedNotification single(int i, std::optional<std::string> code = std::nullopt) {
  return PlannedNotification{"mail." + std::to_string(100 + i),
                             "account.acct-1",
                             "Sender " + std::to_string(i),
                             "Subject " + std::to_string(i),
                             "Preview " + std::to_string(i),
                             std::to_string(100 + i),
                             "acct-1",
                             std::move(code),
                             false};
}

// The identifier joins the folder and the total, as in "mail.summary.42.50". A summary has the
// account name as its title and carries neither a message id nor a code.
PlannedNotification summary(int64_t total, const std::string& more) {
  return PlannedNotification{"mail.summary.42." + std::to_string(total),
                             "account.acct-1",
                             "Work",
                             more,
                             "",
                             std::nullopt,
                             "acct-1",
                             std::nullopt,
                             true};
}

TEST(NewMailNotificationPlanner, OneMessage) {
  std::vector<MessageListRow> one = {
      listRow(100, named("Sender 0", "s@x.example"), "Subject 0", "Preview 0")};
  // The last argument turns on the search for codes; this message has none, so the plan matches a
  // single without a code.
  const auto plan = NewMailNotificationPlanner::plan(event(one, 1), "Work", defaults, true);
  EXPECT_EQ(plan, std::vector<PlannedNotification>{single(0)});
  EXPECT_EQ(plan[0].actions(), (std::vector<NotificationAction>{NotificationAction::markRead,
                                                                NotificationAction::archive}));
}

TEST(NewMailNotificationPlanner, FiveMessages) {
  const auto plan = NewMailNotificationPlanner::plan(event(rows(5), 5), "Work", defaults, true);
  // Exactly at the limit nothing is left over, so no summary follows.
  EXPECT_EQ(plan, (std::vector<PlannedNotification>{single(0), single(1), single(2), single(3),
                                                    single(4)}));
}

TEST(NewMailNotificationPlanner, FiftyMessages) {
  // The engine lists at most 20 rows of an event; the summary counts everything not shown.
  const auto plan = NewMailNotificationPlanner::plan(event(rows(20), 50), "Work", defaults, true);
  // The summary counts 50 - 5 = 45, which includes the 15 rows that were listed but got no
  // notification of their own.
  EXPECT_EQ(plan,
            (std::vector<PlannedNotification>{single(0), single(1), single(2), single(3), single(4),
                                              summary(50, "45 more new messages")}));
  // There is no single message here for an action to apply to.
  EXPECT_TRUE(plan.back().actions().empty());
}

TEST(NewMailNotificationPlanner, OneOverTheLimitHasNoPluralAndMissingTextsAreFilled) {
  std::vector<MessageListRow> list = rows(5);
  // Sender, subject and snippet are all missing, which gives two placeholder texts and an empty
  // body.
  list[0] = listRow(100, std::nullopt, "", std::nullopt);
  list[1] = listRow(101, bare("plain@x.example"), "Subject 1", "Preview 1");
  list[2] = listRow(102, named("", "empty@x.example"), "Subject 2", "Preview 2");
  // The sixth row passes the limit of 5, so 6 - 5 = 1 goes to the summary, in the singular.
  list.push_back(listRow(105, named("Sender 5", "s@x.example"), "Subject 5", "Preview 5"));
  const auto plan = NewMailNotificationPlanner::plan(event(list, 6), "Work", defaults, true);
  ASSERT_EQ(plan.size(), 6u);
  EXPECT_EQ(plan[0].title, "Unknown sender");
  EXPECT_EQ(plan[0].subtitle, "(no subject)");
  EXPECT_EQ(plan[0].body, "");
  EXPECT_EQ(plan[1].title, "plain@x.example");
  // An empty name counts as present, so the title stays empty and the address is not used.
  EXPECT_EQ(plan[2].title, "");
  EXPECT_EQ(plan[5], summary(6, "1 more new message"));
}

TEST(NewMailNotificationPlanner, CodesAreFoundWhateverThePreviewSetting) {
  // The first code is in the snippet, the second in the subject of a message without a snippet, so
  // both places have to be searched.
  std::vector<MessageListRow> list = {
      listRow(100, named("Sender 0", "s@x.example"), "Subject 0", "Your code is 482913"),
      listRow(101, named("Sender 1", "s@x.example"), "739201 is your sign-in code", std::nullopt)};
  NotificationPrefs hidden = defaults;
  hidden.showPreview = false;
  const auto plan = NewMailNotificationPlanner::plan(event(list, 2), "Work", hidden, true);
  ASSERT_EQ(plan.size(), 2u);
  // The body is blank, yet the code is still found, so the search must use the message row and not
  // the text to be shown.
  EXPECT_EQ(plan[0].body, "");
  EXPECT_EQ(plan[0].code, "482913");
  EXPECT_EQ(plan[1].code, "739201");
  // Copying is added after the two usual actions when a code was found.
  EXPECT_EQ(plan[1].actions(), (std::vector<NotificationAction>{NotificationAction::markRead,
                                                                NotificationAction::archive,
                                                                NotificationAction::copyCode}));
  EXPECT_EQ(toString(NotificationAction::copyCode), "mail.action.copyCode");
  // With the switch off the same messages give no code.
  const auto withoutOTP = NewMailNotificationPlanner::plan(event(list, 2), "Work", hidden, false);
  EXPECT_EQ(withoutOTP[0].code, std::nullopt);
}

TEST(NewMailNotificationPlanner, NothingToPlan) {
  NotificationPrefs off = defaults;
  off.enabled = false;
  NotificationPrefs muted = defaults;
  muted.mutedAccounts = {AccountID("acct-1")};
  EXPECT_TRUE(NewMailNotificationPlanner::plan(event(rows(20), 50), "Work", off, true).empty());
  EXPECT_TRUE(NewMailNotificationPlanner::plan(event(rows(20), 50), "Work", muted, true).empty());
  // A total of zero ends the planning even though three rows are listed.
  EXPECT_TRUE(NewMailNotificationPlanner::plan(event(rows(3), 0), "Work", defaults, true).empty());
}

TEST(NewMailNotificationPlanner, LimitsAndTotals) {
  // A limit of zero or below allows no singles, so the summary takes all of them: 3 - 0 = 3, and
  // never 3 + 3 for the negative limit.
  for (int64_t limit : {0, -3}) {
    NotificationPrefs prefs = defaults;
    prefs.maxIndividual = limit;
    EXPECT_EQ(NewMailNotificationPlanner::plan(event(rows(3), 3), "Work", prefs, true),
              std::vector<PlannedNotification>{summary(3, "3 more new messages")});
  }
  // More rows than the total: singles only, no summary.
  EXPECT_EQ(NewMailNotificationPlanner::plan(event(rows(4), 2), "Work", defaults, true),
            (std::vector<PlannedNotification>{single(0), single(1), single(2), single(3)}));
  // The summary id changes with the total, so a later event does not replace an earlier one.
  EXPECT_NE(
      NewMailNotificationPlanner::plan(event(rows(5), 7), "Work", defaults, true).back().identifier,
      NewMailNotificationPlanner::plan(event(rows(5), 8), "Work", defaults, true)
          .back()
          .identifier);
}

} // namespace
} // namespace zarodido::new_mail_notification_planner_tests
