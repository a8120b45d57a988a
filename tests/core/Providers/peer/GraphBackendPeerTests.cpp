/*
 * Drives GraphAPIBackend through an HTTP client against a local fake of the Graph API and checks
 * each behaviour from up to three sides: what the call returns or throws, what the fake logged as
 * requests, and what the mailbox state holds afterwards. GraphFixture ties these together:
 * messages are seeded on the fake, graph() builds the backend, and refreshes write into the
 * account mailbox the fixture owns. Errors come from canned answers ("faults") that the fake
 * serves to requests matching a path pattern. Time is a manual clock, so a test must advance it
 * before a second refresh of a folder asks the server again. Request logs are cleared just before
 * the step under test, because folder lookups send requests too.
 */
#include "Providers/GraphAPIBackend.h"

#include "Support/Time/ISO8601.h"

#include "../ProviderTestSupport.h"
#include "ProviderPeerSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace zarodido {
namespace {

using testsupport::APIFakeServer;
using testsupport::failureOf;
using testsupport::flags;
using testsupport::PeerClock;
using nlohmann::json;

// A regular expression for a Graph id as it appears in a request path ("=" is sent as %3D).
std::string idPattern(const std::string& id) {
  // Cutting at the first "=" leaves a prefix that matches whichever way the padding is written:
  // "AAB=" gives "AAB", which is found in "AAB%3D". An id without "=" is returned whole, since
  // find then yields npos.
  return id.substr(0, id.find('='));
}

// The backend pointer is null until graph() has run, so folder(), refresh() and direct backend
// calls must come after it. seed() and message() talk to the fake alone and work before that.
struct GraphFixture {
  GraphFixture() : server(APIFakeServer::Kind::graph) {}

  // A second call replaces the backend and ends the life of the one returned earlier, while the
  // mailbox and the fake keep their contents. The policy is what tests vary to get small pages or
  // one request at a time.
  GraphAPIBackend& graph(APIClientPolicy policy = testsupport::peerPolicy) {
    backend = std::make_unique<GraphAPIBackend>(
        testsupport::fakeClient(server, time, policy, nullptr, testsupport::graphHeaders()));
    return *backend;
  }
  // Returns the new ids in the order of the subjects, which the tests rely on when they write
  // ids[0], ids[1]. Received times go up a minute per subject, so {"a", "b"} arrive at 08:10 and
  // 08:11; each call starts again at 08:10. The minute is not wrapped, so one call can take 50
  // subjects, 08:10 to 08:59.
  std::vector<std::string> seed(const std::string& folder, const std::vector<std::string>& subjects,
                                bool isRead = false) {
    json items = json::array();
    int minute = 10;
    for (const auto& subject : subjects)
      items.push_back({{"folder", folder},
                       {"raw", testsupport::rawMessage(subject, subject + "@example.test")},
                       {"isRead", isRead},
                       {"received", "2024-05-01T08:" + std::to_string(minute++) + ":00Z"}});
    return server.command({{"seed", items}})["ids"].get<std::vector<std::string>>();
  }
  // Lists the folders anew on each call, so the result reflects the latest create or rename, and
  // the lookup itself shows up in the request log. It throws when the path is absent, which lets
  // tests use it as an existence check.
  APIBackendFolder folder(const std::string& path) {
    for (const auto& candidate : backend->folders())
      if (candidate.path == path)
        return candidate;
    throw std::runtime_error("no folder " + path);
  }
  // The folder gets its entry in the state, under its path and with its provider id, before the
  // backend refreshes it. Whether the refresh then reaches the server depends on how far the clock
  // has moved since the last one.
  void refresh(const APIBackendFolder& found) {
    box->mutate([&](APIAccountState& state) { state.ensureFolder(found.path, found.providerID); });
    backend->refresh(found, *box);
  }
  // Hands out a copy, so a snapshot taken before a step stays as it was and can be compared with
  // the state after it.
  APIAccountState state() { return box->read([](const APIAccountState& s) { return s; }); }
  // Looks at the fake's own data rather than the backend's view. An unknown id gives a null json,
  // which is how tests assert that a message is gone.
  json message(const std::string& id) {
    // The named copy has to outlive the loop: ranging directly over server.state()["messages"]
    // would walk a part of a temporary already destroyed.
    const json current = server.state();
    for (const auto& candidate : current["messages"])
      if (candidate["id"] == id)
        return candidate;
    return nullptr;
  }

  // Declared first and therefore destroyed last, so the fake is still there while the backend and
  // its client are torn down.
  APIFakeServer server;
  PeerClock time;
  std::unique_ptr<GraphAPIBackend> backend;
  std::shared_ptr<APIAccountMailbox> box = std::make_shared<APIAccountMailbox>(
      "graph-me@example.test", std::make_shared<InMemoryAPIAdapterStateStore>());
};

TEST(GraphBackendPeerTest, TheFolderTreeGetsPathsRolesAndTheInboxFirst) {
  GraphFixture f;
  // Takes Archive out of the fake's folders, which other tests look up; it is therefore missing
  // from the list expected below.
  f.server.command({{"withoutArchive", true}});
  // The slash belongs to the folder's name and is not a level. Since "/" separates levels in a
  // path, the backend must put U+2215 in its place, or Q1 below it would seem to be three levels
  // deep.
  const std::string projects = f.server.command({{"folder", {{"name", "Projects/2024"}}}})["id"];
  f.server.command({{"folder", {{"name", "Q1"}, {"parent", projects}}}});
  f.server.command({{"folder", {{"name", "Receipts"}, {"parent", "inbox"}}}});
  f.server.command({{"folder", {{"name", "alpha"}}}});
  f.server.command({{"folder", {{"name", "Zeta"}}}});
  std::map<std::string, FolderRole> roles;
  std::vector<std::string> paths;
  for (const auto& folder : f.graph().folders()) {
    paths.push_back(folder.path);
    roles[folder.path] = folder.role;
    EXPECT_TRUE(folder.attributes.empty());
  }
  // After INBOX the paths stand in plain byte order: "Zeta" comes before "alpha" because capitals
  // sort first, and INBOX/Receipts stands between Drafts and Junk Email rather than right behind
  // its parent.
  EXPECT_EQ(paths, (std::vector<std::string>{"INBOX", "Deleted Items", "Drafts", "INBOX/Receipts",
                                             "Junk Email", "Projects\u22152024", "Projects\u22152024/Q1",
                                             "Sent Items", "Zeta", "alpha"}));
  EXPECT_EQ(roles["Deleted Items"], FolderRole::trash);
  EXPECT_EQ(roles["Junk Email"], FolderRole::junk);
  // A child of the inbox does not inherit the inbox role.
  EXPECT_EQ(roles["INBOX/Receipts"], FolderRole::custom);
  for (const auto& request : f.server.requests())
    EXPECT_EQ(request["headers"]["Prefer"], "IdType=\"ImmutableId\"");
}

TEST(GraphBackendPeerTest, FolderPagesFollowNextLinksOnlyOnTheSameHost) {
  GraphFixture f;
  for (int i = 0; i < 12; ++i)
    f.server.command({{"folder", {{"name", "F" + std::to_string(i)}}}});
  // The fake answers ten folders a page unless asked otherwise: the next link carries the rest.
  f.server.fault({{"path", "^mailFolders\\?"}, {"status", 200},
                  {"json", {{"value", json::array({{{"id", "x"}, {"displayName", "X"}}})},
                            {"@odata.nextLink", f.server.baseURL() + "mailFolders?$skip=250&$top=250"}}}});
  // X is on the canned first page, whose next link leads back to the fake's own address. Finding
  // it in the result shows that following the link adds to the items already read.
  const auto folders = f.graph().folders();
  EXPECT_TRUE(std::any_of(folders.begin(), folders.end(), [](const auto& x) { return x.path == "X"; }));

  f.server.command({{"nextLinkHost", "localhost"}});
  f.server.fault({{"path", "^mailFolders\\?"}, {"status", 200},
                  {"json", {{"value", json::array()},
                            {"@odata.nextLink", "https://localhost:" + std::to_string(f.server.port()) +
                                                    "/v1.0/me/mailFolders?$skip=1"}}}});
  f.server.clearRequests();
  EXPECT_EQ(failureOf([&] { f.backend->folders(); }),
            MailError::protocolViolation(ProtocolIssueKind::malformedResponse,
                                         "continuation link points at another host"));
  // The foreign link carries $skip, so its absence from the log shows that the link was refused
  // before a request, with its token, was sent to it.
  for (const auto& request : f.server.requests())
    EXPECT_FALSE(request["query"].contains("$skip"));
}

TEST(GraphBackendPeerTest, DeltaRefreshesApplyChangesAndStartOverWhenTheLinkExpires) {
  GraphFixture f;
  const auto ids = f.seed("inbox", {"a", "b", "c"});
  f.graph(APIClientPolicy{10, 2, 8, 2, 5, 0.5, 0.5}); // pages of two
  const APIBackendFolder inbox = f.folder("INBOX");
  f.server.clearRequests();
  f.refresh(inbox);
  // Three messages in pages of two need two requests: a and b, then c.
  const auto first = f.server.requestsTo("GET", "mailFolders/");
  ASSERT_EQ(first.size(), 2u);
  // The page size is appended to the client's own Prefer value. Replacing the value would lose the
  // immutable ids, on which the stored entries depend after a move.
  EXPECT_EQ(first[0]["headers"]["Prefer"], "IdType=\"ImmutableId\", odata.maxpagesize=2");
  APIAccountState state = f.state();
  EXPECT_TRUE(state.folders.at("INBOX").enumerated);
  ASSERT_TRUE(state.folders.at("INBOX").deltaLink);
  // UIDs are handed out from 1 by age, so a, b and c get 1, 2 and 3. The checks on entry 1 and on
  // vanished UID 2 below build on this.
  EXPECT_EQ(state.folders.at("INBOX").entries.at(1).id, ids[0]); // oldest first

  // Within the interval nothing is asked.
  f.server.clearRequests();
  // Two seconds fall within the refresh interval; the further ten before the next refresh get past
  // it.
  f.time.clock->advance(2);
  f.refresh(inbox);
  EXPECT_TRUE(f.server.requests().empty());

  // Changes: one read, one moved away; local bits of the stored entry survive.
  f.box->mutate([&](APIAccountState& s) {
    // Bit 1 is read and bit 4 is flagged, as the PATCH bodies in the append test show. Graph knows
    // the message as unflagged, so the refresh turns 2|4 into 2|1: the server decides bits 1 and
    // 4, while bit 2 and the keyword $k are kept from the local entry.
    s.folders.at("INBOX").entries.at(1).flags = flags(2 | 4, {"$k"});
  });
  f.server.command({{"change", {{"ids", {ids[0]}}, {"isRead", true}}}});
  f.backend->move({ids[1]}, inbox, f.folder("Archive"), *f.box);
  f.time.clock->advance(10);
  // Read after the move and before the refresh, so the changes asked for from this point are those
  // the refresh itself records, here the loss of UID 2, the moved message b.
  const uint64_t cursor = f.state().folders.at("INBOX").highestModSeq;
  f.refresh(inbox);
  state = f.state();
  EXPECT_EQ(state.folders.at("INBOX").entries.at(1).flags, flags(2 | 1, {"$k"}));
  EXPECT_EQ(state.changes("INBOX", cursor).vanished, std::vector<IMAPUID>{IMAPUID(2)});
  // Equality can be exact because the clock moves by explicit steps and virtual waits, not by
  // itself.
  EXPECT_EQ(state.folders.at("INBOX").lastRefresh, f.time.clock->now());

  // An expired link is dropped and the folder enumerated again in the same refresh.
  f.server.command({{"expireDelta", true}});
  f.time.clock->advance(10);
  f.server.clearRequests();
  f.refresh(inbox);
  const auto again = f.server.requestsTo("GET", "mailFolders/");
  // An ASSERT, since again[0] and again[1] are read next and would be out of range with fewer
  // requests.
  ASSERT_GE(again.size(), 2u);
  // The first request still tries the stored link and is turned down; the second starts afresh
  // without a token.
  EXPECT_TRUE(again[0]["query"].contains("$deltatoken"));
  EXPECT_FALSE(again[1]["query"].contains("$deltatoken"));
  state = f.state();
  EXPECT_TRUE(state.folders.at("INBOX").deltaLink);
  // Messages a and c remain. Enumerating the folder again has to match them to their existing
  // entries; adding them anew would give four.
  EXPECT_EQ(state.folders.at("INBOX").entries.size(), 2u);
}

TEST(GraphBackendPeerTest, ADeltaLinkOnAnotherHostFailsTheRefreshAndKeepsTheState) {
  GraphFixture f;
  f.seed("inbox", {"a"});
  f.graph();
  const APIBackendFolder inbox = f.folder("INBOX");
  f.refresh(inbox);
  const APIAccountState before = f.state();
  // Affects links the fake hands out from now on. The refresh that follows still uses the good
  // stored link and succeeds, but stores a link on localhost, so the failure appears one refresh
  // later.
  f.server.command({{"nextLinkHost", "localhost"}});
  f.server.command({{"change", {{"count", 1}, {"isRead", true}}}});
  f.time.clock->advance(10);
  f.refresh(inbox); // the stored link is still on 127.0.0.1; the new one is not
  f.time.clock->advance(10);
  EXPECT_EQ(failureOf([&] { f.refresh(inbox); }),
            MailError::protocolViolation(ProtocolIssueKind::malformedResponse,
                                         "continuation link points at another host"));
  EXPECT_EQ(before.folders.at("INBOX").entries.size(), f.state().folders.at("INBOX").entries.size());
}

TEST(GraphBackendPeerTest, MetadataCarriesSizeAndHeadersRebuiltWhenGraphGivesNone) {
  GraphFixture f;
  const auto ids = f.seed("inbox", {"a", "b", "c"});
  f.graph();
  f.server.command({{"omitHeaders", true}});
  f.server.fault({{"path", "^messages/" + idPattern(ids[1])}, {"status", 404}, {"body", "{}"}});
  // One of the three messages answers 404. It is left out of the result, which therefore has two
  // entries, and the others are still returned.
  const auto answer = f.backend->metadata({ids[1], ids[0], ids[2]}, true);
  EXPECT_EQ(answer.size(), 2u);
  const APIMessageMeta& meta = answer.at(ids[0]);
  // The size is that of the whole raw message in bytes, headers and CRLFs included.
  EXPECT_EQ(meta.size, static_cast<int64_t>(testsupport::rawMessage("a", "a@example.test").size()));
  EXPECT_EQ(meta.flags, flags(0));
  ASSERT_TRUE(meta.headers);
  std::map<std::string, std::string> headers;
  for (const auto& pair : *meta.headers)
    headers[pair.name] = pair.value;
  EXPECT_EQ(headers["From"], "Ann <ann@example.test>");
  EXPECT_FALSE(headers.contains("Sender")); // the same as From
  EXPECT_EQ(headers["Subject"], "a");
  // Taken from the Date header of the raw message, not from the received time in May 2024 that
  // seed() gave it.
  EXPECT_EQ(headers["Date"], "Tue, 5 Mar 2024 10:00:00 +0000");
  EXPECT_EQ(headers["Message-ID"], "<a@example.test>");
  const auto request = f.server.requestsTo("GET", "messages/").back();
  EXPECT_EQ(request["query"]["$expand"],
            json::array({"singleValueExtendedProperties($filter=id eq 'Integer 0x0E08')"}));
  // The id's "=" must be percent-encoded in the path; idPattern() cuts ids there for the same
  // reason.
  EXPECT_NE(request["path"].get<std::string>().find("%3D"), std::string::npos);
}

TEST(GraphBackendPeerTest, FlagChangesSendOnlyWhatChanges) {
  using System = MessageFlags::System;
  GraphFixture f;
  const auto ids = f.seed("inbox", {"a"});
  f.graph();
  f.server.clearRequests();
  // Answered has no field in the PATCH the backend sends, so a change of that flag alone must not
  // cause a request.
  f.backend->updateFlags(ids[0], System::answered, {}, *f.box);
  EXPECT_TRUE(f.server.requests().empty());
  // Seen is both added and removed here, and the removal wins: the body says isRead false. Flagged
  // is only added and goes out as "flagged".
  f.backend->updateFlags(ids[0], System{System::seen, System::flagged}, System::seen, *f.box);
  const auto patch = f.server.requestsTo("PATCH", "messages/").at(0);
  EXPECT_EQ(json::parse(patch["body"].get<std::string>()),
            (json{{"isRead", false}, {"flag", {{"flagStatus", "flagged"}}}}));
  EXPECT_EQ(f.message(ids[0])["flagged"], true);
}

TEST(GraphBackendPeerTest, TransfersReportGoneMessagesAndPartialBatches) {
  GraphFixture f;
  const auto ids = f.seed("inbox", {"a", "b", "c"});
  // The third value, 1 instead of peerPolicy's 8, keeps the requests of a batch one after another,
  // so which messages are done when one fails is fixed.
  f.graph(APIClientPolicy{10, 0, 1, 500, 5, 0.5, 0.5});
  const APIBackendFolder inbox = f.folder("INBOX");
  const APIBackendFolder archive = f.folder("Archive");

  f.server.fault({{"path", "^messages/" + idPattern(ids[1])}, {"status", 404}, {"body", "{}"}});
  // A single message that is gone does not fail the batch; it is missing from the returned map,
  // which leads from old id to new id.
  const auto moved = f.backend->move(ids, inbox, archive, *f.box);
  EXPECT_EQ(moved.size(), 2u);
  EXPECT_FALSE(moved.contains(ids[1]));
  EXPECT_EQ(moved.at(ids[0]), ids[0]); // immutable ids survive a move

  const auto more = f.seed("inbox", {"d", "e", "f"});
  f.server.fault({{"path", "^messages/" + idPattern(more[2])}, {"status", 500}});
  try {
    f.backend->copy(more, inbox, archive, *f.box);
    // Without this line a copy that wrongly returned normally would skip the catch block and let
    // the test pass.
    ADD_FAILURE() << "no error";
  } catch (const APIPartialTransfer& partial) {
    // The exception carries the transfers already done, d and e, next to the error that stopped f.
    // The caller needs them, since those copies exist on the server and a blind repeat would make
    // them twice.
    EXPECT_EQ(partial.moved.size(), 2u);
    EXPECT_NE(partial.moved.at(more[0]), more[0]); // copies get ids of their own
    EXPECT_EQ(partial.error, MailError::network(NetworkFailureKind::other, "HTTP 500 from provider API"));
  }
  // Both messages of the batch answer 404 this time. With nothing transferred at all the call
  // throws messageGone instead of returning an empty map.
  f.server.fault({{"path", "^messages/"}, {"status", 404}, {"body", "{}"}, {"times", 2}});
  EXPECT_EQ(failureOf([&] { f.backend->move({more[0], more[1]}, inbox, archive, *f.box); }),
            MailError::protocolViolation(ProtocolIssueKind::messageGone, "HTTP 404 for the message"));
}

// Messages Graph deleted stay deleted in the state although another request of the batch failed.
TEST(GraphBackendPeerTest, PermanentDeletionRecordsWhatWasDeletedEvenWhenAnotherFails) {
  GraphFixture f;
  const auto ids = f.seed("inbox", {"a", "b", "c"});
  f.graph(APIClientPolicy{10, 0, 1, 500, 5, 0.5, 0.5});
  const APIBackendFolder inbox = f.folder("INBOX");
  f.refresh(inbox);
  // The pattern includes permanentDelete, so other requests for this message are answered
  // normally.
  f.server.fault({{"path", "^messages/" + idPattern(ids[1]) + ".*permanentDelete"}, {"status", 500}});
  EXPECT_EQ(failureOf([&] { f.backend->deletePermanently(ids, inbox, *f.box); }),
            MailError::network(NetworkFailureKind::other, "HTTP 500 from provider API"));
  std::vector<std::string> left;
  const APIAccountState current = f.state();
  for (const auto& [uid, entry] : current.folders.at("INBOX").entries)
    left.push_back(entry.id);
  // One request at a time: the first was deleted, the second failed, the third never sent.
  EXPECT_EQ(left, (std::vector<std::string>{ids[1], ids[2]}));
  // The fake agrees with the state: b is still there after its failed request, and a is really
  // gone.
  EXPECT_TRUE(f.message(ids[1]).is_object());
  EXPECT_TRUE(f.message(ids[0]).is_null());
  // A message already gone counts as deleted.
  f.backend->deletePermanently({ids[0]}, inbox, *f.box);
}

TEST(GraphBackendPeerTest, FoldersAreCreatedMovedRenamedAndDeleted) {
  GraphFixture f;
  f.server.command({{"folder", {{"name", "Projects"}}}});
  f.graph();
  // Once the slashes are taken off "/", no name is left to create.
  EXPECT_EQ(failureOf([&] { f.backend->createFolder("/", f.backend->folders()); }),
            MailError::protocolViolation(ProtocolIssueKind::invalidInput, "empty folder name"));
  // Creates the last level of a path and never the ones above it: Projects exists, but
  // Projects/2024 does not, so Q1 has no place to go.
  EXPECT_EQ(failureOf([&] { f.backend->createFolder("Projects/2024/Q1", f.backend->folders()); }),
            MailError::protocolViolation(ProtocolIssueKind::commandRejected, "no parent folder Projects/2024"));
  // Trailing and doubled slashes are dropped, so "Receipts/" becomes Receipts and "Projects//Old"
  // becomes Projects/Old.
  f.backend->createFolder("Receipts/", f.backend->folders());
  f.backend->createFolder("INBOX/Receipts", f.backend->folders());
  f.backend->createFolder("Projects//Old", f.backend->folders());
  EXPECT_NO_THROW(f.folder("Receipts"));
  EXPECT_NO_THROW(f.folder("INBOX/Receipts"));
  EXPECT_NO_THROW(f.folder("Projects/Old"));

  f.server.clearRequests();
  // The parent stays the same, so a single PATCH of the name is enough and no move is posted. The
  // next two renames change the parent, first with the name kept, then with both changed.
  f.backend->renameFolder(f.folder("Projects/Old"), "Projects/New", f.backend->folders());
  EXPECT_EQ(f.server.requestsTo("PATCH", "").size(), 1u);
  EXPECT_TRUE(f.server.requestsTo("POST", "").empty());
  f.backend->renameFolder(f.folder("Projects/New"), "Archive/New", f.backend->folders());
  f.backend->renameFolder(f.folder("Archive/New"), "Top", f.backend->folders());
  EXPECT_NO_THROW(f.folder("Top"));
  const APIBackendFolder unchanged = f.folder("Top");
  // Folder and listing are fetched before the log is cleared; fetched inside the call, their own
  // requests would make the log non-empty.
  const auto listed = f.backend->folders();
  f.server.clearRequests();
  f.backend->renameFolder(unchanged, "Top", listed);
  EXPECT_TRUE(f.server.requests().empty());
  EXPECT_EQ(failureOf([&] { f.backend->renameFolder(f.folder("Top"), "Missing/Top", f.backend->folders()); }),
            MailError::protocolViolation(ProtocolIssueKind::commandRejected, "no parent folder Missing"));
  const APIBackendFolder top = f.folder("Top");
  f.backend->deleteFolder(top);
  f.backend->deleteFolder(top); // gone already: success
}

TEST(GraphBackendPeerTest, SendingAndStoringUseBase64Text) {
  GraphFixture f;
  f.graph();
  EXPECT_EQ(f.backend->sendRaw(testsupport::bytes("0123456789")), "Graph sendMail accepted (HTTP 202)");
  const auto send = f.server.requestsTo("POST", "sendMail").at(0);
  // Ten bytes become 16 characters, two of them padding. The base64 text itself is the body,
  // without a JSON wrapper.
  EXPECT_EQ(send["body"], "MDEyMzQ1Njc4OQ==");
  EXPECT_EQ(send["headers"]["Content-Type"], "text/plain");

  const std::string raw = testsupport::rawMessage("stored", "stored@example.test");
  // An empty patch means that no PATCH may be sent at all, which is different from one with an
  // empty body.
  struct Case {
    MessageFlags flags;
    std::optional<json> patch;
  };
  // Flags 1|4 need both fields, 0 needs nothing, and 2|16 holds bits for which nothing is sent.
  // The last two still count as stored, so the caller sees flagsStored true in all three rounds.
  for (const Case& c : {Case{flags(1 | 4), json{{"isRead", true}, {"flag", {{"flagStatus", "flagged"}}}}},
                        Case{flags(0), std::nullopt}, Case{flags(2 | 16), std::nullopt}}) {
    f.server.clearRequests();
    const auto outcome = f.backend->append(testsupport::bytes(raw), f.folder("Drafts"), c.flags, Date(5));
    ASSERT_TRUE(outcome.id);
    EXPECT_TRUE(outcome.flagsStored);
    const auto patches = f.server.requestsTo("PATCH", "messages/");
    ASSERT_EQ(patches.size(), c.patch ? 1u : 0u);
    if (c.patch) {
      EXPECT_EQ(json::parse(patches[0]["body"].get<std::string>()), *c.patch);
    }
  }
}

// The store succeeded: neither an answer without the new id nor a failed flag change afterwards
// may report the append as failed, or the engine's retry would store the message twice.
TEST(GraphBackendPeerTest, AnAcceptedStoreIsNeverReportedAsFailed) {
  GraphFixture f;
  f.graph();
  const APIBackendFolder drafts = f.folder("Drafts");
  const auto raw = testsupport::bytes(testsupport::rawMessage("x", "x@example.test"));
  // The answer has no body, hence no id to send the PATCH for flag 1 to: the id is empty and
  // flagsStored is false.
  f.server.fault({{"method", "POST"}, {"path", "messages$"}, {"status", 201}, {"body", ""}});
  EXPECT_EQ(f.backend->append(raw, drafts, flags(1), std::nullopt), (APIAppendOutcome{std::nullopt, false}));
  // Again no id, but flags(0) asks for nothing to be set, so flagsStored is true.
  f.server.fault({{"method", "POST"}, {"path", "messages$"}, {"status", 201}, {"json", {{"other", 1}}}});
  EXPECT_EQ(f.backend->append(raw, drafts, flags(0), std::nullopt), (APIAppendOutcome{std::nullopt, true}));
  // Three 503 answers use up the attempts that peerPolicy allows for the PATCH. The message was
  // stored before that, so the outcome keeps its id and reports just the flags as missing.
  f.server.fault({{"method", "PATCH"}, {"status", 503}, {"times", 3}});
  const auto outcome = f.backend->append(raw, drafts, flags(1), std::nullopt);
  ASSERT_TRUE(outcome.id);
  EXPECT_FALSE(outcome.flagsStored);
  EXPECT_TRUE(f.message(*outcome.id).is_object());
}

TEST(GraphBackendPeerTest, SearchesBuildFiltersAndStopAtTheLimit) {
  GraphFixture f;
  const auto ids = f.seed("inbox", {"alpha", "o'brien"});
  f.graph();
  const APIBackendFolder inbox = f.folder("INBOX");
  f.server.clearRequests();
  // The limit equals the received time of o'brien, 08:11, and still finds it, since the filter
  // uses "ge"; alpha at 08:10 is left out.
  EXPECT_EQ(f.backend->search(APISearchQuery::since(*parseISO8601("2024-05-01T08:11:00Z")), inbox),
            std::vector<std::string>{ids[1]});
  // The text brings its own quotes, yet $search must end up with one pair around the word.
  EXPECT_EQ(f.backend->search(APISearchQuery::text("\"alpha\""), inbox), std::vector<std::string>{ids[0]});
  // The id is given bare; the filter needs it in angle brackets and with its apostrophe doubled,
  // as an OData string literal ends at a single one.
  EXPECT_EQ(f.backend->search(APISearchQuery::messageID(InternetMessageID("o'brien@example.test")), inbox),
            std::vector<std::string>{ids[1]});
  EXPECT_EQ(f.backend->search(APISearchQuery::unread(), inbox).size(), 2u);
  const auto searches = f.server.requestsTo("GET", "mailFolders/");
  EXPECT_EQ(searches[0]["query"]["$filter"], json::array({"receivedDateTime ge 2024-05-01T08:11:00Z"}));
  EXPECT_EQ(searches[1]["query"]["$search"], json::array({"\"alpha\""}));
  EXPECT_EQ(searches[2]["query"]["$filter"], json::array({"internetMessageId eq '<o''brien@example.test>'"}));
  EXPECT_EQ(searches[3]["query"]["$filter"], json::array({"isRead eq false"}));

  // Pages that never end: the search stops at 10,000 ids.
  json faults = json::array();
  // The 100 pages offer 25,000 ids, and 40 of them reach the limit (40 * 250 = 10,000). Each page
  // repeats the ids id0 to id249, so the limit counts collected ids without removing duplicates.
  // The $skip value differs from page to page, because a repeated link would end the search with
  // an error.
  for (int p = 0; p < 100; ++p) {
    json page = {{"value", json::array()}};
    for (int i = 0; i < 250; ++i)
      page["value"].push_back({{"id", "id" + std::to_string(i)}});
    page["@odata.nextLink"] = f.server.baseURL() + "mailFolders/x/messages?$skip=" + std::to_string(250 * (p + 1));
    faults.push_back({{"path", "messages"}, {"status", 200}, {"json", page}});
  }
  f.server.command({{"faults", faults}});
  EXPECT_EQ(f.backend->search(APISearchQuery::unread(), inbox).size(), 10000u);
  f.server.command({{"clearFaults", true}});
}

// A next link that comes back again would page forever, collecting the same items: every paged
// listing ends with an error at the first repeat, and a failed delta pass keeps the old state.
TEST(GraphBackendPeerTest, ANextLinkThatRepeatsEndsTheListing) {
  GraphFixture f;
  f.seed("inbox", {"a"});
  f.graph();
  const APIBackendFolder inbox = f.folder("INBOX");
  // Stores a first delta link, so the delta case below has an old state that could be damaged.
  f.refresh(inbox);
  const APIAccountState before = f.state();
  const MailError repeated =
      MailError::protocolViolation(ProtocolIssueKind::unexpectedResponse, "provider API repeated a page link");
  // Serves the same page with the same next link up to 50 times, so the second answer already
  // repeats the link of the first.
  const auto loopOn = [&](const std::string& path, const std::string& next) {
    f.server.fault({{"path", path}, {"status", 200}, {"times", 50},
                    {"json", {{"value", json::array({{{"id", "x"}, {"displayName", "X"}}})},
                              {"@odata.nextLink", f.server.baseURL() + next}}}});
  };
  const struct {
    const char* name;
    std::string path;
    std::string next;
    std::function<void()> run;
  } cases[] = {
      {"folders", "^mailFolders\\?", "mailFolders?$skip=10", [&] { f.backend->folders(); }},
      {"delta pass", "delta", "mailFolders/inbox/messages/delta?$skiptoken=1",
       [&] { f.time.clock->advance(10); f.refresh(inbox); }},
      {"search", "messages", "mailFolders/inbox/messages?$skip=10",
       [&] { f.backend->search(APISearchQuery::unread(), inbox); }},
  };
  for (const auto& c : cases) {
    loopOn(c.path, c.next);
    f.server.clearRequests();
    EXPECT_EQ(failureOf(c.run), repeated) << c.name;
    EXPECT_LT(f.server.requests().size(), 10u) << c.name; // stopped at the repeat, not 50 pages on
    // The listing stops early and leaves most of the 50 answers unused; they are dropped so that
    // they cannot answer requests of a later case.
    f.server.command({{"clearFaults", true}});
  }
  // The link from before the failed pass is still stored, so a later refresh can go on from there.
  EXPECT_EQ(f.state().folders.at("INBOX").deltaLink, before.folders.at("INBOX").deltaLink);
}

} // namespace
} // namespace zarodido
