// The IMAP client against scripted servers that send little and make it do a lot: answers whose
// UIDs, values or pushed events would add up past what one command may take, deadlines that pass
// while the client is busy away from the network, IDLE on connections that misbehave, and what
// the trace may show.

#include "IMAPScriptedServer.h"

#include <numeric>

namespace zarodido {
namespace {

using namespace imaptest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

class IMAPHostileServerTest : public IMAPClientMessagesTest {
protected:
  // A client on the test's clock, whose deadlines pass only when the test advances it.
  void onManualClock() {
    clock = std::make_shared<ManualClock>();
    timerThread = std::make_unique<TimerThread>(clock);
    timers = timerThread.get();
  }
  ~IMAPHostileServerTest() override { client.reset(); } // before its timer thread

  std::shared_ptr<ManualClock> clock;
  std::unique_ptr<TimerThread> timerThread;
};

// `count` lines of `line`, each ended by CRLF, then the tagged OK.
std::string hostileRepeated(const std::string& line, int count) {
  std::string reply;
  for (int i = 0; i < count; ++i)
    reply += line + "\r\n";
  return reply + "$T OK done";
}

MailError hostileTooLarge(const std::string& detail) {
  return MailError::protocolViolation(ProtocolIssueKind::responseTooLarge, detail);
}

// ---- One budget per command ------------------------------------------------------------------

TEST_F(IMAPHostileServerTest, ExpandedUIDsAreCountedPerCommandNotPerResponse) {
  // Each response stays under the 4,000,000 UIDs one set may name; together they do not.
  struct Case {
    std::string name;
    std::string key;
    std::string reply;
    std::function<void(IMAPClient&)> call;
  };
  const std::vector<Case> cases = {
      {"ESEARCH", "UID SEARCH", hostileRepeated("* ESEARCH UID ALL 1:1500000", 3),
       [](IMAPClient& session) { session.uidSearch(IMAPSearchCriteria::all()); }},
      {"VANISHED", "UID FETCH", hostileRepeated("* VANISHED (EARLIER) 1:1500000", 3),
       [](IMAPClient& session) { session.fetchChanges(ModSeq(1), UIDValidity(77)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MsgServer server(msgFullCaps);
    server.on(c.key, c.reply);
    IMAPClient& session = selected(server);
    EXPECT_EQ(msgFailureOf([&] { c.call(session); }), hostileTooLarge("sequence set too large"));
    EXPECT_EQ(session.state(), IMAPSessionState::disconnected);
  }
}

TEST_F(IMAPHostileServerTest, ListValuesAreCountedAgainstTheResponseBudget) {
  // A list of one-letter atoms costs far more memory than wire bytes. With 4 MiB of responses
  // allowed, a command may build 131,072 values: 150,000 fail it, in one response or spread
  // over several, although every byte count and line stays within its limit.
  auto atoms = [](int lines) {
    std::string run;
    for (int a = 0; a < 25000; ++a)
      run += "a ";
    std::string text;
    for (int i = 0; i < lines; ++i)
      text += run + "{1}\r\nb"; // a literal ends each line, so no line is over the limit
    return text;
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"one response", "* 1 FETCH (UID 5 X (" + atoms(6) + "))\r\n$T OK done"},
      {"three responses", "* 1 FETCH (UID 5 X (" + atoms(2) + "))\r\n* 2 FETCH (UID 6 X (" +
                              atoms(2) + "))\r\n* 3 FETCH (UID 7 X (" + atoms(2) +
                              "))\r\n$T OK done"},
  };
  for (const auto& [name, reply] : cases) {
    SCOPED_TRACE(name);
    MsgServer server("");
    server.on("UID FETCH", reply);
    IMAPClient& session = selected(server);
    EXPECT_EQ(msgFailureOf([&] { session.fetchSummaries(msgRange(5, 7), SummaryFetchOptions::flags); }),
              hostileTooLarge("too many values in response"));
    EXPECT_EQ(session.state(), IMAPSessionState::disconnected);
  }
}

TEST_F(IMAPHostileServerTest, IdleBuffersABoundedNumberOfBytes) {
  // A consumer that does not read while the server reports huge removals keeps at most
  // maxIdleBufferedBytes of events; what does not fit becomes eventsDropped.
  MsgServer server("IDLE");
  server.on("IDLE", "+ idling\r\n" + hostileRepeated("* VANISHED 1:1000000", 6));
  IMAPClient& session = selected(server);
  auto events = session.idle();
  // The server ends the first IDLE after the burst: the second IDLE shows it was all read.
  ASSERT_TRUE(server.waitFor([](const auto& lines) {
    return std::count_if(lines.begin(), lines.end(),
                         [](const std::string& l) { return l.ends_with(" IDLE"); }) >= 2;
  }));
  std::vector<IMAPIdleEvent> got = msgDrain(*events, events->bufferedCount());
  int64_t uids = 0;
  for (const IMAPIdleEvent& event : got) {
    if (const auto* vanished = event.as<IMAPIdleEvent::Vanished>())
      uids += static_cast<int64_t>(vanished->uids.size());
  }
  EXPECT_LE(uids * 4, IMAPClient::maxIdleBufferedBytes);
  EXPECT_GE(uids, 4'000'000); // everything that fits is kept
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), IMAPIdleEvent::eventsDropped());
  client.reset(); // ends the IDLE while the server is still there
}

// ---- Deadlines ---------------------------------------------------------------------------------

TEST_F(IMAPHostileServerTest, ADeadlineThatFiredAlwaysFailsTheOperation) {
  // The deadline passes right after the last answer was read, while the client still works on
  // it: the result belongs to a session the deadline has already torn down.
  struct Case {
    std::string name;
    std::string key;
    std::string reply;
    std::string tracedCompletion;
    std::function<void(IMAPClient&)> call;
  };
  const std::vector<Case> cases = {
      {"select", "SELECT", "", " OK selected",
       [](IMAPClient& session) { session.select("INBOX", false); }},
      {"move", "UID MOVE", "$T OK [COPYUID 9 1:3 5:7] moved", " OK moved",
       [](IMAPClient& session) { session.move(msgRange(1, 3), "Archive"); }},
      {"summaries", "UID FETCH", "* 1 FETCH (UID 1 FLAGS ())\r\n$T OK fetched", " OK fetched",
       [](IMAPClient& session) { session.fetchSummaries(msgRange(1, 1), SummaryFetchOptions::flags); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    onManualClock();
    hooked = std::make_shared<HookedTracer>();
    MsgServer server(msgFullCaps);
    if (!c.reply.empty())
      server.on(c.key, c.reply);
    IMAPClient& session = selected(server);
    hooked->hook = [&](ProtocolTraceDirection direction, const std::string& line) {
      if (direction != ProtocolTraceDirection::serverToClient || !line.ends_with(c.tracedCompletion))
        return;
      clock->advance(timeouts.bulkCommand + 1);
      ASSERT_TRUE(msgAwait([&] { return server.stream->isClosed(); }));
    };
    EXPECT_EQ(msgFailureOf([&] { c.call(session); }),
              MailError::network(NetworkFailureKind::timeout, "command deadline exceeded"));
    EXPECT_EQ(session.state(), IMAPSessionState::disconnected);
    EXPECT_EQ(msgFailureOf([&] { session.noop(); }),
              MailError::network(NetworkFailureKind::connectionLost, "not connected"));
    client.reset();
  }
}

// ---- IDLE on connections that misbehave ------------------------------------------------------

TEST_F(IMAPHostileServerTest, ConsumerLeavingAsARenewalStartsStillGetsDone) {
  // The consumer goes away exactly when the renewal's DONE is about to be written: the write
  // never happens, so the quiet ending must write it, and the connection survives.
  timeouts.read = 0.001; // a stall counts as a whole quiet read at once
  timeouts.idleRenewal = 0;
  hooked = std::make_shared<HookedTracer>();
  MsgServer server("IDLE", 5.0);
  server.on("IDLE", "+ idling<stall>");
  IMAPClient& session = selected(server);
  std::mutex eventsLock;
  std::shared_ptr<Channel<IMAPIdleEvent>> events;
  hooked->hook = [&](ProtocolTraceDirection direction, const std::string& line) {
    if (direction != ProtocolTraceDirection::clientToServer || line != "DONE")
      return;
    std::shared_ptr<Channel<IMAPIdleEvent>> leaving;
    {
      std::lock_guard lock(eventsLock);
      leaving = std::exchange(events, nullptr);
    }
    if (leaving)
      leaving->cancel();
  };
  {
    std::lock_guard lock(eventsLock);
    events = session.idle();
  }
  ASSERT_TRUE(server.waitForLine("DONE"));
  session.noop(); // waits for the IDLE to end
  EXPECT_THAT(server.linesFrom(mark), ElementsAre("A0002 IDLE", "DONE", "A0003 NOOP"));
  EXPECT_EQ(session.state(), IMAPSessionState::selected);
  client.reset();
}

TEST_F(IMAPHostileServerTest, IdleOnATransportThatTimesOutAtOnceWaitsBetweenReads) {
  // A transport that fails every read with a time-out at once (a dead connection's keep-alive
  // error stays set) must not make the IDLE read in a loop: it reads once per read time-out of
  // the client's clock, until the silence ends the IDLE and DONE's answer fails the same way.
  onManualClock();
  timeouts.read = 10;
  timeouts.command = 1000; // no deadline of the test's own steps comes before the reads' times
  MsgServer server("IDLE", 5.0);
  IMAPClient& session = selected(server);
  auto events = session.idle();
  ASSERT_TRUE(server.waitForAnswered("A0002 IDLE"));
  const MailError stuck = MailError::network(NetworkFailureKind::timeout, "connection timed out");
  server.stream->serverFail(stuck);
  for (double next : {10.0, 20.0}) {
    ASSERT_TRUE(msgAwait([&] { return clock->nextDeadline() == Date(next); }))
        << "next deadline " << clock->nextDeadline().value_or(Date(-1)).timeIntervalSinceReferenceDate
        << " waiters " << clock->waiterCount();
    EXPECT_THAT(server.linesFrom(mark), ElementsAre("A0002 IDLE"));
    clock->advance(10);
  }
  EXPECT_EQ(msgIdleEnd(*events),
            stuck);
  EXPECT_THAT(server.linesFrom(mark), ElementsAre("A0002 IDLE", "DONE"));
  EXPECT_EQ(session.state(), IMAPSessionState::disconnected);
  client.reset();
}

// ---- What the trace shows ----------------------------------------------------------------------

TEST_F(IMAPHostileServerTest, MailboxNamesNeverReachTheTrace) {
  MsgServer server(msgFullCaps);
  server.on("STATUS", "* STATUS \"Secret-Box\" (UIDVALIDITY 1 UIDNEXT 2)\r\n$T OK done");
  IMAPClient& session = selected(server);
  session.status("Secret-Box");
  session.select("Secret-Box", true);
  session.createFolder("Secret-New");
  session.renameFolder("Secret-New", "Secret-Renamed");
  session.select("INBOX", false);
  session.copy(msgRange(1, 2), "Secret-Box");
  session.move(msgRange(1, 2), "Secret-Box");
  session.append({'h', 'i'}, "Secret-Box", MessageFlags(), std::nullopt);
  session.deleteFolder("Secret-Renamed");
  ASSERT_THAT(server.lines(), ::testing::Contains(HasSubstr("Secret-Box")));
  EXPECT_THAT(tracer->all(), Not(HasSubstr("Secret")));
  EXPECT_THAT(tracer->sent(), ::testing::Contains(::testing::EndsWith(" APPEND <masked> <literal 2 bytes>")));
}

} // namespace
} // namespace zarodido
