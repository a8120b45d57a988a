/*
 * Pins down the value-level rules that workflows rest on: how template text is filled in, how risk
 * is rated, what makes two records equal and which senders count as no-reply. The tests share no
 * state and never run the engine, so they can run in any order. Most start from a complete object
 * made by the shared builders and change one field, so that a failure points at that field.
 */
#include "Workflows/WorkflowTemplate.h"

#include "WorkflowTestSupport.h"
#include "Workflows/WorkflowEffect.h"
#include "Workflows/WorkflowSender.h"
#include "Workflows/WorkflowSpec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarodido {
namespace workflow_template_tests {

using namespace workflow_test;

TEST(WorkflowTemplate, RenderFillsEveryMatchOnceAndLeavesTheRest) {
  // No value is given for foo or Subject. A well-formed placeholder without a value becomes empty
  // text, and names are case-sensitive, so {{Subject}} does not find "subject".
  const std::map<std::string, std::string> values{
      {"sender_first_name", "Ana"}, {"subject", "Q3"}, {"my_name", "Bo"}};
  // Text that is not a well-formed placeholder stays as written: a hyphen in the name or an empty
  // name leaves the braces in place. Of three braces the inner two belong to the placeholder, so
  // one remains on each side of Q3. Whitespace inside the braces, tabs and newlines included, is
  // ignored.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"Hi {{ sender_first_name }},", "Hi Ana,"},
      {"{{foo}} done", " done"},
      {"{{{subject}}}", "{Q3}"},
      {"{{sender-name}} {{ }}", "{{sender-name}} {{ }}"},
      {"{{Subject}}", ""},
      {"", ""},
      {"plain text", "plain text"},
      {"{{subject}}{{subject}}", "Q3Q3"},
      {"{{\tmy_name\n}}", "Bo"},
  };
  for (const auto& [tmpl, rendered] : cases)
    EXPECT_EQ(WorkflowTemplate::render(tmpl, values), rendered) << tmpl;
  // Inserted values are not scanned again.
  EXPECT_EQ(WorkflowTemplate::render("{{subject}}", {{"subject", "{{my_name}}"}, {"my_name", "x"}}),
            "{{my_name}}");
}

TEST(WorkflowTemplate, RiskAndAIUseOfActionsAndSpecs) {
  for (const WorkflowAction& action :
       {WorkflowAction::draftReply("a", std::nullopt), WorkflowAction::digest("d"),
        WorkflowAction::extract({"from"}, "f")})
    EXPECT_EQ(action.risk(), WorkflowRisk::medium) << action.typeName();
  for (const WorkflowAction& action :
       {WorkflowAction::applyLabel("l"), WorkflowAction::markRead(), WorkflowAction::star(),
        WorkflowAction::notify(), WorkflowAction::showNotice("t"), WorkflowAction::remind(),
        WorkflowAction::addToCollection("c")})
    EXPECT_EQ(action.risk(), WorkflowRisk::low) << action.typeName();
  EXPECT_LT(WorkflowRisk::low, WorkflowRisk::medium);

  WorkflowSpec s = spec("S", WorkflowTrigger::onNewMessage(), {WorkflowCondition::subject({"x"})},
                        {WorkflowAction::applyLabel("l"), WorkflowAction::star()});
  EXPECT_EQ(s.risk(), WorkflowRisk::low);
  // A condition can raise the risk by itself: both actions are low, yet a classified condition
  // makes the whole definition medium.
  s.conditions.push_back(WorkflowCondition::classified("c"));
  EXPECT_EQ(s.risk(), WorkflowRisk::medium);
  s.actions.clear();
  s.conditions.clear();
  // With no actions and no conditions the risk falls back to the lowest level.
  EXPECT_EQ(s.risk(), WorkflowRisk::low);
  EXPECT_TRUE(WorkflowExtraction::isBuiltIn("from"));
  EXPECT_FALSE(WorkflowExtraction::isBuiltIn("message_id"));
}

TEST(WorkflowRecords, EqualityFollowsUnicodeTextAndOrder) {
  // The same word with a precomposed é and with e plus a combining accent must be equal, which a
  // byte comparison would not give.
  EXPECT_EQ(WorkflowCondition::subject({"caf\u00e9"}), WorkflowCondition::subject({"cafe\u0301"}));
  EXPECT_NE(WorkflowCondition::subject({"a", "b"}), WorkflowCondition::subject({"b", "a"}));
  EXPECT_NE(WorkflowCondition::subject({"a"}), WorkflowCondition::body({"a"}));
  WorkflowSpec a = spec("N", WorkflowTrigger::onNewMessage(), {}, {WorkflowAction::star()});
  WorkflowSpec b = a;
  b.note = "";
  // An empty note is not the same as the note that spec() leaves unset.
  EXPECT_NE(a, b);
  Workflow w1 = activeWorkflow("wf_1", a);
  Workflow w2 = w1;
  w2.updatedAt = w2.updatedAt.addingTimeInterval(1);
  EXPECT_NE(w1, w2);
  EXPECT_EQ(w1.id, w2.id);
  EXPECT_TRUE(w1.isApprovedAsIs());
  // Approval is tied to the content of the definition: activeWorkflow() stores equal copies in
  // spec and approvedSpec, so editing one ends the approval although status is still active.
  w1.spec.note = "changed";
  EXPECT_FALSE(w1.isApprovedAsIs());
  EXPECT_NE(WorkflowEffect::notify(std::nullopt, "t"), WorkflowEffect::notify("1", "t"));
  EXPECT_NE(WorkflowEffect::star("1"), WorkflowEffect::markRead("1"));
}

TEST(WorkflowSender, NoReplySenders) {
  struct Case {
    std::string address;
    bool automated;
    bool expected;
  };
  const std::vector<Case> cases{
      {"No-Reply@shop.example", false, true},
      {"do.not.reply@shop.example", false, true},
      {"no_reply@x.example", false, true},
      {"noreply2@x.example", false, true},
      // Only the prefix "noreply" counts: "noreplies" does not begin with it.
      {"noreplies@x.example", false, false},
      {"do-not-reply@x.example", false, true},
      {"MAILER-DAEMON@x.example", false, true},
      {"postmaster@x.example", false, true},
      {"postmasters@x.example", false, false},
      {"postmaster2@x.example", false, false},
      {"mailer-daemons@x.example", false, false},
      {"ana@noreply.example", false, false},
      {"@noreply.example", false, true},
      {"n\u00f6reply@x.example", false, false},
      {"", false, false},
      {"", true, true},
      {"ana@x.example", true, true},
  };
  for (const Case& c : cases) {
    WorkflowMessage m = message("1", c.address, "s");
    m.isAutomated = c.automated;
    EXPECT_EQ(isNoReplySender(m), c.expected) << c.address;
  }
  const WorkflowMessage fresh{};
  EXPECT_TRUE(fresh.replyTo.empty());
  EXPECT_FALSE(fresh.isAutomated);
}

} // namespace workflow_template_tests
} // namespace zarodido
