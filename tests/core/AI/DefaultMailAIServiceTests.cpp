/*
 * Runs the mail AI service against a scripted provider and checks the requests it sends, the text
 * or error that comes back, and how a reply is turned into suggestions. ServiceFixture gives the
 * service a fake factory, a callback onto the fixture's settings and a token source with a fixed
 * answer; a test scripts the pieces first, runs an operation and then reads the recorded requests.
 * Streamed operations are consumed through drain, which yields text and error together, whereas
 * suggestReplies returns a list or throws. Other tests call the answer collector, the suggestion
 * parser and the token generator directly.
 */
#include "AI/DefaultMailAIService.h"

#include "AI/AIAnswerCollector.h"
#include "AI/AIContentSanitizer.h"
#include "core/AI/FakeAIProvider.h"
#include "support/MailErrorCapture.h"
#include "Support/Text/Unicode.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <vector>

namespace zarodido::mail_ai_service_tests {
namespace {

using testsupport::drain;
using testsupport::enabledSettings;
using testsupport::FakeAIProviderFactory;

// Has the shape of a real token, 32 lower hex digits, but is constant, so a test can search a
// prompt for the exact marker.
const std::string fixedToken = "00112233445566778899aabbccddeeff";

struct ServiceFixture {
  std::shared_ptr<FakeAIProviderFactory> factory = std::make_shared<FakeAIProviderFactory>();
  AISettings settings = enabledSettings();
  std::atomic<int> tokensDrawn = 0;

  // Both callbacks capture this fixture, so it must outlive the service. Settings are read through
  // the callback, so a test may change them after the service has been made.
  DefaultMailAIService service() {
    return DefaultMailAIService(
        factory, [this] { return settings; },
        [this] {
          // Lets tests show that an operation drew one token, or that a refused one drew none.
          ++tokensDrawn;
          return fixedToken;
        });
  }
};

AIMessageInput message(std::string body) {
  AIMessageInput m;
  m.from = "Ana <ana@example.test>";
  m.subject = "Plans";
  m.body = std::move(body);
  return m;
}

TEST(DefaultMailAIService, SwitchedOffRefusesEverythingWithoutAProvider) {
  ServiceFixture f;
  f.settings.isEnabled = false;
  const DefaultMailAIService service = f.service();
  const MailError off = MailError::unsupportedCapability("ai");
  EXPECT_FALSE(service.isAvailable());
  // The streamed operations must deliver the refusal inside the stream: an exception from the call
  // itself would escape before drain could run. suggestReplies has no stream and throws directly.
  EXPECT_EQ(drain(service.draft("hi", {})).error, off);
  EXPECT_EQ(drain(service.summarize({})).error, off);
  EXPECT_EQ(drain(service.rewrite("text", RewriteStyle::shorter())).error, off);
  EXPECT_EQ(testsupport::thrownMailErrorOf<MailError::UnsupportedCapability>([&] {
              service.suggestReplies(message("x"), std::nullopt, 3);
            }).capability,
            "ai");
  // The switch is checked before anything else, isAvailable included, so neither the factory nor
  // the token source is touched.
  EXPECT_EQ(f.factory->calls, 0);
  EXPECT_EQ(f.tokensDrawn, 0);
}

TEST(DefaultMailAIService, TheFactorysErrorPassesUnchanged) {
  ServiceFixture f;
  f.factory->failure = MailError::auth(true, "api key missing");
  const DefaultMailAIService service = f.service();
  // The feature is enabled here, so a false answer shows that isAvailable depends on a provider
  // really being obtainable, not on the switch alone.
  EXPECT_FALSE(service.isAvailable());
  EXPECT_EQ(drain(service.summarize({})).error, *f.factory->failure);
  EXPECT_EQ(testsupport::thrownMailErrorOf<MailError::Auth>([&] {
              service.suggestReplies(message("x"), std::nullopt, 3);
            }).detail,
            "api key missing");
}

TEST(DefaultMailAIService, AvailableWhenEnabledAndAProviderCanBeMade) {
  ServiceFixture f;
  EXPECT_TRUE(f.service().isAvailable());
}

TEST(DefaultMailAIService, EachStreamedOperationSendsOneRequestAndPassesPiecesOn) {
  ServiceFixture f;
  // The empty last piece must neither end the stream with an error nor alter the joined text.
  f.factory->provider->pieces = {"Hel", "lo", ""};
  // Below the 4096 floor on purpose: draft must send 100 unchanged, while summarize and rewrite
  // are raised to 4096.
  f.settings.maxOutputTokens = 100;
  f.settings.temperature = 0.9;
  const DefaultMailAIService service = f.service();

  struct Case {
    std::function<AITextStream()> start;
    AIPurpose purpose;
    int64_t tokens;
  };
  // The operations are wrapped in functions so that they start inside the loop, one by one. That
  // keeps case i paired with the i-th recorded request.
  const std::vector<Case> cases = {
      {[&] { return service.draft("Write", {}); }, AIPurpose::draft, 100},
      {[&] {
         return service.summarize(AIThreadInput{"s", {message("x")}, false});
       },
       AIPurpose::summarize, 4096},
      {[&] { return service.rewrite("text", RewriteStyle::shorter()); }, AIPurpose::rewrite, 4096},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto outcome = drain(cases[i].start());
    EXPECT_EQ(outcome.text, "Hello");
    EXPECT_FALSE(outcome.error);
    const AIRequest request = f.factory->provider->requests().at(i);
    EXPECT_EQ(toString(request.purpose), toString(cases[i].purpose));
    EXPECT_EQ(request.maxOutputTokens, cases[i].tokens);
    EXPECT_EQ(request.temperature, 0.9);
    EXPECT_TRUE(request.stopSequences.empty());
    ASSERT_EQ(request.messages.size(), 1u);
    EXPECT_EQ(request.messages[0].role, AIRole::user);
    ASSERT_TRUE(request.system);
    EXPECT_NE(request.system->find("BEGIN-UNTRUSTED-" + fixedToken), std::string::npos);
  }
  // One token for each operation, so no marker is shared between requests.
  EXPECT_EQ(f.tokensDrawn, 3);
}

TEST(DefaultMailAIService, HeadroomHoldsTheOutputAllowanceBetween4096And8192) {
  struct Case {
    int64_t setting;
    int64_t summary;
  };
  // For a summary, 10 is raised to 4096, 5000 lies within the bounds and stays, and 100000 is cut
  // to 8192. A draft gets the setting as it is, even outside those bounds.
  for (const Case c : {Case{10, 4096}, Case{5000, 5000}, Case{100'000, 8192}}) {
    ServiceFixture f;
    f.settings.maxOutputTokens = c.setting;
    const DefaultMailAIService service = f.service();
    // The order of these two calls matters: the checks below take request 0 as the summary and
    // request 1 as the draft.
    drain(service.summarize({}));
    drain(service.draft("x", {}));
    EXPECT_EQ(f.factory->provider->requests().at(0).maxOutputTokens, c.summary);
    EXPECT_EQ(f.factory->provider->requests().at(1).maxOutputTokens, c.setting);
  }
}

TEST(DefaultMailAIService, AProviderFailureEndsTheStreamAfterTheDeliveredText) {
  ServiceFixture f;
  f.factory->provider->pieces = {"partial "};
  f.factory->provider->failure =
      MailError::network(NetworkFailureKind::connectionLost, "stream ended early");
  const auto outcome = drain(f.service().summarize({}));
  // Text that arrived before the failure is kept, and the error follows it unchanged.
  EXPECT_EQ(outcome.text, "partial ");
  EXPECT_EQ(outcome.error, f.factory->provider->failure);
}

TEST(DefaultMailAIService, RewriteRefusesATextLongerThanTheStoredLimit) {
  ServiceFixture f;
  f.settings.maxContextCharacters = 8;
  const DefaultMailAIService service = f.service();
  // The limit counts characters as a reader sees them. Four "e" with a combining accent plus
  // "abcd" make 8 characters, although they are 12 code points and 16 bytes, so the text is
  // exactly at the limit and passes.
  EXPECT_FALSE(
      drain(service.rewrite("e\u0301e\u0301e\u0301e\u0301abcd", RewriteStyle::shorter())).error);
  EXPECT_EQ(
      drain(service.rewrite("123456789", RewriteStyle::shorter())).error,
      MailError::protocolViolation(ProtocolIssueKind::invalidInput,
                                   "text too long to rewrite (9 characters; the limit is 8)"));
  // Only the first text was sent; the one that was too long is refused before it reaches the
  // provider.
  EXPECT_EQ(f.factory->provider->requests().size(), 1u);
}

TEST(DefaultMailAIService, SuggestionCountIsHeldToOneThroughFive) {
  struct Case {
    int64_t count;
    int64_t asked;
  };
  for (const Case c : {Case{0, 1}, Case{3, 3}, Case{9, 5}}) {
    ServiceFixture f;
    // Offers six replies, more than any case may return, so the size check shows that the list is
    // cut to the held count: asking for 0 gives one reply and asking for 9 gives five.
    f.factory->provider->pieces = {"[\"a1\",\"a2\",\"a3\",\"a4\",\"a5\",\"a6\"]"};
    const auto suggestions = f.service().suggestReplies(message("Lunch?"), std::nullopt, c.count);
    EXPECT_EQ(static_cast<int64_t>(suggestions.size()), c.asked);
    const AIRequest request = f.factory->provider->requests().at(0);
    const std::string n = std::to_string(c.asked);
    // Pins the wording of the task. The count appears in it twice, and both places must use the
    // held value, not the one the caller passed.
    EXPECT_NE(request.system->find("TASK:\nPropose " + n +
                                   " different short replies (at most 12 "
                                   "words each) the user could send to the message. Reply with "
                                   "ONLY a JSON array of " +
                                   n +
                                   " strings, for example "
                                   "[\"Sounds good, thanks!\", \"Can we move it to Friday?\"]. No "
                                   "other text."),
              std::string::npos);
    EXPECT_EQ(request.purpose, AIPurpose::suggestReplies);
    EXPECT_EQ(request.maxOutputTokens, 4096);
    // rfind from position 0 can only match at the very start, so this tests that the content
    // begins with the heading and the marker.
    EXPECT_EQ(request.messages.at(0).content.rfind("The message to answer:\nBEGIN-UNTRUSTED-", 0),
              0u);
  }
}

TEST(DefaultMailAIService, SuggestionsWithAThreadAddTheConversation) {
  ServiceFixture f;
  f.factory->provider->pieces = {"[\"ok\"]"};
  f.service().suggestReplies(message("Lunch?"), AIThreadInput{"s", {message("Earlier")}, false}, 1);
  const std::string user = f.factory->provider->requests().at(0).messages.at(0).content;
  EXPECT_NE(user.find("\n\nConversation so far (oldest first):\nBEGIN-UNTRUSTED-"),
            std::string::npos);
  // The thread is a single short message and its last field is false, so nothing was left out and
  // the prompt must not mention older messages.
  EXPECT_EQ(user.find("Older messages"), std::string::npos);
}

TEST(DefaultMailAIService, NoUsableSuggestionIsAnError) {
  ServiceFixture f;
  // A well-formed array whose strings hold only punctuation. Nothing usable remains, which must be
  // reported as an error and not as an empty list.
  f.factory->provider->pieces = {"[\"!!!\", \"...\"]"};
  EXPECT_EQ(testsupport::thrownMailErrorOf<MailError::ProtocolViolation>(
                [&] { f.service().suggestReplies(message("x"), std::nullopt, 2); }),
            (MailError::ProtocolViolation{ProtocolIssueKind::malformedResponse,
                                          "no usable suggestions"}));
}

TEST(DefaultMailAIService, AnEndlessReplyIsReadOnlyToItsCap) {
  // A first suggestion line, then far more text than the cap: in many pieces, and in one (as a
  // stream hands over the pieces its reader has not taken yet, joined).
  std::vector<std::string> many = {"Sure thing\n"};
  // 2000 pieces of 100 characters make 200,000 characters, so the closing line lies far beyond the
  // cap.
  for (int i = 0; i < 2000; ++i)
    many.push_back(std::string(100, 'x'));
  many.push_back("\nNever read");
  std::string joined;
  for (const std::string& piece : many)
    joined += piece;
  // The same text both ways: the cap has to hold between pieces and also inside a single large
  // one.
  for (const auto& pieces : {many, std::vector<std::string>{joined}}) {
    SCOPED_TRACE(pieces.size());
    ServiceFixture f;
    f.factory->provider->pieces = pieces;
    // Five are asked for and the text offers only three lines, so the count is not what keeps the
    // last line out.
    const auto suggestions = f.service().suggestReplies(message("x"), std::nullopt, 5);
    EXPECT_EQ(suggestions.front(), "Sure thing");
    for (const std::string& s : suggestions)
      EXPECT_EQ(s.find("Never read"), std::string::npos);
  }
}

TEST(AIAnswerCollector, APieceThatRunsPastTheCapIsCutAtTheCapOnACharacter) {
  // Two-byte characters, so a cut by bytes would split one.
  std::string piece;
  // One piece, 1000 characters over the cap, so the cut must fall inside it.
  for (std::size_t i = 0; i < AIAnswerCollector::maxCharacters + 1000; ++i)
    piece += "\xC3\xA9";
  const std::string answer = AIAnswerCollector::collect(
      AIStreams::make([&piece](const AIStreams::Emit& emit) { emit(piece); }));
  // Twice the cap in bytes, as each character takes two. Together with the character count below,
  // this shows that the cap is used in full and that no character was split.
  EXPECT_EQ(answer.size(), 2 * AIAnswerCollector::maxCharacters);
  EXPECT_EQ(text::characterCount(answer), AIAnswerCollector::maxCharacters);
}

TEST(DefaultMailAIService, SuggestionsFromTheShapesModelsWrite) {
  struct Case {
    const char* name;
    std::string reply;
    int64_t count;
    std::vector<std::string> suggestions;
  };
  // Repeats are found without regard to case, and the first spelling stays. An array is found
  // inside prose or an object even when a stray bracket follows, and its non-string entries are
  // skipped. Without a usable array, lines are read instead, losing list marks, quotes and code
  // fences. An empty array allows that fallback, but one whose strings are all unusable does not.
  // A reply of thirteen words is cut to twelve, and strings containing brackets or braces are
  // dropped.
  const std::vector<Case> cases = {
      {"jsonArray",
       "[\"Yes, see you then\", \"yes, SEE you then\", \"No\"]",
       5,
       {"Yes, see you then", "No"}},
      {"proseAroundArray", "Here you go:\n[\"A\", \"B\"]\nHope that helps]", 5, {"A", "B"}},
      {"brokenLastBracket", "[\"One\", \"Two\"] and [oops", 5, {"One", "Two"}},
      {"objectWithArray", "{\"replies\": [\"Sure\", \"Later\"]}", 5, {"Sure", "Later"}},
      {"mixedArray", "[\"Text\", 3, null, \"More\"]", 5, {"Text", "More"}},
      {"numberedList",
       "1. \"Sounds good\"\n2) Can we talk?\n- \u201CMaybe\u201D,\n\u2022 Sure",
       5,
       {"Sounds good", "Can we talk?", "Maybe", "Sure"}},
      {"punctuationAndFences", "```\n---\nThanks!\n```", 5, {"Thanks!"}},
      {"twelveWords",
       "[\"one two three four five six seven eight nine ten eleven twelve thirteen\"]",
       5,
       {"one two three four five six seven eight nine ten eleven twelve"}},
      {"unbalancedOrObjectLike", "[\"a [b\", \"{c}\", \"x]\", \"fine\"]", 5, {"fine"}},
      {"emptyArrayFallsBackToLines", "[]\nOkay then", 5, {"Okay then"}},
      {"unusableArrayDoesNotFallBack", "[\"...\"]\nOkay then", 5, {}},
      {"countStops", "[\"a1\", \"a2\", \"a3\"]", 2, {"a1", "a2"}},
      {"nothing", "", 3, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DefaultMailAIService::parseSuggestions(c.reply, c.count), c.suggestions) << c.name;
}

TEST(DefaultMailAIService, ContextReportCountsWhatASummaryLeavesOut) {
  ServiceFixture f;
  f.settings.isEnabled = false; // the report does not look at it
  const DefaultMailAIService service = f.service();
  const AIThreadInput small{"s", {message("a"), message("b")}, false};
  const AIContextReport complete = service.contextReport(small);
  EXPECT_EQ(complete, (AIContextReport{2, 0, 0, false}));
  EXPECT_TRUE(complete.isComplete());

  // The message would fit; the thread's last field being true is enough to make the report
  // incomplete.
  EXPECT_FALSE(service.contextReport(AIThreadInput{"s", {message("a")}, true}).isComplete());

  // Changed after the service was made, and still effective because the settings callback is asked
  // again.
  f.settings.maxContextCharacters = 600;
  std::string words;
  for (int i = 0; i < 1000; ++i)
    words += "z ";
  // Each body is 2000 characters long against a limit of 600. One message is kept with its body
  // shortened, and the other nine are left out.
  std::vector<AIMessageInput> many(10, message(words));
  const AIContextReport report = service.contextReport(AIThreadInput{"s", many, false});
  EXPECT_EQ(report.totalMessages, 10);
  EXPECT_EQ(report.shortenedBodies, 1);
  EXPECT_EQ(report.omittedMessages, 9);
  // Reporting needs no provider, which is why it also works while the feature is switched off.
  EXPECT_EQ(f.factory->calls, 0);
}

// The report promises never to fail (it is noexcept): a body whose sanitising once threw (a 700 KB
// data URI ran the pattern engine out of stack) ended the program.
TEST(DefaultMailAIService, ContextReportSurvivesHostileBodies) {
  ServiceFixture f;
  const DefaultMailAIService service = f.service();
  const std::string payload(700'000, 'Q');
  // Four bodies that are long runs of what a pattern may start on or repeat over: a data URI, the
  // bare payload, 262,144 opening angle brackets, and an "eyJ" prefix followed by as many dashes.
  for (const std::string& body :
       {"<img src=\"data:image/png;base64," + payload + "\">", payload, std::string(256 << 10, '<'),
        "eyJ" + std::string(256 << 10, '-')}) {
    // An exception leaving a noexcept function calls std::terminate, so a regression here ends the
    // whole test program instead of showing as one failed expectation.
    const AIContextReport report =
        service.contextReport(AIThreadInput{"s", {message(body), message("b")}, false});
    EXPECT_EQ(report.totalMessages, 2);
    // Neither message may be dropped, however large the first body is. Whether that body is
    // shortened is left open.
    EXPECT_EQ(report.omittedMessages, 0);
  }
}

TEST(DefaultMailAIService, SecureTokensAreThirtyTwoLowerHexDigitsAndFresh) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string token = DefaultMailAIService::secureRandomToken();
    ASSERT_EQ(token.size(), 32u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    seen.insert(token);
  }
  // 32 hex digits hold 128 bits, so a repeat within 50 draws would point to the generator and not
  // to chance.
  EXPECT_EQ(seen.size(), 50u);
}

TEST(DefaultMailAIServiceFactory, MakesAServiceOverTheFactoryAndSettings) {
  auto factory = std::make_shared<FakeAIProviderFactory>();
  factory->provider->pieces = {"ok"};
  // No token source is passed in here, so the service made this way has to bring its own.
  const auto service =
      DefaultMailAIServiceFactory().makeService(factory, [] { return enabledSettings(); });
  EXPECT_TRUE(service->isAvailable());
  EXPECT_EQ(drain(service->draft("x", {})).text, "ok");
  const std::string system = *factory->provider->requests().at(0).system;
  const std::size_t at = system.find("BEGIN-UNTRUSTED-");
  ASSERT_NE(at, std::string::npos);
  // The marker "BEGIN-UNTRUSTED-" is 16 characters long, so the 32 after it are the token. It must
  // differ from the fixture's constant, which only the tests inject.
  EXPECT_NE(system.substr(at + 16, 32), fixedToken);
}

} // namespace
} // namespace zarodido::mail_ai_service_tests
