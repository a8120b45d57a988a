// The outbox's discard beside the user's act on the same message from another thread, against
// Dovecot: an archive the server put off (its MOVE answered NO [LIMIT], kept from the server),
// back in the queue, alone or with the user's move on queued behind it, is discarded; the user's
// act, begun as the discard reads the outbox, writes after the discard listed the archive as
// being withdrawn, before its claim or after it. The act is the user's last: the server holds the
// message once where the act puts it, the store one row for it there, bound to that copy, and the
// user is never told that it is gone.

#include "support/EngineFaultyAnswers.h"
#include "support/EngineHarness.h"
#include "support/EngineOutboxPeer.h"

#include "core/Engine/OutboxDiscardListing.h"

#include <gtest/gtest.h>

#include <string>

namespace zarodido::outbox_discard_listing_peer {

using testsupport::EngineServers;
using testsupport::FaultyAnswers;
using testsupport::OutboxHookedStore;
using testsupport::ListingWindow;
using testsupport::OutboxPeer;

enum class Act { moveOn, moveBack, deletion, star };

struct Case {
  const char* name;
  const char* user;
  /// Whether the user's move on to Other is queued behind the archive (made while it was out).
  bool behind;
  Act act;
  ListingWindow window;
  /// The mailbox that holds the message at the end.
  const char* endsIn;
};

void PrintTo(const Case& row, std::ostream* out) { *out << row.name; }

class OutboxDiscardListingPeerTest : public ::testing::TestWithParam<Case> {
protected:
  static void SetUpTestSuite() { servers_ = new EngineServers(8); }
  static void TearDownTestSuite() {
    delete servers_;
    servers_ = nullptr;
  }
  static EngineServers* servers_;
};

EngineServers* OutboxDiscardListingPeerTest::servers_ = nullptr;

// The user archives a message; the server puts the MOVE off (NO [LIMIT], nothing moved), and the
// archive goes back to the queue, with the user's move on to Other behind it where that was made
// while the archive was out. The user discards the archive and, as the discard reads the outbox,
// moves the message on (to Other, or to Archive past the move on), back to the inbox, to the
// trash, or stars it; the act writes after the discard listed the archive. Once the outbox has
// run and the folders are synced the message is where the act put it.
TEST_P(OutboxDiscardListingPeerTest, AnActWrittenAfterTheListingEndsWhereTheUserPutIt) {
  const Case& row = GetParam();
  const std::string user = row.user;
  servers_->dovecot().doveadm({"mailbox", "create", "-u", user, "Archive"});
  servers_->dovecot().doveadm({"mailbox", "create", "-u", user, "Other"});
  auto putOff = std::make_shared<FaultyAnswers>(FaultyAnswers::Rule{
      [](const std::string& command) { return command.find(" UID MOVE ") != std::string::npos; },
      [](int n) { return n == 1; }, "$T NO [LIMIT] too many commands, try again later", true, false,
      false, true});
  // A notice the IDLE connection hears late (the moves out of the inbox) syncs the inbox at once
  // rather than after a debounce on the virtual clock, which no later step advances: the end is
  // read once that sync is over too.
  EngineTuning tuning = testsupport::noBackgroundBodies();
  tuning.idleDebounce = 0;
  OutboxPeer peer(*servers_, user, tuning,
                  [putOff](std::shared_ptr<const ByteStreamFactory> inner) {
                    return testsupport::faultyStreams(std::move(inner), putOff);
                  });
  peer.harness.makeStore = [](const std::filesystem::path& file) {
    return std::make_shared<OutboxHookedStore>(StoreLocation::file(file));
  };
  peer.harness.restart();
  auto& store = static_cast<OutboxHookedStore&>(*peer.harness.store);
  servers_->deliver(user, testsupport::plainMessage("Listed", peer.messageID("listed")));
  peer.start();
  DefaultMailEngine& engine = *peer.harness.engine;
  const MessageID message = peer.local("listed");
  const FolderID archive = peer.folder("Archive").id;
  const FolderID other = peer.folder("Other").id;

  // The archive is claimed and put off; with behind, the user moves the message on while it is
  // out (from the worker's thread, as it claims the archive).
  bool movedOn = false;
  if (row.behind) {
    store.setHook([&](const std::string& operation) {
      if (operation != "markedInFlight" || movedOn) return;
      movedOn = true;
      engine.move({message}, other);
    });
  }
  engine.move({message}, archive);
  engine.core().outbox().drainOutbox(peer.account, std::nullopt);
  store.setHook({});
  ASSERT_EQ(putOff->matched(), 1) << "the archive's MOVE";
  ASSERT_EQ(movedOn, row.behind);
  std::optional<OutboxItemID> archiving;
  for (const OutboxItem& item : store.items(peer.account)) {
    ASSERT_EQ(item.state, OutboxState::queued);
    const auto* move = item.operation.as<OutboxOperation::Move>();
    ASSERT_TRUE(move);
    if (move->destination == archive) {
      ASSERT_TRUE(item.lastError.has_value()) << "the archive was not put off";
      archiving = item.id;
    }
  }
  ASSERT_TRUE(archiving.has_value());
  ASSERT_EQ(store.items(peer.account).size(), row.behind ? 2u : 1u);

  auto told = engine.events();
  testsupport::discardBesideAct(store, engine, *archiving, row.window, [&] {
    switch (row.act) {
    case Act::moveOn: engine.move({message}, row.behind ? archive : other); return;
    case Act::moveBack: engine.move({message}, peer.folder("INBOX").id); return;
    case Act::deletion: engine.delete_({message}); return;
    case Act::star: engine.setStarred({message}, true); return;
    }
  });
  ASSERT_FALSE(HasFailure());
  peer.settle();
  peer.harness.clock->advance(EngineTuning().rateLimitCap); // past the server's put-off
  peer.settle();
  engine.core().sync().syncAndWait(peer.account, SyncScope::allFolders());
  peer.settle();
  // The take-back of the put-off archive syncs its folders in the background: the end is read
  // once those passes are over.
  ASSERT_TRUE(testsupport::accountSettles(engine, peer.account));

  EXPECT_TRUE(store.items(peer.account).empty()) << "the outbox still holds an item";
  std::optional<uint32_t> copy;
  for (const char* mailbox : {"INBOX", "Archive", "Other", "Trash"}) {
    const std::vector<OutboxPeer::ServerCopy> copies = peer.onServer(mailbox, "listed");
    EXPECT_EQ(copies.size(), std::string(mailbox) == row.endsIn ? 1u : 0u)
        << "the server's " << mailbox;
    if (std::string(mailbox) != row.endsIn || copies.size() != 1) continue;
    copy = copies.front().uid;
    if (row.act == Act::star) {
      EXPECT_NE(copies.front().flags.find("\\Flagged"), std::string::npos) << "the star is lost";
    }
  }
  const std::vector<StoredMessage> rows =
      store.messages(peer.account, peer.internetID("listed"));
  ASSERT_EQ(rows.size(), 1u) << "the store's rows of the message";
  EXPECT_EQ(store.folder(rows.front().fields.folderID)->path, row.endsIn)
      << "the row is not where the user last put the message";
  if (copy) {
    EXPECT_EQ(rows.front().fields.uid, std::optional<IMAPUID>(IMAPUID(*copy)))
        << "the row is not bound to the server's copy";
  }
  while (auto event = told->tryNext()) {
    const auto* failure = event->as<EngineEvent::SyncError>();
    if (!failure) continue;
    const std::string text = failure->error.errorDescription();
    EXPECT_EQ(text.find("no longer on the server"), std::string::npos) << "told: " << text;
    EXPECT_EQ(text.find("already carried it out"), std::string::npos) << "told: " << text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Acts, OutboxDiscardListingPeerTest,
    ::testing::Values(
        Case{"putOff_moveOn_BeforeClaim", "u1", false, Act::moveOn, ListingWindow::beforeClaim,
             "Other"},
        Case{"putOff_deletion_BeforeClaim", "u2", false, Act::deletion,
             ListingWindow::beforeClaim, "Trash"},
        Case{"putOff_moveBack_AfterClaim", "u3", false, Act::moveBack, ListingWindow::afterClaim,
             "INBOX"},
        Case{"behind_moveOn_BeforeClaim", "u4", true, Act::moveOn, ListingWindow::beforeClaim,
             "Archive"},
        Case{"behind_moveOn_AfterClaim", "u5", true, Act::moveOn, ListingWindow::afterClaim,
             "Archive"},
        Case{"behind_star_AfterClaim", "u6", true, Act::star, ListingWindow::afterClaim,
             "Other"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace zarodido::outbox_discard_listing_peer
