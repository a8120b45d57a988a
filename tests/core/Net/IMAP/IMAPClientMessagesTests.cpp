// The IMAP client's mailbox commands against a scripted server on an in-memory stream: search,
// summary and body fetches, the change fetch, flag stores, copy, move, append, expunge, IDLE and
// logout. The exact command bytes, the batching at maxUIDsPerCommand, the odd answers a server
// may give and which failures keep the connection.

#include "Net/IMAP/IMAPClient.h"
#include "Net/LoopbackByteStream.h"
#include "Support/Concurrency/Cancellation.h"
#include "support/SMTPServerHarness.h"
#include "support/FakeMIMEParser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

namespace zarodido {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testsupport::RecordingTracer;
using testsupport::TestSASLResponses;

std::optional<MailError> msgFailureOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const MailError& error) {
    return error;
  }
  return std::nullopt;
}

MailError msgViolation(ProtocolIssueKind kind, const std::string& detail) {
  return MailError::protocolViolation(kind, detail);
}


// A scripted server. A command's key is its verb, or "UID " + the next word; the next reply
// scripted for the key is used (each once), else a default. "$T" in a reply is the command's tag
// (for DONE: the IDLE's). A synchronising literal gets "+ go"; the reply then waits for the
// literal's bytes (lines that end in CRLF) and the rest of the command. "<silent>" sends nothing.
class MsgServer {
public:
  MsgServer(const std::string& capabilities, double readTimeout = 2.0)
      : stream(std::make_shared<LoopbackByteStream>(readTimeout)) {
    stream->setOnLine([this](const std::string& line, LoopbackByteStream& s) { handle(line, s); });
    stream->serverSend("* PREAUTH [CAPABILITY IMAP4rev1 " + capabilities + "] ready\r\n");
  }

  void on(const std::string& key, const std::string& reply) {
    std::lock_guard lock(mutex_);
    scripted_[key].push_back(reply);
  }

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // The lines after the first `skip`.
  std::vector<std::string> linesFrom(std::size_t skip) const {
    std::vector<std::string> all = lines();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(skip, all.size())), all.end()};
  }
  std::size_t count() const { return lines().size(); }

  // Waits (at most 5 s, as a guard against a hang) until `done` holds for the lines.
  bool waitFor(const std::function<bool(const std::vector<std::string>&)>& done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return done(lines_); });
  }
  bool waitForLine(const std::string& line) {
    return waitFor([&](const std::vector<std::string>& all) {
      return std::find(all.begin(), all.end(), line) != all.end();
    });
  }

  // The tag of the last IDLE command seen.
  std::string lastIdleTag() const {
    std::vector<std::string> all = lines();
    for (auto line = all.rbegin(); line != all.rend(); ++line) {
      if (line->ends_with(" IDLE"))
        return line->substr(0, line->find(' '));
    }
    return "";
  }

  std::shared_ptr<LoopbackByteStream> stream;

private:
  void handle(const std::string& line, LoopbackByteStream& s) {
    std::string reply;
    {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
      changed_.notify_all();
      if (inLiteral_) {
        // The command goes on after the literal's bytes up to its own CRLF.
        literalLeft_ -= static_cast<int64_t>(line.size()) + 2;
        if (literalLeft_ >= 0)
          return;
        if (std::optional<int64_t> more =
                IMAPClient::literalLength(std::vector<uint8_t>(line.begin(), line.end()))) {
          literalLeft_ = *more;
          if (!line.ends_with("+}"))
            s.serverSend("+ go\r\n");
          return;
        }
        inLiteral_ = false;
        reply = next(pendingKey_);
      } else if (line == "DONE") {
        reply = next("DONE");
      } else {
        std::size_t space = line.find(' ');
        tag_ = line.substr(0, space);
        std::string rest = line.substr(space + 1);
        std::string key = rest.substr(0, rest.find(' '));
        if (key == "UID") {
          std::string after = rest.substr(4);
          key += " " + after.substr(0, after.find(' '));
        }
        if (key == "IDLE")
          idleTag_ = tag_;
        if (key == "ENABLE")
          enableWord_ = rest.substr(7);
        if (std::optional<int64_t> literal =
                IMAPClient::literalLength(std::vector<uint8_t>(line.begin(), line.end()))) {
          pendingKey_ = key;
          literalLeft_ = *literal;
          inLiteral_ = true;
          if (!line.ends_with("+}"))
            s.serverSend("+ go\r\n");
          return;
        }
        reply = next(key);
      }
    }
    send(reply, s);
  }

  void send(const std::string& reply, LoopbackByteStream& s) {
    if (reply == "<silent>")
      return;
    std::string out;
    for (std::size_t i = 0; i < reply.size(); ++i) {
      if (reply.compare(i, 2, "$T") == 0) {
        out += tag_;
        ++i;
      } else {
        out += reply[i];
      }
    }
    s.serverSend(out + "\r\n");
  }

  std::string next(const std::string& key) {
    auto found = scripted_.find(key);
    if (found != scripted_.end() && !found->second.empty()) {
      std::string reply = found->second.front();
      found->second.pop_front();
      if (key == "DONE")
        tag_ = idleTag_;
      return reply;
    }
    if (key == "SELECT" || key == "EXAMINE")
      return "* 3 EXISTS\r\n* OK [UIDVALIDITY 77] v\r\n* OK [UIDNEXT 40] n\r\n"
             "* OK [HIGHESTMODSEQ 500] m\r\n$T OK [READ-WRITE] selected";
    if (key == "ENABLE")
      return "* ENABLED " + enableWord_ + "\r\n$T OK enabled";
    if (key == "LOGOUT")
      return "* BYE bye\r\n$T OK done";
    if (key == "IDLE")
      return "+ idling";
    if (key == "DONE") {
      tag_ = idleTag_;
      return "$T OK idle done";
    }
    return "$T OK done";
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::deque<std::string>> scripted_;
  std::vector<std::string> lines_;
  std::string tag_;
  std::string idleTag_;
  std::string pendingKey_;
  int64_t literalLeft_ = 0;
  bool inLiteral_ = false;
  std::string enableWord_;
};

const std::string msgFullCaps =
    "ESEARCH CONDSTORE QRESYNC UIDPLUS MOVE IDLE LITERAL+ ENABLE APPENDLIMIT=100";

class IMAPClientMessagesTest : public ::testing::Test {
protected:
  // A client on `server`, signed in by the greeting and with INBOX selected; `mark` is the
  // number of lines sent so far.
  IMAPClient& selected(MsgServer& server) {
    client = std::make_unique<IMAPClient>(
        server.stream, ServerEndpoint{"imap.test", 993, TransportSecurity::implicitTLS}, parser,
        sasl, limits, timeouts, tracer, nullptr);
    client->connect();
    client->select("INBOX", false);
    mark = server.count();
    return *client;
  }

  ProtocolLimits limits{65536, 1 << 20, 4 << 20, 5000, 500, 1 << 20};
  ConnectionTimeouts timeouts{5, 2, 1500, 5, 10};
  std::shared_ptr<const MIMEParser> parser = std::make_shared<testsupport::FakeMIMEParser>();
  std::shared_ptr<TestSASLResponses> sasl = std::make_shared<TestSASLResponses>();
  std::shared_ptr<RecordingTracer> tracer = std::make_shared<RecordingTracer>();
  std::unique_ptr<IMAPClient> client;
  std::size_t mark = 0;
};

UIDSet msgRange(uint32_t lower, uint32_t upper) {
  return UIDSet({UIDRange(IMAPUID(lower), IMAPUID(upper))});
}

std::vector<IMAPUID> msgUIDs(std::initializer_list<uint32_t> values) {
  std::vector<IMAPUID> uids;
  for (uint32_t value : values)
    uids.emplace_back(value);
  return uids;
}

// ---- UID SEARCH ----------------------------------------------------------------------------

TEST_F(IMAPClientMessagesTest, SearchCommandTexts) {
  struct Case {
    IMAPSearchCriteria criteria;
    bool esearch;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {IMAPSearchCriteria::unseen(), true, {"UID SEARCH RETURN (ALL) UNSEEN UNDELETED"}},
      {IMAPSearchCriteria::unseen(), false, {"UID SEARCH UNSEEN UNDELETED"}},
      {IMAPSearchCriteria::all(), false, {"UID SEARCH ALL"}},
      {IMAPSearchCriteria::deleted(), true, {"UID SEARCH RETURN (ALL) DELETED"}},
      {IMAPSearchCriteria::since(Date::fromUnixSeconds(1709596800 + 3600)),
       false,
       {"UID SEARCH SINCE 5-Mar-2024"}},
      {IMAPSearchCriteria::uids(UIDRange::from(IMAPUID(12))), false, {"UID SEARCH UID 12:*"}},
      {IMAPSearchCriteria::messageID(InternetMessageID("a\"b\\c@x")),
       false,
       {"UID SEARCH HEADER Message-ID \"<a\\\"b\\\\c@x>\""}},
      {IMAPSearchCriteria::text("big\tbad\r\nwolf"), false, {"UID SEARCH TEXT \"big bad  wolf\""}},
      // Words outside printable ASCII go as UTF-8 in a literal (LITERAL+ here: no invitation).
      {IMAPSearchCriteria::text("gr\u00fc\u00dfe"),
       true,
       {"UID SEARCH RETURN (ALL) CHARSET UTF-8 TEXT {7+}", "gr\u00fc\u00dfe"}},
  };
  for (const Case& c : cases) {
    MsgServer server(c.esearch ? "ESEARCH LITERAL+" : "LITERAL+");
    selected(server).uidSearch(c.criteria);
    std::vector<std::string> sent = server.linesFrom(mark);
    ASSERT_EQ(sent.size(), c.lines.size()) << c.lines.front();
    EXPECT_EQ(sent.front().substr(sent.front().find(' ') + 1), c.lines.front());
    for (std::size_t i = 1; i < sent.size(); ++i)
      EXPECT_EQ(sent[i], c.lines[i]);
  }
}

TEST_F(IMAPClientMessagesTest, SearchWordsNeverReachTheTrace) {
  for (std::string words : {"secret words", "gr\u00fc\u00dfe secret"}) {
    MsgServer server("");
    selected(server).uidSearch(IMAPSearchCriteria::text(words));
    EXPECT_THAT(tracer->sent(),
                ::testing::Contains(::testing::EndsWith(" UID SEARCH TEXT <masked>")));
    EXPECT_EQ(tracer->all().find("secret"), std::string::npos);
  }
}

TEST_F(IMAPClientMessagesTest, SearchResultsAreTheSortedUnion) {
  struct Case {
    std::string reply;
    std::vector<IMAPUID> uids;
  };
  const std::vector<Case> cases = {
      {"* SEARCH 9 3 5\r\n* SEARCH 5 1\r\n$T OK done", msgUIDs({1, 3, 5, 9})},
      {"* ESEARCH (TAG \"x\") UID ALL 4:6,2\r\n$T OK done", msgUIDs({2, 4, 5, 6})},
      {"* SEARCH 4 (MODSEQ 77)\r\n$T OK done", msgUIDs({4})},
      {"* 3 EXISTS\r\n$T OK done", {}},
  };
  for (const Case& c : cases) {
    MsgServer server("ESEARCH");
    server.on("UID SEARCH", c.reply);
    EXPECT_EQ(selected(server).uidSearch(IMAPSearchCriteria::all()), c.uids) << c.reply;
  }
}

TEST_F(IMAPClientMessagesTest, SearchRefusalsKeepTheConnection) {
  MsgServer server("");
  IMAPClient& session = selected(server);
  auto error = msgFailureOf(
      [&] { session.uidSearch(IMAPSearchCriteria::messageID(InternetMessageID("\u00e9@x"))); });
  EXPECT_EQ(error, msgViolation(ProtocolIssueKind::invalidInput, "invalid Message-ID"));
  EXPECT_EQ(server.count(), mark);

  server.on("UID SEARCH", "$T NO [CANNOT] too complex");
  error = msgFailureOf([&] { session.uidSearch(IMAPSearchCriteria::all()); });
  EXPECT_EQ(error, msgViolation(ProtocolIssueKind::commandRejected, "UID SEARCH NO: too complex"));
  EXPECT_EQ(session.state(), IMAPSessionState::selected);
}

// ---- Summaries -----------------------------------------------------------------------------

TEST_F(IMAPClientMessagesTest, SummariesAreFetchedInBatches) {
  MsgServer server("UIDPLUS");
  IMAPClient& session = selected(server);
  session.fetchSummaries(msgRange(1, 1200), SummaryFetchOptions::flags | SummaryFetchOptions::size |
                                                SummaryFetchOptions::modSeq);
  std::vector<std::string> sent = server.linesFrom(mark);
  // Without CONDSTORE or QRESYNC the MODSEQ item is left out.
  EXPECT_THAT(sent, ElementsAre("A0002 UID FETCH 1:500 (UID FLAGS RFC822.SIZE)",
                                "A0003 UID FETCH 501:1000 (UID FLAGS RFC822.SIZE)",
                                "A0004 UID FETCH 1001:1200 (UID FLAGS RFC822.SIZE)"));

  mark = server.count();
  EXPECT_THAT(session.fetchSummaries(UIDSet(), SummaryFetchOptions::listSync), IsEmpty());
  EXPECT_EQ(server.count(), mark);
}

TEST_F(IMAPClientMessagesTest, SummaryItemsInTheirOrder) {
  MsgServer server("CONDSTORE");
  selected(server).fetchSummaries(UIDSet(IMAPUID(7)), SummaryFetchOptions(63));
  EXPECT_THAT(server.linesFrom(mark),
              ElementsAre("A0003 UID FETCH 7 (UID FLAGS INTERNALDATE RFC822.SIZE "
                          "BODY.PEEK[HEADER.FIELDS (FROM SENDER REPLY-TO TO CC SUBJECT DATE "
                          "MESSAGE-ID IN-REPLY-TO REFERENCES LIST-UNSUBSCRIBE "
                          "LIST-UNSUBSCRIBE-POST AUTHENTICATION-RESULTS "
                          "DISPOSITION-NOTIFICATION-TO LIST-ID PRECEDENCE AUTO-SUBMITTED "
                          "RETURN-PATH)] BODYSTRUCTURE MODSEQ)"));
}

TEST_F(IMAPClientMessagesTest, SummariesMergeByUIDAndDropStrangers) {
  MsgServer server("CONDSTORE");
  server.on("UID FETCH",
            "* 2 FETCH (UID 12 FLAGS (\\Seen))\r\n"
            "* 1 FETCH (UID 11 RFC822.SIZE 300 MODSEQ (90))\r\n"
            "* 9 FETCH (UID 99 FLAGS ())\r\n" // not asked for
            "* 4 FETCH (FLAGS ())\r\n"        // no UID
            "* 2 FETCH (UID 12 RFC822.SIZE 120 INTERNALDATE \"17-Jul-1996 02:44:25 -0700\" "
            "BODY[HEADER.FIELDS (SUBJECT)] {19}\r\nSubject: Hello\r\n\r\n"
            " BODYSTRUCTURE (\"TEXT\" \"PLAIN\" (\"CHARSET\" \"utf-8\") NIL NIL \"7BIT\" 5 1))\r\n"
            "* 3 FETCH (UID 13 BODY[HEADER.FIELDS (SUBJECT)] \"BROKEN\" BODYSTRUCTURE 7)\r\n"
            "$T OK done");
  std::vector<IMAPMessageSummary> summaries =
      selected(server).fetchSummaries(msgRange(11, 13), SummaryFetchOptions(63));
  ASSERT_EQ(summaries.size(), 3u);
  EXPECT_EQ(summaries[0].uid, IMAPUID(12));
  EXPECT_EQ(summaries[0].flags, MessageFlags(MessageFlags::System::seen, {}));
  EXPECT_EQ(summaries[0].size, 120);
  EXPECT_TRUE(summaries[0].internalDate.has_value());
  ASSERT_TRUE(summaries[0].headers.has_value());
  EXPECT_EQ(summaries[0].headers->subject, "Hello");
  ASSERT_TRUE(summaries[0].bodyStructure.has_value());
  EXPECT_EQ(summaries[0].bodyStructure->partID, PartID("1"));
  EXPECT_EQ(summaries[1].uid, IMAPUID(11));
  EXPECT_EQ(summaries[1].size, 300);
  EXPECT_EQ(summaries[1].modSeq, ModSeq(90));
  EXPECT_FALSE(summaries[1].flags.has_value());
  // Headers the parser refuses and a body structure that is no list leave those fields absent.
  EXPECT_EQ(summaries[2].uid, IMAPUID(13));
  EXPECT_FALSE(summaries[2].headers.has_value());
  EXPECT_FALSE(summaries[2].bodyStructure.has_value());
}

TEST_F(IMAPClientMessagesTest, RejectedBatchLosesEarlierOnes) {
  MsgServer server("");
  server.on("UID FETCH", "* 1 FETCH (UID 1 FLAGS ())\r\n$T OK done");
  server.on("UID FETCH", "$T NO [CANNOT] no such thing");
  IMAPClient& session = selected(server);
  auto error =
      msgFailureOf([&] { session.fetchSummaries(msgRange(1, 900), SummaryFetchOptions::flags); });
  EXPECT_EQ(error, msgViolation(ProtocolIssueKind::commandRejected, "UID FETCH NO: no such thing"));
  EXPECT_EQ(session.state(), IMAPSessionState::selected);
}

// ---- Changes since a mod-sequence ----------------------------------------------------------

TEST_F(IMAPClientMessagesTest, ChangesNeedCondstoreAndTheKnownValidity) {
  {
    MsgServer server("UIDPLUS");
    IMAPClient& session = selected(server);
    auto error = msgFailureOf([&] { session.fetchChanges(ModSeq(5), UIDValidity(77)); });
    EXPECT_EQ(error, MailError::unsupportedCapability("CONDSTORE"));
    EXPECT_EQ(server.count(), mark);
    EXPECT_EQ(session.state(), IMAPSessionState::selected);
  }
  MsgServer server("CONDSTORE");
  IMAPClient& session = selected(server);
  auto error = msgFailureOf([&] { session.fetchChanges(ModSeq(5), UIDValidity(78)); });
  EXPECT_EQ(error, msgViolation(ProtocolIssueKind::unexpectedResponse, "UIDVALIDITY changed"));
  EXPECT_EQ(server.count(), mark);
  EXPECT_EQ(session.state(), IMAPSessionState::disconnected);
}

TEST_F(IMAPClientMessagesTest, ChangesCommandAndResult) {
  struct Case {
    std::string caps;
    std::string command;
    std::string reply;
    IMAPFlagDelta delta;
  };
  const MessageFlags seen(MessageFlags::System::seen, {});
  const std::string fetches = "* 1 FETCH (UID 4 FLAGS (\\Seen) MODSEQ (950))\r\n"
                              "* 2 FETCH (UID 5 MODSEQ (951))\r\n"           // no FLAGS
                              "* 3 FETCH (FLAGS (\\Seen) MODSEQ (952))\r\n"; // no UID
  const std::vector<IMAPFlagDelta::Update> updates = {{IMAPUID(4), seen, ModSeq(950)}};
  const std::vector<Case> cases = {
      {"QRESYNC",
       "UID FETCH 1:* (FLAGS) (CHANGEDSINCE 81234 VANISHED)",
       "* VANISHED (EARLIER) 8:9,3\r\n" + fetches + "* VANISHED 3\r\n$T OK [HIGHESTMODSEQ 900] ok",
       {updates, msgUIDs({8, 9, 3, 3}), ModSeq(900), false}},
      {"CONDSTORE",
       "UID FETCH 1:* (FLAGS) (CHANGEDSINCE 81234)",
       fetches + "$T OK done",
       {updates, {}, ModSeq(950), false}},
      {"CONDSTORE",
       "UID FETCH 1:* (FLAGS) (CHANGEDSINCE 81234)",
       "* OK [HIGHESTMODSEQ 10] a\r\n* OK [HIGHESTMODSEQ 12] b\r\n$T OK [HIGHESTMODSEQ x] c",
       {{}, {}, ModSeq(12), false}},
      {"CONDSTORE",
       "UID FETCH 1:* (FLAGS) (CHANGEDSINCE 81234)",
       "$T OK nothing",
       {{}, {}, std::nullopt, false}},
  };
  for (const Case& c : cases) {
    MsgServer server(c.caps);
    server.on("UID FETCH", c.reply);
    IMAPFlagDelta delta = selected(server).fetchChanges(ModSeq(81234), UIDValidity(77));
    std::vector<std::string> sent = server.linesFrom(mark);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].substr(6), c.command);
    EXPECT_EQ(delta, c.delta) << c.reply;
  }
}

// ---- Whole messages and parts --------------------------------------------------------------

TEST_F(IMAPClientMessagesTest, BadPartIDsFailBeforeTheGate) {
  // The session is not even connected: the part number is judged first.
  IMAPClient session(std::make_shared<LoopbackByteStream>(1.0),
                     ServerEndpoint{"imap.test", 993, TransportSecurity::implicitTLS}, parser, sasl,
                     limits, timeouts, tracer, nullptr);
  for (std::string id : {"", ".1", "1.", "1..2", "1a", "-1", " 1"}) {
    auto error = msgFailureOf([&] { session.fetchPart(IMAPUID(4), PartID(id), 10); });
    EXPECT_EQ(error, msgViolation(ProtocolIssueKind::invalidInput, "invalid part id")) << id;
  }
  auto error = msgFailureOf([&] { session.fetchPart(IMAPUID(4), PartID("1.10.3"), 10); });
  EXPECT_EQ(error, MailError::network(NetworkFailureKind::connectionLost, "not connected"));
}

TEST_F(IMAPClientMessagesTest, SectionFetchOutcomes) {
  struct Case {
    std::optional<std::string> part; // none: the whole message
    int64_t maxBytes;
    std::string reply;
    std::variant<std::string, MailError> outcome;
    IMAPSessionState after;
  };
  const auto kept = IMAPSessionState::selected;
  const auto dropped = IMAPSessionState::disconnected;
  const std::vector<Case> cases = {
      {std::nullopt, 5, "* 1 FETCH (UID 4711 BODY[] {5}\r\nhello)\r\n$T OK done", "hello", kept},
      {"1.2", 5, "* 1 FETCH (UID 4711 BODY[1.2] \"hello\")\r\n$T OK done", "hello", kept},
      {"2", 5, "* 1 FETCH (BODY[2] NIL)\r\n$T OK done", "", kept},
      // Another message's data does not count.
      {"2", 5,
       "* 1 FETCH (UID 1 BODY[2] \"other\")\r\n* 2 FETCH (UID 4711 BODY[2] \"mine\")\r\n$T OK",
       "mine", kept},
      {"2", 4, "* 1 FETCH (UID 4711 BODY[2] \"hello\")\r\n$T OK done",
       msgViolation(ProtocolIssueKind::responseTooLarge, "body exceeds limit"), kept},
      {"2", 4, "* 1 FETCH (UID 4711 BODY[2] {5}\r\nhello)\r\n$T OK done",
       msgViolation(ProtocolIssueKind::responseTooLarge, "literal too large"), dropped},
      {"2", 0, "<silent>",
       msgViolation(ProtocolIssueKind::invalidInput, "maxBytes must be positive"), kept},
      {"2", 9, "* 1 FETCH (UID 4711 BODY[1] \"x\")\r\n$T OK done",
       msgViolation(ProtocolIssueKind::missingRequiredData, "no section 2 in message 4711"), kept},
      {std::nullopt, 9, "* 1 FETCH (UID 4711 FLAGS ())\r\n$T OK done",
       msgViolation(ProtocolIssueKind::missingRequiredData, "no section  in message 4711"), kept},
      {"2", 9, "$T OK done", msgViolation(ProtocolIssueKind::messageGone, "message 4711 not found"),
       kept},
      {"2", 9, "$T NO gone", msgViolation(ProtocolIssueKind::commandRejected, "UID FETCH NO: gone"),
       kept},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    MsgServer server("");
    server.on("UID FETCH", c.reply);
    IMAPClient& session = selected(server);
    std::vector<uint8_t> bytes;
    auto error = msgFailureOf([&] {
      bytes = c.part ? session.fetchPart(IMAPUID(4711), PartID(*c.part), c.maxBytes)
                     : session.fetchMessage(IMAPUID(4711), c.maxBytes);
    });
    if (const auto* text = std::get_if<std::string>(&c.outcome)) {
      EXPECT_FALSE(error) << *error;
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), *text);
      EXPECT_EQ(server.linesFrom(mark).at(0).substr(6),
                "UID FETCH 4711 (BODY.PEEK[" + c.part.value_or("") + "])");
    } else {
      EXPECT_EQ(error, std::get<MailError>(c.outcome));
    }
    EXPECT_EQ(session.state(), c.after);
    if (c.after == kept)
      session.noop();
  }
}

// ---- Flags ---------------------------------------------------------------------------------

TEST_F(IMAPClientMessagesTest, StoreCommandTexts) {
  struct Case {
    FlagOperation operation;
    MessageFlags flags;
    bool silent;
    std::string line;
  };
  const std::vector<Case> cases = {
      {FlagOperation::add, MessageFlags(MessageFlags::System::seen, {}), true,
       "UID STORE 7 +FLAGS.SILENT (\\Seen)"},
      {FlagOperation::remove,
       MessageFlags({MessageFlags::System::draft, MessageFlags::System::flagged}, {"b", "$a"}),
       false, "UID STORE 7 -FLAGS (\\Flagged \\Draft $a b)"},
      {FlagOperation::replace, MessageFlags(), false, "UID STORE 7 FLAGS ()"},
      {FlagOperation::replace, MessageFlags(), true, "UID STORE 7 FLAGS.SILENT ()"},
  };
  for (const Case& c : cases) {
    MsgServer server("");
    selected(server).storeFlags(UIDSet(IMAPUID(7)), c.operation, c.flags, c.silent);
    std::vector<std::string> sent = server.linesFrom(mark);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].substr(6), c.line);
  }
}

TEST_F(IMAPClientMessagesTest, StoreBatchesAndStopsAtARefusal) {
  MsgServer server("");
  server.on("UID STORE", "$T OK done");
  server.on("UID STORE", "$T NO [LIMIT] slow");
  IMAPClient& session = selected(server);
  auto error = msgFailureOf([&] {
    session.storeFlags(UIDSet({UIDRange(IMAPUID(1), IMAPUID(600)), UIDRange(IMAPUID(900))}),
                       FlagOperation::add, MessageFlags(MessageFlags::System::deleted, {}), true);
  });
  EXPECT_EQ(error, MailError::rateLimited());
  EXPECT_THAT(server.linesFrom(mark),
              ElementsAre("A0002 UID STORE 1:500 +FLAGS.SILENT (\\Deleted)",
                          "A0003 UID STORE 501:600,900 +FLAGS.SILENT (\\Deleted)"));
  EXPECT_EQ(session.state(), IMAPSessionState::selected);
}

TEST_F(IMAPClientMessagesTest, InputIsJudgedBeforeAnEmptySetReturns) {
  // Not connected: an empty set returns without the gate or the state check, unless the input
  // is bad.
  IMAPClient session(std::make_shared<LoopbackByteStream>(1.0),
                     ServerEndpoint{"imap.test", 993, TransportSecurity::implicitTLS}, parser, sasl,
                     limits, timeouts, tracer, nullptr);
  session.storeFlags(UIDSet(), FlagOperation::add, MessageFlags(), false);
  EXPECT_EQ(session.move(UIDSet(), "Trash"), std::nullopt);
  EXPECT_EQ(session.copy(UIDSet(), "Trash"), std::nullopt);
  EXPECT_EQ(msgFailureOf([&] {
              session.storeFlags(UIDSet(), FlagOperation::add, MessageFlags({}, {"a b"}), false);
            }),
            msgViolation(ProtocolIssueKind::invalidInput, "invalid keyword"));
  for (std::string name : {"", "a\r\nb"}) {
    EXPECT_EQ(msgFailureOf([&] { session.move(UIDSet(), name); }),
              msgViolation(ProtocolIssueKind::invalidInput, "invalid mailbox name"));
    EXPECT_EQ(msgFailureOf([&] { session.copy(UIDSet(), name); }),
              msgViolation(ProtocolIssueKind::invalidInput, "invalid mailbox name"));
  }
}

// ---- Copy and move -------------------------------------------------------------------------

TEST_F(IMAPClientMessagesTest, MoveWithMoveReadsTheUntaggedCopyUID) {
  MsgServer server("MOVE UIDPLUS");
  server.on("UID MOVE", "* OK [COPYUID 9 3:4 20:21] moved\r\n* 1 EXPUNGE\r\n"
                        "$T OK [COPYUID 9 3:4 30:31] done");
  std::optional<IMAPUIDMapping> mapping =
      selected(server).move(msgRange(3, 4), "Archiv \"alt\"/\u00c4");
  EXPECT_THAT(server.linesFrom(mark),
              ElementsAre("A0002 UID MOVE 3:4 \"Archiv \\\"alt\\\"/&AMQ-\""));
  EXPECT_EQ(mapping, (IMAPUIDMapping{UIDValidity(9), msgUIDs({3, 4}), msgUIDs({20, 21})}));
}

TEST_F(IMAPClientMessagesTest, MoveWithoutMoveCopiesFlagsAndExpungesPerBatch) {
  MsgServer server("UIDPLUS");
  server.on("UID COPY", "$T OK [COPYUID 9 1:500 1001:1500] done");
  server.on("UID COPY", "$T OK [COPYUID 9 501:600 1501:1600] done");
  std::optional<IMAPUIDMapping> mapping = selected(server).move(msgRange(1, 600), "Trash");
  EXPECT_THAT(server.linesFrom(mark),
              ElementsAre("A0002 UID COPY 1:500 \"Trash\"",
                          "A0003 UID STORE 1:500 +FLAGS.SILENT (\\Deleted)",
                          "A0004 UID EXPUNGE 1:500", "A0005 UID COPY 501:600 \"Trash\"",
                          "A0006 UID STORE 501:600 +FLAGS.SILENT (\\Deleted)",
                          "A0007 UID EXPUNGE 501:600"));
  ASSERT_TRUE(mapping);
  EXPECT_EQ(mapping->sourceUIDs.size(), 600u);
  EXPECT_EQ(mapping->destinationUIDs.back(), IMAPUID(1600));
}

TEST_F(IMAPClientMessagesTest, MoveWithNeitherExtensionSendsNothing) {
  MsgServer server("");
  IMAPClient& session = selected(server);
  EXPECT_EQ(msgFailureOf([&] { session.move(msgRange(1, 2), "Trash"); }),
            MailError::unsupportedCapability("MOVE"));
  EXPECT_EQ(server.count(), mark);
  EXPECT_EQ(session.state(), IMAPSessionState::selected);
}

TEST_F(IMAPClientMessagesTest, UnusableCopyUIDGivesNoMapping) {
  struct Case {
    std::vector<std::string> replies; // one per batch of 500
    std::optional<IMAPUIDMapping> mapping;
  };
  const std::vector<Case> cases = {
      {{"$T OK [COPYUID 9 1:2 5] done"}, std::nullopt},
      {{"$T OK [COPYUID 4294967296 1 5] done"}, std::nullopt},
      {{"$T OK [COPYUID 9 1 x] done"}, std::nullopt},
      {{"$T OK [COPYUID 9 1] done"}, std::nullopt},
      {{"$T OK [COPYUID 9 \"1,3\" \"5:6\"] done"},
       IMAPUIDMapping{UIDValidity(9), msgUIDs({1, 3}), msgUIDs({5, 6})}},
      {{"$T OK [COPYUID 9 1 5] done", "$T OK done"}, std::nullopt},
      {{"$T OK [COPYUID 9 1 5] done", "$T OK [COPYUID 8 600 6] done"}, std::nullopt},
      {{"* OK [COPYUID 9 1 x] bad\r\n$T OK [COPYUID 9 1 7] done"},
       IMAPUIDMapping{UIDValidity(9), msgUIDs({1}), msgUIDs({7})}},
  };
  for (const Case& c : cases) {
    MsgServer server("");
    for (const std::string& reply : c.replies)
      server.on("UID COPY", reply);
    UIDSet uids = c.replies.size() > 1 ? UIDSet({UIDRange(IMAPUID(1)), UIDRange(IMAPUID(600))})
                                       : UIDSet(IMAPUID(1));
    limits.maxUIDsPerCommand = 1;
    EXPECT_EQ(selected(server).copy(uids, "Archive"), c.mapping) << c.replies.front();
  }
}

// ---- Append --------------------------------------------------------------------------------

TEST_F(IMAPClientMessagesTest, AppendCommandAndMapping) {
  MsgServer server("APPENDLIMIT=12");
  server.on("APPEND", "$T OK [APPENDUID 38505 3955] done");
  IMAPClient& session = selected(server);
  std::optional<IMAPUIDMapping> mapping =
      session.append({'h', 'i', '\r', '\n'}, "Sent", MessageFlags(), std::nullopt);
  EXPECT_EQ(mapping, (IMAPUIDMapping{UIDValidity(38505), {}, msgUIDs({3955})}));
  mark = server.count();
  mapping = session.append(
      {'h', 'i'}, "Drafts",
      MessageFlags({MessageFlags::System::seen, MessageFlags::System::draft}, {"$Label"}),
      Date::fromUnixSeconds(1704445387));
  EXPECT_EQ(mapping, std::nullopt);
  std::vector<std::string> sent = server.linesFrom(mark);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].substr(6),
            "APPEND \"Drafts\" (\\Seen \\Draft $Label) \" 5-Jan-2024 09:03:07 +0000\" {2}");
  EXPECT_THAT(server.lines(), ::testing::Contains(::testing::EndsWith("APPEND \"Sent\" {4}")));
}

TEST_F(IMAPClientMessagesTest, AppendLimitIsHonouredBeforeSending) {
  MsgServer server("APPENDLIMIT=5");
  IMAPClient& session = selected(server);
  auto error = msgFailureOf([&] {
    session.append({'1', '2', '3', '4', '5', '6'}, "Sent", MessageFlags(), std::nullopt);
  });
  EXPECT_EQ(error,
            msgViolation(ProtocolIssueKind::responseTooLarge, "message exceeds APPENDLIMIT"));
  EXPECT_EQ(server.count(), mark);
  EXPECT_EQ(session.state(), IMAPSessionState::selected);
  session.append({'1', '2', '3', '4', '5'}, "Sent", MessageFlags(), std::nullopt);
  EXPECT_EQ(server.count(), mark + 2);

  // A bare token, or a value that is no number, sets no limit.
  for (std::string caps : {"APPENDLIMIT", "APPENDLIMIT=x"}) {
    MsgServer other(caps);
    selected(other).append(std::vector<uint8_t>(50, 'x'), "Sent", MessageFlags(), std::nullopt);
    EXPECT_EQ(other.count(), mark + 2);
  }
}

TEST_F(IMAPClientMessagesTest, AppendRefusedWhileTheLiteralIsAwaited) {
  MsgServer server("");
  server.on("APPEND", "$T NO [OVERQUOTA] full");
  IMAPClient& session = selected(server);
  auto error = msgFailureOf([&] {
    session.append({'a', '\r', '\n'}, "Sent", MessageFlags(), std::nullopt);
  });
  EXPECT_EQ(error, msgViolation(ProtocolIssueKind::commandRejected, "APPEND NO: full"));
  EXPECT_EQ(session.state(), IMAPSessionState::selected);
}

// ---- Expunge -------------------------------------------------------------------------------

TEST_F(IMAPClientMessagesTest, ExpungeForms) {
  {
    MsgServer server("");
    IMAPClient& session = selected(server);
    session.expunge(std::nullopt);
    EXPECT_EQ(msgFailureOf([&] { session.expunge(UIDSet()); }),
              MailError::unsupportedCapability("UIDPLUS"));
    EXPECT_THAT(server.linesFrom(mark), ElementsAre("A0002 EXPUNGE"));
  }
  MsgServer server("UIDPLUS");
  IMAPClient& session = selected(server);
  session.expunge(UIDSet());
  session.expunge(msgRange(1, 1000));
  EXPECT_THAT(server.linesFrom(mark),
              ElementsAre("A0002 UID EXPUNGE 1:500", "A0003 UID EXPUNGE 501:1000"));
}

// ---- IDLE ----------------------------------------------------------------------------------

std::vector<IMAPIdleEvent> msgDrain(Channel<IMAPIdleEvent>& events, std::size_t count) {
  std::vector<IMAPIdleEvent> got;
  while (got.size() < count) {
    std::optional<IMAPIdleEvent> event = events.next();
    if (!event)
      break;
    got.push_back(*event);
  }
  return got;
}

TEST_F(IMAPClientMessagesTest, IdleRefusedBeforeSending) {
  {
    MsgServer server("");
    auto events = selected(server).idle();
    EXPECT_EQ(msgFailureOf([&] { events->next(); }), MailError::unsupportedCapability("IDLE"));
    EXPECT_EQ(server.count(), mark);
  }
  MsgServer server("IDLE UNSELECT");
  IMAPClient& session = selected(server);
  session.renameFolder("INBOX", "Old"); // leaves the mailbox: now only authenticated
  auto events = session.idle();
  auto error = msgFailureOf([&] { events->next(); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->as<MailError::ProtocolViolation>()->kind, ProtocolIssueKind::unexpectedResponse);
}

TEST_F(IMAPClientMessagesTest, IdleEventsThenDoneWhenTheConsumerLeaves) {
  MsgServer server("IDLE");
  IMAPClient& session = selected(server);
  auto events = session.idle();
  ASSERT_TRUE(server.waitFor([](const auto& lines) { return lines.back().ends_with(" IDLE"); }));
  server.stream->serverSend("* 4 EXISTS\r\n* OK still here\r\n* 2 EXPUNGE\r\n"
                            "* 3 FETCH (UID 12)\r\n"
                            "* 3 FETCH (FLAGS (\\Flagged) UID 12)\r\n"
                            "* 5 FETCH (FLAGS ())\r\n"
                            "* VANISHED (EARLIER) 7:8\r\n* 1 RECENT\r\n");
  std::vector<IMAPIdleEvent> got = msgDrain(*events, 5);
  EXPECT_THAT(got, ElementsAre(IMAPIdleEvent::exists(4), IMAPIdleEvent::expunged(2),
                               IMAPIdleEvent::flagsChanged(
                                   3, IMAPUID(12), MessageFlags(MessageFlags::System::flagged, {})),
                               IMAPIdleEvent::flagsChanged(5, std::nullopt, MessageFlags()),
                               IMAPIdleEvent::vanished(msgUIDs({7, 8}))));
  events->cancel();
  ASSERT_TRUE(server.waitForLine("DONE"));
  session.noop(); // waits for the IDLE to give the gate up
  EXPECT_EQ(session.state(), IMAPSessionState::selected);
  EXPECT_THAT(server.linesFrom(mark), ElementsAre("A0002 IDLE", "DONE", "A0003 NOOP"));
}

TEST_F(IMAPClientMessagesTest, IdleFailures) {
  struct Case {
    std::string idleReply; // the answer to IDLE
    std::string pushed;    // sent once the IDLE runs ("" for none)
    MailError error;
    IMAPSessionState after;
  };
  const std::vector<Case> cases = {
      {"$T NO not now", "", msgViolation(ProtocolIssueKind::commandRejected, "IDLE NO: not now"),
       IMAPSessionState::selected},
      {"+ idling", "* BYE shutting down\r\n",
       msgViolation(ProtocolIssueKind::serverClosed, "server said BYE"),
       IMAPSessionState::disconnected},
      {"+ idling", "B0001 OK what\r\n",
       msgViolation(ProtocolIssueKind::unexpectedResponse, "unexpected tag"),
       IMAPSessionState::disconnected},
      {"* 3 EXISTS\r\nZ9 OK early", "",
       msgViolation(ProtocolIssueKind::unexpectedResponse, "unexpected tag"),
       IMAPSessionState::disconnected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.idleReply + c.pushed);
    MsgServer server("IDLE");
    server.on("IDLE", c.idleReply);
    IMAPClient& session = selected(server);
    auto events = session.idle();
    if (!c.pushed.empty()) {
      ASSERT_TRUE(server.waitFor([](const auto& l) { return l.back().ends_with(" IDLE"); }));
      server.stream->serverSend(c.pushed);
    }
    std::optional<MailError> error;
    try {
      while (events->next()) {
      }
    } catch (const MailError& thrown) {
      error = thrown;
    }
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(session.state(), c.after);
    if (c.after == IMAPSessionState::selected)
      session.noop();
  }
}

TEST_F(IMAPClientMessagesTest, IdleRenewsOnServerEndAndAfterQuietReads) {
  timeouts.idleRenewal = 0; // the first quiet read renews
  MsgServer server("IDLE", 0.05);
  server.on("IDLE", "+ idling");
  server.on("IDLE", "+ idling\r\n$T OK ended by server");
  IMAPClient& session = selected(server);
  auto events = session.idle();
  ASSERT_TRUE(server.waitFor([](const auto& lines) {
    return std::count_if(lines.begin(), lines.end(),
                         [](const std::string& l) { return l.ends_with(" IDLE"); }) >= 3;
  }));
  events.reset();
  session.noop();
  std::vector<std::string> sent = server.linesFrom(mark);
  ASSERT_GE(sent.size(), 4u);
  // Renewal: DONE, then a new IDLE; a server-ended IDLE is followed by a new one at once.
  EXPECT_THAT(std::vector<std::string>(sent.begin(), sent.begin() + 4),
              ElementsAre("A0002 IDLE", "DONE", "A0003 IDLE", "A0004 IDLE"));
  EXPECT_EQ(session.state(), IMAPSessionState::selected);
}

TEST_F(IMAPClientMessagesTest, IdleReportsLostEvents) {
  MsgServer server("IDLE");
  std::string burst = "+ idling\r\n";
  for (int i = 1; i <= 1002; ++i)
    burst += "* " + std::to_string(i) + " EXISTS\r\n";
  // Ending the IDLE from the server side makes the client send a new IDLE, which tells the test
  // that the whole burst was read.
  burst += "$T OK ended";
  server.on("IDLE", burst);
  IMAPClient& session = selected(server);
  auto events = session.idle();
  ASSERT_TRUE(server.waitFor([](const auto& lines) {
    return std::count_if(lines.begin(), lines.end(),
                         [](const std::string& l) { return l.ends_with(" IDLE"); }) >= 2;
  }));
  EXPECT_EQ(events->bufferedCount(), 1000u);
  std::vector<IMAPIdleEvent> got = msgDrain(*events, 1000);
  // 1,002 events and one marker for 1,000 places: the three oldest were lost.
  EXPECT_EQ(got.front(), IMAPIdleEvent::exists(4));
  EXPECT_EQ(got[997], IMAPIdleEvent::exists(1001));
  EXPECT_EQ(got[998], IMAPIdleEvent::eventsDropped());
  EXPECT_EQ(got[999], IMAPIdleEvent::exists(1002));
  client.reset(); // ends the IDLE while the server is still there
}

TEST_F(IMAPClientMessagesTest, CancelWhileAwaitingTheContinuation) {
  for (bool refused : {false, true}) {
    SCOPED_TRACE(refused);
    MsgServer server("IDLE");
    server.on("IDLE", "<silent>");
    IMAPClient& session = selected(server);
    auto events = session.idle();
    ASSERT_TRUE(server.waitFor([](const auto& l) { return l.back().ends_with(" IDLE"); }));
    events->cancel();
    // The client still waits for the server's word before it sends DONE, or nothing at all.
    server.stream->serverSend(refused ? server.lastIdleTag() + " NO busy\r\n" : "+ idling\r\n");
    session.noop();
    EXPECT_EQ(session.state(), IMAPSessionState::selected);
    std::vector<std::string> sent = server.linesFrom(mark);
    if (refused) {
      EXPECT_THAT(sent, ElementsAre("A0002 IDLE", "A0003 NOOP"));
    } else {
      EXPECT_THAT(sent, ElementsAre("A0002 IDLE", "DONE", "A0003 NOOP"));
    }
  }
}

TEST_F(IMAPClientMessagesTest, QuietEndingThatFailsDropsTheConnection) {
  MsgServer server("IDLE");
  server.on("DONE", "* BYE going away");
  IMAPClient& session = selected(server);
  auto events = session.idle();
  ASSERT_TRUE(server.waitFor([](const auto& l) { return l.back().ends_with(" IDLE"); }));
  events->cancel();
  ASSERT_TRUE(server.waitForLine("DONE"));
  EXPECT_EQ(msgFailureOf([&] { session.noop(); }),
            MailError::network(NetworkFailureKind::connectionLost, "not connected"));
}

TEST_F(IMAPClientMessagesTest, LogoutEndsARunningIdle) {
  MsgServer server("IDLE");
  IMAPClient& session = selected(server);
  auto events = session.idle();
  ASSERT_TRUE(server.waitFor([](const auto& l) { return l.back().ends_with(" IDLE"); }));
  session.logout();
  EXPECT_EQ(session.state(), IMAPSessionState::loggedOut);
  EXPECT_THAT(server.linesFrom(mark), ElementsAre("A0002 IDLE", "DONE", "A0003 LOGOUT"));
  EXPECT_EQ(events->next(), std::nullopt); // ended normally
}

TEST_F(IMAPClientMessagesTest, DestroyingTheClientStopsItsIdle) {
  MsgServer server("IDLE");
  selected(server);
  auto events = client->idle();
  ASSERT_TRUE(server.waitFor([](const auto& l) { return l.back().ends_with(" IDLE"); }));
  client.reset();
  EXPECT_TRUE(server.waitForLine("DONE"));
  EXPECT_EQ(events->next(), std::nullopt);
}

} // namespace
} // namespace zarodido
