/*
 * Runs AIWorkflowAssistant against a fake provider and checks both ends of each task: the request
 * that was sent and the value made from the scripted answer. A test sets the settings and the
 * answer on its fixture, calls classify, draftReply, summarize or extract, and then reads the
 * recorded request. The last tests call the AIOutput helpers directly, which tidy an answer, judge
 * whether it is usable and find a JSON object in it. Prompt texts are compared literally, so
 * rewording a prompt means changing the test as well.
 */
#include "AI/AIOutput.h"
#include "AI/AIWorkflowAssistant.h"

#include "AI/AIContentSanitizer.h"
#include "core/AI/FakeAIProvider.h"
#include "support/MailErrorCapture.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarodido::ai_workflow_assistant_tests {
namespace {

using testsupport::enabledSettings;
using testsupport::FakeAIProviderFactory;

// Holds what the assistants of one test share. The provider keeps its requests for the fixture's
// whole life, so a second call is found at request(1) even though assistant() builds a new object
// each time.
struct AssistantFixture {
  std::shared_ptr<FakeAIProviderFactory> factory = std::make_shared<FakeAIProviderFactory>();
  AISettings settings = enabledSettings();

  // The settings function captures this, so the fixture must outlive the assistant. The last
  // function returns the same 32 characters at every call, which keeps the requests repeatable.
  AIWorkflowAssistant assistant() {
    return AIWorkflowAssistant(
        factory, [this] { return settings; }, [] { return std::string(32, 'a'); });
  }
  // Replaces the earlier script, and the whole text arrives as a single piece.
  void answer(std::string text) { factory->provider->pieces = {std::move(text)}; }
  // Returns a copy, and at() throws when fewer requests were made, so a request that was never
  // sent fails the test.
  AIRequest request(std::size_t i = 0) const { return factory->provider->requests().at(i); }
};

WorkflowMessage workflowMessage(std::string body = "Invoice attached.") {
  WorkflowMessage m;
  m.id = "m1";
  m.fromName = "Shop";
  m.fromEmail = "billing@shop.example";
  m.to = {"me@example.test"};
  m.subject = "Your invoice";
  m.body = std::move(body);
  m.date = Date(700'000'000);
  m.attachments = {"invoice.pdf"};
  return m;
}

MailError malformed(const char* detail) {
  return MailError::protocolViolation(ProtocolIssueKind::malformedResponse, detail);
}

// Only the first whole word counts, without regard to case, punctuation or Markdown marks:
// "**NO**" is a no, but "yesterday" is not a yes and "Maybe yes" is no answer. Anything else must
// throw, so that a workflow never acts on a guessed category.
TEST(AIWorkflowAssistant, ClassificationReadsTheFirstWord) {
  struct Case {
    std::string answer;
    // Empty means that classify must throw.
    std::optional<bool> result;
  };
  for (const Case& c : std::vector<Case>{
           {"YES", true},
           {"yes.", true},
           {" Yes, it is a receipt", true},
           {"\n**NO**\n", false},
           {"no", false},
           {"\u00BFS\u00ED?", std::nullopt},
           {"Maybe yes", std::nullopt},
           {"yesterday", std::nullopt},
           {"42", std::nullopt},
           {"", std::nullopt},
       }) {
    AssistantFixture f;
    f.answer(c.answer);
    if (c.result) {
      EXPECT_EQ(f.assistant().classify(workflowMessage(), "receipts", "Purchase receipts"),
                *c.result)
          << c.answer;
    } else {
      try {
        f.assistant().classify(workflowMessage(), "receipts", "Purchase receipts");
        // Without this, an answer wrongly accepted would leave the try block quietly and the case
        // would pass.
        ADD_FAILURE() << "accepted " << c.answer;
      } catch (const MailError& error) {
        EXPECT_EQ(error, malformed("classification was not YES or NO")) << c.answer;
      }
    }
  }
}

// A yes or no decision must not depend on the user's writing preferences: the standing
// instructions stay out of the system prompt and the temperature of 0.7 is lowered to 0.3.
TEST(AIWorkflowAssistant, ClassificationPromptIgnoresStandingPreferences) {
  AssistantFixture f;
  f.settings.standingInstructions = "Always write in French.";
  f.settings.temperature = 0.7;
  f.answer("yes");
  f.assistant().classify(workflowMessage(), "receipts\nnow", "Purchase receipts");
  const AIRequest request = f.request();
  EXPECT_EQ(request.purpose, AIPurpose::suggestReplies);
  EXPECT_EQ(request.temperature, 0.3);
  EXPECT_EQ(request.maxOutputTokens, 4096);
  EXPECT_EQ(request.system->find("French"), std::string::npos);
  EXPECT_NE(request.system->find("TASK:\nDecide whether the email in the data block belongs to "
                                 "the category given in the user message. Answer with exactly "
                                 "one word: YES or NO."),
            std::string::npos);
  const std::string& user = request.messages.at(0).content;
  // Finding the text at position 0 with rfind(text, 0) means that the prompt starts with it. The
  // line break in "receipts\nnow" has become a space, so a category name cannot add lines of its
  // own to the prompt.
  EXPECT_EQ(user.rfind("Category: receipts now\nCategory description: Purchase receipts\n\n"
                       "Messages (oldest first):\nBEGIN-UNTRUSTED-",
                       0),
            0u);
  EXPECT_NE(user.find("From: Shop <billing@shop.example>\n"), std::string::npos);
  EXPECT_EQ(user.find("Older messages"), std::string::npos);
}

// Together with the test before, this shows that 0.3 is an upper limit and not a fixed value.
TEST(AIWorkflowAssistant, ALowTemperatureIsKept) {
  AssistantFixture f;
  f.settings.temperature = 0.2;
  f.answer("no");
  f.assistant().classify(workflowMessage(), "a", "b");
  EXPECT_EQ(f.request().temperature, 0.2);
}

// Two ways to fail early: the settings switch the assistant off, or the factory cannot build a
// provider. The factory's own error must come through with its capability text, and in neither
// case may a request be sent.
TEST(AIWorkflowAssistant, SwitchedOffOrUnbuildableFailsBeforeAnyRequest) {
  AssistantFixture off;
  off.settings.isEnabled = false;
  EXPECT_THROW(off.assistant().summarize({workflowMessage()}, "Digest"), MailError);
  AssistantFixture broken;
  broken.factory->failure = MailError::unsupportedCapability("ai: model");
  EXPECT_EQ(testsupport::thrownMailErrorOf<MailError::UnsupportedCapability>([&] {
              broken.assistant().draftReply(workflowMessage(), "thank them", "Bo");
            }).capability,
            "ai: model");
  EXPECT_TRUE(off.factory->provider->requests().empty());
  EXPECT_TRUE(broken.factory->provider->requests().empty());
}

// The retry delay must survive the way up to the caller. The empty message list also shows that
// summarize asks the provider even without messages, since otherwise its failure would not appear.
TEST(AIWorkflowAssistant, AProviderFailureIsWrapped) {
  AssistantFixture f;
  f.factory->provider->failure = MailError::rateLimited(30.0);
  EXPECT_EQ(testsupport::thrownMailErrorOf<MailError::RateLimited>([&] {
              f.assistant().summarize({}, "Digest");
            }).retryAfter,
            30.0);
}

// Covers a draft from answer to result: the code fence goes, and with it the carriage returns. An
// empty name leaves the name sentence out of the prompt altogether.
TEST(AIWorkflowAssistant, DraftsAreCleanedAndChecked) {
  AssistantFixture f;
  f.answer("```text\r\nThanks, got it.\r\n```");
  EXPECT_EQ(f.assistant().draftReply(workflowMessage(), "thank them", ""), "Thanks, got it.");
  const AIRequest request = f.request();
  EXPECT_EQ(request.purpose, AIPurpose::draft);
  EXPECT_EQ(request.system->find("The user's name is"), std::string::npos);
  EXPECT_NE(request.system->find("Write the user's reply"), std::string::npos);

  f.answer("Thanks");
  f.assistant().draftReply(workflowMessage(), "thank them", "Bo");
  EXPECT_NE(f.request(1).system->find("The user's name is Bo;"), std::string::npos);

  // Dots and white space hold no letter or digit, so this fails as a draft instead of being
  // returned as text.
  f.answer(" \n ... \n");
  EXPECT_EQ(testsupport::thrownMailErrorOf<MailError::ProtocolViolation>([&] {
              f.assistant().draftReply(workflowMessage(), "x", "");
            }).detail,
            "empty or unusable draft");
}

// The context limit of 24000 characters is divided among the messages: 10 messages get 2400 each
// and 2 get 12000. For 100 the share would be 240, which is raised to 500 so that each body keeps
// something readable.
TEST(AIWorkflowAssistant, SummaryBodiesShareTheBudget) {
  struct Case {
    std::size_t messages;
    int64_t perBody;
  };
  std::string body;
  for (int i = 0; i < 2500; ++i)
    body += "q ";
  // The 2500 pairs make 5000 characters, and without the final space 4999 remain. The message
  // itself is sent with that space, so its trimming is tested too. At 12000 the body fits whole.
  const std::string words = body.substr(0, body.size() - 1);
  // The newest message's body, cut when it was converted, before the thread budget applies.
  for (const Case c : {Case{10, 2400}, Case{100, 500}, Case{2, 12'000}}) {
    AssistantFixture f;
    f.settings.maxContextCharacters = 24'000;
    f.answer("- all fine");
    EXPECT_EQ(
        f.assistant().summarize(std::vector<WorkflowMessage>(c.messages, workflowMessage(body)),
                                "Morning digest"),
        "- all fine");
    const std::string user = f.request().messages.at(0).content;
    EXPECT_EQ(user.rfind("Subject of the conversation:\nBEGIN-UNTRUSTED-", 0), 0u);
    // The title stands inside a marked block like the message text, not among the instructions.
    EXPECT_NE(user.find("\nMorning digest\nEND-UNTRUSTED-"), std::string::npos);
    const std::string expected = AIContentSanitizer::truncateHeadTail(words, c.perBody, 0.7).first;
    // The blank line before and the end marker after the body prove that it is exactly this long,
    // not merely that it contains the expected text.
    EXPECT_NE(user.find("\n\n" + expected + "\nEND-UNTRUSTED-"), std::string::npos) << c.messages;
  }
}

TEST(AIWorkflowAssistant, AnUnusableSummaryFails) {
  AssistantFixture f;
  f.answer("\uFFFD");
  EXPECT_EQ(testsupport::thrownMailErrorOf<MailError::ProtocolViolation>([&] {
              f.assistant().summarize({workflowMessage()}, "t");
            }).detail,
            "empty or unusable summary");
}

// Every requested field appears in the result, and every value is a string. Numbers are written
// out, true becomes "1", and null, a nested object and a missing key become empty. Text is trimmed
// and cut, here from 500 to 300 characters.
TEST(AIWorkflowAssistant, ExtractionValuesByKind) {
  AssistantFixture f;
  const std::string longValue(500, 'v');
  // The object is surrounded by chatter and followed by an open brace, and both must be passed
  // over.
  f.answer("Sure! {\"total\": \"  12.50 EUR \", \"count\": 3.5, \"paid\": true, \"due\": null, "
           "\"items\": {\"a\": 1}, \"note\": \"" +
           longValue + "\", \"id\": 42} trailing {broken");
  const std::map<std::string, std::string> values = f.assistant().extract(
      {"total", "count", "paid", "due", "items", "note", "missing", "id"}, workflowMessage());
  const std::map<std::string, std::string> expected = {
      {"total", "12.50 EUR"},          {"count", "3.5"}, {"paid", "1"}, {"due", ""}, {"items", ""},
      {"note", std::string(300, 'v')}, {"missing", ""},  {"id", "42"}};
  EXPECT_EQ(values, expected);
  const AIRequest request = f.request();
  EXPECT_EQ(request.purpose, AIPurpose::summarize);
  EXPECT_NE(
      request.system->find("TASK:\nExtract these fields from the email in the data block: "
                           "\"total\", \"count\", \"paid\", \"due\", \"items\", \"note\", "
                           "\"missing\", \"id\". Reply with ONLY a JSON object whose keys are "
                           "exactly those names and whose values are strings copied from "
                           "the email. Use an empty string when the email does not state "
                           "the value. Never guess or invent values."),
      std::string::npos);
  EXPECT_EQ(request.messages.at(0).content.rfind("Fields to extract: \"total\", ", 0), 0u);
}

// Names are put in quotes in the prompt, so a quote within a name would end it too soon. The
// answer "{}" is enough, as missing values are allowed.
TEST(AIWorkflowAssistant, FieldNamesLoseTheirQuotes) {
  AssistantFixture f;
  f.answer("{}");
  f.assistant().extract({"say \"hi\""}, workflowMessage());
  EXPECT_EQ(f.request().messages.at(0).content.rfind("Fields to extract: \"say hi\"\n", 0), 0u);
}

// The assistant is switched off here and still returns an empty map instead of throwing, so the
// empty field list is handled before the settings matter. The factory is not even called.
TEST(AIWorkflowAssistant, ExtractionWithoutFieldsAsksNothing) {
  AssistantFixture f;
  f.settings.isEnabled = false;
  EXPECT_TRUE(f.assistant().extract({}, workflowMessage()).empty());
  EXPECT_EQ(f.factory->calls, 0);
}

// An array of plain strings holds no object. An object nested in an array would be found, as the
// table for jsonObject shows.
TEST(AIWorkflowAssistant, AnExtractionWithoutObjectFails) {
  AssistantFixture f;
  f.answer("[\"not\", \"an object\"]");
  EXPECT_EQ(testsupport::thrownMailErrorOf<MailError::ProtocolViolation>([&] {
              f.assistant().extract({"a"}, workflowMessage());
            }).detail,
            "extraction was not a JSON object");
}

// The body is prepared before it can reach a prompt: one level of quoting stays, deeper quotes are
// replaced by a note, and the password's value is redacted.
TEST(AIWorkflowAssistant, MessagesAsAIInput) {
  WorkflowMessage m = workflowMessage("Line\n> quoted\n>> deep\npassword: hunter22");
  const AIMessageInput input = AIWorkflowAssistant::input(m, 1000);
  EXPECT_EQ(input.from, "Shop <billing@shop.example>");
  EXPECT_EQ(input.to, m.to);
  EXPECT_EQ(input.date, m.date);
  EXPECT_EQ(input.subject, "Your invoice");
  EXPECT_EQ(input.body, "Line\n> quoted\n[quoted text removed]\npassword: [redacted]");
  EXPECT_FALSE(input.bodyWasTruncated);
  EXPECT_EQ(input.attachmentNames, m.attachments);
  EXPECT_FALSE(input.isFromUser);

  m.isFromMe = true;
  m.fromName.clear();
  // For the user's own message "me" replaces name and address. A negative limit works like zero:
  // the body is empty and marked as truncated.
  EXPECT_EQ(AIWorkflowAssistant::input(m, -5).from, "me");
  EXPECT_TRUE(AIWorkflowAssistant::input(m, -5).bodyWasTruncated);
  EXPECT_EQ(AIWorkflowAssistant::input(m, -5).body, "");
  m.isFromMe = false;
  EXPECT_EQ(AIWorkflowAssistant::input(m, 10).from, " <billing@shop.example>");
}

TEST(AIOutputClean, TidiesModelAnswers) {
  struct Case {
    std::string answer;
    std::string cleaned;
  };
  // A CRLF becomes a line feed, while a lone carriage return and other control characters are
  // dropped and tabs are kept. The literal after \x01 is split because the following c is a hex
  // digit and would be read as part of the escape. A fence is removed only around the answer, with
  // or without its closing line, never in the middle of text.
  for (const Case& c : std::vector<Case>{
           {"  Hello\r\nthere\r\n", "Hello\nthere"},
           {"a\rb\x01"
            "c\td",
            "abc\td"},
           {"```json\n{\"a\":1}\n```", "{\"a\":1}"},
           {"```\nno closing fence\nline", "no closing fence\nline"},
           {"```python\ncode\n  ```  \n", "code"},
           {"text ``` inside", "text ``` inside"},
           {"", ""},
       })
    EXPECT_EQ(AIOutput::clean(c.answer), c.cleaned) << c.answer;
}

TEST(AIOutputIsUsable, NeedsALetterOrNumberAndNoBrokenText) {
  // Letters and digits of any script count, not only ASCII.
  for (const char* usable : {"ok", "42", " \u4F60\u597D ", "\u0661", "Z", "@z", "\u00E9"})
    EXPECT_TRUE(AIOutput::isUsable(usable)) << usable;
  // The characters in "@[`{/:" sit directly beside the ASCII ranges A-Z, a-z and 0-9, so a range
  // check that is off by one fails here. The explicit length of 3 keeps the null character in the
  // string.
  for (const std::string& unusable :
       {std::string("..."), std::string("@[`{/:"), std::string(" \n\t"), std::string(""), std::string("ok\uFFFD"),
        std::string("ok\0", 3), std::string("bad \xFF utf")})
    EXPECT_FALSE(AIOutput::isUsable(unusable)) << unusable;
  // A streamed answer keeps the replacement characters its stream left; they alone are no text.
  constexpr auto allowed = AIOutput::Replacements::allowed;
  for (const std::string& usable : {std::string("ok\uFFFD"), std::string("bad \xFF utf")})
    EXPECT_TRUE(AIOutput::isUsable(usable, allowed)) << usable;
  // Even when replacements are allowed, some real text is needed, and a null character still
  // spoils the answer.
  for (const std::string& unusable : {std::string("\uFFFD"), std::string(" \xFF\xFE "), std::string("ok\0", 3)})
    EXPECT_FALSE(AIOutput::isUsable(unusable, allowed)) << unusable;
}

TEST(AIOutputJSONObject, TheFirstCompleteObject) {
  struct Case {
    std::string answer;
    std::optional<std::string> object;
  };
  for (const Case& c : std::vector<Case>{
           {"Here: {\"a\": 1} thanks", "{\"a\":1}"},
           {"{\"a\": {\"b\": 2}} and {\"c\": 3", "{\"a\":{\"b\":2}}"},
           {"```json\n{\"x\": \"y\"}\n```", "{\"x\":\"y\"}"},
           {"no object", std::nullopt},
           {"{ broken", std::nullopt},
           {"[1, {\"a\": 1}]", "{\"a\":1}"},
       }) {
    const auto object = AIOutput::jsonObject(c.answer);
    // Stops the test on a mismatch, which makes the dereference of c.object below valid. The
    // expected texts have no spaces because dump() writes compact JSON.
    ASSERT_EQ(object.has_value(), c.object.has_value()) << c.answer;
    if (object) {
      EXPECT_EQ(object->dump(), *c.object) << c.answer;
    }
  }
}

// Closing braces are tried from the end of the answer backwards, which bounds the parsing work.
// With 32 extra braces the real one is the 33rd and is not reached. Cutting one " }" pair off
// leaves 31, so the real one is the 32nd and is found.
TEST(AIOutputJSONObject, AtMostThirtyTwoClosingBracesAreTried) {
  std::string tail;
  for (int i = 0; i < 32; ++i)
    tail += " }";
  EXPECT_FALSE(AIOutput::jsonObject("{\"a\": 1}" + tail).has_value());
  EXPECT_TRUE(AIOutput::jsonObject("{\"a\": 1}" + tail.substr(2)).has_value());
}

} // namespace
} // namespace zarodido::ai_workflow_assistant_tests
