/*
 * Runs GmailAPIBackend against a fake Gmail server and checks both the requests it sends and the
 * account state it leaves behind. A test seeds messages or labels through server commands, builds
 * the backend with gmail(), acts on folders found by path, then reads the recorded requests, the
 * mailbox or the server's own labels. The mailbox carries folder entries and the history cursor
 * from one refresh to the next, so the order of refreshes, clock advances and injected faults
 * decides which requests are due. Request logs are cleared just before the step under test, so
 * that counts cover that step alone.
 */
#include "Providers/GmailAPIBackend.h"

#include "../ProviderTestSupport.h"
#include "ProviderPeerSupport.h"

#include <gtest/gtest.h>

namespace zarodido {
namespace {

using testsupport::APIFakeServer;
using testsupport::failureOf;
using testsupport::flags;
using testsupport::PeerClock;
using nlohmann::json;

// Everything one test shares. gmail() must run before folder() or refresh() needs the backend,
// because the pointer is null until then.
struct GmailFixture {
  GmailFixture() : server(APIFakeServer::Kind::gmail) {}

  // Replaces any earlier backend, so a reference from a previous call dangles. The mailbox and the
  // cached folder list are kept.
  GmailAPIBackend& gmail(APIClientPolicy policy = testsupport::peerPolicy) {
    backend = std::make_unique<GmailAPIBackend>(testsupport::fakeClient(server, time, policy));
    return *backend;
  }
  /// Seeds messages oldest first; returns their ids.
  std::vector<std::string> seed(const std::vector<std::pair<std::string, std::vector<std::string>>>& messages) {
    json items = json::array();
    // Messages get dates one millisecond apart: the first is 1700000000000, the second
    // 1700000000001. Seed order is therefore age order, and tests that expect exact dates or
    // oldest-first listings depend on it.
    long long date = 1'700'000'000'000;
    for (const auto& [subject, labels] : messages)
      items.push_back({{"raw", testsupport::rawMessage(subject, subject + "@example.test")},
                       {"labels", labels}, {"internalDate", date++ * 1}});
    return server.command({{"seed", items}})["ids"].get<std::vector<std::string>>();
  }
  /// The folder from the list read last, reading the list again when it lacks the path.
  APIBackendFolder folder(const std::string& path) {
    // The first round searches the cached list and the second searches a fresh one. A hit in the
    // cache sends no request, which the tests that expect zero or one request rely on. The cache
    // is not dropped after a rename or delete, so an old path can still be found in it.
    for (int attempt = 0; attempt < 2; ++attempt) {
      for (const auto& candidate : listed)
        if (candidate.path == path)
          return candidate;
      listed = backend->folders();
    }
    throw std::runtime_error("no folder " + path);
  }
  // Works like one engine refresh: the folder's state is created under its provider ID first, then
  // the backend fills it from the server.
  void refresh(const std::string& path) {
    const APIBackendFolder found = folder(path);
    box->mutate([&](APIAccountState& state) { state.ensureFolder(path, found.providerID); });
    backend->refresh(found, *box);
  }
  // Returns a copy, so a test can keep a snapshot and compare it with the state after a later
  // refresh.
  APIAccountState state() { return box->read([](const APIAccountState& s) { return s; }); }
  // Reads local state only and sends nothing. Throws when the folder has no state yet, that is,
  // when nothing has refreshed or created it.
  std::vector<std::string> idsIn(const std::string& path) {
    std::vector<std::string> ids;
    // The copy needs a name: looping directly over a member of the temporary would leave the loop
    // with a destroyed object.
    const APIAccountState current = state();
    for (const auto& [uid, entry] : current.folders.at(path).entries)
      ids.push_back(entry.id);
    return ids;
  }
  // Asks the fake server, not the mailbox, so it shows what a change really did remotely. An
  // unknown message gives null, which differs from the empty array of a message without labels.
  json labelsOf(const std::string& id) {
    const json current = server.state();
    for (const auto& message : current["messages"])
      if (message["id"] == id)
        return message["labels"];
    return nullptr;
  }

  // Members are destroyed in reverse order, so the backend, whose client is built from the server
  // and the clock, goes before both. Keep these two declared first.
  APIFakeServer server;
  PeerClock time;
  std::unique_ptr<GmailAPIBackend> backend;
  std::vector<APIBackendFolder> listed;
  std::shared_ptr<APIAccountMailbox> box = std::make_shared<APIAccountMailbox>(
      "gmail-me@example.test", std::make_shared<InMemoryAPIAdapterStateStore>());
};

// INBOX comes first and the rest follow in byte order: 'W' (87) sorts before '[' (91), and '['
// before 'w' (119). That puts "Work/Alpha" ahead of the [Gmail] folders and "work" behind them,
// and the two spellings stay separate folders.
TEST(GmailBackendPeerTest, LabelsBecomeFoldersInAFixedOrder) {
  GmailFixture f;
  for (const char* name : {"Work/Alpha", "Archive", "work"})
    f.server.command({{"label", {{"name", name}}}});
  std::vector<std::string> paths;
  std::map<std::string, APIBackendFolder> byPath;
  for (const auto& folder : f.gmail().folders()) {
    paths.push_back(folder.path);
    byPath[folder.path] = folder;
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"INBOX", "Archive", "Work/Alpha", "[Gmail]/All Mail",
                                             "[Gmail]/Drafts", "[Gmail]/Important", "[Gmail]/Sent Mail",
                                             "[Gmail]/Spam", "[Gmail]/Starred", "[Gmail]/Trash", "work"}));
  EXPECT_EQ(byPath["[Gmail]/Spam"].role, FolderRole::junk);
  EXPECT_EQ(byPath["[Gmail]/Spam"].attributes, std::set<std::string>{"junk"});
  EXPECT_EQ(byPath["[Gmail]/Important"].role, FolderRole::custom);
  EXPECT_TRUE(byPath["[Gmail]/Important"].attributes.empty());
  // Gmail has no label for all mail, so this ID is a marker of the backend's own. It must not be
  // sent as a label, and the folder exists even when the server lists no labels.
  EXPECT_EQ(byPath["[Gmail]/All Mail"].providerID, "@all");
  EXPECT_EQ(byPath["INBOX"].role, FolderRole::inbox);

  // A reply without labels still gives INBOX and All Mail.
  f.server.fault({{"path", "^labels$"}, {"status", 200}, {"json", json::object()}});
  const auto bare = f.backend->folders();
  ASSERT_EQ(bare.size(), 2u);
  EXPECT_EQ(bare[0].path, "INBOX");
  EXPECT_EQ(bare[1].path, "[Gmail]/All Mail");
}

// 1,200 messages take pages of 500, 500 and 200. UIDs are given by age across all pages: the
// oldest message gets UID 1 and the newest UID 1200.
TEST(GmailBackendPeerTest, TheFirstRefreshReadsTheProfileAndListsTheFolderOldestFirst) {
  GmailFixture f;
  std::vector<std::pair<std::string, std::vector<std::string>>> seeds;
  for (int i = 0; i < 1200; ++i)
    seeds.push_back({"m" + std::to_string(i), {"INBOX"}});
  const auto ids = f.seed(seeds);
  f.gmail();
  f.server.clearRequests();
  f.refresh("INBOX");
  // The profile supplies the history ID from which later passes start, so a first refresh has no
  // history to ask for.
  EXPECT_EQ(f.server.requestsTo("GET", "profile").size(), 1u);
  EXPECT_TRUE(f.server.requestsTo("GET", "history").empty());
  const auto listings = f.server.requestsTo("GET", "messages");
  ASSERT_EQ(listings.size(), 3u); // pages of 500
  EXPECT_EQ(listings[0]["query"]["labelIds"], json::array({"INBOX"}));
  EXPECT_FALSE(listings[0]["query"].contains("pageToken"));
  EXPECT_EQ(listings[1]["query"]["pageToken"], json::array({"500"}));
  const APIAccountState state = f.state();
  EXPECT_TRUE(state.folders.at("INBOX").enumerated);
  EXPECT_EQ(state.folders.at("INBOX").entries.at(1).id, ids.front());
  EXPECT_EQ(state.folders.at("INBOX").entries.at(1200).id, ids.back());
  EXPECT_TRUE(state.historyID);
  // The time comes from the fake clock. Later refreshes measure their interval from it.
  EXPECT_EQ(state.lastRefresh, f.time.clock->now());
}

// Gmail leaves spam and trash out of a listing unless told otherwise. All Mail relies on that to
// show one of the three messages, while Trash must ask for them or it would come back empty.
TEST(GmailBackendPeerTest, AllMailListsWithoutALabelAndTrashIncludesSpamAndTrash) {
  GmailFixture f;
  f.seed({{"in", {"INBOX"}}, {"gone", {"TRASH"}}, {"junk", {"SPAM"}}});
  f.gmail();
  f.server.clearRequests();
  f.refresh("[Gmail]/All Mail");
  f.refresh("[Gmail]/Trash");
  const auto listings = f.server.requestsTo("GET", "messages");
  ASSERT_EQ(listings.size(), 2u);
  EXPECT_FALSE(listings[0]["query"].contains("labelIds"));
  EXPECT_EQ(listings[1]["query"]["labelIds"], json::array({"TRASH"}));
  EXPECT_EQ(listings[1]["query"]["includeSpamTrash"], json::array({"true"}));
  EXPECT_EQ(f.idsIn("[Gmail]/All Mail").size(), 1u);
  EXPECT_EQ(f.idsIn("[Gmail]/Trash").size(), 1u);
}

TEST(GmailBackendPeerTest, OneHistoryPassServesEveryFolderOncePerInterval) {
  GmailFixture f;
  const auto ids = f.seed({{"a", {"INBOX"}}, {"b", {"INBOX", "STARRED"}}});
  const std::string label = f.server.command({{"label", {{"name", "Work"}}}})["id"];
  f.gmail();
  f.refresh("INBOX");
  f.refresh("Work");
  f.refresh("[Gmail]/All Mail");

  // Another client changes labels: 1,001 history records, three pages.
  f.server.command({{"relabel", {{"ids", {ids[0]}}, {"add", {label, "UNREAD"}}, {"remove", {"INBOX"}}}}});
  for (int i = 0; i < 500; ++i) {
    // Adding and removing the same label gives two records per round and no net change, so 1 + 500
    // × 2 = 1,001 records build up while message "b" ends as it began.
    f.server.command({{"relabel", {{"ids", {ids[1]}}, {"add", {"IMPORTANT"}}}}});
    f.server.command({{"relabel", {{"ids", {ids[1]}}, {"remove", {"IMPORTANT"}}}}});
  }
  f.server.clearRequests();
  f.time.clock->advance(2); // within the interval: nothing asked
  f.refresh("INBOX");
  // Empty means no label listing either: refresh() must find INBOX in the cached folder list.
  EXPECT_TRUE(f.server.requests().empty());

  // 2 + 3 = 5 since the last refresh, at which point the history pass is due again.
  f.time.clock->advance(3);
  // Taken before the pass because each page must start from this same ID and only the page token
  // may change. Moving the start between pages would not match the token.
  const std::string before = *f.state().historyID;
  f.refresh("INBOX");
  const auto pages = f.server.requestsTo("GET", "history");
  ASSERT_EQ(pages.size(), 3u);
  for (const auto& page : pages)
    EXPECT_EQ(page["query"]["startHistoryId"], json::array({before}));
  EXPECT_FALSE(pages[0]["query"].contains("pageToken"));
  EXPECT_TRUE(pages[2]["query"].contains("pageToken"));
  EXPECT_EQ(f.state().historyID, std::to_string(f.server.state()["historyId"].get<long long>()));
  // The pass reached every folder: "a" left INBOX, joined Work unread, stays in All Mail.
  EXPECT_EQ(f.idsIn("INBOX"), std::vector<std::string>{ids[1]});
  EXPECT_EQ(f.idsIn("Work"), std::vector<std::string>{ids[0]});
  const APIAccountState state = f.state();
  // Bit 1 is seen and bit 4 is flagged. Seen is the absence of UNREAD: UNREAD alone gives 0,
  // STARRED without UNREAD gives 1 | 4 = 5, and both labels together give 4.
  EXPECT_EQ(state.entryForID("Work", ids[0])->flags, flags(0));
  EXPECT_EQ(state.entryForID("[Gmail]/All Mail", ids[0])->flags, flags(0));
  EXPECT_EQ(state.entryForID("INBOX", ids[1])->flags, flags(1 | 4));
}

// Two ways a message can vanish. The history may report the deletion itself, or it may report only
// a label change and the read that follows finds nothing. The third message shows that untouched
// entries survive.
TEST(GmailBackendPeerTest, MessagesDeletedOrGoneLeaveEveryFolder) {
  GmailFixture f;
  const auto ids = f.seed({{"a", {"INBOX"}}, {"b", {"INBOX"}}, {"c", {"INBOX"}}});
  f.gmail();
  f.refresh("INBOX");
  f.refresh("[Gmail]/All Mail");
  f.server.command({{"relabel", {{"ids", {ids[0]}}, {"add", {"STARRED"}}}}});
  f.server.command({{"deleteMessages", {ids[0]}}}); // changed, then deleted: never read
  f.server.command({{"relabel", {{"ids", {ids[1]}}, {"remove", {"INBOX"}}}}});
  // The message still exists on the server, but its read answers 404. That must count as deleted
  // and remove it from All Mail too, not make the refresh fail.
  f.server.fault({{"path", "^messages/" + ids[1]}, {"status", 404}, {"body", "{}"}});
  f.time.clock->advance(10);
  f.server.clearRequests();
  f.refresh("INBOX");
  for (const auto& request : f.server.requestsTo("GET", "messages/"))
    EXPECT_NE(request["path"], "messages/" + ids[0]);
  EXPECT_EQ(f.idsIn("INBOX"), std::vector<std::string>{ids[2]});
  EXPECT_EQ(f.idsIn("[Gmail]/All Mail"), std::vector<std::string>{ids[2]});
}

// The cursor may advance only after the changed messages have been read. If it moved on first, the
// star added here would be lost for good.
TEST(GmailBackendPeerTest, AFailedChangeReadLeavesTheHistoryToBeRepeated) {
  GmailFixture f;
  const auto ids = f.seed({{"a", {"INBOX"}}});
  f.gmail();
  f.refresh("INBOX");
  f.server.command({{"relabel", {{"ids", {ids[0]}}, {"add", {"STARRED"}}}}});
  const std::string cursor = *f.state().historyID;
  f.server.fault({{"path", "^messages/"}, {"status", 500}});
  f.time.clock->advance(10);
  EXPECT_EQ(failureOf([&] { f.refresh("INBOX"); }),
            MailError::network(NetworkFailureKind::other, "HTTP 500 from provider API"));
  EXPECT_EQ(f.state().historyID, cursor);
  f.server.clearRequests();
  // The clock has not been advanced since the failure, so this also shows that a failed pass does
  // not start a new waiting interval.
  f.refresh("INBOX");
  EXPECT_EQ(f.server.requestsTo("GET", "history").at(0)["query"]["startHistoryId"],
            json::array({cursor}));
  EXPECT_EQ(f.state().entryForID("INBOX", ids[0])->flags, flags(1 | 4));
}

// Without the history nobody can tell what changed, so old UIDs are given up in every folder
// through a new UIDVALIDITY. Only the folder being refreshed is listed again now; the others are
// marked as not enumerated and wait for their own refresh.
TEST(GmailBackendPeerTest, LostHistoryStartsEveryFolderAfresh) {
  GmailFixture f;
  f.seed({{"a", {"INBOX"}}, {"b", {"INBOX"}}});
  f.gmail();
  f.refresh("INBOX");
  f.refresh("[Gmail]/Starred");
  const APIAccountState before = f.state();
  f.server.command({{"expireHistory", true}});
  f.server.command({{"relabel", {{"count", 1}, {"add", {"STARRED"}}}}});
  f.time.clock->advance(10);
  f.refresh("INBOX");
  const APIAccountState after = f.state();
  EXPECT_NE(after.folders.at("INBOX").uidValidity, before.folders.at("INBOX").uidValidity);
  EXPECT_NE(after.folders.at("[Gmail]/Starred").uidValidity,
            before.folders.at("[Gmail]/Starred").uidValidity);
  EXPECT_TRUE(after.folders.at("INBOX").enumerated); // listed again at once
  EXPECT_EQ(after.folders.at("INBOX").entries.size(), 2u);
  EXPECT_FALSE(after.folders.at("[Gmail]/Starred").enumerated);
  // The cursor restarts at the server's current ID. Keeping the expired one would lose the history
  // again at the next pass.
  EXPECT_EQ(after.historyID, std::to_string(f.server.state()["historyId"].get<long long>()));
}

// A page token that comes back again would page forever: the listing and the history pass end
// with an error at the first repeat, and the history is not advanced.
TEST(GmailBackendPeerTest, APageTokenThatRepeatsEndsTheListing) {
  GmailFixture f;
  f.seed({{"a", {"INBOX"}}});
  f.gmail();
  const MailError repeated =
      MailError::protocolViolation(ProtocolIssueKind::unexpectedResponse, "provider API repeated a page link");
  // The fault can answer 50 times, far more than needed, so a count of two requests shows that the
  // backend stopped by itself. The escaped question mark ties the pattern to listings, because a
  // single-message path has a slash there.
  f.server.fault({{"method", "GET"}, {"path", "^messages\\?"}, {"status", 200}, {"times", 50},
                  {"json", {{"messages", json::array({{{"id", "x"}}})}, {"nextPageToken", "again"}}}});
  f.server.clearRequests();
  EXPECT_EQ(failureOf([&] { f.refresh("INBOX"); }), repeated);
  EXPECT_EQ(f.server.requestsTo("GET", "messages").size(), 2u); // the first page and one repeat
  // Drops the answers left over from the fault; otherwise the next refresh would meet the repeated
  // token again.
  f.server.command({{"clearFaults", true}});

  f.refresh("INBOX");
  const std::optional<std::string> historyID = f.state().historyID;
  f.server.command({{"relabel", {{"count", 1}, {"add", {"STARRED"}}}}});
  // The page carries a history ID of its own. Storing it although the pass failed would skip the
  // changes not yet read.
  f.server.fault({{"method", "GET"}, {"path", "^history"}, {"status", 200}, {"times", 50},
                  {"json", {{"history", json::array()}, {"historyId", "99999"}, {"nextPageToken", "again"}}}});
  f.time.clock->advance(10);
  f.server.clearRequests();
  EXPECT_EQ(failureOf([&] { f.refresh("INBOX"); }), repeated);
  EXPECT_EQ(f.server.requestsTo("GET", "history").size(), 2u);
  EXPECT_EQ(f.state().historyID, historyID);
  f.server.command({{"clearFaults", true}});
}

TEST(GmailBackendPeerTest, ReadsGiveMetadataAndRawMessages) {
  GmailFixture f;
  const auto ids = f.seed({{"first", {"INBOX", "UNREAD", "STARRED"}}, {"second", {"INBOX"}}});
  f.gmail();
  f.server.command({{"deleteMessages", {ids[1]}}});
  // The second message is already deleted. A metadata read leaves such an ID out of the result and
  // returns the rest, whereas a raw read of the same ID throws messageGone.
  const auto minimal = f.backend->metadata({ids[0], ids[1]}, false);
  ASSERT_EQ(minimal.size(), 1u);
  EXPECT_FALSE(minimal.at(ids[0]).headers);
  EXPECT_EQ(minimal.at(ids[0]).flags, flags(4));
  EXPECT_EQ(minimal.at(ids[0]).date, Date::fromUnixMilliseconds(1'700'000'000'000));
  const auto full = f.backend->metadata({ids[0]}, true);
  const auto headers = *full.at(ids[0]).headers;
  ASSERT_FALSE(headers.empty());
  EXPECT_EQ(headers[2], (APIHeaderPair{"Subject", "first"}));
  // The last request is the one wanted, because the read without headers went to the same path
  // earlier.
  const auto request = f.server.requestsTo("GET", "messages/" + ids[0]).back();
  EXPECT_EQ(request["query"]["format"], json::array({"metadata"}));
  EXPECT_EQ(request["query"]["metadataHeaders"].size(), 13u);

  EXPECT_EQ(testsupport::text(f.backend->rawMessage(ids[0])),
            testsupport::rawMessage("first", "first@example.test"));
  EXPECT_EQ(failureOf([&] { f.backend->rawMessage(ids[1]); }),
            MailError::protocolViolation(ProtocolIssueKind::messageGone, "HTTP 404 for the message"));
  // Asterisks are outside the base64url alphabet, so content that cannot be decoded is reported as
  // a malformed response and not returned as an empty message.
  f.server.fault({{"path", "^messages/"}, {"status", 200}, {"json", {{"id", ids[0]}, {"raw", "***"}}}});
  EXPECT_EQ(failureOf([&] { f.backend->rawMessage(ids[0]); }),
            MailError::protocolViolation(ProtocolIssueKind::malformedResponse,
                                         "Gmail message has no raw content"));
}

// Setting seen removes UNREAD and clearing seen adds it, while flagged maps directly to STARRED.
// Both lists are sent even when one is empty.
TEST(GmailBackendPeerTest, FlagChangesAreLabelChanges) {
  using System = MessageFlags::System;
  struct Case {
    System set;
    System clear;
    // No value means that no request is expected: answered and deleted have no Gmail label to
    // change.
    std::optional<json> body;
  };
  const std::vector<Case> cases = {
      {System::seen, {}, json{{"addLabelIds", json::array()}, {"removeLabelIds", {"UNREAD"}}}},
      {System::flagged, System::seen, json{{"addLabelIds", {"UNREAD", "STARRED"}}, {"removeLabelIds", json::array()}}},
      {System::answered, System::deleted, std::nullopt},
  };
  for (const Case& c : cases) {
    // A fresh fixture per case keeps labels and requests of one case out of the next.
    GmailFixture f;
    const auto ids = f.seed({{"a", {"INBOX"}}});
    f.gmail();
    f.server.clearRequests();
    f.backend->updateFlags(ids[0], c.set, c.clear, *f.box);
    const auto posts = f.server.requestsTo("POST", "messages/");
    ASSERT_EQ(posts.size(), c.body ? 1u : 0u);
    if (c.body) {
      EXPECT_EQ(json::parse(posts[0]["body"].get<std::string>()), *c.body);
    }
  }
}

TEST(GmailBackendPeerTest, MovesAndCopiesFollowTheLabelRules) {
  GmailFixture f;
  const std::string work = f.server.command({{"label", {{"name", "Work"}}}})["id"];
  const auto ids = f.seed({{"a", {"INBOX"}}, {"b", {work, "INBOX"}}, {"c", {"TRASH"}}, {"d", {"INBOX"}},
                           {"e", {"INBOX"}}});
  f.gmail();
  // A Gmail move only changes labels, so the message keeps its ID and the returned map sends each
  // ID to itself.
  const auto map = f.backend->move({ids[0]}, f.folder("INBOX"), f.folder("[Gmail]/Spam"), *f.box);
  EXPECT_EQ(map, (std::map<std::string, std::string>{{ids[0], ids[0]}}));
  EXPECT_EQ(f.labelsOf(ids[0]), json::array({"SPAM"}));
  // The source is Work, yet INBOX goes as well: a message moved to spam must not stay visible in
  // the inbox.
  f.backend->move({ids[1]}, f.folder("Work"), f.folder("[Gmail]/Spam"), *f.box);
  EXPECT_EQ(f.labelsOf(ids[1]), json::array({"SPAM"}));
  f.server.clearRequests();
  // Leaving the trash takes two requests in this order. The untrash call takes care of TRASH, so
  // the label change that follows only adds INBOX and removes nothing.
  f.backend->move({ids[2]}, f.folder("[Gmail]/Trash"), f.folder("INBOX"), *f.box);
  const auto posts = f.server.requestsTo("POST", "messages/");
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0]["path"], "messages/" + ids[2] + "/untrash");
  EXPECT_EQ(json::parse(posts[1]["body"].get<std::string>()),
            (json{{"addLabelIds", {"INBOX"}}, {"removeLabelIds", json::array()}}));
  f.server.clearRequests();
  f.backend->move({ids[3]}, f.folder("INBOX"), f.folder("[Gmail]/Trash"), *f.box);
  // The trash call does the whole move, so no label change may follow it. The count also needs
  // both folders to come from the cached list.
  ASSERT_EQ(f.server.requests().size(), 1u);
  EXPECT_EQ(f.server.requests()[0]["path"], "messages/" + ids[3] + "/trash");

  f.server.clearRequests();
  // Every message copied to All Mail is there already, so the copy succeeds with unchanged IDs and
  // without a request.
  EXPECT_EQ(f.backend->copy({ids[4]}, f.folder("INBOX"), f.folder("[Gmail]/All Mail"), *f.box),
            (std::map<std::string, std::string>{{ids[4], ids[4]}}));
  EXPECT_TRUE(f.server.requests().empty());
  f.backend->copy({ids[4]}, f.folder("INBOX"), f.folder("Work"), *f.box);
  EXPECT_EQ(f.labelsOf(ids[4]), json::array({"INBOX", work}));
}

// A batch cut short by one failure still reports the messages Gmail moved, so that the
// engine's retry does not move them again.
TEST(GmailBackendPeerTest, AMoveThatFailsHalfWayReportsWhatWasMoved) {
  GmailFixture f;
  const auto ids = f.seed({{"a", {"INBOX"}}, {"b", {"INBOX"}}, {"c", {"INBOX"}}, {"d", {"INBOX"}}, {"e", {"INBOX"}}});
  f.gmail(APIClientPolicy{10, 0, 1, 500, 5, 0.5, 0.5});
  f.server.fault({{"path", "^messages/" + ids[2] + "/modify"}, {"status", 500}});
  try {
    f.backend->move(ids, f.folder("INBOX"), f.folder("[Gmail]/All Mail"), *f.box);
    // Without this line the test would pass when the move throws nothing at all.
    ADD_FAILURE() << "no error";
  } catch (const APIPartialTransfer& partial) {
    EXPECT_EQ(partial.error, MailError::network(NetworkFailureKind::other, "HTTP 500 from provider API"));
    // Four of five: the messages after the failed third one are moved and reported too, not only
    // the two before it.
    EXPECT_EQ(partial.moved.size(), 4u);
    EXPECT_FALSE(partial.moved.contains(ids[2]));
  }
  EXPECT_EQ(f.labelsOf(ids[2]), json::array({"INBOX"}));
  // A move from INBOX to All Mail is an archive: it removes INBOX and adds nothing, which leaves
  // no labels.
  EXPECT_EQ(f.labelsOf(ids[4]), json::array());
  // With nothing moved the failure itself is thrown.
  f.server.fault({{"path", "^messages/"}, {"status", 500}, {"times", 10}});
  EXPECT_EQ(failureOf([&] { f.backend->move({ids[2]}, f.folder("INBOX"), f.folder("[Gmail]/All Mail"), *f.box); }),
            MailError::network(NetworkFailureKind::other, "HTTP 500 from provider API"));
}

// In an ordinary folder a delete removes only that label. In All Mail it moves the message to the
// trash, and only in Trash does it send a real DELETE.
TEST(GmailBackendPeerTest, DeletingDependsOnTheFolder) {
  GmailFixture f;
  const auto ids = f.seed({{"a", {"INBOX"}}, {"b", {"INBOX"}}, {"c", {"TRASH"}}});
  f.gmail();
  // Gives Trash its local entries, which the checks below read without another refresh.
  f.refresh("[Gmail]/Trash");
  f.backend->deletePermanently({ids[0]}, f.folder("INBOX"), *f.box);
  EXPECT_EQ(f.labelsOf(ids[0]), json::array());
  f.backend->deletePermanently({ids[1]}, f.folder("[Gmail]/All Mail"), *f.box);
  EXPECT_EQ(f.labelsOf(ids[1]), json::array({"INBOX", "TRASH"}));
  f.server.fault({{"method", "DELETE"}, {"status", 404}, {"body", "{}"}});
  // The message deleted from All Mail is already in the local Trash, behind the older entry,
  // because the backend updates the mailbox itself after the change.
  EXPECT_EQ(f.idsIn("[Gmail]/Trash"), (std::vector<std::string>{ids[2], ids[1]}));
  // The server answers 404, which means the message is gone, so the local entry is removed just as
  // after a success.
  f.backend->deletePermanently({ids[2]}, f.folder("[Gmail]/Trash"), *f.box);
  EXPECT_EQ(f.idsIn("[Gmail]/Trash"), std::vector<std::string>{ids[1]});
}

TEST(GmailBackendPeerTest, UserLabelsAreCreatedRenamedAndDeleted) {
  GmailFixture f;
  for (const char* name : {"Work", "Work/Old", "Work/A", "Workshop"})
    f.server.command({{"label", {{"name", name}}}});
  f.gmail();
  f.backend->createFolder("Projects/2024", f.backend->folders());
  const auto create = f.server.requestsTo("POST", "labels").at(0);
  EXPECT_EQ(json::parse(create["body"].get<std::string>()),
            (json{{"name", "Projects/2024"}, {"labelListVisibility", "labelShow"},
                  {"messageListVisibility", "show"}}));
  f.server.clearRequests();
  // Gmail labels are flat and a slash is only part of the name, so children must be renamed one by
  // one. "Work/A" becomes "Jobs/A", but "Workshop" merely shares the first letters and gets no
  // request.
  f.backend->renameFolder(f.folder("Work"), "Jobs", f.backend->folders());
  std::vector<std::string> names;
  for (const auto& request : f.server.requestsTo("PATCH", "labels/"))
    names.push_back(json::parse(request["body"].get<std::string>())["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"Jobs", "Jobs/A", "Jobs/Old"}));
  EXPECT_NO_THROW(f.folder("Workshop"));

  f.server.clearRequests();
  EXPECT_EQ(failureOf([&] { f.backend->renameFolder(f.folder("[Gmail]/Sent Mail"), "X", {}); }),
            MailError::protocolViolation(ProtocolIssueKind::commandRejected,
                                         "Gmail system labels cannot be renamed"));
  EXPECT_EQ(failureOf([&] { f.backend->deleteFolder(f.folder("INBOX")); }),
            MailError::protocolViolation(ProtocolIssueKind::commandRejected,
                                         "Gmail system labels cannot be deleted"));
  // The empty path matches all requests of a method, so a sum of zero shows that both refusals
  // happened before anything was sent.
  EXPECT_EQ(f.server.requestsTo("PATCH", "").size() + f.server.requestsTo("DELETE", "").size(), 0u);
  const APIBackendFolder jobs = f.folder("Jobs");
  f.backend->deleteFolder(jobs);
  f.backend->deleteFolder(jobs); // already gone: 404 counts as deleted
}

TEST(GmailBackendPeerTest, SearchesBuildGmailQueries) {
  GmailFixture f;
  const auto ids = f.seed({{"alpha", {"INBOX", "UNREAD"}}, {"beta", {"INBOX"}}});
  f.gmail();
  f.server.clearRequests();
  // The fraction is cut off: 1699999999.75 is sent as 1699999999. Rounding up to 1700000000 could
  // exclude messages from the boundary second, where both seeded messages lie.
  EXPECT_EQ(f.backend->search(APISearchQuery::since(Date::fromUnixSeconds(1'699'999'999.75)), f.folder("INBOX")).size(), 2u);
  EXPECT_EQ(f.backend->search(APISearchQuery::messageID(InternetMessageID("beta@example.test")), f.folder("INBOX")),
            std::vector<std::string>{ids[1]});
  EXPECT_EQ(f.backend->search(APISearchQuery::unread(), f.folder("[Gmail]/All Mail")),
            std::vector<std::string>{ids[0]});
  EXPECT_EQ(f.backend->search(APISearchQuery::text("Hello alpha"), f.folder("INBOX")),
            std::vector<std::string>{ids[0]});
  const auto searches = f.server.requestsTo("GET", "messages");
  EXPECT_EQ(searches[0]["query"]["q"], json::array({"after:1699999999"}));
  EXPECT_EQ(searches[1]["query"]["q"], json::array({"rfc822msgid:beta@example.test"}));
  EXPECT_EQ(searches[2]["query"]["q"], json::array({"is:unread"}));
  EXPECT_FALSE(searches[2]["query"].contains("labelIds"));
}

TEST(GmailBackendPeerTest, SendingAndStoringEncodeTheMessageURLSafe) {
  GmailFixture f;
  f.gmail();
  // A result of zero from rfind at position 0 means that the text starts with this prefix.
  EXPECT_EQ(f.backend->sendRaw({0xFB, 0xFF}).rfind("Gmail API accepted message ", 0), 0u);
  // The bytes FB FF split into the six-bit values 62, 63 and 60. The URL-safe alphabet writes them
  // as "-_8" without padding, where standard base64 would give "+/8=".
  EXPECT_EQ(json::parse(f.server.requestsTo("POST", "messages/send").at(0)["body"].get<std::string>())["raw"],
            "-_8");

  struct Case {
    std::string folder;
    MessageFlags flags;
    // The label order matters because arrays are compared in order: first the folder's label, then
    // UNREAD, then STARRED. All Mail contributes no label.
    std::vector<std::string> labels;
  };
  const std::vector<Case> cases = {
      {"INBOX", flags(1), {"INBOX"}},
      {"INBOX", flags(4), {"INBOX", "UNREAD", "STARRED"}},
      {"[Gmail]/All Mail", flags(0), {"UNREAD"}},
  };
  for (const Case& c : cases) {
    f.server.clearRequests();
    const auto outcome = f.backend->append(testsupport::bytes(testsupport::rawMessage("s", "s@x.test")),
                                           f.folder(c.folder), c.flags, Date(1));
    ASSERT_TRUE(outcome.id);
    const auto request = f.server.requestsTo("POST", "messages").at(0);
    // Asks Gmail to date the message by its own Date header, so that an old message stored now
    // does not appear as new.
    EXPECT_EQ(request["query"]["internalDateSource"], json::array({"dateHeader"}));
    EXPECT_EQ(json::parse(request["body"].get<std::string>())["labelIds"], json(c.labels));
  }
  const auto draft = f.backend->append(testsupport::bytes(testsupport::rawMessage("d", "d@x.test")),
                                       f.folder("[Gmail]/Drafts"), flags(0), std::nullopt);
  ASSERT_TRUE(draft.id);
  // A draft carries DRAFT alone: although the flags say unseen, no UNREAD is added.
  EXPECT_EQ(f.labelsOf(*draft.id), json::array({"DRAFT"}));
}

// Gmail accepted the store (a success status) but named no message: it is stored, and reporting a
// failure would make the engine store it twice.
TEST(GmailBackendPeerTest, AStoreAcceptedWithoutAnIdIsStillAStore) {
  // An empty body, valid JSON without an ID and text that is not JSON must all give the same
  // outcome, since the status alone decides whether the message was stored.
  for (const std::string& body : {std::string(""), std::string("{}"), std::string("<html>")}) {
    GmailFixture f;
    f.gmail();
    f.server.fault({{"method", "POST"}, {"path", "^messages\\?"}, {"status", 200}, {"body", body}});
    const auto outcome = f.backend->append(testsupport::bytes("Subject: x\r\n\r\nx"), f.folder("INBOX"),
                                           flags(1), std::nullopt);
    EXPECT_EQ(outcome, (APIAppendOutcome{std::nullopt, true})) << body;
  }
}

} // namespace
} // namespace zarodido
