// The AI job's run: chunks as they come, the silence watchdog on the virtual clock, generations
// that make an abandoned run harmless, the answer's check, cancel and reset, canned text; the
// summary's list reading and note, and the summary card over a job.

#include "AI/AIFeatures.h"
#include "AI/AIJob.h"
#include "AI/AIStatusViews.h"
#include "AI/AISummaryViews.h"
#include "AI/AnswerText.h"
#include "Support/Concurrency/Channel.h"
#include "Support/Text/UTF8.h"
#include "app/support/AppTestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <gtest/gtest.h>

namespace brisvane {
namespace {
using namespace zarodido;
using testsupport::spinUntil;

using Stream = std::shared_ptr<Channel<std::string>>;

// Runs an AIJob on a manual clock, with a channel standing in for the provider's stream, then
// checks the text helpers and widgets that show its answer. Most job tests follow one path: start
// the job on a stream, yield pieces, finish or fail the stream, and spin until the phase leaves
// running, since a yielded piece reaches the job only later. Time passes only through
// clock.advance, so limits and countdowns are tested without waiting. The clock is declared before
// the job because the job is built from it. The card tests put an AISummaryCard on the same job
// and look at the widgets it builds as the job changes.
struct JobFixture : ::testing::Test {
  ManualMainClock clock;
  AIJob job{clock};
  Stream stream = Channel<std::string>::make();

  /// Sends a chunk and waits until the job has it.
  void send(const std::string& piece) {
    // Arrival is seen as a change of the text, so the piece must not be empty: an empty one
    // changes nothing and the wait below would fail. That assertion leaves only this helper; the
    // calling test runs on.
    const std::string before = job.text();
    stream->yield(piece);
    ASSERT_TRUE(spinUntil([&] { return job.text() != before; }));
  }
};

TEST_F(JobFixture, SilencePastTheLimitFailsAndDropsThePartialText) {
  job.start(stream);
  send("Half an ans");
  // At exactly 60.0 seconds of silence the run still goes on; one more second must end it, so the
  // limit is passed somewhere after 60 and no later than 61.
  clock.advance(60.0);
  EXPECT_EQ(job.phase(), AIJob::Phase::running);
  clock.advance(1.0);
  ASSERT_EQ(job.phase(), AIJob::Phase::failed);
  EXPECT_EQ(job.failure()->message, "The AI provider did not answer in time. Check your connection or try again.");
  EXPECT_TRUE(job.text().empty());
  // The reader of the stream was stopped: the channel is cancelled for the producer.
  EXPECT_TRUE(spinUntil([&] { return stream->yield("late") != YieldOutcome::enqueued; }));
}

// Six pieces with 30 seconds after each make 180 seconds in all, three times the silence the job
// bears. The run survives only if every piece restarts the watchdog.
TEST_F(JobFixture, ASteadyStreamMayRunLongerThanTheLimit) {
  job.start(stream);
  for (int i = 0; i < 6; ++i) {
    // The helper waits for the piece before the clock moves. With a bare yield, several advances
    // could add up to one long silence and fail the run.
    send("word" + std::to_string(i) + " ");
    clock.advance(30.0);
  }
  stream->finish();
  ASSERT_TRUE(spinUntil([&] { return job.phase() != AIJob::Phase::running; }));
  EXPECT_EQ(job.phase(), AIJob::Phase::done);
  // The last piece was "word5 "; its trailing space is trimmed when the answer finishes.
  EXPECT_EQ(job.text(), "word0 word1 word2 word3 word4 word5");
}

TEST_F(JobFixture, ANewRunDropsTheOldRunsChunksAndErrors) {
  job.start(stream);
  send("old");
  Stream second = Channel<std::string>::make();
  // Starting while a run is still going replaces that run, and the old text is gone at once,
  // before the new stream has given anything.
  job.start(second);
  EXPECT_TRUE(job.text().empty());
  second->yield("new");
  ASSERT_TRUE(spinUntil([&] { return job.text() == "new"; }));
  // Both the late piece and the offline error go into the abandoned stream while the second run is
  // still active. If either got through, the text would not be "new" or the phase would be failed.
  stream->yield("stale");
  stream->finish(std::make_exception_ptr(MailError::offline()));
  second->finish();
  ASSERT_TRUE(spinUntil([&] { return job.phase() != AIJob::Phase::running; }));
  EXPECT_EQ(job.phase(), AIJob::Phase::done);
  EXPECT_EQ(job.text(), "new");
}

TEST_F(JobFixture, UnusableAnswersAreRefused) {
  // Refused are an answer that opens like a JSON object, also behind white space, one that is
  // empty or blank, U+2028 counting as blank, and one with a NUL byte. The last string is given
  // its length of 5, since the literal alone would end at the NUL and read as "ok".
  for (const std::string& answer : {std::string("{\"summary\": 1}"), std::string(" \n{\"summary\": 1}"), std::string(""),
                                    std::string(" \n\t\u2028"), std::string("ok\0no", 5)}) {
    Stream each = Channel<std::string>::make();
    job.start(each);
    each->yield(answer);
    each->finish();
    ASSERT_TRUE(spinUntil([&] { return job.phase() != AIJob::Phase::running; }));
    EXPECT_EQ(job.phase(), AIJob::Phase::failed);
    EXPECT_EQ(job.failure()->kind, AIFailure::Kind::malformed);
  }
}

TEST_F(JobFixture, AnAnswerWithAReplacedByteIsKept) {
  // What a stream could not read shows as U+FFFD; the rest of the answer is not lost for it.
  for (const std::string& answer : {std::string("Caf\uFFFD au lait is ready."), std::string("Caf\xFF au lait")}) {
    Stream each = Channel<std::string>::make();
    job.start(each);
    each->yield(answer);
    each->finish();
    ASSERT_TRUE(spinUntil([&] { return job.phase() != AIJob::Phase::running; }));
    EXPECT_EQ(job.phase(), AIJob::Phase::done) << answer;
    // The text is compared byte for byte: the raw 0xFF of the second answer is not valid UTF-8,
    // yet it neither fails the check nor gets replaced.
    EXPECT_EQ(job.text(), answer);
  }
}

TEST_F(JobFixture, AFinishedAnswerIsCleanedAndTellsWhetherThatOnlyTrimmedIt) {
  struct Case {
    std::string answer;
    std::string text;
    // True when the cleaned text is the raw answer with at most its ends cut off, which includes
    // "Hi", where nothing was cut. Dropping the carriage return inside " a\rb " or taking off a
    // code fence changes more than the ends and gives false.
    bool byTrimming;
  };
  // In the second case the line separator, the no-break space and the ideographic space go as
  // white space at the ends, while the tab and the blank line inside the text stay.
  for (const Case& c : std::vector<Case>{
           {"  \n Two words \n\t", "Two words", true},
           {"\u2028\u00A0Tab\tinside\n\nand lines\u3000", "Tab\tinside\n\nand lines", true},
           {"Hi", "Hi", true},
           {" a\rb ", "ab", false},
           {"```\nfenced\n```\n", "fenced", false},
       }) {
    Stream each = Channel<std::string>::make();
    job.start(each);
    each->yield(c.answer);
    each->finish();
    ASSERT_TRUE(spinUntil([&] { return job.phase() != AIJob::Phase::running; }));
    ASSERT_EQ(job.phase(), AIJob::Phase::done) << c.answer;
    EXPECT_EQ(job.text(), c.text) << c.answer;
    EXPECT_EQ(job.finishedByTrimming(), c.byTrimming) << c.answer;
  }
}

TEST_F(JobFixture, ABurstLargerThanAFrameArrivesWholeAndNeverSplitsACharacter) {
  // Many small pieces and one piece of several frames, of characters of every UTF-8 length.
  std::vector<std::string> pieces;
  std::string sent;
  // The three kinds of piece take 6, 8 and 2 bytes, 2000 of each, so the small pieces alone come
  // to 32000 bytes.
  for (int i = 0; i < 6000; ++i) pieces.push_back(i % 3 == 0 ? "\u00E9t\u00E9 " : i % 3 == 1 ? "\u20AC\U0001F600 " : "w ");
  // One repeat of this piece is 10 bytes, made of characters of 1, 4, 2 and 3 bytes, so a cut made
  // at a plain byte count can fall inside a character.
  pieces.push_back([] {
    std::string big;
    while (big.size() < 3 * AIJob::bytesPerFrame) big += "a\U0001F600\u00E9\u20AC";
    return big;
  }());
  pieces.push_back(" end");
  for (const std::string& piece : pieces) sent += piece;
  int changes = 0;
  bool split = false;
  QObject::connect(&job, &AIJob::changed, [&] {
    ++changes;
    // The text is checked at every change, not just at the end, because a half character would be
    // mended by the next frame. The flag is not reset between the two rounds, so one bad frame in
    // either fails the test.
    split = split || !text::isValidUTF8(job.text());
  });
  // Taken one by one, and joined in the stream (where the reader gets the burst as one block).
  for (const ChannelBuffering buffering : {ChannelBuffering::unbounded(), ChannelBuffering::joined()}) {
    SCOPED_TRACE(buffering.joins ? "joined" : "one by one");
    Stream each = Channel<std::string>::make(buffering);
    // The connection above serves both rounds, so the count starts anew for each.
    changes = 0;
    job.start(each);
    for (const std::string& piece : pieces) each->yield(piece);
    each->finish();
    ASSERT_TRUE(spinUntil([&] { return job.phase() != AIJob::Phase::running; }));
    ASSERT_EQ(job.phase(), AIJob::Phase::done);
    EXPECT_EQ(job.text(), sent);
    EXPECT_FALSE(split);
    EXPECT_GT(changes, 4) << "taken a frame's worth at a time";
  }
}

// The channel may hand over pieces singly or joined into one block. Each case runs both ways and
// must end in the same phase with the same text, so the job may not rely on where one piece ends
// and the next begins.
TEST_F(JobFixture, PiecesJoinedInTheStreamMakeTheSameRunAsPiecesTakenOneByOne) {
  enum class End { finish, fail, cancel };
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    End end;
    // When false, the finished answer is taken without the check for unusable text.
    bool validate;
    AIJob::Phase phase;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"empty pieces", {"", "Two", "", " words", ""}, End::finish, true, AIJob::Phase::done, "Two words"},
      {"a character cut across pieces", {"Caf\xC3", "\xA9 \xE2\x82", "\xAC" "5"}, End::finish, true,
       AIJob::Phase::done, "Caf\xC3\xA9 \xE2\x82\xAC" "5"},
      {"invalid UTF-8 kept unchecked", {"ok \xFF", "\xC3(", "\x80"}, End::finish, false, AIJob::Phase::done,
       "ok \xFF\xC3(\x80"},
      {"invalid UTF-8 kept, checked", {"ok \xFF", "\xC3("}, End::finish, true, AIJob::Phase::done, "ok \xFF\xC3("},
      {"an error after some pieces", {"Half ", "an ans"}, End::fail, true, AIJob::Phase::failed, ""},
      {"a cancel mid-stream", {"  partial", "", " text "}, End::cancel, true, AIJob::Phase::done, "  partial text "},
  };
  for (const Case& c : cases) {
    for (const ChannelBuffering buffering : {ChannelBuffering::unbounded(), ChannelBuffering::joined()}) {
      SCOPED_TRACE(std::string(c.name) + (buffering.joins ? ", joined" : ", one by one"));
      Stream each = Channel<std::string>::make(buffering);
      job.start(each, {}, std::nullopt, c.validate);
      std::string sent;
      for (const std::string& piece : c.pieces) {
        sent += piece;
        each->yield(piece);
      }
      switch (c.end) {
        case End::finish: each->finish(); break;
        case End::fail: each->finish(std::make_exception_ptr(MailError::offline())); break;
        case End::cancel:
          // Cancel keeps just what has arrived by then, so the test first waits for all pieces;
          // otherwise the kept text would depend on timing. The kept "  partial text " also shows
          // that cancel does not trim.
          ASSERT_TRUE(spinUntil([&] { return job.text() == sent; }));
          job.cancel();
          break;
      }
      ASSERT_TRUE(spinUntil([&] { return job.phase() != AIJob::Phase::running; }));
      EXPECT_EQ(job.phase(), c.phase);
      EXPECT_EQ(job.text(), c.text);
      if (c.end == End::fail) {
        // The job reports the stream's error through the same conversion as AIFailure::from, and
        // the partial "Half an ans" is dropped.
        EXPECT_EQ(job.failure()->message, AIFailure::from(std::make_exception_ptr(MailError::offline())).message);
      }
    }
  }
}

TEST_F(JobFixture, CancelKeepsPartialTextAndOnlyActsWhileRunning) {
  job.start(stream);
  // With no text yet there is nothing to keep, so cancel goes back to idle. Further down, with "
  // partial " received, it ends in done and leaves the text untrimmed.
  job.cancel();
  EXPECT_EQ(job.phase(), AIJob::Phase::idle);
  Stream second = Channel<std::string>::make();
  bool finished = false;
  job.start(second, [&](const std::string&) { finished = true; });
  second->yield("  partial ");
  ASSERT_TRUE(spinUntil([&] { return !job.text().empty(); }));
  job.cancel();
  EXPECT_EQ(job.phase(), AIJob::Phase::done);
  EXPECT_EQ(job.text(), "  partial ");
  job.cancel();
  EXPECT_EQ(job.phase(), AIJob::Phase::done);
  second->finish();
  // Gives a late end of the stream its chance to be delivered before the check that the finish
  // callback never ran for a cancelled run.
  QCoreApplication::processEvents();
  EXPECT_FALSE(finished);
}

TEST_F(JobFixture, ARateLimitSetsTheRetryTime) {
  job.start(stream);
  stream->finish(std::make_exception_ptr(MailError::rateLimited(20.0)));
  ASSERT_TRUE(spinUntil([&] { return job.phase() == AIJob::Phase::failed; }));
  // The clock was not moved, so the retry time is exactly the 20 seconds of the error after now.
  // Reset must clear it along with the failure.
  EXPECT_EQ(job.retryAt(), clock.now() + 20.0);
  job.reset();
  EXPECT_EQ(job.phase(), AIJob::Phase::idle);
  EXPECT_FALSE(job.retryAt());
}

TEST_F(JobFixture, CannedTextRebuildsExactlyOnePieceAtATime) {
  std::string finished;
  job.startCanned("Two  spaces here", [&](const std::string& text) { finished = text; });
  clock.advance(AIJob::cannedStep);
  EXPECT_EQ(job.text(), "Two");
  // One step shows "Two" and three more complete the text. The double space has to survive:
  // splitting into words and joining them with single spaces would lose it.
  clock.advance(AIJob::cannedStep * 3);
  EXPECT_EQ(job.phase(), AIJob::Phase::done);
  EXPECT_EQ(finished, "Two  spaces here");
  // Empty canned text fails after its step, as an empty streamed answer does.
  job.startCanned("");
  clock.advance(AIJob::cannedStep);
  EXPECT_EQ(job.phase(), AIJob::Phase::failed);
}

TEST(AISummaryFormat, PointsOnlyWhenHalfTheLinesAreBullets) {
  using Points = std::optional<std::vector<std::string>>;
  const std::vector<std::pair<std::string, Points>> cases = {
      {"- one\n- two", std::vector<std::string>{"one", "two"}},
      {"Heading\n- one\n* two", std::vector<std::string>{"Heading", "one", "two"}},
      {"a\nb\nc\n- one\n- two", std::nullopt},
      {"- only one", std::nullopt},
      {"1) first\r\n12. second", std::vector<std::string>{"first", "second"}},
      {"123. a\n124. b", std::nullopt},
      {"-one\n*two", std::nullopt},
      {"   - a\n\n\t\u2022 b", std::vector<std::string>{"a", "b"}},
      {"1.\tfirst\n2.\tsecond", std::nullopt},
      {"1.   first \n2. second", std::vector<std::string>{"first", "second"}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(AISummaryFormat::points(text), expected) << text;
}

// The card decides list or paragraph while the text streams; lines longer than what it looks at of
// a line's start must come out as the finished text's points say.
TEST(AISummaryText, LongLinesReadAsTheFinishedTextDoes) {
  const std::string longLine(300, 'w');
  const std::vector<std::string> texts = {
      "- " + longLine + "\n- two",
      longLine + "\n- two",
      "- two\n- " + longLine,
      "- two\n" + longLine,
      "12. " + longLine + "\n3) two",
      "- " + std::string(100, ' ') + "x" + longLine + "\n- two",
      "-" + std::string(100, ' ') + "\n- two\n- " + longLine,
      std::string(100, ' ') + "- " + longLine + "\n* two",
  };
  for (const std::string& text : texts) {
    std::string streamed;
    AISummaryText shown([&]() -> const std::string& { return streamed; });
    // Steps of 37 bytes cut the lines at arbitrary places. The first text has 308 bytes, so the
    // widget sees eight prefixes, of 37 to 296 bytes, before the whole text.
    for (std::size_t end = 37; end < text.size(); end += 37) {
      // The widget reads the text through the function it was given, so the string has to be
      // updated before extend is called.
      streamed = text.substr(0, end);
      shown.extend();
    }
    streamed = text;
    shown.extend();
    // When the choice changes between paragraph and list, the old widgets may still wait for
    // deletion. They must be gone first, or the search below could find a paragraph that is no
    // longer in use.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const bool paragraph = shown.findChild<AnswerText*>() != nullptr;
    EXPECT_EQ(paragraph, !AISummaryFormat::points(text).has_value()) << text.substr(0, 120);
  }
}

TEST(AIFeatures, NotesSuggestionsAndDrafts) {
  // The first number is all messages and the second those left out: 20 - 8 = 12. In the cases
  // below, either a count of shortened messages or the flag adds the second sentence, and 5 left
  // out of 3 gives 0, not -2.
  EXPECT_EQ(AIFeatures::summaryNote({20, 8, 0, false}), "Based on the newest 12 of 20 messages.");
  EXPECT_EQ(AIFeatures::summaryNote({20, 8, 2, false}), "Based on the newest 12 of 20 messages. Long messages were shortened.");
  EXPECT_EQ(AIFeatures::summaryNote({3, 0, 0, true}), "Long messages were shortened.");
  EXPECT_EQ(AIFeatures::summaryNote({3, 5, 0, false}), "Based on the newest 0 of 3 messages.");
  EXPECT_FALSE(AIFeatures::summaryNote({3, 0, 0, false}));
  EXPECT_EQ(AIFeatures::suggestions("Yes\n\n   Sounds good  \r\n\u2028No thanks"),
            (std::vector<std::string>{"Yes", "Sounds good", "No thanks"}));
  const auto parsed = AIFeatures::parseDraft("SUBJECT: Invoice\n  \nHello there", "ignored");
  EXPECT_EQ(parsed.subject, "Invoice");
  EXPECT_EQ(parsed.body, "Hello there");
  // Without a subject line the subject is made from the second argument: its first letter is
  // raised and 70 letters are cut to 60, one "W" and 59 "w".
  EXPECT_EQ(AIFeatures::parseDraft("Hi", std::string(70, 'w')).subject, "W" + std::string(59, 'w'));
}

TEST_F(JobFixture, TheCardFollowsItsJobAndShowsAnswersAsPlainText) {
  int reruns = 0;
  AISummaryCard card(job, Email(1, "", "", "", "", "", false, false, "inbox", "", {}, {}, {}, {}, std::nullopt, 0, false), [&] { ++reruns; });
  // Widgets of an earlier state are hidden at once and deleted later.
  auto find = [&](const char* id) -> QWidget* {
    // The test never shows the card, so isVisible would be false for every child. isHidden is true
    // only for those that were hidden themselves.
    for (QWidget* widget : card.findChildren<QWidget*>(id))
      if (!widget->isHidden()) return widget;
    return nullptr;
  };
  auto visibleText = [&] {
    QStringList texts;
    for (QLabel* label : card.findChildren<QLabel*>())
      if (!label->isHidden()) texts << label->text();
    return texts;
  };
  EXPECT_TRUE(visibleText().contains("Summary stopped."));
  job.start(stream);
  EXPECT_TRUE(visibleText().contains("Summarizing\u2026"));
  EXPECT_NE(find("ai-stop"), nullptr);
  // Two of the three lines are bullets, so the card shows a list, and the markup has to appear as
  // typed: the second label reads "point <b>one</b>", with only the marker removed.
  send("<a href=\"https://evil.example\">Click</a>\n- point <b>one</b>\n- two");
  stream->finish();
  ASSERT_TRUE(spinUntil([&] { return job.phase() == AIJob::Phase::done; }));
  QCoreApplication::processEvents();
  EXPECT_NE(find("ai-regenerate"), nullptr);
  EXPECT_EQ(find("ai-stop"), nullptr);
  for (QLabel* label : card.findChildren<QLabel*>()) {
    if (label->isHidden()) continue;
    EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    EXPECT_FALSE(label->openExternalLinks());
  }
  EXPECT_TRUE(visibleText().contains("point <b>one</b>"));
  ASSERT_NE(find("ai-summary-text"), nullptr);
  // Screen readers get the whole answer, markers included, from one widget and not point by point.
  EXPECT_EQ(testsupport::spokenName(find("ai-summary-text")), QString::fromStdString(job.text()));

  Stream failing = Channel<std::string>::make();
  job.start(failing);
  failing->finish(std::make_exception_ptr(MailError::rateLimited(5.0)));
  ASSERT_TRUE(spinUntil([&] { return job.phase() == AIJob::Phase::failed; }));
  QCoreApplication::processEvents();
  auto* retry = qobject_cast<QPushButton*>(find("ai-retry"));
  ASSERT_NE(retry, nullptr);
  EXPECT_EQ(retry->text(), "Retry in 5s");
  EXPECT_FALSE(retry->isEnabled());
  // After 0.5 seconds 4.5 are left, and the countdown rounds up to 5. Once the full 5 seconds have
  // passed, the same button changes its text and becomes enabled; the pointer taken above is used
  // throughout, so the card must not rebuild the button while it counts.
  clock.advance(0.5);
  EXPECT_EQ(retry->text(), "Retry in 5s");
  clock.advance(4.5);
  EXPECT_EQ(retry->text(), "Retry");
  EXPECT_TRUE(retry->isEnabled());
  retry->click();
  QCoreApplication::processEvents();
  // The button only calls the function given to the card. Here that function counts and starts
  // nothing, so the job stays failed and no regenerate button appears.
  EXPECT_EQ(reruns, 1);
  EXPECT_EQ(find("ai-regenerate"), nullptr);
}

TEST_F(JobFixture, AStreamGrowsTheCardsTextInPlaceAndFinishesByTrimmingIt) {
  AISummaryCard card(job, Email(1, "", "", "", "", "", false, false, "inbox", "", {}, {}, {}, {}, std::nullopt, 0, false), [] {});
  int changes = 0;
  QObject::connect(&job, &AIJob::changed, &card, [&] { ++changes; });
  job.start(stream);
  send("  \nThe");
  // A QPointer turns null when its widget is deleted, so the comparisons below tell a kept widget
  // from one that was rebuilt.
  QPointer<AnswerText> answer = card.findChild<AnswerText*>();
  ASSERT_NE(answer, nullptr);
  // Thousands of one-word events: the same widget grows; announcements are merged.
  std::string expected = "  \nThe";
  const int words = 3000;
  for (int i = 0; i < words; ++i) {
    const std::string word = " w" + std::to_string(i);
    expected += word;
    stream->yield(word);
  }
  expected += " \r";
  // The line break comes in two pieces, "\r" and then "\n". The job keeps both bytes while it
  // runs, but the widget must show one break, not two.
  stream->yield(" \r");
  stream->yield("\n");
  expected += "\n";
  ASSERT_TRUE(spinUntil([&] { return job.text() == expected; }));
  QCoreApplication::processEvents();
  ASSERT_EQ(card.findChild<AnswerText*>(), answer.data()) << "no widget was rebuilt";
  // The changed signals must be fewer than the 3000 words, so pieces that come close together are
  // taken in one go.
  EXPECT_LT(changes, words);
  // Cutting the last 2 bytes removes "\r\n", and a single "\n" takes their place.
  EXPECT_EQ(answer->text(), QString::fromStdString(expected.substr(0, expected.size() - 2)) + "\n");
  EXPECT_GT(answer->pieceCount(), 2) << "a long paragraph is laid out in pieces";

  stream->finish();
  ASSERT_TRUE(spinUntil([&] { return job.phase() == AIJob::Phase::done; }));
  QCoreApplication::processEvents();
  ASSERT_EQ(card.findChild<AnswerText*>(), answer.data()) << "finishing trims in place";
  // Finishing cuts "  \n" from the start and " \r\n" from the end, and the widget follows without
  // being replaced.
  EXPECT_EQ(answer->text().toStdString(), job.text());
  EXPECT_EQ(testsupport::spokenName(card.findChild<QWidget*>("ai-summary-text")), QString::fromStdString(job.text()));
  // Copying gives the text as it came, without the cuts of the layout.
  answer->selectAll();
  answer->copy();
  EXPECT_EQ(QApplication::clipboard()->text(), QString::fromStdString(job.text()));
}

TEST(AnswerText, ExtendedPiecesMakeTheTextAsGiven) {
  struct Case {
    std::vector<std::string> pieces;
    std::string text;
  };
  // Longer than one segment and without a space to break at, so the layout may have to cut inside
  // the word; the text given back must not show that cut.
  const std::string longWord(AnswerText::segment + 10, 'x');
  // A "\r" at the end of a piece is joined with a "\n" that opens the next one. In the last case
  // the first "\r" is a break of its own and the second pairs with "\n", which gives two breaks,
  // not three.
  for (const Case& c : std::vector<Case>{
           {{"a\r", "\nb"}, "a\nb"},
           {{"a\r\n\r\nb"}, "a\n\nb"},
           {{"a\rb\vc\fd"}, "a\nb\nc\nd"},
           {{"a\u0085b\u2028c\u2029d"}, "a\nb\nc\nd"},
           {{"one ", "two", "\n", "three"}, "one two\nthree"},
           {{longWord, " tail"}, longWord + " tail"},
           {{"a\r", "\r", "\n"}, "a\n\n"},
       }) {
    std::string source;
    AnswerText answer([&]() -> const std::string& { return source; }, 13.5, 4, DS::text);
    for (const std::string& piece : c.pieces) {
      source += piece;
      answer.extend();
    }
    EXPECT_EQ(answer.text(), QString::fromStdString(c.text)) << c.text.substr(0, 40);
  }
}

TEST(AIFailureRow, RetryOnlyForRetryableFailures) {
  ManualMainClock clock;
  // The failure is not retryable, so there is no retry button even with a retry time 10 seconds
  // ahead. Without a second function there is no dismiss button either.
  AIFailureRow fixed(AIFailure{AIFailure::Kind::auth, "No.", std::nullopt, false}, clock.now() + 10, clock, [] {});
  EXPECT_EQ(fixed.findChild<QPushButton*>("ai-retry"), nullptr);
  EXPECT_EQ(fixed.findChild<QPushButton*>("ai-dismiss"), nullptr);
  // A retry time already past leaves the button enabled from the start, and passing a second
  // function brings the dismiss button.
  AIFailureRow past(AIFailure::timedOut(), clock.now() - 3, clock, [] {}, [] {});
  ASSERT_NE(past.findChild<QPushButton*>("ai-retry"), nullptr);
  EXPECT_TRUE(past.findChild<QPushButton*>("ai-retry")->isEnabled());
  EXPECT_NE(past.findChild<QPushButton*>("ai-dismiss"), nullptr);
  // Part seconds round up, 12.2 to 13, so the countdown never promises a retry too early.
  EXPECT_EQ(AIFailureRow::remaining(clock.now() + 12.2, clock.now()), 13);
}

} // namespace
} // namespace brisvane
