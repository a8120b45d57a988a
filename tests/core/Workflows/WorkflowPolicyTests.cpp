/*
 * Checks which problem sentences the policy reports for a workflow definition, and in what order.
 * Most tests are tables: runCases gives each row a valid definition, the row changes part of it,
 * and the whole list of sentences is compared, so an extra, missing or reordered sentence fails
 * the row. The permission and account tests call problemsOf directly, because they vary the
 * granted tools or the known account keys. The last test calls the character functions themselves.
 */
#include "Workflows/WorkflowPolicy.h"

#include "WorkflowTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace zarodido {
namespace workflow_policy_tests {

using namespace workflow_test;
using Strings = std::vector<std::string>;

// The starting point of each table row, so it must have no problems of its own, or its sentences
// would turn up in unrelated rows. Its domain condition also keeps it clear of the breadth rule
// when a row changes only the name, the note or the actions.
WorkflowSpec validSpec() {
  return spec("Receipts", WorkflowTrigger::onNewMessage(),
              {WorkflowCondition::fromDomain({"shop.example"})},
              {WorkflowAction::applyLabel("Receipts")});
}

// With known left at nullopt, account keys are not compared with anything and only the rule
// against repeats applies to them. By default all tools are granted, so permission sentences stay
// out of the tables.
Strings problemsOf(const WorkflowSpec& s, std::set<std::string> tools = allTools(),
                   std::optional<std::set<std::string>> known = std::nullopt) {
  return WorkflowPolicy::problems(s, tools, known, WorkflowLimits());
}

// change edits the definition in place. expected is the complete list in order, and an empty list
// means the definition is accepted.
struct Case {
  std::string what;
  std::function<void(WorkflowSpec&)> change;
  Strings expected;
};

void runCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each row, so that one row's change cannot reach the next.
    WorkflowSpec s = validSpec();
    c.change(s);
    EXPECT_EQ(problemsOf(s), c.expected);
  }
}

std::string repeated(std::string_view piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i)
    out += piece;
  return out;
}

TEST(WorkflowPolicy, AValidDefinitionHasNoProblems) {
  // The tables rest on this result. If it fails, look here first, since their rows will show the
  // same unexpected sentences.
  EXPECT_TRUE(problemsOf(validSpec()).empty());
}

TEST(WorkflowPolicy, NameNoteAndTriggerLimitsAtTheirBoundaries) {
  // The name is measured without its outer spaces: two spaces, 80 letters and one space are
  // accepted. The note is measured as it stands, so "x" with 500 spaces is 501 and refused.
  // Combined characters count once, which is why 80 accented letters pass the limit of 80. The
  // after_hours rows pin both ends of 1 to 720 as allowed, with 0 and 721 just outside.
  runCases({
      {"blank name", [](WorkflowSpec& s) { s.name = "   "; }, {"name must not be empty."}},
      {"80 characters with spaces around",
       [](WorkflowSpec& s) { s.name = "  " + std::string(80, 'n') + " "; },
       {}},
      {"81 characters",
       [](WorkflowSpec& s) { s.name = std::string(81, 'n'); },
       {"name must be at most 80 characters."}},
      {"80 combined characters", [](WorkflowSpec& s) { s.name = repeated("e\u0301", 80); }, {}},
      {"note of 500", [](WorkflowSpec& s) { s.note = std::string(500, ' '); }, {}},
      {"note of 501 mostly spaces",
       [](WorkflowSpec& s) { s.note = "x" + std::string(500, ' '); },
       {"note must be at most 500 characters."}},
      {"after_hours 0",
       [](WorkflowSpec& s) { s.trigger = WorkflowTrigger::onNoReply(0); },
       {"no_reply after_hours must be 1\u2013720."}},
      {"after_hours 721",
       [](WorkflowSpec& s) { s.trigger = WorkflowTrigger::onNoReply(721); },
       {"no_reply after_hours must be 1\u2013720."}},
      {"after_hours 1", [](WorkflowSpec& s) { s.trigger = WorkflowTrigger::onNoReply(1); }, {}},
      {"after_hours 720", [](WorkflowSpec& s) { s.trigger = WorkflowTrigger::onNoReply(720); }, {}},
      {"new_message without conditions",
       [](WorkflowSpec& s) { s.conditions.clear(); },
       {"A new_message workflow needs at least one condition; workflows cannot act on all "
        "incoming mail."}},
  });
}

TEST(WorkflowPolicy, ScheduleProblemsComeInOrderWithTheirActionSentences) {
  runCases({
      {"every day",
       [](WorkflowSpec& s) {
         // The values are hour, minute and weekdays. An empty weekday list is valid and stands for
         // every day.
         s.trigger = WorkflowTrigger::onSchedule({8, 0, {}});
         s.actions = {WorkflowAction::digest("Morning")};
       },
       {}},
      {"out of range",
       [](WorkflowSpec& s) {
         // Each value lies just outside its range. The two wrong weekdays, 0 and 8, share one
         // sentence, and the sentences come in the order hour, minute, weekdays.
         s.trigger = WorkflowTrigger::onSchedule({24, 60, {0, 8}});
         s.actions = {WorkflowAction::digest("Morning")};
       },
       {"schedule hour must be 0\u201323.", "schedule minute must be 0\u201359.",
        "schedule weekdays must be 1 (Sunday) to 7 (Saturday)."}},
      {"a draft on a schedule",
       [](WorkflowSpec& s) {
         s.trigger = WorkflowTrigger::onSchedule({8, 0, {}});
         // One misplaced action gives two sentences: first the rule for the whole schedule
         // workflow, then the one that names the action by index and type.
         s.actions = {WorkflowAction::draftReply("Hi", std::nullopt)};
       },
       {"A schedule workflow may only contain digest actions.",
        "actions[0] (draft_reply): draft_reply cannot run on a schedule."}},
      {"a digest on new mail",
       [](WorkflowSpec& s) { s.actions = {WorkflowAction::digest("D")}; },
       {"actions[0] (digest): digest needs a schedule trigger."}},
  });
}

TEST(WorkflowPolicy, ConditionProblemsNameTheConditionAndItsType) {
  // The limits are tested on both sides: 12 conditions pass and 13 do not, 50 values pass and 51
  // do not. Sentences about a single condition carry its index, counted from zero, and its type,
  // while the sentence about the number of conditions carries neither.
  runCases({
      {"too many",
       [](WorkflowSpec& s) { s.conditions.assign(13, WorkflowCondition::subject({"x"})); },
       {"At most 12 conditions."}},
      {"twelve",
       [](WorkflowSpec& s) { s.conditions.assign(12, WorkflowCondition::subject({"x"})); },
       {}},
      {"empty values",
       [](WorkflowSpec& s) { s.conditions = {WorkflowCondition::subject({})}; },
       {"conditions[0] (subject): values must not be empty."}},
      {"blank values once",
       [](WorkflowSpec& s) {
         // Two of the three values are blank, but the condition is named once.
         s.conditions = {WorkflowCondition::from({"  ", "x", " "})};
       },
       {"conditions[0] (from): values must not be blank."}},
      {"fifty values",
       [](WorkflowSpec& s) { s.conditions = {WorkflowCondition::subject(Strings(50, "v"))}; },
       {}},
      {"51 values",
       [](WorkflowSpec& s) { s.conditions = {WorkflowCondition::subject(Strings(51, "v"))}; },
       {"conditions[0] (subject): at most 50 values."}},
      {"two long values",
       [](WorkflowSpec& s) {
         // The lengths 201 and 300 are too long and 200 is just allowed. Two offenders still give
         // one sentence.
         s.conditions = {WorkflowCondition::subject(
             {std::string(201, 'a'), std::string(300, 'b'), std::string(200, 'c')})};
       },
       {"conditions[0] (subject): each value must be at most 200 characters."}},
      {"category blank and long description",
       [](WorkflowSpec& s) {
         // The valid first condition shifts the faulty one to index 1, which shows that the index
         // is the place in the whole list. Both faults of that condition are reported, category
         // before description.
         s.conditions = {WorkflowCondition::subject({"x"}),
                         WorkflowCondition::classified(" ", std::string(301, 'd'))};
       },
       {"conditions[1] (classified): category must not be empty.",
        "conditions[1] (classified): description must be at most 300 characters."}},
      {"category 61",
       [](WorkflowSpec& s) {
         s.conditions = {WorkflowCondition::classified(std::string(61, 'c'))};
       },
       {"conditions[0] (classified): category must be at most 60 characters."}},
  });
}

TEST(WorkflowPolicy, BreadthIsJudgedOnlyForNewMail) {
  // The end shared by both breadth sentences. Only the demand before it changes with the match
  // mode: at least one narrowing condition for all, every condition for any.
  const std::string tail =
      " that narrows by sender, recipient, subject, text, attachment type, thread or AI category. "
      "\"unread\", \"has an attachment\" and \"sender outside\" alone match almost every message.";
  runCases({
      {"only unread",
       [](WorkflowSpec& s) { s.conditions = {WorkflowCondition::unread()}; },
       {"conditions are too broad: add at least one condition" + tail}},
      {"all of broad ones and one narrow",
       [](WorkflowSpec& s) {
         // Under all, a single narrow condition is enough, because a message has to satisfy it as
         // well as the broad ones.
         s.conditions = {WorkflowCondition::unread(), WorkflowCondition::subject({"x"})};
       },
       {}},
      {"any with a broad one",
       [](WorkflowSpec& s) {
         // Under any, the broad condition alone lets a message through, so the narrow one beside
         // it does not help.
         s.match = WorkflowMatch::any;
         s.conditions = {WorkflowCondition::from({"x"}), WorkflowCondition::hasAttachment()};
       },
       {"conditions are too broad: every condition must be one" + tail}},
      {"no_reply is never too broad",
       [](WorkflowSpec& s) {
         // The same lone unread condition is refused for new mail in the first row, so the trigger
         // is what makes the difference here.
         s.trigger = WorkflowTrigger::onNoReply(48);
         s.conditions = {WorkflowCondition::unread()};
       },
       {}},
  });
}

TEST(WorkflowPolicy, ActionProblemsInOrder) {
  // The tab in a label is reported twice, by the general character check, whose sentence names
  // only index and field, and by the action's own rule, which adds the type. Text made only of
  // white space, such as "   " or "\n ", counts as empty.
  runCases({
      {"no actions",
       [](WorkflowSpec& s) { s.actions.clear(); },
       {"At least one action is required."}},
      {"nine actions",
       [](WorkflowSpec& s) { s.actions.assign(9, WorkflowAction::star()); },
       {"At most 8 actions."}},
      {"label of 41",
       [](WorkflowSpec& s) { s.actions = {WorkflowAction::applyLabel(std::string(41, 'l'))}; },
       {"actions[0] (apply_label): label must be at most 40 characters."}},
      {"label with a tab inside",
       [](WorkflowSpec& s) { s.actions = {WorkflowAction::applyLabel("a\tb")}; },
       {"actions[0] label must not contain control, hidden or text-direction characters.",
        "actions[0] (apply_label): label must not contain control characters."}},
      {"blank collection",
       [](WorkflowSpec& s) { s.actions = {WorkflowAction::addToCollection("   ")}; },
       {"actions[0] (add_to_collection): collection must not be empty."}},
      {"notify of 201",
       [](WorkflowSpec& s) { s.actions = {WorkflowAction::notify(std::string(201, 'm'))}; },
       {"actions[0] (notify): message must be at most 200 characters."}},
      {"notice",
       [](WorkflowSpec& s) {
         // Both texts are one character over their limits, 80 and 300, and each gets its own
         // sentence, title first.
         s.actions = {WorkflowAction::showNotice(std::string(81, 't'), std::string(301, 'b'))};
       },
       {"actions[0] (show_notice): title must be at most 80 characters.",
        "actions[0] (show_notice): body must be at most 300 characters."}},
      {"both template and instruction",
       [](WorkflowSpec& s) { s.actions = {WorkflowAction::draftReply("a", "b")}; },
       {"actions[0] (draft_reply): set exactly one of template or instruction."}},
      {"neither",
       [](WorkflowSpec& s) {
         // Exactly one of the two texts is required, so giving neither yields the same sentence as
         // giving both.
         s.actions = {WorkflowAction::draftReply(std::nullopt, std::nullopt)};
       },
       {"actions[0] (draft_reply): set exactly one of template or instruction."}},
      {"template of 5001 and blank instruction elsewhere",
       [](WorkflowSpec& s) {
         s.actions = {WorkflowAction::draftReply(std::string(5001, 't'), std::nullopt)};
       },
       {"actions[0] (draft_reply): template must be at most 5000 characters."}},
      {"blank instruction",
       [](WorkflowSpec& s) { s.actions = {WorkflowAction::draftReply(std::nullopt, "\n ")}; },
       {"actions[0] (draft_reply): instruction must not be empty."}},
      {"instruction of 1001",
       [](WorkflowSpec& s) {
         s.actions = {WorkflowAction::draftReply(std::nullopt, std::string(1001, 'i'))};
       },
       {"actions[0] (draft_reply): instruction must be at most 1000 characters."}},
      {"two drafts",
       [](WorkflowSpec& s) {
         // Each draft is valid by itself, one with a template and one with an instruction. Only
         // their number is wrong, so the sentence carries no index.
         s.actions = {WorkflowAction::draftReply("a", std::nullopt),
                      WorkflowAction::draftReply(std::nullopt, "b")};
       },
       {"At most one draft_reply action per workflow."}},
      {"digest title of 81",
       [](WorkflowSpec& s) {
         // The trigger has to change too, or the digest would also be reported for lacking a
         // schedule.
         s.trigger = WorkflowTrigger::onSchedule({8, 0, {}});
         s.actions = {WorkflowAction::digest(std::string(81, 'd'))};
       },
       {"actions[0] (digest): title must be at most 80 characters."}},
  });
}

TEST(WorkflowPolicy, PlaceholdersMustBeKnown) {
  // The ending shared by the expected sentences, with the allowed names in the order in which the
  // policy lists them.
  const std::string allowed =
      ". Allowed: {{sender_name}}, {{sender_first_name}}, {{sender_email}}, {{subject}}, "
      "{{my_name}}, {{my_first_name}}.";
  runCases({
      {"spaces inside braces",
       [](WorkflowSpec& s) {
         // Spaces just inside the braces do not make a known name unknown.
         s.actions = {WorkflowAction::draftReply("Hi {{ sender_first_name }}", std::nullopt)};
       },
       {}},
      {"a stray",
       [](WorkflowSpec& s) {
         s.actions = {WorkflowAction::draftReply("Hi {{first_name}}", std::nullopt)};
       },
       {"actions[0] (draft_reply): unknown placeholders {{first_name}}" + allowed}},
      {"strays sorted and once each",
       [](WorkflowSpec& s) {
         // Names are case-sensitive, so {{Subject}} is a stray although {{subject}} is allowed.
         // The strays are sorted with capitals before small letters, which puts Subject ahead of
         // foo although foo comes first in the text, and the second foo is dropped.
         s.actions = {WorkflowAction::draftReply("{{foo}} {{Subject}} {{foo}}", std::nullopt)};
       },
       {"actions[0] (draft_reply): unknown placeholders {{Subject}}, {{foo}}" + allowed}},
      {"notice title and body",
       [](WorkflowSpec& s) { s.actions = {WorkflowAction::showNotice("{{a}}", "{{b}}")}; },
       {"actions[0] (show_notice): unknown placeholders {{a}}, {{b}}" + allowed}},
  });
}

TEST(WorkflowPolicy, ExtractFieldsAndFileNames) {
  // A line feed at the end must not slip past the patterns for names and fields. It gives two
  // sentences, the general character check first and the extract rule second. Spaces inside a file
  // name are fine, as in "Receipts 2024", but "../report" is refused as a path.
  runCases({
      {"repeats and a capital",
       [](WorkflowSpec& s) {
         // The two equal "amount" entries break the rule against repeats, and "Amount" breaks the
         // pattern for field names. The sentence about the whole list comes before the one about a
         // single field.
         s.actions = {WorkflowAction::extract({"amount", "Amount", "amount"}, "Receipts")};
       },
       {"actions[0] (extract): fields must not repeat.",
        "actions[0] (extract): field \"Amount\" must be lowercase letters, digits and "
        "underscores, starting with a letter."}},
      {"no fields",
       [](WorkflowSpec& s) { s.actions = {WorkflowAction::extract({}, "R")}; },
       {"actions[0] (extract): fields must have 1\u201320 entries."}},
      {"21 fields",
       [](WorkflowSpec& s) {
         Strings fields;
         // Gives f0 to f20, all different and well formed, so the count of 21 is the only thing
         // wrong.
         for (int i = 0; i < 21; ++i)
           fields.push_back("f" + std::to_string(i));
         s.actions = {WorkflowAction::extract(fields, "R")};
       },
       {"actions[0] (extract): fields must have 1\u201320 entries."}},
      {"a path",
       [](WorkflowSpec& s) { s.actions = {WorkflowAction::extract({"a"}, "../report")}; },
       {"actions[0] (extract): file must be a plain name (letters, digits, space, _ or -), not a "
        "path."}},
      {"a trailing line feed is no plain name",
       [](WorkflowSpec& s) { s.actions = {WorkflowAction::extract({"a"}, "report\n")}; },
       {"actions[0] file must not contain control, hidden or text-direction characters.",
        "actions[0] (extract): file must be a plain name (letters, digits, space, _ or -), not a "
        "path."}},
      {"a field with a trailing line feed",
       [](WorkflowSpec& s) { s.actions = {WorkflowAction::extract({"amount\n"}, "R")}; },
       {"actions[0] fields must not contain control, hidden or text-direction characters.",
        "actions[0] (extract): field \"amount\n\" must be lowercase letters, digits and "
        "underscores, starting with a letter."}},
      {"a spaced name",
       [](WorkflowSpec& s) { s.actions = {WorkflowAction::extract({"a"}, "Receipts 2024")}; },
       {}},
      {"40-character field",
       [](WorkflowSpec& s) {
         // One letter and 39 more make 40 characters, which is still accepted.
         s.actions = {WorkflowAction::extract({"a" + std::string(39, 'b')}, "R")};
       },
       {}},
  });
}

TEST(WorkflowPolicy, PermissionsAreCheckedPerActionAndForAIConditions) {
  WorkflowSpec s = validSpec();
  // The tools that the condition and the action need are granted here, so the missing right to
  // manage workflows stands alone.
  EXPECT_EQ(
      problemsOf(s, {"read_message", "apply_label"}),
      Strings{"This app is not allowed to manage workflows (manage_workflows is turned off)."});
  // Appended after the domain condition, so the sentence below speaks of conditions[1].
  s.conditions.push_back(WorkflowCondition::classified("receipt"));
  s.actions = {WorkflowAction::extract({"amount"}, "R")};
  // Now only managing is allowed. The AI condition and the extract action both need read_message,
  // and each reports it in its own wording, the condition first.
  EXPECT_EQ(problemsOf(s, {"manage_workflows"}),
            (Strings{"conditions[1] (classified) needs read_message.",
                     "actions[0] (extract) needs the read_message permission, which this app does "
                     "not have."}));
  // The needed tool does not always resemble the action: a reminder needs mark_read and a digest
  // needs create_draft. Changing one of these pairs changes which apps may save such a workflow.
  const std::vector<std::pair<WorkflowAction, std::string>> needs{
      {WorkflowAction::star(), "apply_label"},
      {WorkflowAction::remind(), "mark_read"},
      {WorkflowAction::digest("d"), "create_draft"},
      {WorkflowAction::notify(), "read_message"},
      {WorkflowAction::addToCollection("c"), "apply_label"},
  };
  for (const auto& [action, tool] : needs)
    EXPECT_EQ(action.requiredTool(), tool) << action.typeName();
}

TEST(WorkflowPolicy, AccountsAreCheckedAgainstTheKnownKeys) {
  WorkflowSpec s = validSpec();
  // No known keys are passed for this list, so only the repeat is reported.
  s.accounts = {"a", "a"};
  EXPECT_EQ(problemsOf(s), Strings{"accounts must not repeat."});
  // An unknown key is reported for each entry, even when the entries are equal, and the repeat
  // comes last.
  s.accounts = {"b", "b"};
  EXPECT_EQ(problemsOf(s, allTools(), std::set<std::string>{"a"}),
            (Strings{"Unknown account \"b\". Use list_accounts for valid account keys.",
                     "Unknown account \"b\". Use list_accounts for valid account keys.",
                     "accounts must not repeat."}));
  // Canonically equivalent keys are the same key.
  s.accounts = {"caf\u00e9"};
  // The definition has a single code point for the accented letter and the known key has "e" with
  // a combining accent. Their bytes differ, so a plain lookup in the set would call the account
  // unknown.
  EXPECT_TRUE(problemsOf(s, allTools(), std::set<std::string>{"cafe\u0301"}).empty());
}

TEST(WorkflowPolicy, HiddenCharactersAreNamedOncePerField) {
  // Whether a character is refused depends on the field: a line feed is a problem in a condition
  // value, but a template may have several lines. A direction override is refused in the template
  // as well.
  runCases({
      {"line feed in a value",
       [](WorkflowSpec& s) { s.conditions = {WorkflowCondition::subject({"a\nb"})}; },
       {"conditions[0] values must not contain control, hidden or text-direction characters."}},
      {"line feeds in a template",
       [](WorkflowSpec& s) {
         s.actions = {WorkflowAction::draftReply("Hi\n\nThanks", std::nullopt)};
       },
       {}},
      {"direction override in a template",
       [](WorkflowSpec& s) { s.actions = {WorkflowAction::draftReply("Hi \u202E", std::nullopt)}; },
       {"actions[0] template must not contain control, hidden or text-direction characters."}},
      {"zero-width space in the name twice, and a category",
       [](WorkflowSpec& s) {
         // Two hidden characters in one field give one sentence. The category has one of its own,
         // so a second sentence follows, with index 2 because of the two clean conditions before
         // it.
         s.name = "R\u200Be\u200B";
         s.conditions = {WorkflowCondition::subject({"x"}), WorkflowCondition::subject({"y"}),
                         WorkflowCondition::classified("c\u2066")};
       },
       {"name must not contain control, hidden or text-direction characters.",
        "conditions[2] category must not contain control, hidden or text-direction characters."}},
  });
}

TEST(WorkflowPolicy, HiddenScalarsAndVisibleText) {
  // Covers invisible and direction-changing characters as well as control codes. Tab is among
  // them, so a field that may hold such a code needs an exception of its own.
  for (char32_t hidden :
       {U'\u00AD', U'\u061C', U'\u200B', U'\u200C', U'\u200E', U'\u200F', U'\u202A', U'\u202E',
        U'\u2060', U'\u2064', U'\u2066', U'\u2069', U'\uFEFF', char32_t{0x00}, char32_t{0x09},
        char32_t{0x7F}, char32_t{0x85}})
    EXPECT_TRUE(WorkflowPolicy::isHiddenScalar(hidden)) << static_cast<uint32_t>(hidden);
  // These guard against ranges drawn too wide. U+200D lies between hidden neighbours but joins
  // emoji into one picture, U+2065 sits between the hidden U+2064 and U+2066, and U+202F directly
  // follows the hidden U+202E.
  for (char32_t shown : {U'\u200D', U'a', U' ', U'\u2065', U'\u202F', U'\u00E9'})
    EXPECT_FALSE(WorkflowPolicy::isHiddenScalar(shown)) << static_cast<uint32_t>(shown);
  // The zero-width space and the direction override are dropped, while the joiner between b and c
  // stays.
  EXPECT_EQ(WorkflowPolicy::visibleText("a\u200Bb\u200Dc\u202Ed"), "ab\u200Dcd");
}

} // namespace workflow_policy_tests
} // namespace zarodido
