// Answers with a line over the line bound (a long structure, thousands of keywords), as the
// summary fetches, the change fetch and SELECT meet them: read through to their end without being
// kept, so that the command fails (or passes them over) with the connection in step; a summary
// fetch of one message takes longer lines; what still drops the connection.

#include "IMAPScriptedServer.h"

namespace zarodido {
namespace {

using namespace imaptest;
using ::testing::HasSubstr;
using ::testing::Not;

// Line bound 1,000 bytes, a line held up to 4,000, 128,000 bytes a command: the one-message bound
// is 4,000 (128,000 / 32).
constexpr ProtocolLimits oversizedLimits{1000, 1 << 20, 128000, 5000, 500, 4000};

// count keywords "kw0 kw1 ...": about 5 bytes each.
std::string keywords(int count) {
  std::string list;
  for (int i = 0; i < count; ++i)
    list += (i > 0 ? " kw" : "kw") + std::to_string(i);
  return list;
}

std::string flagsAnswer(int sequence, uint32_t uid, const std::string& flags = "\\Seen") {
  return "* " + std::to_string(sequence) + " FETCH (UID " + std::to_string(uid) + " FLAGS (" +
         flags + "))\r\n";
}

MailError answerTooLarge() {
  return msgViolation(ProtocolIssueKind::responseTooLarge, "FETCH answer too large");
}

class IMAPOversizedAnswerTest : public IMAPClientMessagesTest {
protected:
  IMAPOversizedAnswerTest() { limits = oversizedLimits; }
};

// Wherever the long line stands in the answer, and however long, the rest is read: the fetch
// fails, the session stays selected and the next command meets its own answer; asked for what
// can be read, the same answer gives the other messages and counts the one passed over. The trace
// shows the answer's size only.
TEST_F(IMAPOversizedAnswerTest, AnOversizedSummaryAnswerFailsTheFetchAndKeepsTheConnection) {
  const std::string header = " BODY[HEADER.FIELDS (SUBJECT)] {12}\r\nSubject: x\r\n";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"over the line bound", flagsAnswer(1, 5, keywords(200))},
      {"over what a line may be held", flagsAnswer(1, 5, keywords(2000))},
      {"announcing a literal", "* 1 FETCH (UID 5 FLAGS (" + keywords(200) + ")" + header + ")\r\n"},
      {"after a literal", "* 1 FETCH (UID 5" + header + " FLAGS (" + keywords(200) + "))\r\n"},
      {"an untagged status", "* OK [ALERT] " + std::string(3000, 'a') + "\r\n"},
  };
  for (const auto& [name, oversized] : cases) {
    SCOPED_TRACE(name);
    MsgServer server("");
    const std::string answer = flagsAnswer(1, 4) + oversized + flagsAnswer(3, 6) + "$T OK done";
    server.on("UID FETCH", answer);
    server.on("UID FETCH", answer);
    server.on("NOOP", "* 9 EXISTS\r\n$T OK noop done");
    IMAPClient& session = selected(server);
    EXPECT_EQ(
        msgFailureOf([&] { session.fetchSummaries(msgRange(4, 6), SummaryFetchOptions::flags); }),
        answerTooLarge());
    EXPECT_EQ(session.state(), IMAPSessionState::selected);
    const IMAPSession::ReadableSummaries readable =
        session.fetchReadableSummaries(msgRange(4, 6), SummaryFetchOptions::flags);
    ASSERT_EQ(readable.summaries.size(), 2u);
    EXPECT_EQ(readable.summaries[0].uid, IMAPUID(4));
    EXPECT_EQ(readable.summaries[1].uid, IMAPUID(6));
    EXPECT_EQ(readable.passedOver, 1);
    session.noop();
    EXPECT_THAT(tracer->all(), HasSubstr("oversized data"));
    EXPECT_THAT(tracer->all(), Not(HasSubstr("kw1")));
    EXPECT_THAT(tracer->all(), HasSubstr("OK noop done"));
  }
}

// An answer whose BODYSTRUCTURE is not one (NIL, an empty list, a part that is empty) cannot be read: it is never
// passed off as a message without attachments. Like an answer too large to read, it fails the
// summary fetch with the connection in step, is passed over and counted by the readable fetch,
// and refuses its set of a pipelined fetch after the sets before it were handed over, the answers
// in flight read through.
TEST_F(IMAPOversizedAnswerTest, AnAnswerWhoseStructureIsNotOneFailsItsFetchAndKeepsTheConnection) {
  const MailError unreadable =
      msgViolation(ProtocolIssueKind::malformedResponse, "FETCH answer could not be read");
  auto structured = [](int sequence, uint32_t uid, const std::string& structure) {
    return "* " + std::to_string(sequence) + " FETCH (UID " + std::to_string(uid) +
           " BODYSTRUCTURE " + structure + ")\r\n";
  };
  const std::string sound = "(\"text\" \"plain\" NIL NIL NIL \"7bit\" 5 1)";
  for (const std::string bad : {"NIL", "()", "(() \"mixed\")"}) {
    SCOPED_TRACE(bad);
    MsgServer server("");
    const std::string answer =
        structured(1, 4, sound) + structured(2, 5, bad) + structured(3, 6, sound) + "$T OK done";
    server.on("UID FETCH", answer);
    server.on("UID FETCH", answer);
    server.on("UID FETCH", structured(1, 1, sound) + "$T OK done");
    server.on("UID FETCH", answer);
    server.on("UID FETCH", structured(4, 7, sound) + "$T OK done");
    server.on("NOOP", "$T OK noop done");
    IMAPClient& session = selected(server);
    EXPECT_EQ(msgFailureOf([&] {
                session.fetchSummaries(msgRange(4, 6), SummaryFetchOptions::bodyStructure);
              }),
              unreadable);
    EXPECT_EQ(session.state(), IMAPSessionState::selected);
    const IMAPSession::ReadableSummaries readable =
        session.fetchReadableSummaries(msgRange(4, 6), SummaryFetchOptions::bodyStructure);
    ASSERT_EQ(readable.summaries.size(), 2u);
    EXPECT_EQ(readable.summaries[0].uid, IMAPUID(4));
    EXPECT_TRUE(readable.summaries[0].bodyStructure);
    EXPECT_EQ(readable.summaries[1].uid, IMAPUID(6));
    EXPECT_EQ(readable.passedOver, 1);
    std::vector<std::size_t> handed;
    EXPECT_EQ(msgFailureOf([&] {
                session.fetchSummarySets(
                    {UIDSet(IMAPUID(1)), msgRange(4, 6), UIDSet(IMAPUID(7))},
                    SummaryFetchOptions::bodyStructure,
                    [&](std::size_t set, std::vector<IMAPMessageSummary>) { handed.push_back(set); });
              }),
              unreadable);
    EXPECT_EQ(handed, std::vector<std::size_t>{0});
    EXPECT_EQ(session.state(), IMAPSessionState::selected);
    session.noop();
    EXPECT_THAT(tracer->all(), HasSubstr("OK noop done"));
  }
}

// What passing over cannot help: a long tagged line, a long line in a command that does not pass
// them over, a line beyond what the whole command may read.
TEST_F(IMAPOversizedAnswerTest, WhatStillDropsTheConnection) {
  struct Case {
    std::string name;
    std::string key;
    std::string reply;
    std::function<void(IMAPClient&)> call;
    MailError error;
  };
  auto fetch = [](IMAPClient& session) {
    session.fetchSummaries(msgRange(4, 6), SummaryFetchOptions::flags);
  };
  const std::vector<Case> cases = {
      {"a long completion", "UID FETCH", "$T OK " + std::string(3000, 'a'), fetch,
       msgViolation(ProtocolIssueKind::responseTooLarge, "response line too long")},
      {"a long line in a search", "UID SEARCH", flagsAnswer(1, 5, keywords(200)) + "$T OK done",
       [](IMAPClient& session) { session.uidSearch(IMAPSearchCriteria::all()); },
       msgViolation(ProtocolIssueKind::responseTooLarge, "response line too long")},
      {"a line beyond the command's bytes", "UID FETCH",
       flagsAnswer(1, 5, keywords(25000)) + "$T OK done", fetch,
       msgViolation(ProtocolIssueKind::responseTooLarge, "line too long")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MsgServer server("");
    server.on(c.key, c.reply);
    IMAPClient& session = selected(server);
    EXPECT_EQ(msgFailureOf([&] { c.call(session); }), c.error);
    EXPECT_EQ(session.state(), IMAPSessionState::disconnected);
  }
}

// The one-message bound is a 32nd of what a command may read (so that its values fit the
// command's parse budget twice over), within what a line may be held, never below the line bound.
TEST_F(IMAPOversizedAnswerTest, TheOneMessageBoundFollowsTheCommandsBudget) {
  const std::vector<std::pair<ProtocolLimits, int64_t>> cases = {
      {ProtocolLimits{65536, 67108864, 100663296, 100000, 500, 16777216}, 3145728},
      {ProtocolLimits{65536, 67108864, 1 << 20, 100000, 500, 16777216}, 65536},
      {ProtocolLimits{1000, 1 << 20, 1 << 30, 5000, 500, 4000}, 4000},
  };
  for (const auto& [bounds, expected] : cases) {
    IMAPClient bounded(std::make_shared<LoopbackByteStream>(1.0),
                       ServerEndpoint{"imap.test", 993, TransportSecurity::implicitTLS}, parser,
                       sasl, bounds, timeouts, tracer, nullptr, timers);
    EXPECT_EQ(bounded.oneMessageLineBytes(), expected) << bounds.maxResponseBytes;
  }
}

// A fetch of one message takes lines up to the one-message bound, which a fetch of two does not;
// beyond that bound the one message fails as two would, with the connection kept.
TEST_F(IMAPOversizedAnswerTest, OneMessageMayHaveLongerLines) {
  const std::string long3500 = flagsAnswer(1, 5, keywords(550)); // about 3,600 bytes
  ASSERT_GT(long3500.size(), 3000u);
  ASSERT_LT(long3500.size(), 4000u);
  MsgServer server("");
  server.on("UID FETCH", long3500 + "$T OK done");
  server.on("UID FETCH", long3500 + "$T OK done");
  server.on("UID FETCH", flagsAnswer(1, 5, keywords(800)) + "$T OK done");
  IMAPClient& session = selected(server);
  EXPECT_EQ(session.oneMessageLineBytes(), 4000);

  std::vector<IMAPMessageSummary> one =
      session.fetchSummaries(UIDSet(IMAPUID(5)), SummaryFetchOptions::flags);
  ASSERT_EQ(one.size(), 1u);
  ASSERT_TRUE(one[0].flags);
  EXPECT_EQ(one[0].flags->keywords.size(), 550u);
  EXPECT_EQ(
      msgFailureOf([&] { session.fetchSummaries(msgRange(5, 6), SummaryFetchOptions::flags); }),
      answerTooLarge());
  EXPECT_EQ(
      msgFailureOf([&] { session.fetchSummaries(UIDSet(IMAPUID(5)), SummaryFetchOptions::flags); }),
      answerTooLarge());
  EXPECT_EQ(session.state(), IMAPSessionState::selected);
}

// With several commands on the wire, an oversized answer refuses its set: the sets before it are
// handed over, the answers still in flight are read, and the connection stays; a set of one UID
// takes the longer line.
TEST_F(IMAPOversizedAnswerTest, SummarySetsRefuseTheSetWithTheOversizedAnswer) {
  MsgServer server("");
  server.on("UID FETCH", flagsAnswer(1, 1) + flagsAnswer(2, 2) + "$T OK done");
  server.on("UID FETCH", flagsAnswer(3, 3) + flagsAnswer(4, 4, keywords(300)) + "$T OK done");
  server.on("UID FETCH", flagsAnswer(5, 5) + "$T OK done");
  server.on("UID FETCH", flagsAnswer(7, 7, keywords(550)) + "$T OK done");
  server.on("NOOP", "$T OK noop done");
  IMAPClient& session = selected(server);
  std::vector<std::size_t> handed;
  EXPECT_EQ(msgFailureOf([&] {
              session.fetchSummarySets(
                  {msgRange(1, 2), msgRange(3, 4), msgRange(5, 6)}, SummaryFetchOptions::flags,
                  [&](std::size_t set, std::vector<IMAPMessageSummary>) { handed.push_back(set); });
            }),
            answerTooLarge());
  EXPECT_EQ(handed, std::vector<std::size_t>{0});
  EXPECT_EQ(session.state(), IMAPSessionState::selected);
  session.noop();
  EXPECT_THAT(tracer->all(), HasSubstr("OK noop done"));

  std::vector<IMAPMessageSummary> got;
  session.fetchSummarySets(
      {UIDSet(IMAPUID(7))}, SummaryFetchOptions::flags,
      [&](std::size_t, std::vector<IMAPMessageSummary> summaries) { got = std::move(summaries); });
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].flags->keywords.size(), 550u);
}

// A mailbox with thousands of keywords lists them all when selected: the long lists are passed
// over, the mailbox opens with its numbers, and nothing is claimed about its permanent flags.
TEST_F(IMAPOversizedAnswerTest, SelectPassesOverLongFlagLists) {
  const std::string list = keywords(300);
  MsgServer server("");
  const std::string reply = "* FLAGS (\\Seen " + list + ")\r\n* OK [PERMANENTFLAGS (\\Seen " +
                            list +
                            " \\*)] p\r\n* 3 EXISTS\r\n* OK [UIDVALIDITY 77] v\r\n"
                            "* OK [UIDNEXT 40] n\r\n$T OK [READ-WRITE] selected";
  server.on("SELECT", reply);
  server.on("SELECT", reply);
  IMAPClient& session = selected(server);
  const FolderStatus status = session.select("INBOX", false);
  EXPECT_EQ(status.uidValidity, UIDValidity(77));
  EXPECT_EQ(status.uidNext, IMAPUID(40));
  EXPECT_EQ(status.exists, 3);
  EXPECT_FALSE(status.permanentFlags);
  EXPECT_EQ(session.state(), IMAPSessionState::selected);
}

// A change report with an answer too large to read keeps what it could read and says that it is
// incomplete, so that a flag resync finds the rest.
TEST_F(IMAPOversizedAnswerTest, ChangesWithAnOversizedAnswerAreIncomplete) {
  MsgServer server(msgFullCaps);
  server.on("UID FETCH", "* 1 FETCH (UID 5 FLAGS (\\Seen) MODSEQ (600))\r\n* 2 FETCH (UID 6 "
                         "FLAGS (" +
                             keywords(300) + ") MODSEQ (601))\r\n$T OK done");
  server.on("UID FETCH", "* 1 FETCH (UID 5 FLAGS (\\Seen) MODSEQ (600))\r\n$T OK done");
  IMAPClient& session = selected(server);
  const IMAPFlagDelta cut = session.fetchChanges(ModSeq(1), UIDValidity(77));
  ASSERT_EQ(cut.updates.size(), 1u);
  EXPECT_EQ(cut.updates[0].uid, IMAPUID(5));
  EXPECT_TRUE(cut.vanishedIncomplete);
  EXPECT_EQ(session.state(), IMAPSessionState::selected);
  EXPECT_FALSE(session.fetchChanges(ModSeq(1), UIDValidity(77)).vanishedIncomplete);
}

} // namespace
} // namespace zarodido
