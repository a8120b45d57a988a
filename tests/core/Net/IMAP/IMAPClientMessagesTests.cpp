// The IMAP client's mailbox commands against a scripted server on an in-memory stream: search,
// summary and body fetches, the change fetch, flag stores, copy, move, append, expunge, IDLE and
// logout. The exact command bytes, the batching at maxUIDsPerCommand, the odd answers a server
// may give and which failures keep the connection.

#include "IMAPScriptedServer.h"

namespace zarodido {
namespace {

using namespace imaptest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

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
            "* 1 FETCH (UID 11 RFC822.SIZE 300 MODSEQ (90) BODY[HEADER.FIELDS (SUBJECT)] {2}\r\n"
            "\r\n BODYSTRUCTURE (\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 5 1))\r\n"
            "* 9 FETCH (UID 99 FLAGS ())\r\n" // not asked for
            "* 4 FETCH (FLAGS ())\r\n"        // no UID
            "* 2 FETCH (UID 12 RFC822.SIZE 120 INTERNALDATE \"17-Jul-1996 02:44:25 -0700\" "
            "BODY[HEADER.FIELDS (SUBJECT)] {19}\r\nSubject: Hello\r\n\r\n"
            " BODYSTRUCTURE (\"TEXT\" \"PLAIN\" (\"CHARSET\" \"utf-8\") NIL NIL \"7BIT\" 5 1))\r\n"
            "* 3 FETCH (UID 13 BODY[HEADER.FIELDS (SUBJECT)] \"BROKEN\" "
            "BODYSTRUCTURE (\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 5 1))\r\n"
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
  // Headers the parser refuses leave that field absent (a body structure that is not one fails
  // the fetch instead: IMAPOversizedAnswerTest).
  EXPECT_EQ(summaries[2].uid, IMAPUID(13));
  EXPECT_FALSE(summaries[2].headers.has_value());
}

// Every message answered twice in a batch long enough to be read on several threads: the later
// answer's headers win, whether they read or not, and a field it leaves out keeps the earlier one.
// The second answers come after all the first ones, so that however the batch is cut into
// slices, the two answers of a message would be read at the same time on different threads.
TEST_F(IMAPClientMessagesTest, RepeatedAnswersInALongBatchFoldInTheirOrder) {
  struct Case {
    std::string name;
    bool readable; // the second answers carry a header literal, else a quoted refusal
  };
  const std::vector<Case> cases = {{"LaterHeadersWin", true},
                                   {"UnreadableLaterHeadersLeaveNone", false}};
  const std::string structure =
      " BODYSTRUCTURE (\"TEXT\" \"PLAIN\" (\"CHARSET\" \"utf-8\") NIL NIL \"7BIT\" 5 1)";
  auto answer = [](uint32_t uid, const std::string& items) {
    return "* " + std::to_string(uid) + " FETCH (UID " + std::to_string(uid) + " " + items +
           ")\r\n";
  };
  auto headerItem = [](const std::string& subject) {
    const std::string header = "Subject: " + subject + "\r\n\r\n";
    return "BODY[HEADER.FIELDS (SUBJECT)] {" + std::to_string(header.size()) + "}\r\n" + header;
  };
  constexpr uint32_t count = 400;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MsgServer server("");
    std::string reply;
    for (uint32_t uid = 1; uid <= count; ++uid)
      reply += answer(uid, headerItem("first " + std::to_string(uid)) + structure);
    for (uint32_t uid = 1; uid <= count; ++uid) {
      reply += answer(uid, c.readable ? headerItem("second " + std::to_string(uid))
                                      : std::string("BODY[HEADER.FIELDS (SUBJECT)] \"BROKEN\""));
    }
    server.on("UID FETCH", reply + "$T OK done");
    std::vector<IMAPMessageSummary> summaries = selected(server).fetchSummaries(
        msgRange(1, count), SummaryFetchOptions::headers | SummaryFetchOptions::bodyStructure);
    ASSERT_EQ(summaries.size(), count);
    for (uint32_t uid = 1; uid <= count; ++uid) {
      const IMAPMessageSummary& summary = summaries[uid - 1];
      EXPECT_EQ(summary.uid, IMAPUID(uid));
      EXPECT_TRUE(summary.bodyStructure.has_value()) << uid;
      ASSERT_EQ(summary.headers.has_value(), c.readable) << uid;
      if (c.readable) {
        EXPECT_EQ(summary.headers->subject, "second " + std::to_string(uid));
      }
    }
  }
}

// Header literals are read where they arrived, not copied: each must still hold its own bytes
// when the headers are parsed after the whole batch is in, though every literal here spans
// several reads of the stream and the batch is many times the reader's buffer.
TEST_F(IMAPClientMessagesTest, LongHeaderLiteralsSplitAcrossReadsKeepTheirBytes) {
  MsgServer server("");
  std::string reply;
  for (uint32_t uid = 1; uid <= 6; ++uid) {
    // A filler field of 40 KB whose letter differs per message, the subject after it.
    const std::string header = "X-Filler: " + std::string(40'000, static_cast<char>('a' + uid)) +
                               "\r\nSubject: message " + std::to_string(uid) + "\r\n\r\n";
    reply += "* " + std::to_string(uid) + " FETCH (UID " + std::to_string(uid) +
             " BODY[HEADER.FIELDS (SUBJECT)] {" + std::to_string(header.size()) + "}\r\n" +
             header + " FLAGS (\\Seen))\r\n";
  }
  server.on("UID FETCH", reply + "$T OK done");
  std::vector<IMAPMessageSummary> summaries = selected(server).fetchSummaries(
      msgRange(1, 6), SummaryFetchOptions::headers | SummaryFetchOptions::flags);
  ASSERT_EQ(summaries.size(), 6u);
  for (uint32_t uid = 1; uid <= 6; ++uid) {
    const IMAPMessageSummary& summary = summaries[uid - 1];
    EXPECT_EQ(summary.uid, IMAPUID(uid));
    ASSERT_TRUE(summary.headers.has_value()) << uid;
    EXPECT_EQ(summary.headers->subject, "message " + std::to_string(uid));
    EXPECT_EQ(summary.flags, MessageFlags(MessageFlags::System::seen, {}));
  }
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
      {"2", 5, "* 1 FETCH (UID 4711 BODY[2] NIL)\r\n$T OK done", "", kept},
      // An answer that does not name the requested UID is not about that message: without a
      // UID, with UID 0 or with one no message can have, it may be another message's body.
      {"2", 5, "* 1 FETCH (BODY[2] \"other\")\r\n$T OK done",
       msgViolation(ProtocolIssueKind::messageGone, "message 4711 not found"), kept},
      {"2", 5, "* 1 FETCH (UID 0 BODY[2] \"other\")\r\n$T OK done",
       msgViolation(ProtocolIssueKind::messageGone, "message 4711 not found"), kept},
      {"2", 5, "* 1 FETCH (UID 4294972007 BODY[2] \"other\")\r\n$T OK done",
       msgViolation(ProtocolIssueKind::messageGone, "message 4711 not found"), kept},
      {std::nullopt, 5, "* 1 FETCH (BODY[] \"other\")\r\n* 2 FETCH (UID 4711 BODY[] \"mine\")\r\n$T OK",
       "mine", kept},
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

TEST_F(IMAPClientMessagesTest, BatchedMessageFetchTakesEachAnsweredBodyOnce) {
  struct Case {
    std::vector<uint32_t> uids;
    int64_t maxBytes;
    std::string reply;
    std::vector<std::pair<uint32_t, std::string>> bodies;
    std::string line;
  };
  const std::vector<Case> cases = {
      {{3, 4, 5, 9}, 9,
       "* 1 FETCH (UID 3 BODY[] {2}\r\nab)\r\n* 2 FETCH (UID 4 FLAGS (\\Seen))\r\n"
       "* 2 FETCH (UID 4 BODY[] \"cd\")\r\n$T OK done",
       {{3, "ab"}, {4, "cd"}}, "UID FETCH 3:5,9 (BODY.PEEK[])"},
      // NIL, a UID outside the set, an answer without a UID, a second body for a UID, a quoted
      // body above the cap: none of them delivers a body.
      {{5, 6, 8}, 3,
       "* 1 FETCH (UID 5 BODY[] NIL)\r\n* 2 FETCH (UID 7 BODY[] \"xx\")\r\n"
       "* 3 FETCH (BODY[] \"yy\")\r\n* 4 FETCH (UID 6 BODY[] \"ok\")\r\n"
       "* 4 FETCH (UID 6 BODY[] \"no\")\r\n* 5 FETCH (UID 8 BODY[] \"long\")\r\n$T OK done",
       {{6, "ok"}}, "UID FETCH 5:6,8 (BODY.PEEK[])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    MsgServer server("");
    server.on("UID FETCH", c.reply);
    IMAPClient& session = selected(server);
    std::vector<IMAPUID> uids;
    for (uint32_t uid : c.uids) uids.emplace_back(uid);
    std::vector<std::pair<uint32_t, std::string>> bodies;
    for (const IMAPFetchedMessage& message : session.fetchMessages(uids, c.maxBytes))
      bodies.emplace_back(message.uid.rawValue(),
                          std::string(message.bytes.begin(), message.bytes.end()));
    EXPECT_EQ(bodies, c.bodies);
    EXPECT_EQ(server.linesFrom(mark).at(0).substr(6), c.line);
    EXPECT_EQ(session.state(), IMAPSessionState::selected);
  }
}

// Sends text as reads of `piece` bytes each.
void msgSendInPieces(LoopbackByteStream& stream, const std::string& text, std::size_t piece) {
  for (std::size_t at = 0; at < text.size(); at += piece)
    stream.serverSend(text.substr(at, piece));
}

// Answers the `which`-th UID FETCH with `answer` (its "$T" the command's tag), sent in pieces of
// `piece` bytes, then does `after` (closing the stream, say); other commands go to the script.
void msgAnswerFetchInPieces(MsgServer& server, std::string& tag, std::string answer,
                            std::size_t piece, std::function<void(LoopbackByteStream&)> after = {},
                            int which = 1) {
  auto scripted = server.stream->onLine();
  auto seen = std::make_shared<int>(0);
  server.stream->setOnLine([=, &tag](const std::string& line, LoopbackByteStream& stream) {
    if (line.find(" UID FETCH ") == std::string::npos || ++*seen != which)
      return scripted(line, stream);
    tag = line.substr(0, line.find(' '));
    std::string text = answer;
    for (std::size_t at = text.find("$T"); at != std::string::npos; at = text.find("$T"))
      text.replace(at, 2, tag);
    msgSendInPieces(stream, text, piece);
    if (after)
      after(stream);
  });
}

std::string msgBodyAnswer(int sequence, uint32_t uid, const std::string& body) {
  return "* " + std::to_string(sequence) + " FETCH (UID " + std::to_string(uid) + " BODY[] {" +
         std::to_string(body.size()) + "}\r\n" + body + ")\r\n";
}

TEST_F(IMAPClientMessagesTest, StreamedBodiesAreHandedOverWhileTheAnswerIsStillComing) {
  MsgServer server("");
  const std::string first = "Subject: one\r\n\r\n" + std::string(3000, 'a') + "\r\n";
  const std::string second = "Subject: two\r\n\r\n" + std::string(5000, 'b') + "\r\n";
  std::string tag;
  // Only the first answer comes before the first body is handed over: the rest is sent from
  // the handler, so a client that waited for the whole answer would wait for ever (and fail at
  // its read time-out). Every literal arrives in reads of 7 bytes.
  msgAnswerFetchInPieces(server, tag, msgBodyAnswer(1, 3, first), 7);
  IMAPClient& session = selected(server);
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<std::pair<uint32_t, std::string>> bodies;
  session.streamMessages(msgUIDs({3, 4}), 1 << 20, [&](IMAPFetchedMessage message) {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    bodies.emplace_back(message.uid.rawValue(),
                        std::string(message.bytes.begin(), message.bytes.end()));
    if (bodies.size() == 1)
      msgSendInPieces(*server.stream,
                      // A body for a UID not asked for, a flags report, then the second body.
                      "* 2 FETCH (UID 9 BODY[] {2}\r\nzz)\r\n* 3 FETCH (UID 4 FLAGS (\\Seen))\r\n" +
                          msgBodyAnswer(3, 4, second) + tag + " OK done\r\n",
                      7);
  });
  EXPECT_EQ(bodies, (std::vector<std::pair<uint32_t, std::string>>{{3, first}, {4, second}}));
  EXPECT_EQ(session.state(), IMAPSessionState::selected);
  session.noop(); // in step with the server
}

TEST_F(IMAPClientMessagesTest, AnAnswerThatBreaksOffKeepsTheBodiesHandedOverBeforeIt) {
  limits.maxUIDsPerCommand = 2;
  MsgServer server("");
  server.on("UID FETCH", "* 1 FETCH (UID 3 BODY[] {2}\r\nab)\r\n* 2 FETCH (UID 4 BODY[] \"cd\")"
                         "\r\n$T OK done");
  IMAPClient& session = selected(server);
  std::string tag;
  // The second batch: one whole body, then the connection ends inside the next literal.
  msgAnswerFetchInPieces(server, tag, msgBodyAnswer(3, 5, "ef") + "* 4 FETCH (UID 6 BODY[] {10}\r\ngh",
                         3, [](LoopbackByteStream& stream) { stream.serverClose(); }, 2);
  std::vector<uint32_t> handed;
  const std::optional<MailError> failure = msgFailureOf([&] {
    session.streamMessages(msgUIDs({3, 4, 5, 6}), 100,
                           [&](IMAPFetchedMessage message) { handed.push_back(message.uid.rawValue()); });
  });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->errorCase(), MailError::Case::network) << failure->what();
  EXPECT_EQ(handed, (std::vector<uint32_t>{3, 4, 5}));
  EXPECT_EQ(session.state(), IMAPSessionState::disconnected);
}

TEST_F(IMAPClientMessagesTest, AHandlerThatThrowsEndsTheCallAndDropsTheConnection) {
  struct Case {
    std::string name;
    std::function<void()> fail;
  };
  const std::vector<Case> cases = {
      {"other exception", [] { throw std::runtime_error("no room"); }},
      // An error that would keep the connection if the session had raised it.
      {"storage error",
       [] { throw MailError::storage(StorageFailureKind::diskFull, "no room"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MsgServer server("");
    server.on("UID FETCH", "* 1 FETCH (UID 3 BODY[] {2}\r\nab)\r\n* 2 FETCH (UID 4 BODY[] {2}\r\n"
                           "cd)\r\n$T OK done");
    IMAPClient& session = selected(server);
    int calls = 0;
    std::string what;
    try {
      session.streamMessages(msgUIDs({3, 4}), 100, [&](IMAPFetchedMessage) {
        ++calls;
        c.fail();
      });
    } catch (const MailError& error) {
      what = std::string("MailError ") + error.what();
    } catch (const std::exception& error) {
      what = error.what();
    }
    EXPECT_THAT(what, ::testing::HasSubstr("no room")) << "thrown as the handler threw it";
    EXPECT_EQ(calls, 1);
    // The second answer was never read: the connection is gone, not left out of step.
    EXPECT_EQ(session.state(), IMAPSessionState::disconnected);
    EXPECT_TRUE(server.stream->isClosed());
  }
}

TEST_F(IMAPClientMessagesTest, StreamedAnswersCountAgainstTheUntaggedLimit) {
  limits.maxUntaggedResponses = 5; // the SELECT's four pass
  MsgServer server("");
  // Answers about UIDs not asked for are dropped as they come, but counted all the same.
  server.on("UID FETCH", "* 1 FETCH (UID 7 BODY[] \"a\")\r\n* 2 FETCH (UID 8 BODY[] \"b\")\r\n"
                         "* 3 FETCH (UID 9 BODY[] \"c\")\r\n* 4 FETCH (UID 10 BODY[] \"d\")\r\n"
                         "* 5 FETCH (UID 11 BODY[] \"e\")\r\n* 6 FETCH (UID 12 BODY[] \"f\")\r\n"
                         "$T OK done");
  IMAPClient& session = selected(server);
  int calls = 0;
  EXPECT_EQ(msgFailureOf([&] {
              session.streamMessages(msgUIDs({3}), 100, [&](IMAPFetchedMessage) { ++calls; });
            }),
            msgViolation(ProtocolIssueKind::responseTooLarge, "too many untagged responses"));
  EXPECT_EQ(calls, 0);
}

// ---- Summary sets with several commands on the wire ------------------------------------------

// The summaries each set was handed, by the set's place: UID and flags count ("S" for seen).
using MsgHanded = std::vector<std::pair<std::size_t, std::vector<std::string>>>;

std::vector<std::string> msgSummaryWords(const std::vector<IMAPMessageSummary>& summaries) {
  std::vector<std::string> words;
  for (const IMAPMessageSummary& summary : summaries)
    words.push_back(std::to_string(summary.uid.rawValue()) +
                    (summary.flags && summary.flags->isSeen() ? "S" : ""));
  return words;
}

std::string msgFlagsAnswer(int sequence, uint32_t uid, bool seen = false) {
  return "* " + std::to_string(sequence) + " FETCH (UID " + std::to_string(uid) + " FLAGS (" +
         (seen ? "\\Seen" : "") + "))\r\n";
}

// The first three commands go out before any is answered (a client that waited for an answer
// first would never get one); each FETCH answer goes to the set whose command asked for its UID,
// even inside another command's answer; a UID of no set is dropped; the sets are handed over in
// their order, an empty one with nothing, each as soon as its last command is answered.
TEST_F(IMAPClientMessagesTest, SummarySetsKeepSeveralCommandsOnTheWire) {
  limits.maxUIDsPerCommand = 2;
  MsgServer server("");
  for (int i = 0; i < 3; ++i)
    server.on("UID FETCH", "<silent>");
  server.on("UID FETCH", msgFlagsAnswer(6, 8, true) + "$T OK done");
  IMAPClient& session = selected(server);
  const std::vector<std::string> expectedSent = {
      "A0002 UID FETCH 1:2 (UID FLAGS)", "A0003 UID FETCH 3 (UID FLAGS)",
      "A0004 UID FETCH 5 (UID FLAGS)"};
  TaskHandle answers = TaskHandle::spawnDetached([&] {
    if (!server.waitFor([&](const std::vector<std::string>& lines) {
          return lines.size() >= mark + 3;
        }))
      return;
    server.stream->serverSend(
        msgFlagsAnswer(1, 1) + msgFlagsAnswer(3, 5, true) + msgFlagsAnswer(9, 99) +
        msgFlagsAnswer(2, 2, true) + "A0002 OK done\r\n" + msgFlagsAnswer(3, 3) +
        "A0003 OK done\r\nA0004 OK done\r\n");
  });
  MsgHanded handed;
  const std::thread::id caller = std::this_thread::get_id();
  session.fetchSummarySets({msgRange(1, 3), UIDSet(), UIDSet(IMAPUID(5)), msgRange(7, 8)},
                           SummaryFetchOptions::flags,
                           [&](std::size_t set, std::vector<IMAPMessageSummary> summaries) {
                             EXPECT_EQ(std::this_thread::get_id(), caller);
                             handed.emplace_back(set, msgSummaryWords(summaries));
                           });
  answers.wait();
  EXPECT_EQ(handed, (MsgHanded{{0, {"1", "2S", "3"}}, {1, {}}, {2, {"5S"}}, {3, {"8S"}}}));
  std::vector<std::string> sent = server.linesFrom(mark);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + 3), expectedSent);
  EXPECT_EQ(sent[3], "A0005 UID FETCH 7:8 (UID FLAGS)");
  EXPECT_EQ(session.state(), IMAPSessionState::selected);
  session.noop(); // in step with the server

  // Sets without UIDs send nothing, but are still handed over.
  mark = server.count();
  handed.clear();
  session.fetchSummarySets({UIDSet(), UIDSet()}, SummaryFetchOptions::flags,
                           [&](std::size_t set, std::vector<IMAPMessageSummary> summaries) {
                             handed.emplace_back(set, msgSummaryWords(summaries));
                           });
  EXPECT_EQ(handed, (MsgHanded{{0, {}}, {1, {}}}));
  EXPECT_EQ(server.count(), mark);
}

// What breaks off a run of summary commands: every set completed before the break is handed over,
// none after; whether the connection stays follows from the failure.
TEST_F(IMAPClientMessagesTest, SummarySetsThatBreakOffHandOverWhatCameBefore) {
  struct Case {
    std::string name;
    std::vector<std::string> replies; // to the UID FETCH commands in order
    // Answers the second UID FETCH instead of the script, then closes the connection.
    std::optional<std::string> cutSecond;
    std::vector<std::size_t> handed;
    std::optional<MailError> failure; // compared when set; else the kind below
    MailError::Case kind;
    IMAPSessionState state;
  };
  const std::vector<Case> cases = {
      {"BYE between two answers",
       {msgFlagsAnswer(1, 1) + "$T OK done\r\n* BYE shutting down", "$T OK done",
        "$T OK done"},
       std::nullopt,
       {0},
       msgViolation(ProtocolIssueKind::serverClosed, "server said BYE"),
       MailError::Case::protocolViolation,
       IMAPSessionState::disconnected},
      // The third command was on the wire too: its answer is read, so the session stays usable.
      {"NO on the second command",
       {msgFlagsAnswer(1, 1) + "$T OK done", "$T NO [SERVERBUG] broken",
        msgFlagsAnswer(3, 3) + "$T OK done"},
       std::nullopt,
       {0},
       msgViolation(ProtocolIssueKind::commandRejected, "UID FETCH NO: broken"),
       MailError::Case::protocolViolation,
       IMAPSessionState::selected},
      {"BAD on the third command",
       {msgFlagsAnswer(1, 1) + "$T OK done", msgFlagsAnswer(2, 2) + "$T OK done",
        "$T BAD what"},
       std::nullopt,
       {0, 1},
       msgViolation(ProtocolIssueKind::commandRejected, "UID FETCH BAD: what"),
       MailError::Case::protocolViolation,
       IMAPSessionState::selected},
      {"connection lost inside the second answer",
       {msgFlagsAnswer(1, 1) + "$T OK done", "<silent>"},
       "* 2 FETCH (UID 2 BODY[HEADER.FIELDS (SUBJECT)] {40}\r\nSubject: cut",
       {0},
       std::nullopt,
       MailError::Case::network,
       IMAPSessionState::disconnected},
      {"a tag that names no command in flight",
       {msgFlagsAnswer(1, 1) + "$T OK done\r\nA0099 OK stray", "$T OK done", "$T OK done"},
       std::nullopt,
       {0},
       msgViolation(ProtocolIssueKind::unexpectedResponse, "unexpected tag"),
       MailError::Case::protocolViolation,
       IMAPSessionState::disconnected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MsgServer server("");
    for (const std::string& reply : c.replies)
      server.on("UID FETCH", reply);
    std::string tag;
    if (c.cutSecond)
      msgAnswerFetchInPieces(server, tag, *c.cutSecond, 5,
                             [](LoopbackByteStream& stream) { stream.serverClose(); }, 2);
    IMAPClient& session = selected(server);
    std::vector<std::size_t> handed;
    const std::optional<MailError> failure = msgFailureOf([&] {
      session.fetchSummarySets(
          {UIDSet(IMAPUID(1)), UIDSet(IMAPUID(2)), UIDSet(IMAPUID(3))},
          SummaryFetchOptions::flags,
          [&](std::size_t set, std::vector<IMAPMessageSummary> summaries) {
            EXPECT_EQ(summaries.size(), 1u);
            handed.push_back(set);
          });
    });
    ASSERT_TRUE(failure);
    if (c.failure) {
      EXPECT_EQ(failure, c.failure);
    }
    EXPECT_EQ(failure->errorCase(), c.kind) << failure->what();
    EXPECT_EQ(handed, c.handed);
    EXPECT_EQ(session.state(), c.state);
    if (c.state == IMAPSessionState::selected)
      session.noop(); // in step with the server
  }
}

// The command deadline runs for one set at a time, from the handing over of the set before it:
// three sets whose answers come 8 s apart pass under a 10 s deadline (24 s in all); a set whose
// answer takes 11 s fails the call with the deadline after the set before it was handed over.
// Time passes only on the test's clock.
TEST_F(IMAPClientMessagesTest, SummarySetsHaveTheCommandDeadlineEach) {
  auto clock = std::make_shared<ManualClock>();
  TimerThread timerThread(clock);
  timers = &timerThread;
  timeouts.command = 10;
  MsgServer server("", 60.0); // the stream's own read time-out stays out of the way
  for (int i = 0; i < 7; ++i)
    server.on("UID FETCH", "<silent>");
  IMAPClient& session = selected(server);
  std::atomic<std::size_t> handed{0};
  std::optional<MailError> failure;
  auto fetch = [&](std::size_t sets) {
    std::vector<UIDSet> list;
    for (uint32_t uid = 1; uid <= sets; ++uid)
      list.push_back(UIDSet(IMAPUID(uid)));
    return TaskHandle::spawnDetached([&, list] {
      failure = msgFailureOf([&] {
        session.fetchSummarySets(list, SummaryFetchOptions::flags,
                                 [&](std::size_t, std::vector<IMAPMessageSummary>) { ++handed; });
      });
    });
  };
  auto answer = [&](int tag, uint32_t uid) {
    server.stream->serverSend(msgFlagsAnswer(1, uid) + "A000" + std::to_string(tag) +
                              " OK done\r\n");
  };

  TaskHandle call = fetch(3);
  ASSERT_TRUE(server.waitFor([&](const auto& lines) { return lines.size() >= mark + 3; }));
  for (uint32_t set = 0; set < 3; ++set) {
    clock->advance(8);
    answer(static_cast<int>(set) + 2, set + 1);
    ASSERT_TRUE(msgAwait([&] { return handed.load() == set + 1; }));
  }
  call.wait();
  EXPECT_EQ(failure, std::nullopt);
  EXPECT_EQ(session.state(), IMAPSessionState::selected);

  // Four sets: the fourth command goes out once the second set's deadline runs.
  handed = 0;
  call = fetch(4);
  ASSERT_TRUE(server.waitFor([&](const auto& lines) { return lines.size() >= mark + 6; }));
  clock->advance(5);
  answer(5, 1);
  ASSERT_TRUE(server.waitForLine("A0008 UID FETCH 4 (UID FLAGS)"));
  clock->advance(11);
  call.wait();
  EXPECT_EQ(failure, MailError::network(NetworkFailureKind::timeout, "command deadline exceeded"));
  EXPECT_EQ(handed.load(), 1u);
  EXPECT_EQ(session.state(), IMAPSessionState::disconnected);
  client.reset(); // before the timer thread it uses
}

TEST_F(IMAPClientMessagesTest, ASummarySetHandlerThatThrowsDropsTheConnection) {
  MsgServer server("");
  server.on("UID FETCH", msgFlagsAnswer(1, 1) + "$T OK done");
  server.on("UID FETCH", msgFlagsAnswer(2, 2) + "$T OK done");
  IMAPClient& session = selected(server);
  int calls = 0;
  std::string what;
  try {
    session.fetchSummarySets({UIDSet(IMAPUID(1)), UIDSet(IMAPUID(2))}, SummaryFetchOptions::flags,
                             [&](std::size_t, std::vector<IMAPMessageSummary>) {
                               ++calls;
                               throw MailError::storage(StorageFailureKind::diskFull, "no room");
                             });
  } catch (const MailError& error) {
    what = error.what();
  }
  EXPECT_THAT(what, ::testing::HasSubstr("no room"));
  EXPECT_EQ(calls, 1);
  // The second command was still on the wire: the connection is gone, not left out of step.
  EXPECT_EQ(session.state(), IMAPSessionState::disconnected);
  EXPECT_TRUE(server.stream->isClosed());
}

// The untagged limit holds per command: three commands of four answers each pass under a limit of
// five, one command of six does not.
TEST_F(IMAPClientMessagesTest, SummarySetsCountUntaggedAnswersPerCommand) {
  limits.maxUntaggedResponses = 5; // the SELECT's four pass
  auto four = [](uint32_t first) {
    std::string answer;
    for (uint32_t uid = first; uid < first + 4; ++uid)
      answer += msgFlagsAnswer(static_cast<int>(uid), uid);
    return answer + "$T OK done";
  };
  {
    MsgServer server("");
    for (uint32_t first : {1u, 5u, 9u})
      server.on("UID FETCH", four(first));
    IMAPClient& session = selected(server);
    std::vector<std::size_t> sizes;
    session.fetchSummarySets({msgRange(1, 4), msgRange(5, 8), msgRange(9, 12)},
                             SummaryFetchOptions::flags,
                             [&](std::size_t, std::vector<IMAPMessageSummary> summaries) {
                               sizes.push_back(summaries.size());
                             });
    EXPECT_EQ(sizes, (std::vector<std::size_t>{4, 4, 4}));
  }
  {
    MsgServer server("");
    server.on("UID FETCH", four(1));
    server.on("UID FETCH", msgFlagsAnswer(5, 5) + msgFlagsAnswer(6, 6) + four(5));
    IMAPClient& session = selected(server);
    std::vector<std::size_t> handed;
    EXPECT_EQ(msgFailureOf([&] {
                session.fetchSummarySets({msgRange(1, 4), msgRange(5, 8)},
                                         SummaryFetchOptions::flags,
                                         [&](std::size_t set, std::vector<IMAPMessageSummary>) {
                                           handed.push_back(set);
                                         });
              }),
              msgViolation(ProtocolIssueKind::responseTooLarge, "too many untagged responses"));
    EXPECT_EQ(handed, (std::vector<std::size_t>{0}));
    EXPECT_EQ(session.state(), IMAPSessionState::disconnected);
  }
}

TEST_F(IMAPClientMessagesTest, TheSelectedMailboxIsKnownUntilTheConnectionDrops) {
  MsgServer server("");
  server.on("UID FETCH", "* 1 FETCH (UID 3 BODY[] {5}\r\nhello)\r\n$T OK done");
  IMAPClient& session = selected(server);
  const std::optional<IMAPSelectedMailbox> open = session.selectedMailbox();
  ASSERT_TRUE(open);
  EXPECT_EQ(open->path, "INBOX");
  EXPECT_FALSE(open->readOnly);
  EXPECT_EQ(open->status.uidValidity, UIDValidity(77));
  EXPECT_EQ(open->status.uidNext, IMAPUID(40));
  EXPECT_EQ(server.count(), mark) << "asking sends nothing";
  // A literal above the cap drops the connection, and with it the selection.
  EXPECT_TRUE(msgFailureOf([&] { session.fetchMessages(msgUIDs({3}), 4); }));
  EXPECT_EQ(session.state(), IMAPSessionState::disconnected);
  EXPECT_FALSE(session.selectedMailbox());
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
      // A copy of three UIDs cannot map four: the set is not even expanded in full.
      {{"$T OK [COPYUID 9 1:4 5:8] done"}, std::nullopt},
      {{"$T OK [COPYUID 9 1:3999999 1:3999999] done"}, std::nullopt},
      {{"$T OK [COPYUID 9 1 5] done", "$T OK done"}, std::nullopt},
      {{"$T OK [COPYUID 9 1 5] done", "$T OK [COPYUID 8 600 6] done"}, std::nullopt},
      // Only the first well-formed code is expanded: once it is unusable, later ones are not
      // tried, so a server cannot make the client expand set after set.
      {{"* OK [COPYUID 9 1 x] bad\r\n$T OK [COPYUID 9 1 7] done"}, std::nullopt},
      {{"* OK [COPYUID 4294967296 1 x] bad\r\n$T OK [COPYUID 9 1 7] done"},
       IMAPUIDMapping{UIDValidity(9), msgUIDs({1}), msgUIDs({7})}},
  };
  for (const Case& c : cases) {
    MsgServer server("");
    for (const std::string& reply : c.replies)
      server.on("UID COPY", reply);
    // One batch of the three UIDs 1:3, or two batches of one UID each.
    bool batches = c.replies.size() > 1;
    UIDSet uids = batches ? UIDSet({UIDRange(IMAPUID(1)), UIDRange(IMAPUID(600))})
                          : msgRange(1, 3);
    limits.maxUIDsPerCommand = batches ? 1 : 500;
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

TEST_F(IMAPClientMessagesTest, AnInternationalMessageGoesAsUTF8DataWhereTheServerAcceptsIt) {
  const std::string utf8Message = "To: oskar.l\xC3\xB3pez@example.org\r\nSubject: x\r\n\r\nhi\r\n";
  const std::string bodyOnly = "To: a@example.org\r\n\r\ncaf\xC3\xA9\r\n";
  const std::vector<uint8_t> international(utf8Message.begin(), utf8Message.end());
  const std::string size = std::to_string(utf8Message.size());
  const MessageFlags flags({MessageFlags::System::seen, MessageFlags::System::draft}, {});
  struct Case {
    const char* name;
    std::string caps;
    std::optional<std::string> enableReply; // none: the server confirms the ENABLE
    std::string message;
    std::vector<std::string> lines; // after the SELECT, without tags
    IMAPSessionState after;
  };
  const std::vector<Case> cases = {
      {"offered: the mailbox is left, UTF8=ACCEPT enabled, the data sent as UTF8",
       "UTF8=ACCEPT ENABLE UNSELECT LITERAL+", std::nullopt, utf8Message,
       {"UNSELECT", "ENABLE UTF8=ACCEPT",
        "APPEND \"Entw\xC3\xBCrfe\" (\\Seen \\Draft) UTF8 (~{" + size + "}",
        "To: oskar.l\xC3\xB3pez@example.org", "Subject: x", "", "hi", ")"},
       IMAPSessionState::authenticated},
      {"not offered: an ordinary literal, still selected", "ENABLE UNSELECT", std::nullopt,
       utf8Message,
       {"APPEND \"Entw&APw-rfe\" (\\Seen \\Draft) {" + size + "}",
        "To: oskar.l\xC3\xB3pez@example.org", "Subject: x", "", "hi", ""},
       IMAPSessionState::selected},
      {"the ENABLE not confirmed: an ordinary literal", "UTF8=ACCEPT ENABLE UNSELECT",
       "$T OK nothing enabled", utf8Message,
       {"UNSELECT", "ENABLE UTF8=ACCEPT",
        "APPEND \"Entw&APw-rfe\" (\\Seen \\Draft) {" + size + "}",
        "To: oskar.l\xC3\xB3pez@example.org", "Subject: x", "", "hi", ""},
       IMAPSessionState::authenticated},
      {"8-bit only in the body: nothing enabled", "UTF8=ACCEPT ENABLE UNSELECT", std::nullopt,
       bodyOnly,
       {"APPEND \"Entw&APw-rfe\" (\\Seen \\Draft) {" + std::to_string(bodyOnly.size()) + "}",
        "To: a@example.org", "", "caf\xC3\xA9", ""},
       IMAPSessionState::selected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MsgServer server(c.caps);
    if (c.enableReply)
      server.on("ENABLE", *c.enableReply);
    IMAPClient& session = selected(server);
    session.append(std::vector<uint8_t>(c.message.begin(), c.message.end()), "Entw\xC3\xBCrfe",
                   flags, std::nullopt);
    std::vector<std::string> sent;
    for (const std::string& line : server.linesFrom(mark))
      sent.push_back(line.starts_with("A0") ? line.substr(6) : line);
    EXPECT_EQ(sent, c.lines);
    EXPECT_EQ(session.state(), c.after);
  }
}

TEST_F(IMAPClientMessagesTest, WithUTF8AcceptedNamesAndSearchesAreUTF8) {
  MsgServer server("UTF8=ACCEPT ENABLE UNSELECT LITERAL+ ESEARCH");
  const std::string message = "From: j\xC3\xB8rn@example.org\r\n\r\nhi\r\n";
  IMAPClient& session = selected(server);
  session.append(std::vector<uint8_t>(message.begin(), message.end()), "Sent", MessageFlags(),
                 std::nullopt);
  server.on("LIST", "* LIST () \"/\" \"Entw\xC3\xBCrfe\"\r\n"
                    "* LIST () \"/\" \"R&AOk-sum\xC3\xA9\"\r\n$T OK done");
  std::vector<std::string> names;
  for (const IMAPFolder& folder : session.listFolders())
    names.push_back(folder.path);
  // Names come and go as they are: "&AOk-" is no modified UTF-7 in this session.
  EXPECT_EQ(names, (std::vector<std::string>{"Entw\xC3\xBCrfe", "R&AOk-sum\xC3\xA9"}));
  mark = server.count();
  session.select("R&AOk-sum\xC3\xA9", true);
  session.uidSearch(IMAPSearchCriteria::text("gr\u00fc\u00dfe"));
  std::vector<std::string> sent;
  for (const std::string& line : server.linesFrom(mark))
    sent.push_back(line.starts_with("A0") ? line.substr(6) : line);
  EXPECT_THAT(sent, ElementsAre("EXAMINE \"R&AOk-sum\xC3\xA9\"",
                                "UID SEARCH RETURN (ALL) TEXT {7+}", "gr\u00fc\u00dfe"));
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

// Resets the fixture's client when it goes: declared after a test's own timer thread and scripted
// server, so that the client never outlives them, also when an assertion ends the test early.
struct ClientReset {
  std::unique_ptr<IMAPClient>& client;
  ~ClientReset() { client.reset(); }
};

TEST_F(IMAPClientMessagesTest, IdleRenewsAfterItsIntervalAfterASilenceAndOnServerEnd) {
  // Time passes only on the test's clock: each quiet read (a stall of the scripted server) waits
  // out the read time-out there, however fast or slow the machine is. The renewal interval is
  // 30 s and the silence limit two read time-outs (20 s).
  struct Case {
    std::string name;
    std::string firstIdle;           // the answer to the first IDLE
    std::vector<double> quietUntil;  // the ends of its quiet reads, the last one renewing
  };
  const std::vector<Case> cases = {
      // Keep-alive notices between the quiet reads: renewed at the interval.
      {"keep-alives", "+ idling<stall>* OK Still here<stall>* OK Still here<stall>", {10, 20, 30}},
      // Nothing at all from the server: renewed once it has been silent for the limit.
      {"silence", "+ idling<stall><stall>", {10, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto clock = std::make_shared<ManualClock>();
    TimerThread timerThread(clock);
    timers = &timerThread;
    timeouts.read = 10;
    timeouts.idleRenewal = 30;
    // Deadlines that end early stay the timer thread's next wake-up until the clock passes them:
    // none may come before the reads' times.
    timeouts.command = 1000;
    MsgServer server("IDLE", 5.0);
    ClientReset clientReset{client}; // before the server and the timer thread go
    server.on("IDLE", c.firstIdle);
    server.on("IDLE", "+ idling\r\n$T OK ended by server");
    IMAPClient& session = selected(server);
    EXPECT_EQ(IMAPClient::idleSilenceLimit(timeouts), 20);
    auto events = session.idle();
    for (double quietUntil : c.quietUntil) {
      ASSERT_TRUE(msgAwait([&] { return clock->nextDeadline() == Date(quietUntil); }));
      EXPECT_THAT(server.linesFrom(mark), ElementsAre("A0002 IDLE")) << "renewed too early";
      clock->advance(10);
    }
    ASSERT_TRUE(server.waitFor([](const auto& lines) {
      return std::count_if(lines.begin(), lines.end(),
                           [](const std::string& l) { return l.ends_with(" IDLE"); }) >= 3;
    }));
    events.reset();
    session.noop();
    // Renewal: DONE, then a new IDLE; a server-ended IDLE is followed by a new one at once.
    EXPECT_THAT(server.linesFrom(mark), ElementsAre("A0002 IDLE", "DONE", "A0003 IDLE",
                                                    "A0004 IDLE", "DONE", "A0005 NOOP"));
    EXPECT_EQ(session.state(), IMAPSessionState::selected);
  }
}

TEST_F(IMAPClientMessagesTest, ASilentServerThatLeavesDoneUnansweredIsDropped) {
  // A connection dropped on the way (a NAT that forgot it) lets the client write but brings
  // nothing back: after the silence limit the IDLE sends DONE, and 15 s without an answer drop
  // the connection, on the client's clock.
  auto clock = std::make_shared<ManualClock>();
  TimerThread timerThread(clock);
  timers = &timerThread;
  timeouts.read = 10;
  timeouts.command = 1000;
  // The stream's own read time-out stays out of the way (it only bounds a hang of a broken
  // client, which would wait for DONE's answer there).
  MsgServer server("IDLE", 30.0);
  ClientReset clientReset{client}; // before the server and the timer thread go
  server.on("IDLE", "+ idling<stall><stall>");
  server.on("DONE", "<silent>");
  IMAPClient& session = selected(server);
  auto events = session.idle();
  for (double quietUntil : {10.0, 20.0}) {
    ASSERT_TRUE(msgAwait([&] { return clock->nextDeadline() == Date(quietUntil); }));
    clock->advance(10);
  }
  ASSERT_TRUE(server.waitForLine("DONE"));
  ASSERT_TRUE(msgAwait([&] { return clock->nextDeadline() == Date(35); }));
  clock->advance(14);
  EXPECT_FALSE(server.stream->isClosed());
  clock->advance(1);
  EXPECT_EQ(msgIdleEnd(*events),
            MailError::network(NetworkFailureKind::timeout, "command deadline exceeded"));
  EXPECT_TRUE(server.stream->isClosed());
  EXPECT_EQ(session.state(), IMAPSessionState::disconnected);
  EXPECT_THAT(server.linesFrom(mark), ElementsAre("A0002 IDLE", "DONE"));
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
