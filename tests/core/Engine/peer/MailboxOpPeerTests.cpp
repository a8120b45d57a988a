// Each kind of mailbox operation driven step by step against Dovecot, from a queued row in the
// stored form the outbox writes (the row reads back unchanged): resolve binds it to its message's
// server copy and group key, run does the server work, settle writes the local row; and revert
// takes the local side back after a refusal or a discard.

#include "support/EngineHarness.h"
#include "support/EngineInternals.h"
#include "support/EngineOutboxPeer.h"

#include "Engine/AccountRuntime.h"
#include "Engine/Outbox/MailboxOp.h"
#include "Support/JSON/Coding.h"

#include <gtest/gtest.h>

namespace zarodido::mailbox_op_peer {

using testsupport::EngineServers;
using testsupport::OutboxPeer;
using testsupport::plainMessage;

/// Replaces each "{name}" in the template by its value.
std::string filled(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [name, value] : values) {
    const std::string token = "{" + name + "}";
    for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token))
      text.replace(at, token.size(), value);
  }
  return text;
}

class MailboxOpPeerTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { servers_ = new EngineServers(6); }
  static void TearDownTestSuite() {
    delete servers_;
    servers_ = nullptr;
  }

  /// Starts an account whose INBOX holds the named messages.
  void startWith(OutboxPeer& peer, const std::string& user, std::vector<std::string> names) {
    for (const std::string& name : names)
      servers_->deliver(user, plainMessage(name, peer.messageID(name)));
    peer.start();
  }

  /// Keeps the engine's own outbox worker from claiming the rows the test drives itself (a pause
  /// of the account's outbox; the test's own server work goes on).
  static void holdWorker(OutboxPeer& peer) {
    EngineCore& core = peer.harness.engine->core();
    const auto runtime = core.runtime(peer.account);
    core.isolated(
        [&](const ActorMutex::Held& held) { runtime->pausedUntil(held) = Date::distantFuture(); });
  }

  /// Queues the row given in its stored JSON form, checks that it reads back as written, and
  /// answers it as the store gives it out.
  static OutboxItem queued(OutboxPeer& peer, const std::string& row) {
    const OutboxOperation operation = json::decode<OutboxOperation>(json::parse(row));
    const Date now = peer.harness.clock->now();
    EXPECT_TRUE(peer.harness.store->enqueue(peer.account, operation, now, now));
    const std::vector<OutboxItem> items = peer.harness.store->items(peer.account);
    EXPECT_EQ(items.size(), 1u);
    if (items.empty()) return OutboxItem{};
    json::Value value;
    to_json(value, items.front().operation);
    EXPECT_EQ(json::write(value), row);
    return items.front();
  }

  /// Drives one item through resolve, run and settle as the runner does.
  static GroupResult driven(OutboxPeer& peer, const OutboxItem& item, const FolderRecord& folder) {
    const MailboxOp* kind = mailboxOpFor(item.operation.kind());
    EXPECT_NE(kind, nullptr);
    if (!kind) return {};
    EngineCore& core = peer.harness.engine->core();
    MailboxOpContext context{core, peer.account};
    const auto resolved = kind->resolve(item, context);
    EXPECT_TRUE(resolved);
    if (!resolved) return {};
    const auto& [op, key] = *resolved;
    EXPECT_EQ(key.kind, item.operation.kind());
    EXPECT_EQ(key.folder, folder.id);
    EXPECT_EQ(op.folder.path, folder.path);
    EXPECT_TRUE(peer.harness.store->markInFlight(item.id));
    const std::vector<ResolvedOp> group{op};
    const GroupResult result = core.withIMAP(
        peer.account, kind->lane(), [&](IMAPSession& session, const IMAPCapabilities& caps) {
          return kind->run(session, caps, key, group, context);
        });
    EXPECT_TRUE(result.missing.empty());
    peer.harness.store->complete(item.id);
    kind->settle(op, key, result, context);
    return result;
  }

  static EngineServers* servers_;
};

EngineServers* MailboxOpPeerTest::servers_ = nullptr;

TEST_F(MailboxOpPeerTest, EachKindResolvesRunsAndSettlesFromItsStoredRow) {
  OutboxPeer peer(*servers_, "u1");
  startWith(peer, "u1", {"flagged", "moved", "trashed"});
  const FolderSummary projects =
      peer.harness.engine->createFolder(peer.account, "Projects", std::nullopt);
  holdWorker(peer);
  const FolderRecord inbox = peer.folder("INBOX");
  const std::vector<std::pair<std::string, std::string>> ids = {
      {"inbox", inbox.id.description()},
      {"projects", projects.id.description()},
      {"flagged", peer.local("flagged").description()},
      {"moved", peer.local("moved").description()},
      {"trashed", peer.local("trashed").description()},
  };

  // A flag change.
  driven(peer,
         queued(peer, filled(R"({"setFlags":{"flags":{"keywords":[],"system":4},"operation":"add",)"
                             R"("target":{"folderID":{inbox},"messageID":{flagged}}}})",
                             ids)),
         inbox);
  EXPECT_NE(peer.onServer("INBOX", "flagged").at(0).flags.find("\\Flagged"), std::string::npos);

  // A move: the row takes the UID the server gave the copy in its new folder.
  const uint32_t movedUID = peer.onServer("INBOX", "moved").at(0).uid;
  const GroupResult moved = driven(
      peer,
      queued(peer, filled(R"({"move":{"destination":{projects},"target":{"folderID":{inbox},)"
                          R"("messageID":{moved},"uid":)" +
                              std::to_string(movedUID) + "}}}",
                          ids)),
      inbox);
  ASSERT_TRUE(moved.mapping);
  EXPECT_TRUE(peer.onServer("INBOX", "moved").empty());
  ASSERT_EQ(peer.onServer("Projects", "moved").size(), 1u);
  EXPECT_EQ(peer.stored("moved").fields.folderID, projects.id);
  EXPECT_EQ(peer.stored("moved").fields.uid, IMAPUID(peer.onServer("Projects", "moved").at(0).uid));

  // A delete outside Trash is a move to Trash.
  const uint32_t trashedUID = peer.onServer("INBOX", "trashed").at(0).uid;
  const GroupResult trashed = driven(
      peer,
      queued(peer, filled(R"({"delete":{"target":{"folderID":{inbox},"messageID":{trashed},"uid":)" +
                              std::to_string(trashedUID) + "}}}",
                          ids)),
      inbox);
  ASSERT_TRUE(trashed.movedToTrash);
  ASSERT_EQ(peer.onServer("Trash", "trashed").size(), 1u);
  EXPECT_EQ(peer.stored("trashed").fields.folderID, peer.folder("Trash").id);
  EXPECT_EQ(peer.stored("trashed").fields.uid,
            IMAPUID(peer.onServer("Trash", "trashed").at(0).uid));

  // A delete in Trash is for good: the row goes with the server's copy.
  const uint32_t inTrash = peer.onServer("Trash", "trashed").at(0).uid;
  const FolderRecord trash = peer.folder("Trash");
  const GroupResult expunged = driven(
      peer,
      queued(peer, filled(R"({"delete":{"target":{"folderID":{trash},"messageID":{trashed},"uid":)" +
                              std::to_string(inTrash) + "}}}",
                          {{"trash", trash.id.description()}, ids[4]})),
      trash);
  EXPECT_TRUE(expunged.expunged);
  EXPECT_TRUE(peer.onServer("Trash", "trashed").empty());
  EXPECT_FALSE(peer.harness.store->message(MessageID(std::stoll(ids[4].second))));

  // A draft copy: the draft's one copy lands in Drafts, on the fetch lane.
  DraftRecord draft = peer.harness.engine->compose(ComposeKind::new_(), peer.account);
  draft.message.subject = "Copied";
  draft.message.textBody = "Body";
  peer.harness.store->saveDraft(draft);
  const FolderRecord drafts = peer.folder("Drafts");
  const OutboxItem upload =
      queued(peer, filled(R"({"saveDraft":{"_0":"{draft}"}})", {{"draft", draft.id.description()}}));
  EXPECT_EQ(mailboxOpFor(OutboxOperation::Kind::saveDraft)->lane(), IMAPLane::fetch);
  driven(peer, upload, drafts);
  const std::string copies = servers_->dovecot().doveadm(
      {"-f", "flow", "search", "-u", "u1", "mailbox", "Drafts", "header", "Message-ID",
       draft.message.messageID.value()});
  EXPECT_EQ(std::count(copies.begin(), copies.end(), '\n'), 1) << copies;

  // Sends have their own executor.
  EXPECT_EQ(mailboxOpFor(OutboxOperation::Kind::send), nullptr);
}

TEST_F(MailboxOpPeerTest, RevertTakesTheLocalSideBackAfterARefusalOrADiscard) {
  OutboxPeer peer(*servers_, "u2");
  startWith(peer, "u2", {"flag", "move", "trash"});
  const FolderSummary projects =
      peer.harness.engine->createFolder(peer.account, "Projects", std::nullopt);
  const FolderRecord inbox = peer.folder("INBOX");
  const MailError refusal =
      MailError::protocolViolation(ProtocolIssueKind::commandRejected, "NO not today");
  EngineCore& core = peer.harness.engine->core();
  MailboxOpContext context{core, peer.account};

  for (const bool discarded : {false, true}) {
    SCOPED_TRACE(discarded ? "discarded" : "refused");
    peer.harness.reachability->set(false); // the changes stay queued
    peer.harness.engine->setStarred({peer.local("flag")}, true);
    peer.harness.engine->move({peer.local("move")}, projects.id);
    peer.harness.engine->delete_({peer.local("trash")});
    const std::vector<OutboxItem> items = peer.harness.store->items(peer.account);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_TRUE(peer.stored("flag").fields.flags.isFlagged());
    EXPECT_EQ(peer.stored("move").fields.folderID, projects.id);
    EXPECT_EQ(peer.stored("trash").fields.folderID, peer.folder("Trash").id);

    for (const OutboxItem& item : items) {
      peer.harness.store->cancel(item.id);
      mailboxOpFor(item.operation.kind())
          ->revert(item, discarded ? Reversal{} : Reversal{&refusal}, context);
    }
    EXPECT_FALSE(peer.stored("flag").fields.flags.isFlagged());
    EXPECT_EQ(peer.stored("move").fields.folderID, inbox.id);
    EXPECT_EQ(peer.stored("trash").fields.folderID, inbox.id);
    EXPECT_EQ(peer.stored("move").fields.uid,
              IMAPUID(peer.onServer("INBOX", "move").at(0).uid));
    EXPECT_TRUE(peer.harness.store->items(peer.account).empty());
    // Nothing reached the server.
    peer.harness.reachability->set(true);
    EXPECT_EQ(peer.onServer("INBOX", "flag").at(0).flags.find("\\Flagged"), std::string::npos);
    EXPECT_EQ(peer.onServer("INBOX", "move").size(), 1u);
  }
}


// A change enqueued for a message folds into its queued row. When that happens after the runner
// read the due rows and before it claimed the row, the runner must not carry out the older
// content and complete the row: the folded-in change would never reach the server.
TEST_F(MailboxOpPeerTest, AChangeFoldedIntoARowAfterTheRunnerReadItStillReachesTheServer) {
  OutboxPeer peer(*servers_, "u5");
  startWith(peer, "u5", {"both"});
  holdWorker(peer);
  const StoredMessage message = peer.stored("both");
  const OutboxMessageRef target{message.id, message.fields.folderID, message.fields.uid,
                                message.fields.threading.messageID};
  auto& store = *peer.harness.store;
  const Date now = peer.harness.clock->now();
  ASSERT_TRUE(store.enqueue(peer.account,
                            OutboxOperation::setFlags(target, FlagOperation::add,
                                                      MessageFlags(MessageFlags::System::seen, {})),
                            now, now));
  const std::vector<OutboxItem> read = store.dueItems(peer.account, now, 10);
  ASSERT_EQ(read.size(), 1u);
  ASSERT_TRUE(store.enqueue(peer.account,
                            OutboxOperation::setFlags(target, FlagOperation::add,
                                                      MessageFlags(MessageFlags::System::flagged, {})),
                            now, now));
  ASSERT_EQ(store.items(peer.account).size(), 1u) << "the star folds into the queued row";

  auto& runner = testsupport::defaultOutboxUnit(*peer.harness.engine);
  runner.executeGroup(peer.account, read, read.front());
  for (int turn = 0; turn < 3 && !store.items(peer.account).empty(); ++turn) {
    const std::vector<OutboxItem> due = store.dueItems(peer.account, peer.harness.clock->now(), 10);
    if (!due.empty()) runner.executeGroup(peer.account, due, due.front());
  }
  EXPECT_TRUE(store.items(peer.account).empty());
  const std::string flags = peer.onServer("INBOX", "both").at(0).flags;
  EXPECT_NE(flags.find("\\Seen"), std::string::npos) << flags;
  EXPECT_NE(flags.find("\\Flagged"), std::string::npos) << flags;
}

} // namespace zarodido::mailbox_op_peer
