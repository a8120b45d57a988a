// The outbox's discard beside the user's act on the same message from another thread, the act
// begun once the discard has read the outbox and held at its write until the discard is past its
// listing of the item as being withdrawn: before the discard claims the item, or after the claim
// and before the take-back. The act is the user's last: the server and the store end with the
// message where it puts it.

#include "support/EngineHarness.h"
#include "support/EngineOutboxFakes.h"

#include "core/Engine/OutboxDiscardListing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace zarodido::outbox_discard_listing_test {

using testsupport::EventLog;
using testsupport::ListingWindow;
using testsupport::MailboxConnectionFactory;
using testsupport::MailboxServer;
using testsupport::MailboxSession;
using testsupport::OutboxHookedStore;
using testsupport::QuietReachability;

/// A DefaultMailEngine over the in-memory IMAP server and the hooked store, its clock and timed
/// waits on one ManualClock; started seeing the device offline (no push task, no catch-up sync),
/// the operations then see `reachability->online`.
class ListingFixture {
public:
  ListingFixture() {
    EngineTuning tuning;
    tuning.applyJitter = false;
    tuning.sentVerifyDelay = 0;
    auto sleeper = std::make_shared<ClockSleeper>(clock);
    tuning.sleep = [sleeper](double seconds) { sleeper->sleep(seconds); };
    auto builder = std::make_shared<DefaultMessageBuilder>();
    EngineDependencies dependencies(
        store, std::make_shared<testsupport::FailingCredentialStore>(),
        std::make_shared<testsupport::ScriptedCredentialProvider>(),
        std::make_shared<MailboxConnectionFactory>(
            imap, std::make_shared<testsupport::SubmissionServer>(), builder),
        std::make_shared<DefaultMIMEParser>(), builder,
        std::make_shared<DefaultPlainTextSanitizer>(), std::make_shared<DefaultHTMLSanitizer>(),
        nullptr, nullptr, reachability, [clock = clock] { return clock->now(); }, root,
        ProtocolLimits{65536, 67108864, 100663296, 100000, 500, 16777216},
        ConnectionTimeouts{10, 10, 1500, 10, 20}, MIMELimits::standard());
    engine = DefaultMailEngine::make(std::move(dependencies), std::move(tuning));
  }
  ~ListingFixture() {
    engine->stop();
    engine.reset();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }

  /// Stores an account with the server's folders, as a previous run would have.
  AccountID storedAccount() {
    AddAccountRequest fields;
    fields.displayName = "ann";
    fields.email = "ann@example.test";
    fields.providerKey = "custom";
    fields.username = "ann";
    fields.imap = ServerEndpoint{"imap.example.test", 993, TransportSecurity::implicitTLS};
    fields.smtp = ServerEndpoint{"smtp.example.test", 587, TransportSecurity::startTLS};
    fields.syncWindow = SyncWindow::everything;
    fields.credentials = Credentials::password("secret");
    const AccountConfig config =
        AccountsUnit::accountConfig(fields, AccountID::generate(), clock->now());
    store->saveAccount(config);
    MailboxSession session(imap);
    session.connect();
    const auto result =
        store->reconcileFolders(config.id, SyncUnit::upserts(session.listFolders()));
    for (const FolderRecord& folder : result.folders) {
      FolderSyncCursor cursor = folder.cursor;
      cursor.uidValidity = UIDValidity(imap->mailbox(folder.path).uidValidity);
      store->updateCursor(cursor, folder.id);
    }
    return config.id;
  }
  FolderRecord folder(const AccountID& accountID, const std::string& path) {
    for (const FolderRecord& folder : store->folders(accountID)) {
      if (folder.path == path)
        return folder;
    }
    throw std::runtime_error("no folder " + path);
  }
  /// A message delivered to the server's inbox and stored locally, as a sync would have left it.
  MessageID syncedMessage(const AccountID& accountID, const std::string& messageID) {
    MessageIndexFields fields;
    fields.accountID = accountID;
    fields.folderID = folder(accountID, "INBOX").id;
    fields.uid = imap->deliver("INBOX", "<" + messageID + ">");
    fields.threading.messageID = InternetMessageID(messageID);
    fields.subject = "Subject of " + messageID;
    fields.from = {MailAddress(std::optional<std::string>("Ann"), "ann@example.test")};
    fields.date = clock->now();
    return store->upsertMessages({fields}).front().id;
  }
  /// The user's discard of the item, which is not to fail.
  void discard(const OutboxItemID& id) {
    try {
      engine->discardOutboxItem(id);
    } catch (const MailError& error) {
      ADD_FAILURE() << "the discard failed: " << error;
    }
  }
  void drain(const AccountID& accountID) {
    engine->core().outbox().drainOutbox(accountID, std::nullopt);
  }
  /// Online, for the outbox and for a sync of every folder (the engine, started offline, hears of
  /// no change of the network from this fixture); whether the account then settles (the
  /// passes run in the background over).
  bool settleOnline(const AccountID& accountID) {
    reachability->online = true;
    engine->core().isolated([&](const ActorMutex::Held& held) { engine->core().online(held) = true; });
    drain(accountID);
    engine->core().sync().syncAndWait(accountID, SyncScope::allFolders());
    drain(accountID);
    return testsupport::accountSettles(*engine, accountID);
  }

  std::filesystem::path root = [] {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "discard-listing-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
      throw std::runtime_error("cannot create a temp folder");
    return std::filesystem::path(pattern);
  }();
  std::shared_ptr<ManualClock> clock =
      std::make_shared<ManualClock>(Date::fromUnixSeconds(1'700'000'000));
  std::shared_ptr<OutboxHookedStore> store = std::make_shared<OutboxHookedStore>();
  std::shared_ptr<MailboxServer> imap = std::make_shared<MailboxServer>();
  std::shared_ptr<QuietReachability> reachability = std::make_shared<QuietReachability>();
  std::shared_ptr<DefaultMailEngine> engine;
};

/// What the discarded archive is when the user discards it: queued, never tried; back in the
/// queue after an attempt whose connection was refused (nothing moved); back in the queue with the
/// user's move on to Other queued behind it (made while the archive was out), its attempt cut short
/// before its command (counted as none); or tried, with the move on behind it.
enum class Shape { fresh, tried, behind, triedBehind };
/// The user's act: a move on (to Other, or to Archive where the move on is queued already), the
/// move back to the inbox, a delete (to the trash), a star or a read mark.
enum class Act { moveOn, moveBack, deletion, star, read };
struct Case {
  std::string name;
  Shape shape;
  Act act;
  ListingWindow window;
  /// The mailbox that holds the message at the end.
  const char* endsIn;
};

void PrintTo(const Case& row, std::ostream* out) { *out << row.name; }

bool behind(Shape shape) { return shape == Shape::behind || shape == Shape::triedBehind; }
bool tried(Shape shape) { return shape == Shape::tried || shape == Shape::triedBehind; }

class OutboxDiscardListing : public ::testing::TestWithParam<Case> {
protected:
  void SetUp() override {
    for (const char* mailbox : {"Archive", "Other"})
      fixture.imap->addMailbox(mailbox);
    account = fixture.storedAccount();
    fixture.engine->start(); // the device offline: a queued move stays queued
  }
  /// Runs the outbox online with the archive's attempt failing (once, before its command): its
  /// connection refused (tried), else cut short (the attempt not counted). With moveOn, the user
  /// moves the message on to Other while the archive is out.
  void refuseTheArchive(const MessageID& message, bool moveOn, bool tried) {
    std::atomic<bool> refused = false;
    fixture.imap->setHook([&](const std::string& operation) {
      if (operation != "select" || refused.exchange(true))
        return;
      if (moveOn)
        fixture.engine->move({message}, fixture.folder(account, "Other").id);
      if (!tried) {
        // Cut short, the archive is due again at once: offline from here, the pass the move on
        // asks for leaves it queued.
        fixture.reachability->online = false;
        throw MailError::cancelled();
      }
      throw MailError::network(NetworkFailureKind::connectionRefused, "refused");
    });
    fixture.reachability->online = true;
    fixture.drain(account);
    fixture.reachability->online = false;
    fixture.imap->setHook({});
    ASSERT_TRUE(refused.load());
  }
  void act(Act act, const MessageID& message) {
    switch (act) {
    case Act::moveOn:
      fixture.engine->move(
          {message},
          fixture.folder(account, behind(GetParam().shape) ? "Archive" : "Other").id);
      return;
    case Act::moveBack:
      fixture.engine->move({message}, fixture.folder(account, "INBOX").id);
      return;
    case Act::deletion:
      fixture.engine->delete_({message});
      return;
    case Act::star:
      fixture.engine->setStarred({message}, true);
      return;
    case Act::read:
      fixture.engine->markRead({message}, true);
      return;
    }
  }

  ListingFixture fixture;
  AccountID account;
};

// The user archives a message (the archive queued, tried once, or with a move on queued behind
// it) and discards the archive; as the discard reads the outbox, the user acts on the message from
// another thread, and the act's write comes after the discard's listing of the item, before its
// claim or after it. An act that read the items being withdrawn before that listing and wrote
// after it would take the archive for one still carrying the message: a move on merged into the
// tried archive would be taken back with it, and a move to Archive that withdraws the move on
// would leave the row for the archive to bind, and the take-back put it back; the message would
// end in the inbox, the server agreeing. After the outbox has run
// online and the folders are synced: nothing is left in the outbox, the server holds the message
// once, where the act puts it (with the act's flag), the store has one row for it, there, bound
// to that copy, and the user was told neither that the message is gone nor that the server had
// carried out the discarded archive.
TEST_P(OutboxDiscardListing, AnActWrittenAfterTheListingEndsWhereTheUserPutIt) {
  const Case& row = GetParam();
  const std::string messageID = row.name + "@x.test";
  const MessageID message = fixture.syncedMessage(account, messageID);
  fixture.engine->move({message}, fixture.folder(account, "Archive").id);
  if (row.shape != Shape::fresh)
    refuseTheArchive(message, behind(row.shape), tried(row.shape));
  std::optional<OutboxItemID> archive;
  for (const OutboxItem& item : fixture.store->items(account)) {
    ASSERT_EQ(item.state, OutboxState::queued);
    const auto* move = item.operation.as<OutboxOperation::Move>();
    ASSERT_TRUE(move);
    if (move->destination == fixture.folder(account, "Archive").id) {
      archive = item.id;
      ASSERT_EQ(item.attemptCount, tried(row.shape) ? 1 : 0);
    }
  }
  ASSERT_TRUE(archive.has_value());
  ASSERT_EQ(fixture.store->items(account).size(), behind(row.shape) ? 2u : 1u);
  // Tried, the archive waits out its back-off: the worker leaves it to the discard, whose look
  // asks the server where the message is. Else it is due: the device stays offline.
  fixture.reachability->online = tried(row.shape);
  EventLog events(*fixture.engine);

  testsupport::discardBesideAct(*fixture.store, *fixture.engine, *archive, row.window,
                                [&] { act(row.act, message); });
  ASSERT_FALSE(HasFailure());

  // The take-back of a tried archive syncs its folders in the background: the end is read once
  // those passes are over.
  ASSERT_TRUE(fixture.settleOnline(account));

  EXPECT_TRUE(fixture.store->items(account).empty()) << "the outbox still holds an item";
  std::optional<uint32_t> copy;
  for (const char* mailbox : {"INBOX", "Archive", "Other", "Trash"}) {
    std::size_t copies = 0;
    for (const auto& [uid, held] : fixture.imap->messages(mailbox)) {
      if (held.messageIDHeader != "<" + messageID + ">")
        continue;
      ++copies;
      if (std::string(mailbox) == row.endsIn) {
        copy = uid;
        if (row.act == Act::star) {
          EXPECT_TRUE(held.flags.isFlagged()) << "the star is lost";
        }
        if (row.act == Act::read) {
          EXPECT_TRUE(held.flags.isSeen()) << "the read mark is lost";
        }
      }
    }
    EXPECT_EQ(copies, std::string(mailbox) == row.endsIn ? 1u : 0u) << "the server's " << mailbox;
  }
  const std::vector<StoredMessage> rows =
      fixture.store->messages(account, InternetMessageID(messageID));
  ASSERT_EQ(rows.size(), 1u) << "the store's rows of the message";
  EXPECT_EQ(fixture.store->folder(rows.front().fields.folderID)->path, row.endsIn)
      << "the row is not where the user last put the message";
  if (copy) {
    EXPECT_EQ(rows.front().fields.uid, std::optional<IMAPUID>(IMAPUID(*copy)))
        << "the row is not bound to the server's copy";
  }
  for (const auto& failure : events.of<EngineEvent::SyncError>()) {
    const std::string told = failure.error.errorDescription();
    EXPECT_EQ(told.find("no longer on the server"), std::string::npos) << "told: " << told;
    EXPECT_EQ(told.find("already carried it out"), std::string::npos) << "told: " << told;
  }
}

// Each shape of the discarded archive meets each act, in both windows.
std::vector<Case> cases() {
  struct Acted {
    const char* name;
    Act act;
    /// Where the act puts the message: as the archive left, and with the move on behind it.
    const char* endsIn;
    const char* endsInBehind;
  };
  const Acted acts[] = {{"moveOn", Act::moveOn, "Other", "Archive"},
                        {"moveBack", Act::moveBack, "INBOX", "INBOX"},
                        {"deletion", Act::deletion, "Trash", "Trash"},
                        {"star", Act::star, "INBOX", "Other"},
                        {"read", Act::read, "INBOX", "Other"}};
  std::vector<Case> all;
  for (const auto& [shapeName, shape] :
       {std::pair{"fresh", Shape::fresh}, std::pair{"tried", Shape::tried},
        std::pair{"behind", Shape::behind}, std::pair{"triedBehind", Shape::triedBehind}}) {
    for (const Acted& acted : acts) {
      for (const auto& [windowName, window] :
           {std::pair{"BeforeClaim", ListingWindow::beforeClaim},
            std::pair{"AfterClaim", ListingWindow::afterClaim}}) {
        all.push_back(Case{std::string(shapeName) + "_" + acted.name + "_" + windowName, shape,
                           acted.act, window,
                           behind(shape) ? acted.endsInBehind : acted.endsIn});
      }
    }
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(Acts, OutboxDiscardListing, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return info.param.name;
                         });

} // namespace zarodido::outbox_discard_listing_test

namespace zarodido::outbox_discard_listing_test {

/// Where the move before the discarded one lands (binding its copy's UID into the discarded
/// move): before the discard's claim, or after it and before the discard reads the item again.
struct LandingCase {
  const char* name;
  const char* at;
};

void PrintTo(const LandingCase& row, std::ostream* out) { *out << row.name; }

class OutboxDiscardBinding : public ::testing::TestWithParam<LandingCase> {};

// The user archives a message, moves it back while the archive is out, and discards the move
// back; as the discard claims it, the archive lands, giving the move back the UID of the copy it
// starts from. That is no move of the user's merged into it: the discard withdraws the move back
// (the row bound to the archive's copy), never puts it back in the queue as if withdrawn into a
// later move, the discard undone. Run with no worker, the discard done in the call.
TEST_P(OutboxDiscardBinding, TheLandingOfTheMoveBeforeIsNoMergeIntoTheDiscardedOne) {
  ListingFixture fixture;
  fixture.imap->addMailbox("Archive");
  const AccountID account = fixture.storedAccount();
  const FolderID archive = fixture.folder(account, "Archive").id;
  const MessageID message = fixture.syncedMessage(account, std::string(GetParam().name) + "@x");
  fixture.engine->move({message}, archive);
  const std::vector<OutboxItem> archiving = fixture.store->items(account);
  ASSERT_EQ(archiving.size(), 1u);
  ASSERT_TRUE(fixture.store->markInFlight(archiving.front().id)); // the archive is out
  fixture.engine->move({message}, fixture.folder(account, "INBOX").id);
  std::optional<OutboxItemID> back;
  for (const OutboxItem& item : fixture.store->items(account))
    if (item.id != archiving.front().id) back = item.id;
  ASSERT_TRUE(back.has_value());

  std::atomic<bool> landed = false;
  fixture.store->setHook([&](const std::string& operation) {
    if (operation == GetParam().at && !landed.exchange(true))
      fixture.store->bindMovedMessage(message, archive, IMAPUID(40));
  });
  fixture.engine->discardOutboxItem(*back);
  fixture.store->setHook({});
  ASSERT_TRUE(landed.load());

  const std::vector<OutboxItem> left = fixture.store->items(account);
  ASSERT_EQ(left.size(), 1u) << "the discarded move back is still in the outbox";
  EXPECT_EQ(left.front().id, archiving.front().id);
  const std::optional<StoredMessage> row = fixture.store->message(message);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->fields.folderID, archive);
  EXPECT_EQ(row->fields.uid, std::optional(IMAPUID(40)));
}

INSTANTIATE_TEST_SUITE_P(Landings, OutboxDiscardBinding,
                         ::testing::Values(LandingCase{"beforeClaim", "markInFlight"},
                                           LandingCase{"afterClaim", "markedInFlight"}),
                         [](const ::testing::TestParamInfo<LandingCase>& info) {
                           return std::string(info.param.name);
                         });

} // namespace zarodido::outbox_discard_listing_test

namespace zarodido::outbox_discard_listing_test {

/// What the discarded move starts from when the user discards it, and where its folder is
/// renumbered (the server's UIDVALIDITY changed, its UIDs cleared from the outbox): between the
/// discard's read and its claim, or after the claim.
struct RenumberCase {
  const char* name;
  bool afterLanding; // the discarded move is a move back given the archive's copy UID
  const char* at;
};

void PrintTo(const RenumberCase& row, std::ostream* out) { *out << row.name; }

class OutboxDiscardRenumbered : public ::testing::TestWithParam<RenumberCase> {};

// The folder the discarded move starts from is renumbered while the discard runs: the store
// clears the move's UID, which is no move of the user's merged into it either. The discard
// withdraws the move; it never puts it back in the queue as if withdrawn into a later move.
TEST_P(OutboxDiscardRenumbered, ARenumberedStartIsNoMergeIntoTheDiscardedMove) {
  ListingFixture fixture;
  fixture.imap->addMailbox("Archive");
  const AccountID account = fixture.storedAccount();
  const FolderID inbox = fixture.folder(account, "INBOX").id;
  const FolderID archive = fixture.folder(account, "Archive").id;
  const MessageID message = fixture.syncedMessage(account, std::string(GetParam().name) + "@x");
  fixture.engine->move({message}, archive);
  const std::vector<OutboxItem> archiving = fixture.store->items(account);
  ASSERT_EQ(archiving.size(), 1u);
  OutboxItemID discarded = archiving.front().id;
  FolderID renumbered = inbox;
  if (GetParam().afterLanding) {
    ASSERT_TRUE(fixture.store->markInFlight(archiving.front().id)); // the archive is out
    fixture.engine->move({message}, inbox);
    for (const OutboxItem& item : fixture.store->items(account))
      if (item.id != archiving.front().id) discarded = item.id;
    ASSERT_NE(discarded, archiving.front().id);
    fixture.store->bindMovedMessage(message, archive, IMAPUID(40));
    renumbered = archive;
  }
  const std::vector<OutboxItem> before = fixture.store->itemsWithIDs({discarded});
  ASSERT_EQ(before.size(), 1u);
  const auto* moving = before.front().operation.as<OutboxOperation::Move>();
  ASSERT_TRUE(moving && moving->target.uid) << "the discarded move starts from a known copy";

  std::atomic<bool> reset = false;
  fixture.store->setHook([&](const std::string& operation) {
    if (operation == GetParam().at && !reset.exchange(true))
      fixture.store->resetFolder(renumbered, UIDValidity(987654));
  });
  fixture.discard(discarded);
  fixture.store->setHook({});
  ASSERT_TRUE(reset.load());

  EXPECT_TRUE(fixture.store->itemsWithIDs({discarded}).empty())
      << "the discarded move is still in the outbox";
}

INSTANTIATE_TEST_SUITE_P(
    Renumbered, OutboxDiscardRenumbered,
    ::testing::Values(RenumberCase{"archiveBeforeClaim", false, "markInFlight"},
                      RenumberCase{"archiveAfterClaim", false, "markedInFlight"},
                      RenumberCase{"moveBackBeforeClaim", true, "markInFlight"},
                      RenumberCase{"moveBackAfterClaim", true, "markedInFlight"}),
    [](const ::testing::TestParamInfo<RenumberCase>& info) { return std::string(info.param.name); });

// The worker's turn claims the archive after the discard has read the outbox and before the
// discard claims or lists it. Not yet listed, the item is still the user's to discard: the worker
// leaves it to the discard instead of carrying out the archive, and the message stays in the
// inbox, where the user's undo puts it.
TEST(OutboxDiscardUnderWay, AWorkerTurnBeforeTheDiscardsClaimLeavesTheItemToIt) {
  ListingFixture fixture;
  fixture.imap->addMailbox("Archive");
  const AccountID account = fixture.storedAccount();
  fixture.engine->start(); // offline: the archive stays queued until the worker's turn
  const MessageID message = fixture.syncedMessage(account, "underway@x.test");
  fixture.engine->move({message}, fixture.folder(account, "Archive").id);
  const std::vector<OutboxItem> archiving = fixture.store->items(account);
  ASSERT_EQ(archiving.size(), 1u);
  const OutboxItemID archive = archiving.front().id;

  // Where the worker's turn has got to: its claims of the archive, and whether the server was
  // asked to move the message.
  std::mutex mutex;
  std::condition_variable changed;
  int workerClaims = 0;
  bool moved = false;
  const std::thread::id discarding = std::this_thread::get_id();
  fixture.imap->setHook([&](const std::string& operation) {
    if (operation != "move" && operation != "copy") return;
    std::lock_guard lock(mutex);
    moved = true;
    changed.notify_all();
  });
  std::thread drainer;
  std::atomic<bool> held = false;
  fixture.store->setHook([&](const std::string& operation) {
    if (std::this_thread::get_id() != discarding) {
      if (operation != "markedInFlight") return;
      std::lock_guard lock(mutex);
      ++workerClaims;
      changed.notify_all();
      return;
    }
    if (operation != "items" || held.exchange(true)) return;
    // The discard has read the outbox: the worker's turn comes now, online.
    fixture.reachability->online = true;
    fixture.engine->core().isolated(
        [&](const ActorMutex::Held& actor) { fixture.engine->core().online(actor) = true; });
    drainer = std::thread([&] { fixture.drain(account); });
    // Until the worker has claimed the archive and either put it back (it claims it again, or
    // it shows queued) or asked the server to move the message.
    std::unique_lock lock(mutex);
    while (!(moved || workerClaims > 1 ||
             (workerClaims == 1 && [&] {
               const auto stored = fixture.store->itemsWithIDs({archive});
               return !stored.empty() && stored.front().state == OutboxState::queued;
             }())))
      changed.wait_for(lock, std::chrono::milliseconds(1));
  });
  EventLog events(*fixture.engine);
  fixture.discard(archive);
  fixture.store->setHook({});
  ASSERT_TRUE(held.load());
  drainer.join();
  fixture.imap->setHook({});
  ASSERT_TRUE(fixture.settleOnline(account));

  EXPECT_FALSE(moved) << "the server was asked to carry out the discarded archive";
  EXPECT_TRUE(fixture.store->items(account).empty()) << "the outbox still holds an item";
  std::size_t inInbox = 0;
  for (const auto& [uid, copy] : fixture.imap->messages("INBOX"))
    inInbox += copy.messageIDHeader == "<underway@x.test>";
  EXPECT_EQ(inInbox, 1u) << "the server's INBOX";
  EXPECT_TRUE(fixture.imap->messages("Archive").empty()) << "the server's Archive";
  const std::vector<StoredMessage> rows =
      fixture.store->messages(account, InternetMessageID("underway@x.test"));
  ASSERT_EQ(rows.size(), 1u) << "the store's rows of the message";
  EXPECT_EQ(fixture.store->folder(rows.front().fields.folderID)->path, "INBOX");
  for (const auto& failure : events.of<EngineEvent::SyncError>())
    ADD_FAILURE() << "told: " << failure.error.errorDescription();
}

// The user discards a queued flag change and, as the discard reads the outbox, makes another
// change of the message's flags that would fold into it. Listed as being withdrawn, the item takes
// no merge: the discard takes back only what the user discarded, and the other change reaches the
// server.
struct FlagDiscardCase {
  const char* name;
  bool discardedStar; // the discarded change: a star (else a read mark)
  bool starLater;     // the change made meanwhile: a star (else a read mark)
  bool add;           // the change made meanwhile sets its flag (else clears it)
};

void PrintTo(const FlagDiscardCase& row, std::ostream* out) { *out << row.name; }

class OutboxFlagDiscard : public ::testing::TestWithParam<FlagDiscardCase> {};

TEST_P(OutboxFlagDiscard, AFlagChangeMadeAsTheDiscardReadsTheOutboxIsKept) {
  const FlagDiscardCase& row = GetParam();
  ListingFixture fixture;
  const AccountID account = fixture.storedAccount();
  fixture.engine->start(); // offline: the changes stay queued
  const std::string messageID = std::string(row.name) + "@x.test";
  const MessageID message = fixture.syncedMessage(account, messageID);
  if (!row.add) {
    // What the later change clears is set on the server and the row already.
    if (row.starLater) fixture.engine->setStarred({message}, true);
    else fixture.engine->markRead({message}, true);
    ASSERT_TRUE(fixture.settleOnline(account));
    fixture.reachability->online = false;
    fixture.engine->core().isolated(
        [&](const ActorMutex::Held& actor) { fixture.engine->core().online(actor) = false; });
  }
  if (row.discardedStar) fixture.engine->setStarred({message}, true);
  else fixture.engine->markRead({message}, true);
  const std::vector<OutboxItem> queued = fixture.store->items(account);
  ASSERT_EQ(queued.size(), 1u);

  const std::thread::id discarding = std::this_thread::get_id();
  std::atomic<bool> acted = false;
  fixture.store->setHook([&](const std::string& operation) {
    if (operation != "items" || std::this_thread::get_id() != discarding || acted.exchange(true))
      return;
    if (row.starLater) fixture.engine->setStarred({message}, row.add);
    else fixture.engine->markRead({message}, row.add);
  });
  fixture.discard(queued.front().id);
  fixture.store->setHook({});
  ASSERT_TRUE(acted.load());
  ASSERT_TRUE(fixture.settleOnline(account));

  EXPECT_TRUE(fixture.store->items(account).empty()) << "the outbox still holds an item";
  const bool seen = row.starLater ? false : row.add;
  const bool flagged = row.starLater ? row.add : false;
  std::size_t copies = 0;
  for (const auto& [uid, held] : fixture.imap->messages("INBOX")) {
    if (held.messageIDHeader != "<" + messageID + ">") continue;
    ++copies;
    EXPECT_EQ(held.flags.isSeen(), seen) << "the server's read mark";
    EXPECT_EQ(held.flags.isFlagged(), flagged) << "the server's star";
  }
  EXPECT_EQ(copies, 1u);
  const std::vector<StoredMessage> rows =
      fixture.store->messages(account, InternetMessageID(messageID));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows.front().fields.flags.isSeen(), seen) << "the row's read mark";
  EXPECT_EQ(rows.front().fields.flags.isFlagged(), flagged) << "the row's star";
}

INSTANTIATE_TEST_SUITE_P(
    Meanwhile, OutboxFlagDiscard,
    ::testing::Values(FlagDiscardCase{"starDiscardedReadMarked", true, false, true},
                      FlagDiscardCase{"readDiscardedStarred", false, true, true},
                      FlagDiscardCase{"starDiscardedUnreadMarked", true, false, false},
                      FlagDiscardCase{"readDiscardedUnstarred", false, true, false}),
    [](const ::testing::TestParamInfo<FlagDiscardCase>& info) {
      return std::string(info.param.name);
    });

} // namespace zarodido::outbox_discard_listing_test

namespace zarodido::outbox_discard_listing_test {

/// The user's first act, in flight when the move back is discarded: an archive or a delete to the
/// trash, of one message or of two at once; and where it lands (binding the UIDs of its copies,
/// or none from a server that names no copy).
struct FirstActCase {
  const char* name;
  bool deletion;
  bool two;
  const char* at;
  bool copyNamed = true;
};

void PrintTo(const FirstActCase& row, std::ostream* out) { *out << row.name; }

class OutboxDiscardBindingAfterFirstAct : public ::testing::TestWithParam<FirstActCase> {};

// As the landing of an archive, the landing of a delete in the trash, or of a move of two
// messages, is no move of the user's merged into the discarded move back: the discard withdraws
// it, and the move back of the other message stays queued, from the copy the landing bound.
TEST_P(OutboxDiscardBindingAfterFirstAct, TheLandingIsNoMergeIntoTheDiscardedMoveBack) {
  const FirstActCase& c = GetParam();
  ListingFixture fixture;
  fixture.imap->addMailbox("Archive");
  const AccountID account = fixture.storedAccount();
  const FolderID landing = fixture.folder(account, c.deletion ? "Trash" : "Archive").id;
  std::vector<MessageID> messages{fixture.syncedMessage(account, std::string(c.name) + "-1@x")};
  if (c.two) messages.push_back(fixture.syncedMessage(account, std::string(c.name) + "-2@x"));
  if (c.deletion)
    fixture.engine->delete_(messages);
  else
    fixture.engine->move(messages, landing);
  const std::vector<OutboxItem> first = fixture.store->items(account);
  ASSERT_FALSE(first.empty());
  std::vector<OutboxItemID> firstIDs;
  for (const OutboxItem& item : first) {
    ASSERT_TRUE(fixture.store->markInFlight(item.id)); // the first act is out
    firstIDs.push_back(item.id);
  }
  fixture.engine->move(messages, fixture.folder(account, "INBOX").id);
  // Each message's move back, in the order of `messages`.
  std::vector<OutboxItemID> back;
  for (const MessageID& message : messages)
    for (const OutboxItem& item : fixture.store->items(account))
      if (std::find(firstIDs.begin(), firstIDs.end(), item.id) == firstIDs.end())
        if (const auto* move = item.operation.as<OutboxOperation::Move>();
            move && move->target.messageID == message)
          back.push_back(item.id);
  ASSERT_EQ(back.size(), messages.size());

  std::atomic<bool> landed = false;
  fixture.store->setHook([&](const std::string& operation) {
    if (operation == c.at && !landed.exchange(true))
      for (std::size_t i = 0; i < messages.size(); ++i)
        fixture.store->bindMovedMessage(
            messages[i], landing,
            c.copyNamed ? std::optional(IMAPUID(40 + static_cast<uint32_t>(i))) : std::nullopt);
  });
  fixture.engine->discardOutboxItem(back.front());
  fixture.store->setHook({});
  ASSERT_TRUE(landed.load());

  EXPECT_TRUE(fixture.store->itemsWithIDs({back.front()}).empty())
      << "the discarded move back is still in the outbox";
  const std::optional<StoredMessage> row = fixture.store->message(messages.front());
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->fields.folderID, landing);
  EXPECT_EQ(row->fields.uid, c.copyNamed ? std::optional(IMAPUID(40)) : std::nullopt);
  if (c.two) {
    const std::vector<OutboxItem> other = fixture.store->itemsWithIDs({back.back()});
    ASSERT_EQ(other.size(), 1u) << "the other message's move back is gone";
    const auto* move = other.front().operation.as<OutboxOperation::Move>();
    ASSERT_TRUE(move);
    EXPECT_EQ(move->target,
              (OutboxMessageRef{messages.back(), landing,
                                c.copyNamed ? std::optional(IMAPUID(41)) : std::nullopt,
                                move->target.internetMessageID}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    FirstActs, OutboxDiscardBindingAfterFirstAct,
    ::testing::Values(FirstActCase{"deleteBeforeClaim", true, false, "markInFlight"},
                      FirstActCase{"deleteAfterClaim", true, false, "markedInFlight"},
                      FirstActCase{"twoArchivedBeforeClaim", false, true, "markInFlight"},
                      FirstActCase{"twoArchivedAfterClaim", false, true, "markedInFlight"},
                      FirstActCase{"twoDeletedAfterClaim", true, true, "markedInFlight"},
                      FirstActCase{"archivedUnnamedBeforeClaim", false, false, "markInFlight", false},
                      FirstActCase{"twoArchivedUnnamedAfterClaim", false, true, "markedInFlight", false}),
    [](const ::testing::TestParamInfo<FirstActCase>& info) { return std::string(info.param.name); });

} // namespace zarodido::outbox_discard_listing_test

namespace zarodido::outbox_discard_listing_test {

/// The user's second act on the message, made while the first was out and so queued behind it:
/// a move on to Other or a delete (to the trash) behind an archive, or a delete for good behind
/// the delete to the trash.
enum class Later { moveOn, toTrash, forGood };
/// Which of the two the user discards and how the discards meet: the first alone (the later
/// stays), the later alone, one discard made whole in the window of the other (on another
/// thread, between the read and the claim or after the claim), or one after the other.
enum class Meet {
  firstAlone,
  laterAlone,
  firstInLatersWindow,
  laterInFirstsWindow,
  firstThenLater,
  laterThenFirst
};
struct StartCase {
  std::string name;
  Later later;
  Meet meet;
  /// The store hook of the window (the claim, before or after it).
  const char* at;
  /// The server renumbers the inbox in the window, and the store clears its UIDs.
  bool renumber;
  /// The user's acts each took two messages; the discards are of the first message's items.
  bool two;
  /// The first act's attempt was refused (counted), and it waits out its back-off: its discard
  /// first asks the server where the message is (the engine running, online).
  bool tried = false;
  /// The engine runs (offline) while the user discards: the account's outbox worker withdraws
  /// the items between its turns, else each discard withdraws its item in the call.
  bool worker = false;
};

void PrintTo(const StartCase& row, std::ostream* out) { *out << row.name; }

class OutboxDiscardStartChange : public ::testing::TestWithParam<StartCase> {};

// The user acts twice on a message of the inbox (an archive or a delete, then a move on or a
// delete behind it, queued behind the first while it was out) and discards one or both; in the
// window of a discard, the other discard withdraws the move before it (handing the message on,
// which gives the item being discarded another start) or the inbox is renumbered (its UIDs
// cleared). A start changed so is no later move of the user's: what the user discarded leaves
// the outbox, what they did not discard is carried out. Once the outbox has run online and the
// folders are synced: the outbox is empty, the server holds the message once where the user's
// act that was not discarded put it (the inbox when both were), and the store has one row of it
// there, bound to that copy; the other message of a two-message act ends where both acts put it.
TEST_P(OutboxDiscardStartChange, WhatTheUserDiscardedGoesAndWhatTheyKeptIsCarriedOut) {
  const StartCase& c = GetParam();
  ListingFixture fixture;
  for (const char* mailbox : {"Archive", "Other"}) fixture.imap->addMailbox(mailbox);
  const AccountID account = fixture.storedAccount();
  const FolderID inbox = fixture.folder(account, "INBOX").id;
  std::vector<MessageID> messages{fixture.syncedMessage(account, c.name + "-1@x")};
  if (c.two) messages.push_back(fixture.syncedMessage(account, c.name + "-2@x"));
  // The message's items, in the order of the outbox.
  const auto itemsOf = [&](const MessageID& message) {
    std::vector<OutboxItemID> ids;
    for (const OutboxItem& item : fixture.store->items(account)) {
      const auto* move = item.operation.as<OutboxOperation::Move>();
      const auto* deletion = item.operation.as<OutboxOperation::Delete>();
      if ((move ? move->target.messageID : deletion->target.messageID) == message)
        ids.push_back(item.id);
    }
    return ids;
  };
  if (c.later == Later::forGood)
    fixture.engine->delete_(messages);
  else
    fixture.engine->move(messages, fixture.folder(account, "Archive").id);
  std::vector<OutboxItemID> firsts;
  for (const OutboxItem& item : fixture.store->items(account)) {
    ASSERT_TRUE(fixture.store->markInFlight(item.id)); // the first act is out
    firsts.push_back(item.id);
  }
  switch (c.later) {
  case Later::moveOn: fixture.engine->move(messages, fixture.folder(account, "Other").id); break;
  case Later::toTrash:
  case Later::forGood: fixture.engine->delete_(messages); break;
  }
  // Its attempt cut short before its command: back in the queue, as never tried; or refused.
  for (const OutboxItemID& id : firsts) {
    if (c.tried)
      fixture.store->fail(id, MailError::network(NetworkFailureKind::connectionRefused, "refused"),
                          fixture.clock->now().addingTimeInterval(600));
    else
      fixture.store->release(id, fixture.clock->now());
  }
  // Discarded one after the other while the worker runs online, the later act waits its turn
  // until the user's second discard has been made: withdrawn first, the first act hands the
  // message to it, and the worker would otherwise carry it out before the user could discard it
  // (then rightly told that it could not be).
  if (c.tried && c.meet == Meet::firstThenLater)
    for (const OutboxItem& item : fixture.store->items(account)) {
      if (std::find(firsts.begin(), firsts.end(), item.id) != firsts.end()) continue;
      ASSERT_TRUE(fixture.store->markInFlight(item.id));
      fixture.store->release(item.id, fixture.clock->now().addingTimeInterval(600));
    }
  fixture.reachability->online = c.tried;
  if (c.worker) fixture.engine->start();
  EventLog events(*fixture.engine);
  const std::vector<OutboxItemID> first = itemsOf(messages.front());
  ASSERT_EQ(first.size(), 2u) << "the later act merged into the first";
  const OutboxItemID earlier = first.front();
  const OutboxItemID later = first.back();
  ASSERT_TRUE(std::find(firsts.begin(), firsts.end(), earlier) != firsts.end());

  struct Shared {
    std::atomic<bool> done = false;
    std::atomic<std::thread::id> outer;
  };
  const auto shared = std::make_shared<Shared>();
  const auto discard = [&](const OutboxItemID& id) {
    try {
      fixture.engine->discardOutboxItem(id);
    } catch (const MailError& error) {
      ADD_FAILURE() << "the discard failed: " << error;
    }
  };
  const auto renumber = [&] {
    fixture.imap->rebuild("INBOX", 987654);
    fixture.store->resetFolder(inbox, UIDValidity(987654));
  };
  // In the outer discard's window: the other discard, made whole, and the renumbering.
  const auto inWindow = [&](const std::optional<OutboxItemID>& inner) {
    fixture.store->setHook([&, shared, inner](const std::string& operation) {
      if (std::this_thread::get_id() != shared->outer.load() || operation != c.at ||
          shared->done.exchange(true))
        return;
      if (c.renumber) renumber();
      if (inner) std::thread([&] { discard(*inner); }).join();
    });
  };
  const auto outer = [&](const OutboxItemID& id) {
    shared->outer = std::this_thread::get_id();
    discard(id);
    fixture.store->setHook({});
  };
  switch (c.meet) {
  case Meet::firstAlone: inWindow(std::nullopt); outer(earlier); break;
  case Meet::laterAlone: inWindow(std::nullopt); outer(later); break;
  case Meet::firstInLatersWindow: inWindow(earlier); outer(later); break;
  case Meet::laterInFirstsWindow: inWindow(later); outer(earlier); break;
  case Meet::firstThenLater:
    inWindow(std::nullopt);
    outer(earlier);
    discard(later);
    break;
  case Meet::laterThenFirst:
    inWindow(std::nullopt);
    outer(later);
    discard(earlier);
    break;
  }
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(shared->done.load()) << "the window never came";
  const bool firstKept = c.meet == Meet::laterAlone;
  const bool laterKept = c.meet == Meet::firstAlone;
  // The worker withdraws in the background: the items are read once the outbox has run.
  if (!c.worker) {
    EXPECT_EQ(fixture.store->itemsWithIDs({earlier}).empty(), !firstKept)
        << "the first act's item, discarded or not";
    if (!laterKept) {
      EXPECT_TRUE(fixture.store->itemsWithIDs({later}).empty()) << "the discarded later act stays";
    }
  }

  if (!c.worker) fixture.engine->start();
  ASSERT_TRUE(fixture.settleOnline(account));
  EXPECT_TRUE(fixture.store->items(account).empty()) << "the outbox still holds an item";

  const char* laterEnd = c.later == Later::moveOn ? "Other" : c.later == Later::toTrash ? "Trash" : "";
  const char* firstEnd = c.later == Later::forGood ? "Trash" : "Archive";
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const std::string messageID = c.name + "-" + std::to_string(i + 1) + "@x";
    const std::string endsIn = i > 0 || laterKept ? laterEnd
                               : firstKept        ? firstEnd
                                                  : "INBOX";
    std::optional<uint32_t> copy;
    for (const char* mailbox : {"INBOX", "Archive", "Other", "Trash"}) {
      std::size_t copies = 0;
      for (const auto& [uid, held] : fixture.imap->messages(mailbox)) {
        if (held.messageIDHeader != "<" + messageID + ">") continue;
        ++copies;
        if (endsIn == mailbox) copy = uid;
      }
      EXPECT_EQ(copies, endsIn == mailbox ? 1u : 0u) << messageID << " on the server's " << mailbox;
    }
    const std::vector<StoredMessage> rows =
        fixture.store->messages(account, InternetMessageID(messageID));
    if (endsIn.empty()) {
      EXPECT_TRUE(rows.empty()) << messageID << ": a row of a message deleted for good";
      continue;
    }
    std::string held;
    for (const StoredMessage& stored : rows)
      held += " [" + fixture.store->folder(stored.fields.folderID)->path + " " +
              std::string(toString(stored.localState)) + " uid " +
              (stored.fields.uid ? std::to_string(stored.fields.uid->rawValue()) : std::string("none")) + "]";
    ASSERT_EQ(rows.size(), 1u) << messageID << ": the store's rows:" << held;
    EXPECT_EQ(fixture.store->folder(rows.front().fields.folderID)->path, endsIn) << messageID;
    if (copy) {
      EXPECT_EQ(rows.front().fields.uid, std::optional<IMAPUID>(IMAPUID(*copy)))
          << messageID << ": the row is not bound to the server's copy";
    }
  }
  // Every discard was carried out, and nothing the user kept was taken for gone.
  for (const auto& failure : events.of<EngineEvent::SyncError>()) ADD_FAILURE() << "told: " << failure.error.errorDescription();
}

/// The cases whose later move is withdrawn while the first is still queued (`withdrawnFirst`),
/// or the others.
std::vector<StartCase> startCases(bool laterWithdrawnFirst) {
  std::vector<StartCase> all;
  const std::pair<const char*, Later> laters[] = {
      {"moveOn", Later::moveOn}, {"toTrash", Later::toTrash}, {"forGood", Later::forGood}};
  const std::pair<const char*, Meet> meets[] = {{"firstAlone", Meet::firstAlone},
                                                {"laterAlone", Meet::laterAlone},
                                                {"firstInLatersWindow", Meet::firstInLatersWindow},
                                                {"laterInFirstsWindow", Meet::laterInFirstsWindow},
                                                {"firstThenLater", Meet::firstThenLater},
                                                {"laterThenFirst", Meet::laterThenFirst}};
  for (const auto& [laterName, later] : laters)
    for (const auto& [meetName, meet] : meets)
      for (const auto& [windowName, at] : {std::pair{"BeforeClaim", "markInFlight"},
                                           std::pair{"AfterClaim", "markedInFlight"}})
        for (const bool renumber : {false, true}) {
          const bool nested = meet == Meet::firstInLatersWindow || meet == Meet::laterInFirstsWindow;
          // Alone or one after the other, a discard with nothing in its window is one case.
          if (!nested && !renumber && std::string(at) == "markedInFlight") continue;
          all.push_back(StartCase{std::string(laterName) + "_" + meetName + "_" + windowName +
                                      (renumber ? "_renumbered" : ""),
                                  later, meet, at, renumber, false});
        }
  for (const auto& [laterName, later] : laters)
    for (const auto& [meetName, meet] : {std::pair{"firstInLatersWindow", Meet::firstInLatersWindow},
                                         std::pair{"laterInFirstsWindow", Meet::laterInFirstsWindow}})
      all.push_back(StartCase{std::string("two_") + laterName + "_" + meetName, later, meet,
                              "markInFlight", false, true});
  for (const auto& [laterName, later] : laters)
    for (const auto& [meetName, meet] : {std::pair{"firstAlone", Meet::firstAlone},
                                         std::pair{"firstInLatersWindow", Meet::firstInLatersWindow},
                                         std::pair{"firstThenLater", Meet::firstThenLater}})
      for (const bool renumber : {false, true})
        all.push_back(StartCase{std::string("tried_") + laterName + "_" + meetName +
                                    (renumber ? "_renumbered" : ""),
                                later, meet, "markInFlight", renumber, false, true, true});
  for (const auto& [laterName, later] : laters)
    for (const auto& [meetName, meet] : meets)
      for (const bool renumber : {false, true})
        all.push_back(StartCase{std::string("worker_") + laterName + "_" + meetName +
                                    (renumber ? "_renumbered" : ""),
                                later, meet, "markInFlight", renumber, false, false, true});
  std::erase_if(all, [&](const StartCase& c) {
    const bool withdrawnFirst = c.meet == Meet::laterInFirstsWindow || c.meet == Meet::laterThenFirst;
    return withdrawnFirst != laterWithdrawnFirst;
  });
  return all;
}

INSTANTIATE_TEST_SUITE_P(Starts, OutboxDiscardStartChange, ::testing::ValuesIn(startCases(false)),
                         [](const ::testing::TestParamInfo<StartCase>& info) {
                           return info.param.name;
                         });

// The later act withdrawn while the first is still to be made: the row goes back where the first
// puts it, as that act's local change (the server does not hold it there yet).
INSTANTIATE_TEST_SUITE_P(LaterWithdrawnFirst, OutboxDiscardStartChange,
                         ::testing::ValuesIn(startCases(true)),
                         [](const ::testing::TestParamInfo<StartCase>& info) {
                           return info.param.name;
                         });

} // namespace zarodido::outbox_discard_listing_test
