// The demo mailbox's workflow assistant: categories through their words and hint words, the two
// canned replies, digest lines with the gist of each body, and fields found by their names.

#include "Workflows/PrototypeWorkflowAssistant.h"

#include <gtest/gtest.h>

namespace brisvane {
namespace {
using zarodido::WorkflowMessage;

WorkflowMessage message(std::string fromName, std::string subject, std::string body) {
  WorkflowMessage m;
  m.fromName = std::move(fromName);
  m.fromEmail = "someone@example.test";
  m.subject = std::move(subject);
  m.body = std::move(body);
  return m;
}

TEST(PrototypeWorkflowAssistant, ClassifiesByCategoryWordsAndTheirHints) {
  const PrototypeWorkflowAssistant assistant;
  const struct {
    const char* category;
    const char* subject;
    const char* body;
    bool expected;
  } cases[] = {
      {"scheduling request", "Can we book a slot?", "", true},  // "scheduling" brings in "book"
      {"sched", "Can we book a slot?", "", true},               // a four-letter start of the key does too
      {"call", "", "I will recall that later", true},          // a term inside a longer word
      {"job", "Job offer", "", false},                          // three letters: no term at all
      {"Invoices!", "", "Payment is due Friday", true},         // the key starts the word
      {"newsletter", "Team update", "Nothing to see", false},
      {"scheduling", "Thursday it is", "", true},               // case folded on both sides
  };
  for (const auto& c : cases)
    EXPECT_EQ(assistant.classify(message("Ann", c.subject, c.body), c.category, "ignored"), c.expected) << c.category;
}

TEST(PrototypeWorkflowAssistant, DraftsSummariesAndExtractedFields) {
  const PrototypeWorkflowAssistant assistant;
  EXPECT_EQ(assistant.draftReply(message("Ann Example", "Meet?", ""), "Propose two times", "Sam Writer"),
            "Hi Ann,\n\nThanks for your message. Would Tuesday at 10am or Wednesday at 2pm next week work for you? "
            "Happy to adjust if neither suits.\n\nBest,\nSam");
  EXPECT_EQ(assistant.draftReply(message("", "Hello", ""), "Say thanks", "Sam"),
            "Hi ,\n\nThanks for your message. I'll take a look and get back to you shortly.\n\nBest,\nSam");

  EXPECT_EQ(assistant.summarize({message("Ann", "Short", "Too short. Tiny."),
                                 message("Bo", "Invoice", "Hi.\n  The invoice for March is attached here  .\nThanks")},
                                "Digest"),
            "\u2022 Ann: Short \u2014 Short.\n\u2022 Bo: Invoice \u2014 The invoice for March is attached here.");
  EXPECT_EQ(assistant.summarize({}, "Digest"), "");

  const auto fields = assistant.extract(
      {"total", "invoice number", "due date", "vendor", "Amount"},
      message("Shop", "Invoice 48213", "Please pay $1,249.50 by Mar 14 at the latest. Order 12 of 2025."));
  EXPECT_EQ(fields.at("total"), "$1,249.50");
  EXPECT_EQ(fields.at("invoice number"), "48213");
  EXPECT_EQ(fields.at("due date"), "Mar 14");
  EXPECT_EQ(fields.at("vendor"), "");
  EXPECT_EQ(fields.at("Amount"), "") << "the name tests are case-sensitive";

  // A megabyte of digits followed by a letter is scanned once, not backtracked over.
  const auto long_ = assistant.extract({"order"}, message("X", "", std::string(1 << 20, '7') + "x 2024"));
  EXPECT_EQ(long_.at("order"), "2024");
}

} // namespace
} // namespace brisvane
