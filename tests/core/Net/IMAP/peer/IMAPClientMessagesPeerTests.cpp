// The IMAP client's mailbox commands against a real Dovecot on 127.0.0.1: APPEND with APPENDUID,
// UID SEARCH with ESEARCH, summaries with BODYSTRUCTURE and header fields, whole messages and
// parts, STORE and the CONDSTORE/QRESYNC change fetch, COPY, MOVE, UID EXPUNGE, UID sets split
// into several commands, IDLE woken by another connection, and the paths for a server that hides
// MOVE, ESEARCH and CONDSTORE; a UIDVALIDITY reset made with doveadm; a message with a UTF-8
// address in its header appended to a folder with a non-ASCII name.

#include "Net/IMAP/IMAPClient.h"
#include "Net/NWByteStreamFactory.h"
#include "support/DovecotHarness.h"
#include "support/SMTPServerHarness.h"
#include "support/FakeMIMEParser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <set>
#include <stdexcept>
#include <thread>

namespace zarodido {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testsupport::DovecotHarness;

// Lines end in CRLF and the body gets one more, because tests compare size and content with what
// the server returns byte for byte. Subject and message ID go in unescaped, so UTF-8 or a quote
// reaches the server as given.
std::string peerMessage(const std::string& subject, const std::string& body,
                        const std::string& messageID) {
  return "From: Ann <ann@example.test>\r\nTo: bob@example.test\r\nSubject: " + subject +
         "\r\nMessage-ID: <" + messageID + ">\r\nDate: Tue, 5 Mar 2024 10:00:00 +0000\r\n\r\n" +
         body + "\r\n";
}

// Part 2 is fetched by a test in its encoded form. Its content is the eight characters AAECAwQF;
// the CRLF after them belongs to the boundary line.
const std::string peerMultipart =
    "From: Ann <ann@example.test>\r\nSubject: With attachment\r\nMessage-ID: <multi@x>\r\n"
    "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
    "--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nSee attached.\r\n"
    "--b1\r\nContent-Type: application/octet-stream; name=\"a.bin\"\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\nAAECAwQF\r\n--b1--\r\n";

std::vector<uint8_t> peerBytes(const std::string& text) {
  return {text.begin(), text.end()};
}

// Starts two Dovecot servers once for the suite and gives each test its own user, so the messages,
// UIDs and flags of one test cannot disturb another. A new test should add a user to the list
// below instead of sharing one.
class IMAPClientMessagesPeerTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    folder_ = new testsupport::TempFolder();
    testsupport::TestCertificates authority(folder_->path());
    identity_ = new testsupport::TestCertificates::Issued(
        authority.issue("imap-server", "DNS:localhost,IP:127.0.0.1"));
    // Copied out because the authority object ends with this method, while signedIn() needs its
    // certificate in later tests.
    authorityPEM_ = new std::string(authority.authorityPEM());
    std::vector<DovecotHarness::User> users;
    // Passwords follow the pattern name + "-pw", which signedIn() and the tests that reconnect by
    // hand rely on.
    for (std::string name : {"reader", "changer", "mover", "idler", "reset", "plain", "oskar", "streamer",
                             "piper"})
      users.push_back({name, name + "-pw"});
    // Switches off Dovecot's pause after a failed login.
    const std::string common = "auth_failure_delay = 0\n";
    full_ = new DovecotHarness(*identity_, users, common);
    // This server also announces UTF8=ACCEPT, which Debian 12's Dovecot cannot enable: the client
    // asks for it and must take the ordinary road when the ENABLE is not confirmed.
    std::string hiding =
        DovecotHarness::hidingCapabilities({"MOVE", "ESEARCH", "CONDSTORE", "QRESYNC"});
    // Goes in front of the last character of the setting, so whatever closes the setting stays
    // last. The text must not be empty: size() - 1 would wrap round and insert() would throw.
    hiding.insert(hiding.size() - 1, " UTF8=ACCEPT");
    hidden_ = new DovecotHarness(*identity_, users, common + hiding);
  }
  static void TearDownTestSuite() {
    // Setting the variable to anything, even to empty, prints the logs of both servers. This has
    // to come before they are deleted.
    if (std::getenv("BRISVANE_DOVECOT_LOG") != nullptr)
      std::cerr << full_->log() << hidden_->log();
    // Reverse order of creation: the servers go before the identity they were built from, and the
    // folder that was given to the certificate authority goes last.
    delete hidden_;
    delete full_;
    delete authorityPEM_;
    delete identity_;
    delete folder_;
  }

  // Gives a client that is connected and logged in, with no mailbox selected yet. It uses limits,
  // timeouts and tracer as they are at the time of the call, so a test that wants others must set
  // them first.
  std::unique_ptr<IMAPClient> signedIn(const DovecotHarness& server, const std::string& user) {
    auto streams = std::make_shared<NWByteStreamFactory>();
    // The servers' certificate comes from the suite's own authority, which no system root store
    // knows; without this root the TLS handshake would be refused.
    streams->testRoots = {*authorityPEM_};
    ServerEndpoint endpoint{"127.0.0.1", server.implicitTLSPort(), TransportSecurity::implicitTLS};
    // Captures copies, because the client gets this function and may call it for a new connection
    // long after signedIn() has returned; references to the locals would dangle by then.
    auto make = [streams, endpoint, timeouts = timeouts]() -> std::unique_ptr<ByteStream> {
      return streams->makeStream(endpoint, timeouts);
    };
    std::shared_ptr<ByteStream> first = make();
    auto client = std::make_unique<IMAPClient>(first, endpoint, parser,
                                               std::make_shared<testsupport::TestSASLResponses>(),
                                               limits, timeouts, tracer, make);
    client->connect();
    client->authenticate(user, Credentials::password(user + "-pw"));
    return client;
  }

  // Gives the MailError that body throws, or nothing if it finishes. Compared with an expected
  // error, an empty result counts as a mismatch, so a missing failure is noticed too. Exceptions
  // of other types pass through and fail the test.
  static std::optional<MailError> failureOf(const std::function<void()>& body) {
    try {
      body();
    } catch (const MailError& error) {
      return error;
    }
    return std::nullopt;
  }

  // GoogleTest builds a new fixture object for each test, so a test may change these members
  // without affecting the next one.
  ProtocolLimits limits{65536, 67108864, 100663296, 100000, 500, 16777216};
  ConnectionTimeouts timeouts{10, 10, 1500, 10, 20};
  std::shared_ptr<const MIMEParser> parser = std::make_shared<testsupport::FakeMIMEParser>();
  // Shared with the clients made by signedIn(), and read by tests to see which commands went over
  // the wire.
  std::shared_ptr<testsupport::RecordingTracer> tracer =
      std::make_shared<testsupport::RecordingTracer>();

  static testsupport::TempFolder* folder_;
  static testsupport::TestCertificates::Issued* identity_;
  static std::string* authorityPEM_;
  static DovecotHarness* full_;
  static DovecotHarness* hidden_;
};

// The servers and their certificates outlive single fixture objects, hence static members. They
// are null until SetUpTestSuite() has run.
testsupport::TempFolder* IMAPClientMessagesPeerTest::folder_ = nullptr;
testsupport::TestCertificates::Issued* IMAPClientMessagesPeerTest::identity_ = nullptr;
std::string* IMAPClientMessagesPeerTest::authorityPEM_ = nullptr;
DovecotHarness* IMAPClientMessagesPeerTest::full_ = nullptr;
DovecotHarness* IMAPClientMessagesPeerTest::hidden_ = nullptr;

TEST_F(IMAPClientMessagesPeerTest, AppendSearchAndFetch) {
  auto client = signedIn(*full_, "reader");
  const std::string first = peerMessage("First", "a needle in here", "one@x");
  // The date is 5 March 2024, 10:00 UTC. It is read back below as internalDate, just as the seen
  // flag given here is read back from the summary.
  std::optional<IMAPUIDMapping> appended =
      client->append(peerBytes(first), "INBOX", MessageFlags(MessageFlags::System::seen, {}),
                     Date::fromUnixSeconds(1709632800));
  ASSERT_TRUE(appended);
  // An appended message comes from no mailbox, so the mapping has a destination and no source.
  EXPECT_TRUE(appended->sourceUIDs.empty());
  ASSERT_EQ(appended->destinationUIDs.size(), 1u);
  const IMAPUID firstUID = appended->destinationUIDs[0];
  // The subject is sent as raw UTF-8 and the message ID contains a quote; both are searched for
  // below, so the client has to get them through as search arguments.
  client->append(peerBytes(peerMessage("Gr\u00fc\u00dfe", "nothing", "q\"uote@x")), "INBOX",
                 MessageFlags(), std::nullopt);
  std::optional<IMAPUIDMapping> multi =
      client->append(peerBytes(peerMultipart), "INBOX", MessageFlags(), std::nullopt);
  // The mapping is dereferenced further down to find the multipart message's UID.
  ASSERT_TRUE(multi);

  FolderStatus inbox = client->select("INBOX", false);
  EXPECT_EQ(inbox.exists, 3);
  EXPECT_EQ(inbox.uidValidity, appended->destinationUIDValidity);

  EXPECT_EQ(client->uidSearch(IMAPSearchCriteria::all()).size(), 3u);
  EXPECT_THAT(client->uidSearch(IMAPSearchCriteria::text("needle")), ElementsAre(firstUID));
  EXPECT_THAT(client->uidSearch(IMAPSearchCriteria::messageID(InternetMessageID("one@x"))),
              ElementsAre(firstUID));
  // The quote inside the ID must not end the search string early; otherwise the command would be
  // malformed or find nothing.
  EXPECT_EQ(client->uidSearch(IMAPSearchCriteria::messageID(InternetMessageID("q\"uote@x"))).size(),
            1u);
  // Three messages less the one appended as seen.
  EXPECT_EQ(client->uidSearch(IMAPSearchCriteria::unseen()).size(), 2u);
  // The subject has a capital G and the search a small one: the match ignores case, with non-ASCII
  // letters in the word.
  EXPECT_EQ(client->uidSearch(IMAPSearchCriteria::text("gr\u00fc\u00dfe")).size(), 1u);
  // The word was sent twice, in the appended body and as a search term. The trace must show
  // neither.
  EXPECT_THAT(tracer->all(), ::testing::Not(HasSubstr("needle")));

  std::vector<IMAPMessageSummary> summaries =
      client->fetchSummaries(UIDSet({UIDRange::from(IMAPUID(1))}),
                             SummaryFetchOptions::listSync | SummaryFetchOptions::bodyStructure);
  ASSERT_EQ(summaries.size(), 3u);
  EXPECT_EQ(summaries[0].uid, firstUID);
  EXPECT_TRUE(summaries[0].flags->isSeen());
  // The server reports the size in bytes on the wire, so this holds because peerMessage() writes
  // CRLF line ends itself.
  EXPECT_EQ(summaries[0].size, static_cast<int64_t>(first.size()));
  EXPECT_EQ(summaries[0].internalDate, Date::fromUnixSeconds(1709632800));
  EXPECT_EQ(summaries[0].headers->subject, "First");
  EXPECT_TRUE(summaries[0].modSeq.has_value());
  ASSERT_TRUE(summaries[2].bodyStructure);
  ASSERT_EQ(summaries[2].bodyStructure->children.size(), 2u);
  EXPECT_EQ(summaries[2].bodyStructure->children[1].partID, PartID("2"));

  EXPECT_EQ(client->fetchMessage(firstUID, 1 << 20), peerBytes(first));
  // The part arrives still in base64: eight bytes, well below the limit of 100. Decoding is not
  // done by this call.
  EXPECT_EQ(client->fetchPart(multi->destinationUIDs[0], PartID("2"), 100), peerBytes("AAECAwQF"));
  // The server answers a part the message lacks with NIL: empty bytes.
  EXPECT_TRUE(client->fetchPart(multi->destinationUIDs[0], PartID("7"), 100).empty());
  EXPECT_EQ(failureOf([&] { client->fetchMessage(IMAPUID(999), 100); }),
            MailError::protocolViolation(ProtocolIssueKind::messageGone, "message 999 not found"));
  // Fetching a body did not mark it seen.
  EXPECT_EQ(client->uidSearch(IMAPSearchCriteria::unseen()).size(), 2u);

  // A body over the limit arrives as a literal: the connection is dropped, a new one works.
  EXPECT_EQ(failureOf([&] { client->fetchMessage(firstUID, 10); }),
            MailError::protocolViolation(ProtocolIssueKind::responseTooLarge, "literal too large"));
  EXPECT_EQ(client->state(), IMAPSessionState::disconnected);
  // Nothing of the old session carries over, so login and selection have to be repeated before a
  // fetch can work.
  client->connect();
  client->authenticate("reader", Credentials::password("reader-pw"));
  client->select("INBOX", true);
  EXPECT_EQ(client->fetchMessage(firstUID, 1 << 20), peerBytes(first));
  client->logout();
}

TEST_F(IMAPClientMessagesPeerTest, FlagChangesAndExpungesSinceAModSequence) {
  auto client = signedIn(*full_, "changer");
  for (int i = 0; i < 4; ++i) {
    client->append(peerBytes(peerMessage("m" + std::to_string(i), "x", "c" + std::to_string(i))),
                   "INBOX", MessageFlags(), std::nullopt);
  }
  // The modification sequence taken here is the starting point for fetchChanges(). The flag
  // changes and the expunge must come after it, or the delta would not contain them.
  FolderStatus inbox = client->select("INBOX", false);
  ASSERT_TRUE(inbox.highestModSeq);
  std::vector<IMAPUID> uids = client->uidSearch(IMAPSearchCriteria::all());
  ASSERT_EQ(uids.size(), 4u);

  client->storeFlags(UIDSet(uids[1]), FlagOperation::add,
                     MessageFlags(MessageFlags::System::flagged, {"$Work"}), true);
  client->storeFlags(UIDSet(uids[3]), FlagOperation::add,
                     MessageFlags(MessageFlags::System::deleted, {}), true);
  // With a UID set, the expunge is limited to that message.
  client->expunge(UIDSet(uids[3]));

  IMAPFlagDelta delta = client->fetchChanges(*inbox.highestModSeq, inbox.uidValidity);
  // The message that was flagged deleted and then expunged must appear as vanished, not as a flag
  // update as well, which leaves the one update for uids[1].
  ASSERT_EQ(delta.updates.size(), 1u);
  EXPECT_EQ(delta.updates[0].uid, uids[1]);
  EXPECT_EQ(delta.updates[0].flags, MessageFlags(MessageFlags::System::flagged, {"$Work"}));
  EXPECT_THAT(delta.vanished, ElementsAre(uids[3])); // QRESYNC was enabled
  ASSERT_TRUE(delta.highestModSeq);
  EXPECT_GT(*delta.highestModSeq, *inbox.highestModSeq);

  // Replacing with no flags clears them; the whole-mailbox EXPUNGE removes flagged messages.
  client->storeFlags(UIDSet(uids[1]), FlagOperation::replace, MessageFlags(), false);
  client->storeFlags(UIDSet(uids[0]), FlagOperation::add,
                     MessageFlags(MessageFlags::System::deleted, {}), false);
  // No set means the whole mailbox. At this point uids[0] is the one message carrying the deleted
  // flag.
  client->expunge(std::nullopt);
  std::vector<IMAPMessageSummary> left =
      client->fetchSummaries(UIDSet::fromUIDs(uids), SummaryFetchOptions::flags);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].uid, uids[1]);
  EXPECT_EQ(left[0].flags, MessageFlags());
  client->logout();
}

TEST_F(IMAPClientMessagesPeerTest, CopyAndMoveInSplitBatches) {
  // Must be set before signedIn(), which hands the limits to the client.
  limits.maxUIDsPerCommand = 2; // five messages: three commands each
  auto client = signedIn(*full_, "mover");
  for (int i = 0; i < 5; ++i) {
    client->append(peerBytes(peerMessage("m" + std::to_string(i), "x", "m" + std::to_string(i))),
                   "INBOX", MessageFlags(), std::nullopt);
  }
  client->createFolder("Archive");
  client->select("INBOX", false);
  std::vector<IMAPUID> uids = client->uidSearch(IMAPSearchCriteria::all());
  ASSERT_EQ(uids.size(), 5u);

  std::optional<IMAPUIDMapping> copied = client->copy(UIDSet::fromUIDs(uids), "Archive");
  ASSERT_TRUE(copied);
  // The answers of the three commands have to be joined into one mapping, in the order of the UIDs
  // asked for.
  EXPECT_EQ(copied->sourceUIDs, uids);
  EXPECT_EQ(copied->destinationUIDs.size(), 5u);
  // Copying leaves the source messages in place, which the move below needs.
  EXPECT_EQ(client->fetchSummaries(UIDSet::fromUIDs(uids), SummaryFetchOptions::flags).size(), 5u);

  std::optional<IMAPUIDMapping> moved = client->move(UIDSet::fromUIDs(uids), "Trash");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->sourceUIDs, uids);
  EXPECT_EQ(moved->destinationUIDs.size(), 5u);
  EXPECT_TRUE(client->uidSearch(IMAPSearchCriteria::all()).empty());
  EXPECT_EQ(client->status("Trash").exists, 5);
  EXPECT_EQ(client->status("Archive").exists, 5);
  int moves = 0;
  // The spaces around the name keep the match to the command itself, after its tag and before its
  // arguments. Five UIDs at two per command give 2 + 2 + 1, three commands.
  for (const std::string& line : tracer->sent())
    moves += line.find(" UID MOVE ") != std::string::npos ? 1 : 0;
  EXPECT_EQ(moves, 3);
  client->logout();
}

TEST_F(IMAPClientMessagesPeerTest, StreamedBodiesComeOneByOneAcrossBatches) {
  limits.maxUIDsPerCommand = 2; // three messages: two commands
  auto client = signedIn(*full_, "streamer");
  std::string big;
  // 3 << 19 is 1572864 bytes. The letter changes with each line, so a lost, doubled or swapped
  // line inside the large body would show in the comparison.
  for (int line = 0; big.size() < (3u << 19); ++line) // 1.5 MiB in lines of 78
    big += std::string(76, static_cast<char>('a' + line % 26)) + "\r\n";
  const std::vector<std::string> sent = {peerMessage("one", "first", "s1@x"),
                                         peerMessage("two", big, "s2@x"),
                                         peerMessage("three", "third", "s3@x")};
  std::vector<IMAPUID> uids;
  for (const std::string& message : sent) {
    std::optional<IMAPUIDMapping> appended =
        client->append(peerBytes(message), "INBOX", MessageFlags(), std::nullopt);
    ASSERT_TRUE(appended);
    // at() throws on an empty mapping, where [] would read past the end.
    uids.push_back(appended->destinationUIDs.at(0));
  }
  client->select("INBOX", true);

  auto fetchCommands = [&] {
    std::size_t count = 0;
    for (const std::string& line : tracer->sent())
      count += line.find(" UID FETCH ") != std::string::npos ? 1 : 0;
    return count;
  };
  // Earlier fetches, if any, are subtracted, so the numbers below start at the first command of
  // the stream call.
  const std::size_t before = fetchCommands();
  std::vector<IMAPUID> asked = uids;
  // The fourth UID fills the second command, {1, 2} and {3, missing}, so there are still two. It
  // must yield no call of the handler and no error.
  asked.push_back(IMAPUID(uids.back().rawValue() + 100)); // no such message
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<IMAPFetchedMessage> got;
  std::vector<std::size_t> commandsAtEach;
  client->streamMessages(asked, 4 << 20, [&](IMAPFetchedMessage message) {
    // The handler runs on the thread that called streamMessages(), so it may use the test's locals
    // without locking.
    EXPECT_EQ(std::this_thread::get_id(), caller);
    // Notes how many fetch commands had been sent when each message was handed over; this is what
    // shows streaming rather than collecting.
    commandsAtEach.push_back(fetchCommands() - before);
    got.push_back(std::move(message));
  });
  ASSERT_EQ(got.size(), 3u);
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].uid, uids[i]);
    // Compares inside EXPECT_TRUE so that a mismatch prints the index and not 1.5 MiB of bytes.
    EXPECT_TRUE(got[i].bytes == peerBytes(sent[i])) << "message " << i;
  }
  // The first batch's bodies were handed over before the second batch was asked for.
  EXPECT_EQ(commandsAtEach, (std::vector<std::size_t>{1, 1, 2}));

  // A handler that throws ends the call where it is and drops the connection; a new one works.
  int calls = 0;
  // The handler's own exception must reach the caller with its type kept. The remaining bodies of
  // the batch are still unread on the wire at that point, so the connection cannot simply go on
  // with the next command.
  EXPECT_THROW(client->streamMessages(uids, 4 << 20,
                                      [&](IMAPFetchedMessage) {
                                        ++calls;
                                        throw std::runtime_error("no room");
                                      }),
               std::runtime_error);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(client->state(), IMAPSessionState::disconnected);
  client->connect();
  client->authenticate("streamer", Credentials::password("streamer-pw"));
  client->select("INBOX", true);
  // The same UIDs fetched in one result after reconnecting, again in two commands, with the large
  // message in the middle.
  const std::vector<IMAPFetchedMessage> again = client->fetchMessages(uids, 4 << 20);
  ASSERT_EQ(again.size(), 3u);
  EXPECT_TRUE(again[1].bytes == peerBytes(sent[1]));
  client->logout();
}

// Summary sets fetched with several commands on the wire give each set exactly the summaries a
// fetch of that set alone gives: sets split into two commands, an empty set, sets of interleaved
// UIDs, a UID no message has. The trace shows commands sent before the answers of earlier ones.
TEST_F(IMAPClientMessagesPeerTest, SummarySetsOnTheWireTogetherMatchOneAtATime) {
  // With seven UIDs per command, the sets below of 12, 0, 9, 10 and 10 UIDs need 2, 0, 2, 2 and 2
  // commands, eight together.
  limits.maxUIDsPerCommand = 7;
  auto client = signedIn(*full_, "piper");
  std::vector<IMAPUID> uids;
  for (int i = 0; i < 40; ++i) {
    // The remainders mix the cases: every third message is multipart, every fifth has reply
    // headers, every fourth is seen. Message 0 is all three, and the plain bodies grow by 7 bytes
    // per step, so summaries given to the wrong message or set would differ.
    std::string message =
        i % 3 == 0 ? peerMultipart
                   : peerMessage("Message " + std::to_string(i), std::string(50 + i * 7, 'x'),
                                 "pipe" + std::to_string(i) + "@x");
    if (i % 5 == 0)
      message = "In-Reply-To: <pipe" + std::to_string(i + 1) + "@x>\r\nReferences: <a@x> <b@x>\r\n" +
                message;
    std::optional<IMAPUIDMapping> appended = client->append(
        peerBytes(message), "INBOX",
        i % 4 == 0 ? MessageFlags(MessageFlags::System::seen, {}) : MessageFlags(), std::nullopt);
    ASSERT_TRUE(appended);
    uids.push_back(appended->destinationUIDs.at(0));
  }
  client->select("INBOX", true);
  std::vector<IMAPUID> odd, even;
  // Indexes 12 to 30 are dealt out in turn, 9 to odd and 10 to even. Neither set is one run of
  // UIDs, and their ranges overlap, so a summary cannot be assigned to a set by its range.
  for (std::size_t i = 12; i < 31; ++i) (i % 2 == 1 ? odd : even).push_back(uids[i]);
  std::vector<IMAPUID> last(uids.begin() + 31, uids.end());
  last.push_back(IMAPUID(uids.back().rawValue() + 50)); // no such message
  const std::vector<UIDSet> sets = {UIDSet::fromUIDs({uids.begin(), uids.begin() + 12}), UIDSet(),
                                    UIDSet::fromUIDs(odd), UIDSet::fromUIDs(even),
                                    UIDSet::fromUIDs(last)};
  const SummaryFetchOptions every(63);

  // Login, appends and selection are already in the trace; the count of open commands starts after
  // them.
  const std::size_t traceStart = tracer->lines().size();
  std::vector<std::size_t> order;
  std::vector<std::vector<IMAPMessageSummary>> together(sets.size());
  client->fetchSummarySets(sets, every,
                           [&](std::size_t set, std::vector<IMAPMessageSummary> summaries) {
                             order.push_back(set);
                             together[set] = std::move(summaries);
                           });
  // Sets are delivered in the order given, and the empty set gets its call too, with no summaries.
  EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
  // The most commands on the wire at once, from the trace.
  std::set<std::string> open;
  std::size_t most = 0;
  const auto lines = tracer->lines();
  for (std::size_t i = traceStart; i < lines.size(); ++i) {
    const std::string& line = lines[i].second;
    // The first word of a client line is the command's tag. A server line that starts with the
    // same tag completes that command; for untagged lines, which start with "*", the erase below
    // finds nothing and changes nothing.
    const std::string tag = line.substr(0, line.find(' '));
    if (lines[i].first == ProtocolTraceDirection::clientToServer) {
      open.insert(tag);
      most = std::max(most, open.size());
    } else {
      open.erase(tag);
    }
  }
  // The depth must be reached and not exceeded. The eight commands of this test set the upper
  // bound for what it can show, so a depth above eight would need more sets.
  EXPECT_EQ(most, IMAPClient::summaryPipelineDepth);

  for (std::size_t set = 0; set < sets.size(); ++set) {
    SCOPED_TRACE("set " + std::to_string(set));
    // Fetched on the same client once the pipelined run is over, as the reference for the set.
    const std::vector<IMAPMessageSummary> alone = client->fetchSummaries(sets[set], every);
    EXPECT_EQ(together[set], alone);
    for (const IMAPMessageSummary& summary : together[set])
      EXPECT_TRUE(summary.headers && summary.bodyStructure && summary.flags);
  }
  EXPECT_EQ(together[0].size(), 12u);
  EXPECT_TRUE(together[1].empty());
  // Nine messages from index 31 to 39; the UID that no message has adds no entry.
  EXPECT_EQ(together[4].size(), 9u);
  client->logout();
}

TEST_F(IMAPClientMessagesPeerTest, IdleSeesMailFromAnotherConnection) {
  auto idler = signedIn(*full_, "idler");
  idler->select("INBOX", false);
  // The returned object stands for the running IDLE: events are drawn from it with next(), and
  // destroying it ends the IDLE.
  auto events = idler->idle();

  // The IDLE is running once the server has answered it with "+".
  auto other = signedIn(*full_, "idler");
  other->append(peerBytes(peerMessage("pushed", "x", "push@x")), "INBOX", MessageFlags(),
                std::nullopt);
  std::optional<IMAPIdleEvent> event;
  // Other events may arrive before the one for the new message and are passed over. The loop also
  // ends when next() gives nothing, which the assertion after it then reports.
  do {
    event = events->next();
  } while (event && event->eventCase() != IMAPIdleEvent::Case::exists);
  ASSERT_TRUE(event);
  // The mailbox was empty before, so the first message makes the count 1.
  EXPECT_EQ(event->as<IMAPIdleEvent::Exists>()->count, 1);

  // Going away ends the IDLE with DONE; the session goes on.
  events.reset();
  // A command on the same connection works only if the IDLE was properly finished first; the state
  // check shows that the mailbox is still selected.
  idler->noop();
  EXPECT_EQ(idler->state(), IMAPSessionState::selected);
  EXPECT_EQ(idler->uidSearch(IMAPSearchCriteria::all()).size(), 1u);

  // logout() ends a running IDLE too.
  auto again = idler->idle();
  other->select("INBOX", false);
  // The message pushed above is the first in this user's mailbox and so has UID 1. The flag change
  // is made on the other connection, because this one is idling.
  other->storeFlags(UIDSet(IMAPUID(1)), FlagOperation::add,
                    MessageFlags(MessageFlags::System::seen, {}), false);
  std::optional<IMAPIdleEvent> flags = again->next();
  ASSERT_TRUE(flags);
  EXPECT_EQ(flags->eventCase(), IMAPIdleEvent::Case::flagsChanged);
  idler->logout();
  EXPECT_EQ(idler->state(), IMAPSessionState::loggedOut);
  other->logout();
}

TEST_F(IMAPClientMessagesPeerTest, ServerWithoutMoveESearchAndCondstore) {
  auto client = signedIn(*hidden_, "plain");
  IMAPCapabilities caps = client->capabilities();
  ASSERT_FALSE(caps.has("MOVE"));
  ASSERT_FALSE(caps.has("ESEARCH"));
  // UID EXPUNGE belongs to UIDPLUS. Without it the replacement for MOVE checked below could not
  // remove just the moved messages.
  ASSERT_TRUE(caps.has("UIDPLUS"));
  for (int i = 0; i < 3; ++i) {
    client->append(peerBytes(peerMessage("m" + std::to_string(i), "x", "h" + std::to_string(i))),
                   "INBOX", MessageFlags(), std::nullopt);
  }
  FolderStatus inbox = client->select("INBOX", false);
  std::vector<IMAPUID> uids = client->uidSearch(IMAPSearchCriteria::all());
  ASSERT_EQ(uids.size(), 3u);
  std::vector<IMAPMessageSummary> summaries =
      client->fetchSummaries(UIDSet::fromUIDs(uids), SummaryFetchOptions::listSync);
  ASSERT_EQ(summaries.size(), 3u);
  // Without CONDSTORE the server gives no modification sequences. The summary leaves the field
  // empty instead of failing, although listSync gives it on the full server.
  EXPECT_FALSE(summaries[0].modSeq.has_value());
  // Changes since a sequence cannot be had any other way here, so the call reports the missing
  // capability rather than returning an empty delta.
  EXPECT_EQ(failureOf([&] { client->fetchChanges(ModSeq(1), inbox.uidValidity); }),
            MailError::unsupportedCapability("CONDSTORE"));

  // With no MOVE the client copies the messages and expunges the originals by UID, as the trace
  // below shows. The caller still gets a mapping for both, and uids[2] must stay untouched.
  std::optional<IMAPUIDMapping> moved = client->move(UIDSet::fromUIDs({uids[0], uids[1]}), "Trash");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->sourceUIDs.size(), 2u);
  EXPECT_THAT(client->uidSearch(IMAPSearchCriteria::all()), ElementsAre(uids[2]));
  std::vector<std::string> sent = tracer->sent();
  // The plain form of the search, without the RETURN option that ESEARCH would add.
  EXPECT_THAT(sent, ::testing::Contains(HasSubstr("UID SEARCH ALL")));
  EXPECT_THAT(sent, ::testing::Contains(HasSubstr(" UID COPY ")));
  EXPECT_THAT(sent, ::testing::Contains(HasSubstr(" UID EXPUNGE ")));
  EXPECT_THAT(sent, ::testing::Not(::testing::Contains(HasSubstr(" UID MOVE "))));
  client->logout();
}

TEST_F(IMAPClientMessagesPeerTest, AMessageWithAUTF8AddressIsStoredAsItWasWritten) {
  // A draft replying to an address whose local part is not ASCII (RFC 6532 header), saved into a
  // folder whose name is not ASCII either, while another mailbox is selected.
  const std::string draft =
      "From: oskar@example.test\r\nTo: =?UTF-8?B?T3NrYXIgTMOzcGV6?= <oskar.l\xC3\xB3pez@example.org>"
      "\r\nSubject: Re: Hola\r\nMessage-ID: <utf8-draft@x>\r\n\r\nGracias.\r\n";
  const std::string drafts = "Entw\xC3\xBCrfe";
  struct Case {
    const char* name;
    DovecotHarness* server;
    bool announced; // UTF8=ACCEPT in the capabilities
  };
  const Case cases[] = {{"UTF8=ACCEPT not announced", full_, false},
                        {"announced but never enabled", hidden_, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new tracer for each server, set before signedIn() passes it on; otherwise the ENABLE count
    // below would include the previous case.
    tracer = std::make_shared<testsupport::RecordingTracer>();
    auto client = signedIn(*c.server, "oskar");
    // Guards the premise of the case: if the announcement were wrong, the count of ENABLE commands
    // would prove nothing.
    ASSERT_EQ(client->capabilities().has("UTF8=ACCEPT"), c.announced);
    client->createFolder(drafts);
    client->select("INBOX", false);
    const MessageFlags flags(MessageFlags::System::draft, {});
    std::optional<IMAPUIDMapping> first = client->append(peerBytes(draft), drafts, flags, std::nullopt);
    // The second append shows that the client remembers the unconfirmed ENABLE: two appends on one
    // connection, one request at most.
    std::optional<IMAPUIDMapping> second = client->append(peerBytes(draft), drafts, flags, std::nullopt);
    ASSERT_TRUE(first && second);
    // The folder's name still travels in the session's form: listed, selected and searched.
    std::vector<std::string> names;
    for (const IMAPFolder& folder : client->listFolders())
      names.push_back(folder.path);
    EXPECT_THAT(names, ::testing::Contains(drafts));
    client->select(drafts, true);
    EXPECT_EQ(client->uidSearch(IMAPSearchCriteria::all()).size(), 2u);
    EXPECT_EQ(client->uidSearch(IMAPSearchCriteria::text("gracias")).size(), 2u);
    EXPECT_EQ(client->fetchMessage(first->destinationUIDs.at(0), 1 << 20), peerBytes(draft));
    // Reads the header from the server's own store, past the client, so a conversion made on both
    // append and fetch could not hide.
    EXPECT_THAT(c.server->doveadm({"-f", "flow", "fetch", "-u", "oskar", "hdr", "mailbox", drafts,
                                   "uid",
                                   std::to_string(second->destinationUIDs.at(0).rawValue())}),
                HasSubstr("<oskar.l\xC3\xB3pez@example.org>"));
    // Asked at most once per connection, and never as UTF8 data that was not enabled.
    const std::vector<std::string> sent = tracer->sent();
    const auto enables = std::count_if(sent.begin(), sent.end(), [](const std::string& line) {
      return line.find("ENABLE UTF8=ACCEPT") != std::string::npos;
    });
    // On the server that does not announce the extension, the client must not ask for it at all.
    EXPECT_EQ(enables, c.announced ? 1 : 0);
    // "UTF8 (" opens the special data form of APPEND, which a server accepts only after the
    // extension has been enabled.
    EXPECT_THAT(sent, ::testing::Not(::testing::Contains(HasSubstr("UTF8 ("))));
    client->deleteFolder(drafts);
    client->logout();
  }
}

TEST_F(IMAPClientMessagesPeerTest, UIDValidityResetIsNoticed) {
  // Delivered by the server itself, so the mailbox exists with one message before any client logs
  // in.
  full_->deliver("reset", "INBOX", peerMessage("delivered", "x", "d@x"));
  auto client = signedIn(*full_, "reset");
  FolderStatus before = client->select("INBOX", true);
  EXPECT_EQ(before.exists, 1);
  client->logout();

  // Any other value would do; adding 1000 makes sure it differs from the one the client saw. The
  // change is made while the client is logged out, so it can learn of it only through the next
  // selection.
  const uint32_t changed = before.uidValidity.rawValue() + 1000;
  full_->setUIDValidity("reset", "INBOX", changed);

  // The same client object is used again after logout(), with a full login on a new connection.
  client->connect();
  client->authenticate("reset", Credentials::password("reset-pw"));
  FolderStatus after = client->select("INBOX", true);
  EXPECT_EQ(after.uidValidity, UIDValidity(changed));
  // Passes the old validity on purpose, as a caller with stored UIDs would. Under a new
  // UIDVALIDITY those UIDs may mean other messages, so the call must fail instead of giving
  // changes, and the connection is dropped with it.
  auto error = failureOf([&] { client->fetchChanges(ModSeq(1), before.uidValidity); });
  EXPECT_EQ(error, MailError::protocolViolation(ProtocolIssueKind::unexpectedResponse,
                                                "UIDVALIDITY changed"));
  EXPECT_EQ(client->state(), IMAPSessionState::disconnected);
}

} // namespace
} // namespace zarodido
