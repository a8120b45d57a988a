// The AI features against the AI layer's scripted streaming server on loopback (plain HTTP, as a
// custom provider on this machine may speak it): a summary streams into the reader's card, a
// stalled stream ends with the watchdog's sentence on the virtual clock, a regenerated summary
// shows only the new run's answer, and with AI turned off no request leaves the app at all.

#include "AI/AIFeatures.h"
#include "AI/AIJob.h"
#include "AI/AIRuntime.h"
#include "AI/CustomProviderCard.h"
#include "AI/PromptView.h"
#include "AI/WaitingCard.h"
#include "Shell/ComposeRequest.h"
#include "Shell/EngineCall.h"
#include "Shell/PromptController.h"
#include "Body/ActivityLog.h"
#include "Reader/ReaderView.h"
#include "Reader/ReplySuggestions.h"
#include "Shell/AppStore.h"
#include "Shell/SettingsStore.h"
#include "app/support/AppTestSupport.h"
#include "app/support/ScopedHook.h"
#include "core/AI/peer/AIStreamShapes.h"
#include "support/AIServerHarness.h"

#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

#include <map>
#include <tuple>

namespace brisvane {
namespace {
using namespace zarodido;
using zarodido::testsupport::AIServer;
using zarodido::testsupport::AIServerRoute;
using zarodido::testsupport::AIServerStep;
using zarodido::testsupport::completionsStream;
using testsupport::spinUntil;

// The app adds "/chat/completions" to a base URL that ends in "/v1", so a route must be keyed by
// the joined path. Routes under a prefix put it in front, as in "/slow" + path.
constexpr const char* path = "/v1/chat/completions";

// Builds an event stream that pauses midway: `before` goes out at once, and `after` follows when
// the test releases `gate`. The pause lets a test look at the partial state without racing the
// rest of the answer.
AIServerRoute held(const std::vector<std::string>& before, const std::string& gate, const std::vector<std::string>& after) {
  AIServerRoute route;
  route.headers = {{"Content-Type", "text/event-stream"}};
  route.steps.push_back(AIServerStep::send(completionsStream(before, false)));
  // With no gate nothing can release the stream, so it stays open after `before`, and `after` is
  // ignored.
  if (gate.empty()) {
    route.steps.push_back(AIServerStep::hold());
  } else {
    route.steps.push_back(AIServerStep::wait(gate));
    // A complete stream for `after` would open a second time, although the opening went out with
    // `before`. Cutting off the length of an empty unfinished stream leaves the chunks of `after`
    // and the ending. With an empty `after` just the ending remains.
    route.steps.push_back(AIServerStep::send(completionsStream(after).substr(completionsStream({}, false).size())));
  }
  return route;
}

// Each test gets its own store, AI features and activity log over the fixture's settings and
// virtual clock. The provider is the custom one, and the base URL is left for the test to set. The
// readers and the prompt and suggestion widgets are not shown on screen, so the tests ask
// isHidden() or isVisibleTo(): isVisible() would be false for every child.
struct AIPeer : ::testing::Test {
  testsupport::StoreFixture fx;
  std::unique_ptr<AppStore> store;
  std::unique_ptr<AIFeatures> features;
  std::unique_ptr<ActivityLog> log;
  // The two hooks hold raw pointers to the objects above. They are declared after them, so that
  // they are also destroyed first.
  std::optional<testsupport::ScopedHook<AIFeatures*>> featuresHook;
  std::optional<testsupport::ScopedHook<ActivityLog*>> logHook;

  void SetUp() override {
    ::unsetenv("MAIL_DEMO");
    // The hooks go into the environment before the store is made from it.
    AIFeatures::installHooks(fx.environment.hooks);
    store = fx.make();
    features = std::make_unique<AIFeatures>(*store);
    featuresHook.emplace(AIFeatures::current(), features.get());
    // AI on with the custom provider is the starting point; a test that needs another state
    // changes it after this.
    fx.settings->setAiEnabled(true);
    fx.settings->setAiProvider("custom");
    fx.settings->setCustomModel("test-model");
    // Several tests read the newest log entry, so logging has to be on.
    fx.settings->setActivityLogEnabled(true);
    log = std::make_unique<ActivityLog>(fx.defaults, *fx.settings);
    logHook.emplace(ActivityLog::current(), log.get());
  }
  // Takes things down in reverse of their dependence: the hooks before the objects they point to,
  // and the features before the store they were built on.
  void TearDown() override {
    logHook.reset();
    featuresHook.reset();
    features.reset();
    store.reset();
    // Work the features started on the engine pool (a prompt being measured for a job that has
    // already failed) must end before the test does: at exit it would run over destroyed statics.
    enginePool().waitForDone();
  }
  // Affects requests that start later; a run already streaming stays with its old server. Tests
  // use this to change servers between runs.
  void useServer(const AIServer& server) { fx.settings->setCustomBaseURL(server.url("/v1")); }
  // The reference points into the store's current state, which later actions may replace, so tests
  // that need the message afterwards take a copy.
  const Email& firstEmail() { return store->state().emails.front(); }
  // Gives the text of the first summary widget that is not hidden. An empty result means that no
  // such widget exists or that its text is empty.
  std::string shownSummary(QWidget& root) {
    // Widgets of an earlier state are hidden at once and deleted later.
    for (QWidget* text : root.findChildren<QWidget*>("ai-summary-text"))
      if (!text->isHidden()) return brisvane::testsupport::spokenName(text).toStdString();
    return "";
  }
};

// The server stops at the gate "rest", so the first two chunks must reach the card while the
// answer is still unfinished.
TEST_F(AIPeer, ASummaryStreamsIntoTheReadersCard) {
  AIServer server({{path, held({"- The invoice ", "is overdue"}, "rest", {"\n- Pay by Friday"})}}, true);
  useServer(server);
  const Email email = firstEmail();
  store->open(email);
  ReaderView reader(*store);
  reader.resize(800, 900);
  store->toggleSummary();
  // The joined text can be seen before the release only if the card is updated during the stream
  // and not just at its end.
  ASSERT_TRUE(spinUntil([&] { return shownSummary(reader) == "- The invoice is overdue"; }));
  EXPECT_NE(reader.findChild<QWidget*>("ai-stop"), nullptr);
  server.release("rest");
  // The regenerate control stands for a finished run, so its appearance is the signal that the
  // whole text can be compared.
  ASSERT_TRUE(spinUntil([&] { return reader.findChild<QWidget*>("ai-regenerate") != nullptr; }));
  EXPECT_EQ(shownSummary(reader), "- The invoice is overdue\n- Pay by Friday");
  // The newest entry comes first. A message with an empty thread counts as one: a thread of 0
  // gives "(1 messages)", a thread of 3 gives "(3 messages)".
  EXPECT_EQ(log->entries().front().text, "Summarized a conversation (" +
                                             std::to_string(std::max<std::size_t>(1, email.thread.size())) + " messages)");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].body.find("test-model"), std::string::npos);
}

TEST_F(AIPeer, ASummaryKeepsItsTextThroughAnIllFormedByteAndASplitPair) {
  // The chunks as the provider wrote them: a raw byte that is no UTF-8, then a character written
  // as two escaped UTF-16 halves sent in two events.
  auto chunk = [](const std::string& content) {
    return "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"" + content + "\"},\"finish_reason\":null}]}\n\n";
  };
  AIServerRoute route;
  route.headers = {{"Content-Type", "text/event-stream"}};
  // The five steps are the stream's opening, three content chunks and the ending alone, cut from a
  // full stream as in held().
  route.steps = {AIServerStep::send(completionsStream({}, false)), AIServerStep::sendBytes(chunk("Caf\xFF au lait ")),
                 AIServerStep::sendBytes(chunk("\\ud83d")), AIServerStep::sendBytes(chunk("\\ude00 is ready")),
                 AIServerStep::send(completionsStream({}).substr(completionsStream({}, false).size()))};
  AIServer server({{path, route}}, true);
  useServer(server);
  store->open(firstEmail());
  ReaderView reader(*store);
  store->toggleSummary();
  ASSERT_TRUE(spinUntil([&] { return reader.findChild<QWidget*>("ai-regenerate") != nullptr; }))
      << "the answer was refused";
  // The byte FF becomes one replacement character and its neighbours stay. The halves are joined
  // across the two events: 0x10000 + (0xD83D - 0xD800) * 0x400 + (0xDE00 - 0xDC00) = 0x1F600.
  EXPECT_EQ(shownSummary(reader), "Caf\uFFFD au lait \U0001F600 is ready");
}

// The route has no gate, so nothing but the timeout can end this run.
TEST_F(AIPeer, AStalledStreamEndsWithTheWatchdogsSentence) {
  AIServer server({{path, held({"Half"}, "", {})}}, true);
  useServer(server);
  const Email email = firstEmail();
  store->open(email);
  ReaderView reader(*store);
  store->toggleSummary();
  AIJob& job = features->summaryJob(email.id);
  // The partial text must have arrived before the clock moves; otherwise the test would cover a
  // provider that sent nothing, not one that stalled midway.
  ASSERT_TRUE(spinUntil([&] { return job.text() == "Half"; }));
  // One step past the limit is enough, and no real time is spent. The phase is checked without
  // turning the event loop, so the timeout has to fire inside advance().
  fx.clock.advance(AIJob::defaultTimeout + 1);
  ASSERT_EQ(job.phase(), AIJob::Phase::failed);
  // The job has failed by now, but its label is brought up to date through the event loop, so the
  // sentence is waited for.
  ASSERT_TRUE(spinUntil([&] {
    auto* error = reader.findChild<QLabel*>("ai-error");
    return error != nullptr && !error->isHidden() &&
           error->text() == "The AI provider did not answer in time. Check your connection or try again.";
  }));
  EXPECT_EQ(shownSummary(reader), "") << "the partial text is dropped";
  // The connection is given up, so the stalled provider is not held open.
  EXPECT_TRUE(server.closedAt(path, 30));
}

// An error sent inside a stream that began with 200 (some text already shown) is told as the same
// error sent as the answer's status: the same kind and sentence (without the status the stream
// did not have), and Retry (counting down for a rate limit).
TEST_F(AIPeer, AnErrorInsideAStreamIsToldAsTheSameErrorBeforeIt) {
  // The stream starts normally and shows "Partial " before the error event. It has no regular
  // ending, so the error event is what must end the run.
  const auto inside = [](const std::string& error) {
    return AIServerRoute::events({completionsStream({"Partial "}, false), "data: {\"error\":" + error + "}\n\n"});
  };
  struct Case {
    const char* name;
    int status;        // the answer's status of the same error before the stream
    std::string error; // the error member of the event inside the stream
  };
  // The status is part of the route's key, so each case needs its own: a repeated one would be
  // dropped by the map, and two cases would share a route. The last error is a bare JSON string
  // instead of an object.
  const std::vector<Case> cases = {
      {"a rate limit", 429, R"({"message":"Rate limit reached for requests","type":"requests","code":"rate_limit_exceeded"})"},
      {"a server error", 500, R"({"message":"The server had an error while processing your request.","type":"server_error"})"},
      {"an overload", 529, R"({"message":"Overloaded","type":"overloaded_error"})"},
      {"a server error told by its text alone", 502, R"("Bad Gateway")"},
  };
  std::map<std::string, AIServerRoute> routes;
  for (const Case& c : cases) {
    // The body says nothing about the error, so the app has the status alone to go by. For 429 the
    // keys are "/before429/v1/chat/completions" and "/inside429/v1/chat/completions".
    routes.emplace("/before" + std::to_string(c.status) + path, AIServerRoute::body(c.status, "{}"));
    routes.emplace("/inside" + std::to_string(c.status) + path, inside(c.error));
  }
  AIServer server(routes, true);
  // Each run takes a message not used before, so no job carries over an earlier failure. Four
  // cases with two runs each need eight messages; at() throws if the mailbox has fewer.
  std::size_t next = 0;
  // The failure the summary of the next message shows, its sentence under the card and whether
  // the card offers Retry.
  const auto summaryFailure = [&](const std::string& prefix) -> std::tuple<AIFailure, std::string, bool> {
    fx.settings->setCustomBaseURL(server.url(prefix + "/v1"));
    const Email email = store->state().emails.at(next++);
    store->open(email);
    ReaderView reader(*store);
    store->toggleSummary();
    AIJob& job = features->summaryJob(email.id);
    EXPECT_TRUE(spinUntil([&] { return job.phase() == AIJob::Phase::failed; })) << prefix;
    std::string shown;
    // The failed phase can come before the label is updated, so the sentence is waited for
    // separately. Retry is looked up after that, when the card shows the failure.
    EXPECT_TRUE(spinUntil([&] {
      for (QLabel* error : reader.findChildren<QLabel*>("ai-error"))
        if (!error->isHidden()) shown = error->text().toStdString();
      return !shown.empty();
    })) << prefix;
    bool retry = false;
    for (QPushButton* button : reader.findChildren<QPushButton*>("ai-retry")) retry = retry || !button->isHidden();
    // If the job never failed, the expectation above has already reported it; the default failure
    // just lets the remaining checks run.
    return {job.failure().value_or(AIFailure{}), shown, retry};
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [before, beforeShown, beforeRetry] = summaryFailure("/before" + std::to_string(c.status));
    const auto [inStream, inStreamShown, inStreamRetry] = summaryFailure("/inside" + std::to_string(c.status));
    // The expected sentence is the one from the status run, less its status part: for 429 the
    // eleven characters " (HTTP 429)" are erased. A sentence without that part is compared as it
    // is.
    std::string expected = beforeShown;
    const std::string status = " (HTTP " + std::to_string(c.status) + ")";
    if (const auto at = expected.find(status); at != std::string::npos) expected.erase(at, status.size());
    EXPECT_EQ(inStreamShown, expected);
    EXPECT_EQ(inStream.kind, before.kind);
    EXPECT_EQ(inStream.retryAfter, before.retryAfter);
    EXPECT_TRUE(inStream.retryable);
    EXPECT_TRUE(beforeRetry);
    EXPECT_TRUE(inStreamRetry) << "Retry is offered";
  }
}

// The first server is held at "old" so that its run is still open when the second one starts. Both
// runs use the same job, which is where a late chunk would do harm.
TEST_F(AIPeer, ARegeneratedSummaryShowsOnlyTheNewRunsAnswer) {
  AIServer first({{path, held({"Old beginning"}, "old", {" old ending"})}}, true);
  AIServer second({{path, AIServerRoute::events({completionsStream({"Fresh summary"})})}}, true);
  useServer(first);
  const Email email = firstEmail();
  store->open(email);
  ReaderView reader(*store);
  store->toggleSummary();
  AIJob& job = features->summaryJob(email.id);
  ASSERT_TRUE(spinUntil([&] { return job.text() == "Old beginning"; }));
  // The settings are read for every request: the new run goes to the second server.
  useServer(second);
  // The second argument asks for a new run although this message already has one under way.
  features->summarize(email, true);
  // The first server is still held, so reaching done can only come from the second run.
  ASSERT_TRUE(spinUntil([&] { return job.phase() == AIJob::Phase::done; }));
  // The abandoned run's ending arrives late and changes nothing.
  first.release("old");
  // That nothing changes gives no event to wait for, so the loop is turned 20 times, for about 10
  // ms at most each, to let the late chunks be handled.
  for (int turn = 0; turn < 20; ++turn) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(job.text(), "Fresh summary");
  ASSERT_TRUE(spinUntil([&] { return shownSummary(reader) == "Fresh summary"; }));

  // Another message's summary is its own job: the reader shows only the open message's card.
  const Email other = store->state().emails.at(1);
  store->open(other);
  store->toggleSummary();
  ASSERT_TRUE(spinUntil([&] { return features->summaryJob(other.id).phase() == AIJob::Phase::done; }));
  // Both messages get the same answer, so the text alone could not show whose card is visible.
  // Counting the cards that are not hidden rules out that the earlier one is still there.
  ASSERT_TRUE(spinUntil([&] {
    int shown = 0;
    for (QWidget* card : reader.findChildren<QWidget*>("ai-summary-card")) shown += card->isHidden() ? 0 : 1;
    return shown == 1 && shownSummary(reader) == "Fresh summary";
  }));
}

// The server would answer if asked, so a count of zero shows that the app held the request back,
// not that a request failed on the way.
TEST_F(AIPeer, NoMailLeavesTheAppWhileAIIsOff) {
  AIServer server({{path, AIServerRoute::events({completionsStream({"Should not be asked"})})}}, true);
  useServer(server);
  fx.settings->setAiEnabled(false);
  const Email email = firstEmail();
  store->open(email);
  ReaderView reader(*store);
  store->toggleSummary();
  AIJob& job = features->summaryJob(email.id);
  // The refusal comes through the job as an ordinary failure, so the reader has a sentence to
  // show.
  ASSERT_TRUE(spinUntil([&] { return job.phase() == AIJob::Phase::failed; }));
  EXPECT_EQ(job.failure()->message, "AI is turned off. Turn it on in Settings > AI.");
  features->suggest(email);
  // Suggestions run as a job of their own and must be refused too. Waiting for both failures first
  // makes the request count below final.
  ASSERT_TRUE(spinUntil([&] { return features->suggestionJob(email.id).phase() == AIJob::Phase::failed; }));
  EXPECT_EQ(server.requestCount(), 0);
  EXPECT_TRUE(server.requests().empty());
}

// One pane goes through three runs, and the base URL picks the server's behaviour for each: a full
// draft, a stream that never ends, and an error status.
TEST_F(AIPeer, ThePromptPaneDraftsStopsAndFails) {
  AIServer server({{path, AIServerRoute::events({completionsStream({"Subject: Thursday\n\nHi Maya,", " see you then."})})},
                   {"/slow/v1/chat/completions", held({"Sub"}, "", {})},
                   {"/broken/v1/chat/completions", AIServerRoute::body(503, "{}")}},
                  true);
  useServer(server);
  std::vector<ComposeRequest> opened;
  // Takes the place of the window opener, so requests for a composer are collected. It is declared
  // after `opened`, which it writes to, and so is gone before it.
  testsupport::ScopedHook opener(WindowOpeners::compose(), std::function<void(const ComposeRequest&)>(
                                                              [&](const ComposeRequest& r) { opened.push_back(r); }));
  store->prompt().openPrompt();
  store->prompt().setPrompt("tell maya I'll be there", std::string("Maya <maya@x.example>"), std::nullopt);
  PromptView pane(*store);
  pane.submit();
  ASSERT_TRUE(spinUntil([&] { return !opened.empty(); }));
  // The answer is split at its heading: "Subject: Thursday" gives the subject, and the text after
  // the blank line becomes the body, joined from both chunks.
  EXPECT_EQ(opened[0].subject, "Thursday");
  EXPECT_EQ(opened[0].prefilledText, "Hi Maya, see you then.");
  EXPECT_EQ(opened[0].to, std::vector<std::string>{"Maya <maya@x.example>"});
  // These are checked without another wait, so the prompt must already be cleared and closed when
  // the request for the composer is seen.
  EXPECT_EQ(store->state().mode, ReaderMode::read);
  EXPECT_TRUE(store->state().prompt.empty());
  EXPECT_FALSE(store->state().writing);

  // Stop while writing: the prompt stays and the late answer opens nothing.
  fx.settings->setCustomBaseURL(server.url("/slow/v1"));
  store->prompt().openPrompt();
  store->prompt().setPrompt("again", std::nullopt, std::nullopt);
  pane.submit();
  // Stop has to meet a run that is streaming, so the first chunk is awaited before the button is
  // looked for.
  ASSERT_TRUE(spinUntil([&] { return features->draftJob().text() == "Sub"; }));
  EXPECT_TRUE(store->state().writing);
  QPushButton* stop = nullptr;
  ASSERT_TRUE(spinUntil([&] {
    for (QPushButton* b : pane.findChildren<QPushButton*>("ai-stop"))
      if (!b->isHidden()) stop = b;
    return stop != nullptr;
  }));
  stop->click();
  ASSERT_TRUE(spinUntil([&] { return !store->state().writing; }));
  EXPECT_EQ(store->state().prompt, "again");
  // The count is still the one from the first draft.
  EXPECT_EQ(opened.size(), 1u);

  // A failed draft shows its sentence under the card; the prompt stays for a retry.
  fx.settings->setCustomBaseURL(server.url("/broken/v1"));
  // The prompt is not set again: this run uses the text that Stop left in place.
  pane.submit();
  ASSERT_TRUE(spinUntil([&] {
    for (QLabel* error : pane.findChildren<QLabel*>("ai-error"))
      if (!error->isHidden()) return true;
    return false;
  }));
  EXPECT_FALSE(store->state().writing);
  EXPECT_EQ(store->state().prompt, "again");
}

// The "Casual" setting must reach the model as the words "in a friendly tone", and the answer must
// open as a reply to the message on the clicked card.
TEST_F(AIPeer, AWaitingCardAsksForAReplyInTheChosenTone) {
  AIServer server({{path, AIServerRoute::events({completionsStream({"Hi there,", " happy to help."})})},
                   {"/broken/v1/chat/completions", AIServerRoute::body(503, "{}")}},
                  true);
  useServer(server);
  fx.settings->setAiDraftTone("Casual");
  std::vector<ComposeRequest> opened;
  testsupport::ScopedHook opener(WindowOpeners::compose(), std::function<void(const ComposeRequest&)>(
                                                              [&](const ComposeRequest& r) { opened.push_back(r); }));
  store->prompt().openPrompt();
  PromptView pane(*store);
  pane.resize(700, 800);
  // The card is looked up on each use, because the pane may have replaced it since the last one.
  // isVisibleTo() tells whether it would be seen if the pane were shown.
  auto firstCard = [&]() -> WaitingCard* {
    for (WaitingCard* card : pane.findChildren<WaitingCard*>("reader.waiting.card.0"))
      if (card->isVisibleTo(&pane)) return card;
    return nullptr;
  };
  ASSERT_NE(firstCard(), nullptr) << "the demo mailbox has mail from people waiting for an answer";
  // Copied before the click, since the card may be gone once the run has started.
  const Email answered = firstCard()->email();
  firstCard()->click();
  ASSERT_TRUE(spinUntil([&] { return !opened.empty(); }));
  EXPECT_EQ(opened[0].kind, ComposeKind::reply);
  EXPECT_EQ(opened[0].emailID, std::to_string(answered.id));
  EXPECT_EQ(opened[0].prefilledText, "Hi there, happy to help.") << "the model's answer arrives as plain text";
  EXPECT_FALSE(store->state().writing);
  EXPECT_EQ(store->state().mode, ReaderMode::read);
  EXPECT_EQ(log->entries().front().text, "Drafted a reply");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_NE(server.requests()[0].body.find("Write a reply to the latest message in a friendly tone."), std::string::npos);

  // A failed run opens nothing; the pane is free again and shows the draft job's sentence.
  fx.settings->setCustomBaseURL(server.url("/broken/v1"));
  store->prompt().openPrompt();
  // The pane is reused after the first reply, so the test waits until its card can be clicked
  // again.
  ASSERT_TRUE(spinUntil([&] { return firstCard() != nullptr && firstCard()->isEnabled(); }));
  firstCard()->click();
  // A visible error is not enough: the wait ends once writing has been switched off as well.
  ASSERT_TRUE(spinUntil([&] {
    for (QLabel* error : pane.findChildren<QLabel*>("ai-error"))
      if (!error->isHidden()) return !store->state().writing;
    return false;
  }));
  EXPECT_EQ(opened.size(), 1u);
}

// The model answers with a JSON array, and each of its strings becomes a chip. The chip's name is
// its text in camel case without punctuation: "Can we move it?" gives "chip.canWeMoveIt".
TEST_F(AIPeer, SuggestionsComeAsChipsAndAFailureCanBeDismissed) {
  AIServer server({{path, AIServerRoute::events({completionsStream({"[\"Sounds good\", \"Can we move it?\"]"})})},
                   {"/broken/v1/chat/completions", AIServerRoute::body(401, "{}")}},
                  true);
  useServer(server);
  const Email email = firstEmail();
  AISuggestionRow row(*store, email, new QPushButton("Send"));
  auto shown = [&](const char* id) -> QPushButton* {
    for (QPushButton* button : row.findChildren<QPushButton*>(id))
      if (!button->isHidden()) return button;
    return nullptr;
  };
  EXPECT_EQ(server.requestCount(), 0) << "the row never asks by itself";
  ASSERT_NE(shown("ai-suggest"), nullptr);
  shown("ai-suggest")->click();
  ASSERT_TRUE(spinUntil([&] { return shown("chip.soundsGood") != nullptr && shown("chip.canWeMoveIt") != nullptr; }));
  EXPECT_EQ(shown("ai-suggest"), nullptr);
  EXPECT_NE(row.findChild<QPushButton*>("reader.aiSuggestions.refresh"), nullptr);
  EXPECT_EQ(log->entries().front().text, "Asked for reply suggestions");
  shown("chip.soundsGood")->click();
  // The card's own wording of a chosen suggestion starts with it, so the chip stays marked.
  ASSERT_TRUE(spinUntil([&] { return store->state().replyText.rfind("Sounds good", 0) == 0; }));
  ASSERT_TRUE(spinUntil([&] {
    auto* chip = shown("chip.soundsGood");
    return chip != nullptr && chip->findChild<QLabel*>("chip.checkmark") != nullptr;
  }));

  fx.settings->setCustomBaseURL(server.url("/broken/v1"));
  // Asks again while chips are shown. The failure replaces them, and the dismiss control is the
  // one way back that the row must offer.
  features->suggest(email);
  ASSERT_TRUE(spinUntil([&] { return shown("ai-dismiss") != nullptr; }));
  EXPECT_EQ(shown("ai-suggest"), nullptr) << "no header control while failed";
  EXPECT_EQ(shown("chip.soundsGood"), nullptr);
  shown("ai-dismiss")->click();
  // Dismissing returns the row to its first state, where suggestions can be asked for again.
  ASSERT_TRUE(spinUntil([&] { return shown("ai-suggest") != nullptr; }));
}

// The values are typed with spaces and line breaks around them. The request must carry them
// trimmed, while the settings keep them as typed.
TEST_F(AIPeer, TheCustomProviderCardTestsExactlyWhatIsTyped) {
  AIServer server({{path, held({"p"}, "answer", {})}}, true);
  fx.settings->setCustomModel("");
  fx.settings->setCustomName("");
  CustomProviderCard card(*fx.settings);
  auto* button = card.findChild<QPushButton*>("settings.button.testConnection");
  ASSERT_NE(button, nullptr);
  EXPECT_FALSE(button->isEnabled()) << "no base URL and no model";
  fx.settings->setCustomBaseURL("  " + server.url("/v1") + "\n");
  fx.settings->setCustomModel(" m ");
  fx.settings->setCustomKey(" sk-typed \n");
  fx.settings->setCustomHeaders("X-Team: mail");
  // Checked without a wait, so the button must follow the settings as they change.
  EXPECT_TRUE(button->isEnabled());
  // Here isVisible() is used for the spinner, which is true only for a widget whose window is
  // shown.
  card.show();
  auto* spinner = card.findChild<QWidget*>("settings.customProvider.spinner");
  ASSERT_NE(spinner, nullptr);
  EXPECT_FALSE(spinner->isVisible());
  const int idleWidth = button->width();
  button->click();
  // While the server holds its answer: a spinner, "Testing…", the button off and as wide as both
  // with its padding.
  ASSERT_TRUE(spinUntil([&] { return card.testing(); }));
  EXPECT_TRUE(spinner->isVisible());
  EXPECT_FALSE(button->isEnabled());
  auto* label = button->findChild<QLabel*>();
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), "Testing\u2026");
  // Padding of 14 on both sides and a gap of 6 between spinner and label. With a spinner of 16 and
  // a label of 60 the button is 14 + 16 + 6 + 60 + 14 = 110 wide; once the spinner goes, the gap
  // goes too.
  EXPECT_EQ(button->width(), 14 + spinner->width() + 6 + label->sizeHint().width() + 14);
  EXPECT_NE(button->width(), idleWidth);
  server.release("answer");
  ASSERT_TRUE(spinUntil([&] { return card.result().has_value(); }));
  EXPECT_FALSE(spinner->isVisible());
  EXPECT_EQ(label->text(), "Test connection");
  EXPECT_EQ(button->width(), 14 + label->sizeHint().width() + 14);
  EXPECT_EQ(*card.result(), std::make_pair(true, std::string("Connected.")));
  // The name was left empty, so the log falls back to "custom provider".
  EXPECT_EQ(log->entries().front().text, "Tested connection to custom provider");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-typed");
  EXPECT_EQ(requests[0].header("X-Team"), "mail");
  // The quotes belong to the search: they match the trimmed model name, while " m " with its
  // spaces would not be found.
  EXPECT_NE(requests[0].body.find("\"m\""), std::string::npos);
  EXPECT_EQ(fx.settings->customModel(), " m ") << "a test changes no setting";

  // Plain HTTP to another machine is refused before anything is sent; nothing is logged.
  const std::size_t logged = log->entries().size();
  fx.settings->setCustomBaseURL("http://192.0.2.1/v1");
  card.test();
  // The earlier result may still be set, so the test also waits until the card is no longer
  // testing. The pair below then tells the refusal from the earlier success.
  ASSERT_TRUE(spinUntil([&] { return card.result().has_value() && !card.testing(); }));
  EXPECT_EQ(*card.result(), std::make_pair(false, std::string("The AI base URL is not valid. Use https:// (http:// only "
                                                              "for this computer) in Settings > AI.")));
  EXPECT_EQ(log->entries().size(), logged);
  // Still the one request of the successful test.
  EXPECT_EQ(server.requestCount(), 1);
}

} // namespace
} // namespace brisvane
