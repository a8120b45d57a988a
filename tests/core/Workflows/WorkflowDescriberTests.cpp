/*
 * Pins the English sentences that describe a workflow to the user. The first tests check single
 * phrases for conditions, actions, days, times and durations, including how text supplied by an
 * agent is cleaned and cut. The last one puts them together: a specification, an account naming
 * function and a calendar go in, and a full description with its notice about AI use comes out.
 * The wording is compared exactly, so a change of phrase has to be made here too.
 */
#include "Workflows/WorkflowDescriber.h"

#include "WorkflowTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarodido {
namespace workflow_describer_tests {

using namespace workflow_test;
using Strings = std::vector<std::string>;

// Stands in for the app's account list. The name for "p" contains quotes on purpose, to show that
// account names are cleaned like other text; an unknown key comes back unchanged.
std::string names(const std::string& key) {
  return key == "w" ? "Work" : key == "h" ? "Home" : key == "p" ? "Play \"Fun\"" : key;
}

// At most six values are spelled out. Six are listed in full, seven end in "or 1 more", eight in
// "or 2 more". Double quotes inside a value become single ones so that a value cannot appear to
// end early. Attachment kinds are put in capitals and cut after 12 characters, so the 14 letters a
// to n end at L with an ellipsis. Thread ids are never shown, just their number.
TEST(WorkflowDescriber, ConditionPhrases) {
  const std::vector<std::pair<WorkflowCondition, std::string>> cases{
      {WorkflowCondition::from({"ana"}), "Sender contains \"ana\""},
      {WorkflowCondition::from({"a", "b", "c", "d", "e", "f", "g"}),
       "Sender contains \"a\", \"b\", \"c\", \"d\", \"e\", \"f\", or 1 more"},
      {WorkflowCondition::from({"a", "b", "c", "d", "e", "f"}),
       "Sender contains \"a\", \"b\", \"c\", \"d\", \"e\", or \"f\""},
      {WorkflowCondition::from({"a", "b", "c", "d", "e", "f", "g", "h"}),
       "Sender contains \"a\", \"b\", \"c\", \"d\", \"e\", \"f\", or 2 more"},
      {WorkflowCondition::fromDomain({"a.example", "b.example"}),
       "Sender is at a.example or b.example"},
      {WorkflowCondition::senderOutside({"work.example"}), "Sender is not at work.example"},
      {WorkflowCondition::to({"team"}), "Sent to an address containing \"team\""},
      {WorkflowCondition::subject({"A \"B\" C"}), "Subject contains \"A 'B' C\""},
      {WorkflowCondition::body({"x"}), "Message text contains \"x\""},
      {WorkflowCondition::text({"x"}), "Subject or text contains \"x\""},
      {WorkflowCondition::attachmentKind({"pdf", "docx"}), "Has a PDF or DOCX attachment"},
      {WorkflowCondition::attachmentKind({"abcdefghijklmn"}),
       "Has a ABCDEFGHIJKL\u2026 attachment"},
      {WorkflowCondition::inThread({"T1"}), "Is in a watched thread"},
      {WorkflowCondition::inThread({"T1", "T2", "T3"}), "Is in one of 3 watched threads"},
      {WorkflowCondition::classified("receipt"), "Your AI provider judges it to be \"receipt\""},
      {WorkflowCondition::hasAttachment(), "Has an attachment"},
      {WorkflowCondition::unread(), "Is unread"},
  };
  for (const auto& [condition, phrase] : cases)
    EXPECT_EQ(WorkflowDescriber::condition(condition), phrase);
}

// Labels are cut at 60 characters and notify messages at 120, with an ellipsis added: 70 letters
// give 60 and the mark. Direction overrides and zero-width characters are removed, since they
// could make a label look different from what it is. A notify with an empty message still shows
// empty quotes, unlike one with no message.
TEST(WorkflowDescriber, ActionPhrasesShowCleanedAgentText) {
  const std::vector<std::pair<WorkflowAction, std::string>> cases{
      {WorkflowAction::applyLabel("A \"B\" C"), "Label it \"A 'B' C\""},
      {WorkflowAction::applyLabel("Re\u202Ece\u200Bipts"), "Label it \"Receipts\""},
      {WorkflowAction::applyLabel(std::string(70, 'l')),
       "Label it \"" + std::string(60, 'l') + "\u2026\""},
      {WorkflowAction::applyLabel("  two \u00A0  lines  "), "Label it \"two lines\""},
      // Line breaks are hidden characters: removed before white space is folded.
      {WorkflowAction::applyLabel("two\nlines"), "Label it \"twolines\""},
      {WorkflowAction::applyLabel("\u201Ccurly\u201D"), "Label it \"'curly'\""},
      {WorkflowAction::markRead(), "Mark it as read"},
      {WorkflowAction::star(), "Star it"},
      {WorkflowAction::notify(std::string(150, 'm')),
       "Notify you: \"" + std::string(120, 'm') + "\u2026\""},
      {WorkflowAction::notify(""), "Notify you: \"\""},
      {WorkflowAction::notify(), "Notify you"},
      {WorkflowAction::showNotice("Title", "Body never shown"), "Show a notice: \"Title\""},
      {WorkflowAction::remind(), "Move the thread back to the top of your inbox as unread"},
      {WorkflowAction::addToCollection("Trips"), "Add it to the \"Trips\" collection"},
      {WorkflowAction::draftReply("Hi", std::nullopt),
       "Save a reply draft from a template for you to review (never sent automatically)"},
      {WorkflowAction::draftReply(std::nullopt, "Say yes"),
       "Ask your AI provider to write a reply draft for you to review (never sent automatically)"},
      {WorkflowAction::digest("Morning"), "Save a \"Morning\" summary draft addressed to you"},
      {WorkflowAction::extract({"amount", "from", "date"}, "Receipts"),
       "Save amount, from, and date to Receipts.jsonl on this computer"},
  };
  for (const auto& [action, phrase] : cases)
    EXPECT_EQ(WorkflowDescriber::action(action), phrase);
}

TEST(WorkflowDescriber, DaysTimesAndDurations) {
  const Calendar english = utcCalendar();
  // Day numbers run from 1 for Sunday to 7 for Saturday. They are sorted and freed of duplicates
  // first, so 3, 3, 2 reads as Monday and Tuesday. A number outside the range is dropped: 9 leaves
  // nothing, which reads the same as an empty list, "Every day".
  const std::vector<std::pair<std::vector<int64_t>, std::string>> days{
      {{7, 1}, "Weekends"},
      {{6, 5, 4, 3, 2}, "Weekdays"},
      {{3, 3, 2}, "Every Monday and Tuesday"},
      {{2, 4, 6}, "Every Monday, Wednesday, and Friday"},
      {{}, "Every day"},
      {{9}, "Every day"},
      {{1, 2, 3, 4, 5, 6, 7}, "Every day"},
      {{2, 5}, "Every Monday and Thursday"},
  };
  for (const auto& [weekdays, text] : days)
    EXPECT_EQ(WorkflowDescriber::days(weekdays, english), text);
  // The calendar's language names the days; numbering stays 1 = Sunday in a locale whose week
  // starts on Saturday.
  EXPECT_EQ(WorkflowDescriber::days({7}, zoneCalendar("Asia/Tehran", "de_DE")), "Every Samstag");
  EXPECT_EQ(WorkflowDescriber::days({1}, zoneCalendar("Asia/Tehran", "en_IR")), "Every Sunday");

  // Hour 0 and hour 12 both show as 12, told apart by AM and PM; 13:30 becomes 1:30 PM.
  const std::vector<std::tuple<int64_t, int64_t, std::string>> times{
      {12, 0, "12:00 PM"}, {0, 0, "12:00 AM"},   {0, 5, "12:05 AM"},
      {13, 30, "1:30 PM"}, {23, 59, "11:59 PM"}, {8, 0, "8:00 AM"}};
  for (const auto& [hour, minute, text] : times)
    EXPECT_EQ(WorkflowDescriber::time(hour, minute), text);
  // Whole multiples of 24 hours are given in days, others in hours: 72 gives 3 days, but 36 stays
  // 36 hours.
  const std::vector<std::pair<int64_t, std::string>> durations{
      {1, "1 hour"}, {36, "36 hours"}, {24, "1 day"}, {72, "3 days"}, {720, "30 days"}};
  for (const auto& [hours, text] : durations)
    EXPECT_EQ(WorkflowDescriber::duration(hours), text);
  EXPECT_EQ(WorkflowDescriber::list({"A", "B", "C"}, "or"), "A, B, or C");
  EXPECT_EQ(WorkflowDescriber::list({}, "or"), "");
}

TEST(WorkflowDescriber, WholeDescriptions) {
  struct Case {
    WorkflowSpec spec;
    std::vector<std::string> accounts;
    WorkflowDescription expected;
  };
  // "Any" as match mode gives false after the condition phrases; the other two cases give true. An
  // empty account list reads as "any account".
  WorkflowSpec scheduled = spec("Digest", WorkflowTrigger::onSchedule({8, 0, {2, 3, 4, 5, 6}}),
                                {WorkflowCondition::classified("newsletter")},
                                {WorkflowAction::digest("Morning")}, WorkflowMatch::any);
  WorkflowSpec newMail = spec("Receipts", WorkflowTrigger::onNewMessage(),
                              {WorkflowCondition::fromDomain({"shop.example"})},
                              {WorkflowAction::applyLabel("Receipts"),
                               WorkflowAction::extract({"from", "date"}, "Receipts")});
  // The amount field needs the AI provider, while from and date in the case above do not, so that
  // case has no notice and this one names both the draft and the extra fields.
  WorkflowSpec followUp = spec("Nudge", WorkflowTrigger::onNoReply(72), {},
                               {WorkflowAction::draftReply(std::nullopt, "Ask again"),
                                WorkflowAction::extract({"amount"}, "Nudges")});
  const std::vector<Case> cases{
      {scheduled,
       {},
       {"Weekdays at 8:00 AM, for mail in any account",
        {"Your AI provider judges it to be \"newsletter\""},
        false,
        {"Save a \"Morning\" summary draft addressed to you"},
        true,
        "Uses your AI provider for judging each message against the AI category and writing the "
        "summary: the text of matching messages is sent to it."}},
      {newMail,
       {"w", "h", "p"},
       {"A new message arrives in Work, Home, or Play 'Fun'",
        {"Sender is at shop.example"},
        true,
        {"Label it \"Receipts\"", "Save from and date to Receipts.jsonl on this computer"},
        false,
        std::nullopt}},
      {followUp,
       {"w"},
       {"You sent the last message in a thread in Work and nobody has replied after 3 days",
        {},
        true,
        {"Ask your AI provider to write a reply draft for you to review (never sent "
         "automatically)",
         "Save amount to Nudges.jsonl on this computer"},
        true,
        "Uses your AI provider for writing the reply draft and filling the extra fields: the "
        "text of matching messages is sent to it."}},
  };
  // Taken by value because the accounts are set on the copy.
  for (Case c : cases) {
    c.spec.accounts = c.accounts;
    // Records the keys passed to the naming function: it must be asked once per account, in the
    // order of the specification, and not at all when there are none.
    std::vector<std::string> asked;
    const auto accountName = [&](const std::string& key) {
      asked.push_back(key);
      return names(key);
    };
    EXPECT_EQ(WorkflowDescriber::describe(c.spec, accountName, utcCalendar()), c.expected);
    EXPECT_EQ(asked, c.accounts);
  }
}

} // namespace workflow_describer_tests
} // namespace zarodido
