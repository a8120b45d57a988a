/*
 * Pins the JSON form of workflows, both as written text and as what may be read back. Values are
 * encoded, compared with an exact string and decoded again to an equal value; broken documents
 * must give an error with the right kind, path and missing key. The small parts (triggers,
 * conditions, actions) come first, then specifications, workflows, registries and run records
 * built from them. Changing an expected string here means that documents already written in the
 * old form may no longer read the same way.
 */
#include "Workflows/WorkflowCoding.h"

#include "Support/JSON/Coding.h"
#include "WorkflowTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarodido {
namespace workflow_coding_tests {

using namespace workflow_test;

// Leaves "/" unescaped so that expected strings can be written plainly. Keys come out in
// alphabetical order, and the expected texts must list them that way: "hour", "minute", "type",
// "weekdays".
std::string written(const json::Value& value) {
  json::WriteOptions options;
  options.escapeSlashes = false;
  return json::write(value, options);
}

// The decode error of a document, or a failure when it reads.
template <class Decode> WorkflowDecodeError decodeFailure(const std::string& text, Decode decode) {
  try {
    decode(json::parse(text));
  } catch (const WorkflowDecodeError& error) {
    return error;
  }
  // ADD_FAILURE does not stop the test, so a value must still be returned. The caller's checks
  // then run against this placeholder, and their failures are a result of the one reported here.
  ADD_FAILURE() << "read without error: " << text;
  return WorkflowDecodeError(WorkflowDecodeError::Kind::corruptedData, {}, "");
}

// Every case of the vocabulary: its exact written form, which must read back as an equal value.
template <class T> struct RoundTrip {
  T value;
  std::string json;
};

// Checks the written text first and then decodes the encoded value itself, not the text, so a
// fault in writing and a fault in reading show up separately. Callers name T explicitly, because a
// braced list of cases gives the compiler nothing to deduce it from.
template <class T, class Decode>
void expectRoundTrips(const std::vector<RoundTrip<T>>& cases, Decode decode) {
  for (const RoundTrip<T>& c : cases) {
    SCOPED_TRACE(c.json);
    const json::Value encoded = WorkflowCoding::encode(c.value);
    EXPECT_EQ(written(encoded), c.json);
    EXPECT_EQ(decode(encoded), c.value);
  }
}

// The coding layer stores a schedule as given: weekdays 5, 1, 5 keep their order and their
// duplicate, and an empty list is written as []. Minute 0 is written too, although a reader would
// fill it in.
TEST(WorkflowCoding, EveryTriggerIsWrittenExactlyAndReadsBack) {
  expectRoundTrips<WorkflowTrigger>(
      {
          {WorkflowTrigger::onNewMessage(), R"({"type":"new_message"})"},
          {WorkflowTrigger::onSchedule({8, 30, {2, 4}}),
           R"({"hour":8,"minute":30,"type":"schedule","weekdays":[2,4]})"},
          {WorkflowTrigger::onSchedule({7, 0, {}}),
           R"({"hour":7,"minute":0,"type":"schedule","weekdays":[]})"},
          {WorkflowTrigger::onSchedule({7, 0, {5, 1, 5}}),
           R"({"hour":7,"minute":0,"type":"schedule","weekdays":[5,1,5]})"},
          {WorkflowTrigger::onNoReply(48), R"({"after_hours":48,"type":"no_reply"})"},
      },
      [](const json::Value& v) { return WorkflowCoding::decodeTrigger(v); });
}

// A classified condition without a description is written with an empty one, and an empty value
// list stays an empty array. Neither key is left out.
TEST(WorkflowCoding, EveryConditionIsWrittenExactlyAndReadsBack) {
  expectRoundTrips<WorkflowCondition>(
      {
          {WorkflowCondition::from({"ana", "bob@x.example"}),
           R"({"type":"from","values":["ana","bob@x.example"]})"},
          {WorkflowCondition::fromDomain({"shop.example"}),
           R"({"type":"from_domain","values":["shop.example"]})"},
          {WorkflowCondition::senderOutside({"work.example"}),
           R"({"type":"sender_outside","values":["work.example"]})"},
          {WorkflowCondition::to({"team"}), R"({"type":"to","values":["team"]})"},
          {WorkflowCondition::subject({"invoice", "receipt"}),
           R"({"type":"subject","values":["invoice","receipt"]})"},
          {WorkflowCondition::body({"unsubscribe"}), R"({"type":"body","values":["unsubscribe"]})"},
          {WorkflowCondition::text({"urgent"}), R"({"type":"text","values":["urgent"]})"},
          {WorkflowCondition::hasAttachment(), R"({"type":"has_attachment"})"},
          {WorkflowCondition::attachmentKind({"pdf"}),
           R"({"type":"attachment_kind","values":["pdf"]})"},
          {WorkflowCondition::unread(), R"({"type":"unread"})"},
          {WorkflowCondition::inThread({"T1"}), R"({"type":"in_thread","values":["T1"]})"},
          {WorkflowCondition::classified("receipt", "Purchase receipts"),
           R"({"category":"receipt","description":"Purchase receipts","type":"classified"})"},
          {WorkflowCondition::classified("receipt"),
           R"({"category":"receipt","description":"","type":"classified"})"},
          {WorkflowCondition::subject({}), R"({"type":"subject","values":[]})"},
      },
      [](const json::Value& v) { return WorkflowCoding::decodeCondition(v); });
}

// An empty text and an absent one are different values for notify: "" is written as an empty
// message, while no message leaves the key out, and both must survive the round trip. A notice
// without a body is instead written with an empty body. A reply draft writes only those of
// template and instruction that are set, even when that is neither.
TEST(WorkflowCoding, EveryActionIsWrittenExactlyAndReadsBack) {
  expectRoundTrips<WorkflowAction>(
      {
          {WorkflowAction::applyLabel("Receipts"), R"({"label":"Receipts","type":"apply_label"})"},
          {WorkflowAction::markRead(), R"({"type":"mark_read"})"},
          {WorkflowAction::star(), R"({"type":"star"})"},
          {WorkflowAction::notify("Look"), R"({"message":"Look","type":"notify"})"},
          {WorkflowAction::notify(""), R"({"message":"","type":"notify"})"},
          {WorkflowAction::notify(), R"({"type":"notify"})"},
          {WorkflowAction::showNotice("Hi {{sender_name}}", "Body"),
           R"({"body":"Body","title":"Hi {{sender_name}}","type":"show_notice"})"},
          {WorkflowAction::showNotice("T"), R"({"body":"","title":"T","type":"show_notice"})"},
          {WorkflowAction::remind(), R"({"type":"remind"})"},
          {WorkflowAction::addToCollection("Trips"),
           R"({"collection":"Trips","type":"add_to_collection"})"},
          {WorkflowAction::draftReply("Thanks {{sender_first_name}}", std::nullopt),
           R"({"template":"Thanks {{sender_first_name}}","type":"draft_reply"})"},
          {WorkflowAction::draftReply(std::nullopt, "Say yes"),
           R"({"instruction":"Say yes","type":"draft_reply"})"},
          {WorkflowAction::draftReply(std::nullopt, std::nullopt), R"({"type":"draft_reply"})"},
          {WorkflowAction::draftReply("a", "b"),
           R"({"instruction":"b","template":"a","type":"draft_reply"})"},
          {WorkflowAction::digest("Morning"), R"({"title":"Morning","type":"digest"})"},
          {WorkflowAction::extract({"amount", "from"}, "Receipts 2024"),
           R"({"fields":["amount","from"],"file":"Receipts 2024","type":"extract"})"},
      },
      [](const json::Value& v) { return WorkflowCoding::decodeAction(v); });
}

// Reading is lenient about extra keys and about optional ones that are missing or null. Each input
// is decoded and encoded again, so the rewritten text shows what was kept:
// {"type":"star","label":"x"} comes back as {"type":"star"}, and a schedule with just hour 9 gains
// minute 0 and no weekdays.
TEST(WorkflowCoding, KeysOfOtherCasesAreIgnoredAndDefaultsFilledIn) {
  struct Case {
    std::string input;
    std::string rewritten;
  };
  const std::vector<Case> triggers{
      {R"({"type":"schedule","hour":9})",
       R"({"hour":9,"minute":0,"type":"schedule","weekdays":[]})"},
      {R"({"type":"schedule","hour":9,"minute":null,"weekdays":null})",
       R"({"hour":9,"minute":0,"type":"schedule","weekdays":[]})"},
      {R"({"type":"new_message","hour":9})", R"({"type":"new_message"})"},
  };
  for (const Case& c : triggers)
    EXPECT_EQ(written(WorkflowCoding::encode(WorkflowCoding::decodeTrigger(json::parse(c.input)))),
              c.rewritten);
  const std::vector<Case> conditions{
      {R"({"type":"unread","values":["x"]})", R"({"type":"unread"})"},
      {R"({"type":"classified","category":"c"})",
       R"({"category":"c","description":"","type":"classified"})"},
  };
  for (const Case& c : conditions)
    EXPECT_EQ(
        written(WorkflowCoding::encode(WorkflowCoding::decodeCondition(json::parse(c.input)))),
        c.rewritten);
  const std::vector<Case> actions{
      {R"({"type":"notify","message":null})", R"({"type":"notify"})"},
      {R"({"type":"show_notice","title":"T"})", R"({"body":"","title":"T","type":"show_notice"})"},
      {R"({"type":"star","label":"x"})", R"({"type":"star"})"},
  };
  for (const Case& c : actions)
    EXPECT_EQ(written(WorkflowCoding::encode(WorkflowCoding::decodeAction(json::parse(c.input)))),
              c.rewritten);
}

// The path and the key share the work of locating an error. For a missing key the path stops at
// the record that lacks it and key names the member; for a null, mistyped or unknown value the
// path includes the member and key is empty. So "hour" left out gives path "" and key "hour",
// while hour as text gives path "hour" and no key.
TEST(WorkflowCoding, ReadingErrorsHaveTheirKindPathAndText) {
  using Kind = WorkflowDecodeError::Kind;
  struct Case {
    std::string what;
    std::string input;
    Kind kind;
    std::string path;
    std::string description; // empty: not checked
    std::string key;
  };
  // These wrappers drop the decoded value, which gives the three decoders one signature so that
  // they can sit in the same table.
  const auto trigger = [](const json::Value& v) { WorkflowCoding::decodeTrigger(v); };
  const auto condition = [](const json::Value& v) { WorkflowCoding::decodeCondition(v); };
  const auto action = [](const json::Value& v) { WorkflowCoding::decodeAction(v); };
  const std::vector<std::tuple<Case, std::function<void(const json::Value&)>>> cases{
      {{"schedule without hour", R"({"type":"schedule"})", Kind::missingKey, "", "", "hour"},
       trigger},
      {{"no_reply without after_hours", R"({"type":"no_reply"})", Kind::missingKey, "", "",
        "after_hours"},
       trigger},
      {{"unknown trigger", R"({"type":"weekly"})", Kind::corruptedData, "type",
        "Unknown trigger type \"weekly\". Use new_message, schedule or no_reply.", ""},
       trigger},
      {{"type missing", R"({"hour":3})", Kind::missingKey, "", "", "type"}, trigger},
      {{"type null", R"({"type":null})", Kind::nullValue, "type", "", ""}, trigger},
      {{"type a number", R"({"type":3})", Kind::typeMismatch, "type", "", ""}, trigger},
      {{"not an object", R"([1])", Kind::typeMismatch, "", "", ""}, trigger},
      {{"hour as text", R"({"type":"schedule","hour":"8"})", Kind::typeMismatch, "hour", "", ""},
       trigger},
      {{"subject without values", R"({"type":"subject"})", Kind::missingKey, "", "", "values"},
       condition},
      {{"unknown condition", R"({"type":"sender"})", Kind::corruptedData, "type",
        "Unknown condition type \"sender\".", ""},
       condition},
      {{"forbidden action", R"({"type":"send"})", Kind::corruptedData, "type",
        "Action \"send\" is not available to workflows. Workflows never send, forward, move or "
        "delete mail; use draft_reply to prepare a message for the user.",
        ""},
       action},
      {{"forbidden action in capitals is just unknown", R"({"type":"Send"})", Kind::corruptedData,
        "type", "Unknown action type \"Send\".", ""},
       action},
      {{"label missing", R"({"type":"apply_label"})", Kind::missingKey, "", "", "label"}, action},
      {{"fields not strings", R"({"type":"extract","fields":[1],"file":"f"})", Kind::typeMismatch,
        "fields[0]", "", ""},
       action},
  };
  for (const auto& [c, decode] : cases) {
    SCOPED_TRACE(c.what);
    const WorkflowDecodeError error = decodeFailure(c.input, decode);
    EXPECT_EQ(error.kind(), c.kind);
    EXPECT_EQ(WorkflowDecodeError::pathText(error.path()), c.path);
    // An empty description is a marker for "not checked", so a case cannot use it to require an
    // empty text.
    if (!c.description.empty()) {
      EXPECT_EQ(error.description(), c.description);
    }
    EXPECT_EQ(error.key(), c.key);
  }
  // Runs through the list itself, so a newly forbidden type is covered at once. The names match by
  // exact case: "send" gets the explanation, "Send" is merely unknown.
  for (const std::string& name : WorkflowAction::forbiddenTypes()) {
    const WorkflowDecodeError error = decodeFailure(R"({"type":")" + name + "\"}", action);
    EXPECT_TRUE(error.description().starts_with("Action \"" + name + "\" is not available"));
  }
  // The loop above would still pass if a name were dropped from the list; the fixed count catches
  // that.
  EXPECT_EQ(WorkflowAction::forbiddenTypes().size(), 14u);
}

// Name, trigger and actions are all that this document gives. On writing, accounts, conditions and
// match appear with their defaults, but an absent note is left out altogether.
TEST(WorkflowCoding, ASpecificationFillsItsOptionalFieldsAndWritesThemBack) {
  const WorkflowSpec read = WorkflowCoding::decodeSpec(
      json::parse(R"({"name":"N","trigger":{"type":"new_message"},"actions":[{"type":"star"}]})"));
  EXPECT_FALSE(read.note);
  EXPECT_TRUE(read.accounts.empty());
  EXPECT_EQ(read.match, WorkflowMatch::all);
  EXPECT_TRUE(read.conditions.empty());
  EXPECT_EQ(written(WorkflowCoding::encode(read)),
            R"({"accounts":[],"actions":[{"type":"star"}],"conditions":[],"match":"all",)"
            R"("name":"N","trigger":{"type":"new_message"}})");

  // Uses "any", which is not the default, so the round trip fails if the match mode is lost and
  // filled in again on reading.
  const WorkflowSpec full = spec("Receipts", WorkflowTrigger::onNewMessage(),
                                 {WorkflowCondition::fromDomain({"shop.example"})},
                                 {WorkflowAction::applyLabel("Receipts")}, WorkflowMatch::any);
  WorkflowSpec withNote = full;
  withNote.note = "Because";
  withNote.accounts = {"work"};
  EXPECT_EQ(WorkflowCoding::decodeSpec(WorkflowCoding::encode(withNote)), withNote);
}

// Errors raised deep inside a nested record must carry the whole way down to it. In the case with
// two actions, the label 4 belongs to the second one; indexes count from zero, so the path reads
// "actions[1].label". A schedule without its hour stops at "trigger" with key "hour".
TEST(WorkflowCoding, SpecificationErrorsNameThePathThroughNestedRecords) {
  using Kind = WorkflowDecodeError::Kind;
  const auto decode = [](const json::Value& v) { WorkflowCoding::decodeSpec(v); };
  struct Case {
    std::string input;
    Kind kind;
    std::string path;
    std::string key;
  };
  const std::vector<Case> cases{
      {R"({"name":"N","trigger":{"type":"new_message"}})", Kind::missingKey, "", "actions"},
      {R"({"name":"N","trigger":{"type":"new_message"},"actions":[],"match":"ANY"})",
       Kind::corruptedData, "match", ""},
      {R"({"name":"N","trigger":{"type":"schedule"},"actions":[]})", Kind::missingKey, "trigger",
       "hour"},
      {R"({"name":"N","trigger":{"type":"new_message"},"actions":[{"type":"star"},{"type":"apply_label","label":4}]})",
       Kind::typeMismatch, "actions[1].label", ""},
      {R"({"name":"N","trigger":{"type":"new_message"},"actions":[],"conditions":[{"type":"x"}]})",
       Kind::corruptedData, "conditions[0].type", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    // The path is built while the error passes outwards through the specification, so these cases
    // go through decodeSpec and not through the decoder of the part.
    const WorkflowDecodeError error = decodeFailure(c.input, decode);
    EXPECT_EQ(error.kind(), c.kind);
    EXPECT_EQ(WorkflowDecodeError::pathText(error.path()), c.path);
    EXPECT_EQ(error.key(), c.key);
  }
  // An empty action list reads: emptiness is for validation.
  EXPECT_NO_THROW(WorkflowCoding::decodeSpec(
      json::parse(R"({"name":"","trigger":{"type":"new_message"},"actions":[]})")));
}

TEST(WorkflowCoding, AWorkflowKeepsItsOptionalFieldsOutWhenAbsentAndWholeSeconds) {
  Workflow workflow = activeWorkflow("wf_000000000001", spec("N", WorkflowTrigger::onNewMessage(),
                                                             {WorkflowCondition::subject({"x"})},
                                                             {WorkflowAction::star()}));
  // Dates are written to the whole second and the fraction is dropped, not rounded: 08:05:00.75
  // reads back as 08:05:00. Code that compares a stored workflow with one in memory has to allow
  // for this.
  workflow.createdAt = at("2025-03-01T08:05:00Z").addingTimeInterval(0.75);
  const Workflow back = WorkflowCoding::decodeWorkflow(WorkflowCoding::encode(workflow));
  EXPECT_EQ(back.createdAt, at("2025-03-01T08:05:00Z"));
  EXPECT_EQ(back.approvedSpec, workflow.approvedSpec);

  // Without an approval both keys are left out, not written as null. On reading, a null is
  // accepted all the same and means absent, as the check with approvedAt shows.
  workflow.approvedSpec.reset();
  workflow.approvedAt.reset();
  json::Value encoded = WorkflowCoding::encode(workflow);
  EXPECT_FALSE(encoded.contains("approvedSpec"));
  EXPECT_FALSE(encoded.contains("approvedAt"));
  EXPECT_EQ(encoded["createdAt"], "2025-03-01T08:05:00Z");
  EXPECT_EQ(encoded["author"], json::parse(R"({"harnessID":"agent-a","harnessName":"Agent A"})"));
  encoded["approvedAt"] = nullptr;
  EXPECT_FALSE(WorkflowCoding::decodeWorkflow(encoded).approvedAt);
  // Status names match by exact case. This step comes last because it leaves the document
  // unreadable for any further check.
  encoded["status"] = "Active";
  EXPECT_THROW(WorkflowCoding::decodeWorkflow(encoded), WorkflowDecodeError);
}

TEST(WorkflowCoding, ARegistryReadsWithTheDefaultLimitsAndNeedsItsKey) {
  WorkflowRegistry registry({activeWorkflow("wf_a", spec("N", WorkflowTrigger::onNewMessage(),
                                                         {WorkflowCondition::subject({"x"})},
                                                         {WorkflowAction::star()}))});
  // Limits are not part of the stored registry: the 3 set here is lost, and reading gives the
  // defaults. Whoever loads a registry has to set other limits again.
  registry.limits.maxWorkflowsPerHarness = 3;
  const WorkflowRegistry back = WorkflowCoding::decodeRegistry(WorkflowCoding::encode(registry));
  EXPECT_EQ(back.workflows, registry.workflows);
  EXPECT_EQ(back.limits, WorkflowLimits());
  // A document without "workflows" is an error, not an empty registry, and one incomplete workflow
  // makes the whole registry fail to read. Nothing is skipped silently.
  EXPECT_THROW(WorkflowCoding::decodeRegistry(json::parse("{}")), WorkflowDecodeError);
  EXPECT_THROW(WorkflowCoding::decodeRegistry(json::parse(R"({"workflows":[{"id":"x"}]})")),
               WorkflowDecodeError);
}

TEST(WorkflowCoding, RunRecordsReadTheirFourOutcomesOnly) {
  // Starts with both optional fields empty, so the exact text below also proves that their keys
  // are left out. The UUID text is a valid constant, which is what permits the dereference.
  WorkflowRunRecord record{*UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"),
                           "wf_a",
                           "Receipts",
                           at("2025-03-01T08:00:00Z"),
                           std::nullopt,
                           std::nullopt,
                           WorkflowRunRecord::Outcome::rateLimited,
                           "Held back"};
  const json::Value encoded = WorkflowCoding::encode(record);
  EXPECT_EQ(
      written(encoded),
      R"({"date":"2025-03-01T08:00:00Z","detail":"Held back","id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F",)"
      R"("outcome":"rate_limited","workflowID":"wf_a","workflowName":"Receipts"})");
  EXPECT_EQ(WorkflowCoding::decodeRunRecord(encoded), record);
  // Near misses of "rate_limited" with a hyphen or with capitals are refused like a word that
  // means nothing here; there is no fallback outcome.
  for (const std::string outcome : {"rate-limited", "Rate_Limited", "done"}) {
    json::Value bad = encoded;
    bad["outcome"] = outcome;
    EXPECT_THROW(WorkflowCoding::decodeRunRecord(bad), WorkflowDecodeError) << outcome;
  }
  // Fills in the optional fields for a second round trip, since the first record could not show
  // whether they are read back.
  record.messageID = "42";
  record.subject = "Hi";
  EXPECT_EQ(WorkflowCoding::decodeRunRecord(WorkflowCoding::encode(record)), record);
}

TEST(WorkflowCoding, RiskIsTheBareIntegerZeroOrOne) {
  EXPECT_EQ(WorkflowCoding::encode(WorkflowRisk::low), 0);
  EXPECT_EQ(WorkflowCoding::encode(WorkflowRisk::medium), 1);
  EXPECT_EQ(WorkflowCoding::decodeRisk(json::parse("1")), WorkflowRisk::medium);
  // Out of range, negative, text and fractional values all throw. In particular 0.5 is not cut
  // down to 0, which would read as low risk.
  for (const std::string bad : {"2", "-1", "\"low\"", "0.5"})
    EXPECT_THROW(WorkflowCoding::decodeRisk(json::parse(bad)), WorkflowDecodeError) << bad;
  EXPECT_EQ(WorkflowCoding::decodeSchedule(WorkflowCoding::encode(WorkflowSchedule{7, 5, {1}})),
            (WorkflowSchedule{7, 5, {1}}));
}

// Decoders elsewhere in these tests get a parsed value; parse starts from raw text. It has to turn
// a syntax error into a WorkflowDecodeError, so that callers can handle broken text and broken
// content in one catch. The path is empty because no part of the document could be read.
TEST(WorkflowCoding, NotJSONIsCorruptedDataAtTheRoot) {
  try {
    WorkflowCoding::parse("{nope");
    // Reached only if parse accepts the text; it ends the test there.
    FAIL();
  } catch (const WorkflowDecodeError& error) {
    EXPECT_EQ(error.kind(), WorkflowDecodeError::Kind::corruptedData);
    EXPECT_TRUE(error.path().empty());
    EXPECT_EQ(error.description(), "The given data was not valid JSON.");
  }
}

} // namespace workflow_coding_tests
} // namespace zarodido
