// The confirmation queue on the virtual clock: first in, first out, only the head's clock runs
// (from when it is shown), one outcome per item, and the confirmer's wait ends — with the item
// taken off the screen — as soon as its request stops.

#include "AgentAccess/MCPConfirmationCenter.h"
#include "AgentAccess/MCPConfirmationSheet.h"
#include "AgentAccess/MCPSendConfirmer.h"
#include "MCPKit/MCP.h"
#include "Triage/DesktopNotifications.h"
#include "Support/Concurrency/Cancellation.h"
#include "app/support/AppTestSupport.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace brisvane {
namespace {
using mcpkit::MCPConfirmationDisplay;
using mcpkit::MCPConfirmOutcome;
using brisvane::testsupport::spinUntil;

// Sets only what these tests look at and leaves the other fields at their defaults. isSend is what
// later decides how the sheet names its confirming button.
MCPConfirmationDisplay display(const std::string& title, bool isSend = true) {
  MCPConfirmationDisplay out;
  out.title = title;
  out.isSend = isSend;
  return out;
}

// Keeps the outcomes in the order they arrive, so a second answer for the same item would show as
// an extra entry. The continuations hold a pointer to the recorder, which must therefore still be
// alive whenever an item is resolved.
struct Recorder {
  std::vector<std::pair<std::string, MCPConfirmOutcome>> outcomes;
  MCPPendingSend::Continuation of(const std::string& name) {
    return [this, name](MCPConfirmOutcome outcome) { outcomes.emplace_back(name, outcome); };
  }
};

// The second item waits behind the first for 25 s and loses none of its 20. It is shown at 25, so
// its deadline is 45: at 44.5 there is still one outcome, at 45 the second arrives.
TEST(MCPConfirmationQueue, OnlyTheHeadCountsDownAndTheNextStartsFromItsFullTimeout) {
  ManualMainClock clock;
  Recorder seen;
  MCPConfirmationCenter center(clock);
  center.enqueue(display("first"), 30, seen.of("first"));
  center.enqueue(display("second"), 20, seen.of("second"));
  ASSERT_EQ(center.queue().size(), 2u);
  EXPECT_TRUE(center.queue()[0]->clockRunning());
  EXPECT_FALSE(center.queue()[1]->clockRunning());

  clock.advance(25);
  EXPECT_TRUE(seen.outcomes.empty());
  center.finish(center.queue()[0]->id(), MCPConfirmOutcome::confirmed);
  ASSERT_EQ(center.queue().size(), 1u);
  EXPECT_DOUBLE_EQ(center.queue()[0]->deadline(), clock.now() + 20) << "counted from when it is shown";
  clock.advance(19.5);
  EXPECT_EQ(seen.outcomes.size(), 1u);
  clock.advance(0.5);
  ASSERT_EQ(seen.outcomes.size(), 2u);
  EXPECT_EQ(seen.outcomes[1], std::make_pair(std::string("second"), MCPConfirmOutcome::timedOut));
  EXPECT_TRUE(center.queue().empty());
  // No timer is left on the clock, neither that of the timed-out item nor that of the first one,
  // which was answered 5 s before its end.
  EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST(MCPConfirmationQueue, ResolvesEachItemOnceWhateverComesFirst) {
  // One row for each way of resolving items: what is done to a queue of three, the outcomes
  // expected in order, and whether a head with a running clock remains.
  struct Case {
    const char* name;
    std::function<void(MCPConfirmationCenter&, const QUuid& head, const QUuid& behind)> act;
    std::vector<std::pair<std::string, MCPConfirmOutcome>> expected;
    bool headClockAfter;
  };
  const std::vector<Case> cases = {
      {"a click and the timeout together",
       [](MCPConfirmationCenter& c, const QUuid& head, const QUuid&) {
         c.finish(head, MCPConfirmOutcome::confirmed);
         // By now the id is no longer in the queue, so the late timeout does nothing; above all it
         // must not fall on "b", which has just become the head.
         c.finish(head, MCPConfirmOutcome::timedOut);
       },
       {{"a", MCPConfirmOutcome::confirmed}},
       true},
      {"finishing an item behind the head",
       [](MCPConfirmationCenter& c, const QUuid&, const QUuid& behind) { c.finish(behind, MCPConfirmOutcome::declined); },
       {{"b", MCPConfirmOutcome::declined}},
       true},
      {"declining all",
       [](MCPConfirmationCenter& c, const QUuid&, const QUuid&) { c.declineAll(); },
       {{"a", MCPConfirmOutcome::declined}, {"b", MCPConfirmOutcome::declined}, {"c", MCPConfirmOutcome::declined}},
       false},
      {"an expired request",
       [](MCPConfirmationCenter& c, const QUuid& head, const QUuid&) { c.expire(head); },
       {{"a", MCPConfirmOutcome::timedOut}},
       true},
  };
  for (const Case& test : cases) {
    ManualMainClock clock;
    Recorder seen;
    MCPConfirmationCenter center(clock);
    const QUuid a = center.enqueue(display("a"), 60, seen.of("a"));
    const QUuid b = center.enqueue(display("b"), 60, seen.of("b"));
    center.enqueue(display("c"), 60, seen.of("c"));
    clock.advance(10);
    // Kept to show that the head's clock is not started afresh when an item behind it goes. The
    // head was shown at 0 with 60 s, so after 10 s its deadline is still 60; a restart would make
    // it 70.
    const double headDeadline = center.head()->deadline();
    test.act(center, a, b);
    EXPECT_EQ(seen.outcomes, test.expected) << test.name;
    if (test.headClockAfter) {
      ASSERT_TRUE(center.head()) << test.name;
      EXPECT_TRUE(center.head()->clockRunning()) << test.name;
      // Besides the head, the items still waiting are checked too: a clock running on one of them
      // would use up its time unseen.
      const int running = std::count_if(center.queue().begin(), center.queue().end(),
                                        [](const auto& item) { return item->clockRunning(); });
      EXPECT_EQ(running, 1) << test.name;
      // Only when "a" is still the head can its deadline be compared; in the other cases "b" has
      // moved up and counts from its own start.
      if (center.head()->id() == a) {
        EXPECT_DOUBLE_EQ(center.head()->deadline(), headDeadline) << test.name;
      }
    } else {
      EXPECT_TRUE(center.queue().empty()) << test.name;
    }
  }
}

// A timeout of 0 is raised to 1 s, so the item is still there at 0.9 and ends at 1.0 instead of
// being resolved before anyone could see it.
TEST(MCPConfirmationQueue, AZeroTimeoutStillGivesOneSecond) {
  ManualMainClock clock;
  Recorder seen;
  MCPConfirmationCenter center(clock);
  center.enqueue(display("now"), 0, seen.of("now"));
  clock.advance(0.9);
  EXPECT_TRUE(seen.outcomes.empty());
  clock.advance(0.1);
  ASSERT_EQ(seen.outcomes.size(), 1u);
  EXPECT_EQ(seen.outcomes[0].second, MCPConfirmOutcome::timedOut);
}

/// A confirmer call on a connection thread, with its own stop source (the request).
struct Asking {
  std::stop_source request;
  // A future from std::async waits for its thread when it is destroyed. A test must therefore see
  // each request answered or stopped before its Asking goes out of scope, or it hangs there.
  std::future<MCPConfirmOutcome> outcome;
  Asking(MCPSendConfirmer& confirmer, double timeout) {
    std::stop_token token = request.get_token();
    outcome = std::async(std::launch::async, [&confirmer, token, timeout] {
      // The scope is opened on the worker thread, inside the task: confirmSend has no parameter
      // for the token, so the request's stop has to reach it through the thread that makes the
      // call.
      zarodido::StopTokenScope scope(token);
      mcpkit::MCPSendRequest send;
      send.harness = "Agent";
      send.message.account = "me@example.test";
      send.message.to = {"you@example.test"};
      return confirmer.confirmSend(send, timeout);
    });
  }
  // A wait of zero only asks for the state. A real wait would stop the main thread, which has to
  // keep turning so that the item gets into the queue.
  bool ready() { return outcome.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
};

TEST(MCPSendConfirmer, TheUsersAnswerReachesTheWaitingRequest) {
  ManualMainClock clock;
  MCPConfirmationCenter center(clock);
  MCPSendConfirmer confirmer(center);
  Asking ask(confirmer, 120);
  // The call comes from another thread, so the item appears in the queue only after some rounds of
  // the main loop.
  ASSERT_TRUE(spinUntil([&] { return center.head() != nullptr; }));
  EXPECT_EQ(center.head()->display().title, "Agent wants to send this email");
  center.finish(center.head()->id(), MCPConfirmOutcome::confirmed);
  ASSERT_TRUE(spinUntil([&] { return ask.ready(); }));
  EXPECT_EQ(ask.outcome.get(), MCPConfirmOutcome::confirmed);
}

TEST(MCPSendConfirmer, ARequestThatStopsTakesItsItemOffTheScreenAndTheNextOneIsShown) {
  ManualMainClock clock;
  MCPConfirmationCenter center(clock);
  MCPSendConfirmer confirmer(center);
  Asking first(confirmer, 120);
  // The first item must be in the queue before the second call starts; otherwise the two threads
  // could arrive in either order.
  ASSERT_TRUE(spinUntil([&] { return center.queue().size() == 1; }));
  Asking second(confirmer, 90);
  ASSERT_TRUE(spinUntil([&] { return center.queue().size() == 2; }));
  clock.advance(50);

  // The agent's link went away (or its client gave up on the call).
  first.request.request_stop();
  ASSERT_TRUE(spinUntil([&] { return first.ready(); }));
  // A request that stops counts as timed out, not as declined: the user gave no answer.
  EXPECT_EQ(first.outcome.get(), MCPConfirmOutcome::timedOut);
  ASSERT_TRUE(spinUntil([&] { return center.queue().size() == 1; }));
  // The second item waited 50 s behind the first and still gets its full 90 from now, not the
  // remaining 40.
  EXPECT_DOUBLE_EQ(center.head()->deadline(), clock.now() + 90);
  EXPECT_FALSE(second.ready());
  center.finish(center.head()->id(), MCPConfirmOutcome::declined);
  ASSERT_TRUE(spinUntil([&] { return second.ready(); }));
  EXPECT_EQ(second.outcome.get(), MCPConfirmOutcome::declined);
}

TEST(MCPSendConfirmer, TheTimeoutIsClampedToTheLinksLimitAndAStoppedRequestIsNeverQueued) {
  ManualMainClock clock;
  MCPConfirmationCenter center(clock);
  MCPSendConfirmer confirmer(center);
  Asking ask(confirmer, 100000);
  ASSERT_TRUE(spinUntil([&] { return center.head() != nullptr; }));
  // The 100000 s asked for are cut to the limit. Advancing the clock by exactly that limit then
  // ends the wait, so the shorter time is really the one that runs.
  EXPECT_DOUBLE_EQ(center.head()->timeout(), mcpkit::MCP::maxConfirmTimeoutSeconds);
  clock.advance(mcpkit::MCP::maxConfirmTimeoutSeconds);
  ASSERT_TRUE(spinUntil([&] { return ask.ready(); }));
  EXPECT_EQ(ask.outcome.get(), MCPConfirmOutcome::timedOut);

  std::stop_source gone;
  // Stopped before the call is made, so the confirmer has to notice it at the start and not only
  // while it waits.
  gone.request_stop();
  auto outcome = std::async(std::launch::async, [&] {
    zarodido::StopTokenScope scope(gone.get_token());
    return confirmer.confirmWrite(mcpkit::MCPWriteRequest{}, 60);
  });
  ASSERT_TRUE(spinUntil([&] { return outcome.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_EQ(outcome.get(), MCPConfirmOutcome::timedOut);
  // Gives anything the call may have posted to the main thread its chance to run; an item queued
  // late would show in the check that follows.
  QCoreApplication::processEvents();
  EXPECT_TRUE(center.queue().empty());
}

// Reports itself as available and keeps each notification instead of showing it on the desktop.
class RecordingNotifications final : public DesktopNotifications {
public:
  bool available() override { return true; }
  void post(const DesktopNotification& notification) override { posted.push_back(notification); }
  std::vector<DesktopNotification> posted;
};

TEST(MCPConfirmationSheet, ShowsTheHeadCountsDownAndAnswersOnlyByClickOrEscape) {
  ManualMainClock clock;
  MCPConfirmationCenter center(clock);
  QWidget window;
  window.resize(900, 600);
  auto notifications = std::make_shared<RecordingNotifications>();
  Recorder seen;
  MCPConfirmationModifier modifier(center, &window, notifications);
  std::string body;
  // 401 lines with a distinct last one, so a body that was cut anywhere would not compare equal.
  for (int line = 0; line < 400; ++line) body += "Line " + std::to_string(line) + " of the body\n";
  body += "The last line";
  mcpkit::MCPSendRequest request;
  request.harness = "Agent";
  request.message.account = "me@example.test";
  request.message.to = {"a@example.test"};
  request.message.bcc = {"hidden@example.test"};
  request.message.body = body;
  center.enqueue(MCPConfirmationDisplay::send(request), 30, seen.of("send"));
  // Queued behind the send with a shorter timeout of 10 s, which must not begin until the sheet of
  // the first is gone.
  center.enqueue(display("Agent wants to run apply_label", false), 10, seen.of("write"));

  ASSERT_NE(modifier.sheet(), nullptr);
  EXPECT_TRUE(window.isVisible()) << "an arrival brings the window up";
  // Each arrival is announced, also the one that still waits in the queue without a sheet.
  ASSERT_EQ(notifications->posted.size(), 2u);
  EXPECT_EQ(notifications->posted[0].title, "Agent wants to send this email");
  MCPConfirmationSheet* sheet = modifier.sheet();
  auto* detail = sheet->findChild<QPlainTextEdit*>("agents.confirm.detail");
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->toPlainText().toStdString(), body) << "the whole body, scrollable, nothing cut";
  bool bccShown = false;
  // The blind copy has to be visible to the user who confirms, so its address is looked for among
  // the rows of the sheet.
  for (auto* value : sheet->findChildren<QLabel*>("agents.confirm.row"))
    bccShown = bccShown || value->text() == "hidden@example.test";
  EXPECT_TRUE(bccShown);
  EXPECT_EQ(sheet->countdownText(), "Cancels automatically in 30s");
  clock.advance(1);
  EXPECT_EQ(sheet->findChild<QLabel*>("agents.confirm.countdown")->text(), "Cancels automatically in 29s");
  // 29.5 of the 30 s have passed. The half second left is rounded down, and the request is still
  // open.
  clock.advance(28.5);
  EXPECT_EQ(sheet->countdownText(), "Cancels automatically in 0s") << "the last second shows 0";

  // The keys go to the sheet itself, not to one of its buttons. Return must leave the request
  // open, while Escape counts as declining it.
  QTest::keyClick(sheet, Qt::Key_Return);
  EXPECT_TRUE(seen.outcomes.empty()) << "Return does not confirm";
  QTest::keyClick(sheet, Qt::Key_Escape);
  ASSERT_EQ(seen.outcomes.size(), 1u);
  EXPECT_EQ(seen.outcomes[0].second, MCPConfirmOutcome::declined);

  // The next request replaces the sheet, with its own button and full countdown.
  ASSERT_NE(modifier.sheet(), nullptr);
  // The next request gets a sheet of its own instead of the old one being filled again, so
  // pointers to parts of the first must not be used from here on.
  ASSERT_NE(modifier.sheet(), sheet);
  auto* allow = modifier.sheet()->findChild<QPushButton*>("agents.confirm.send");
  ASSERT_NE(allow, nullptr);
  // The second item was made with isSend false, hence "Allow" on the button that otherwise sends;
  // its object name stays the same.
  EXPECT_EQ(allow->text(), "Allow");
  EXPECT_EQ(allow->accessibleName(), "Allow agent request");
  // It was queued 29.5 s ago with a timeout of 10 and still shows all ten.
  EXPECT_EQ(modifier.sheet()->countdownText(), "Cancels automatically in 10s");
  allow->click();
  ASSERT_EQ(seen.outcomes.size(), 2u);
  EXPECT_EQ(seen.outcomes[1].second, MCPConfirmOutcome::confirmed);
  // With the queue empty there is no sheet left, and the modifier hands out null.
  EXPECT_EQ(modifier.sheet(), nullptr);
}

} // namespace
} // namespace brisvane
