// After a pass, over the scripted server: the bodies of new inbox mail fetched ahead (newest new
// first, at most prefetchBodyCount) and the announcement of what is still unread; the offline
// download's folder order, its budget, and what a failed body costs it; the server part of a
// search and its window.

#include "Engine/Read/BodyDownload.h"
#include "Engine/Read/ReadUnit.h"
#include "support/EngineErrors.h"
#include "support/EngineHarness.h"
#include "support/EngineSyncFakes.h"

#include <gtest/gtest.h>

namespace zarodido::engine_new_mail_test {

using testsupport::rawMessage;
using testsupport::SyncFixture;

std::vector<std::string> fetchedUIDs(const std::vector<std::string>& log) {
  std::vector<std::string> uids;
  for (const std::string& entry : log) {
    if (entry.starts_with("fetchMessage ")) uids.push_back(entry.substr(13));
  }
  return uids;
}

// count small messages "M0"... synced into the fixture's inbox, their bodies not fetched.
struct SyncedInbox {
  AccountID id;
  FolderID inbox;
  std::vector<MessageID> ids; // none with a body
};
SyncedInbox syncedInbox(SyncFixture& fixture, int count) {
  for (int i = 0; i < count; ++i)
    fixture.imap->append("INBOX", rawMessage("M" + std::to_string(i), "m" + std::to_string(i) + "@x"),
                         fixture.clock->now());
  SyncedInbox synced;
  synced.id = fixture.start();
  fixture.engine->core().sync().syncAndWait(synced.id, SyncScope::allFolders());
  synced.inbox = fixture.folder(synced.id, "INBOX").id;
  synced.ids = fixture.store->messagesMissingBody(synced.inbox, 10, 0);
  return synced;
}

TEST(EngineNewMail, NewestNewMailIsFetchedAheadThenAnnounced) {
  SyncFixture fixture([](EngineTuning& tuning) { tuning.prefetchBodyCount = 20; });
  fixture.imap->append("INBOX", rawMessage("Old", "old@x"), fixture.clock->now());
  const AccountID id = fixture.start();
  fixture.engine->core().sync().syncAndWait(id, SyncScope::allFolders());
  for (int i = 0; i < 50; ++i) {
    const bool read = i < 5;
    // Written a minute apart: the newest by date are the last stored.
    const std::string raw = "From: Ann <ann@example.test>\r\nSubject: New " + std::to_string(i) +
                            "\r\nMessage-ID: <new" + std::to_string(i) +
                            "@x>\r\nDate: Tue, 5 Mar 2024 10:" + (i < 10 ? "0" : "") +
                            std::to_string(i) + ":00 +0000\r\n\r\nHello there.\r\n";
    fixture.imap->append("INBOX", raw, fixture.clock->now(),
                         read ? MessageFlags(MessageFlags::System::seen, {}) : MessageFlags());
  }
  auto events = fixture.engine->events();
  const std::size_t before = fixture.imap->log().size();
  fixture.engine->core().sync().syncAndWait(id, SyncScope::allFolders());

  // The bodies follow the pass; the announcement comes once they are stored.
  const auto event = testsupport::nextMatching(
      *events, [](const EngineEvent& e) { return e.kind() == EngineEvent::Case::newMail; });
  ASSERT_TRUE(event);

  // The last 20 stored, last stored first; the inbox page after them finds them fetched.
  std::vector<std::string> expected;
  for (int uid = 51; uid > 31; --uid) expected.push_back(std::to_string(uid));
  std::vector<std::string> fetched = fetchedUIDs(fixture.logFrom(before));
  std::erase(fetched, "1"); // the old message, in the first pass's inbox page, which runs late
  ASSERT_GE(fetched.size(), 20u);
  EXPECT_EQ(std::vector<std::string>(fetched.begin(), fetched.begin() + 20), expected);

  const NewMailEvent& mail = *event->as<NewMailEvent>();
  EXPECT_EQ(mail.totalNew, 45) << "the five read on the server are not new";
  ASSERT_EQ(mail.messages.size(), 20u);
  for (const MessageListRow& row : mail.messages) {
    EXPECT_FALSE(row.flags.system.contains(MessageFlags::System::seen));
    EXPECT_EQ(row.threadUnreadCount, 1);
  }
  // Newest first; the prefetched rows carry their snippets.
  EXPECT_EQ(mail.messages.front().subject, "New 49");
  for (const MessageListRow& row : mail.messages) EXPECT_EQ(row.snippet, "Hello there.");
}

TEST(EngineNewMail, NothingIsAnnouncedFromAFirstSyncOrAnotherFolder) {
  SyncFixture fixture([](EngineTuning& tuning) { tuning.prefetchBodyCount = 20; });
  fixture.imap->append("INBOX", rawMessage("First", "first@x"), fixture.clock->now());
  const AccountID id = fixture.start();
  auto events = fixture.engine->events();
  fixture.engine->core().sync().syncAndWait(id, SyncScope::allFolders());
  fixture.imap->append("Sent", rawMessage("Sent later", "sent@x"), fixture.clock->now());
  fixture.engine->core().sync().syncAndWait(id, SyncScope::allFolders());
  fixture.engine->stop(); // the announcement tasks have ended
  EXPECT_EQ(testsupport::countOf(testsupport::eventsSoFar(*events), EngineEvent::Case::newMail),
            0u);
}

class OfflineFixture : public SyncFixture {
public:
  explicit OfflineFixture(std::function<void(EngineTuning&)> adjust = {})
      : SyncFixture([adjust](EngineTuning& tuning) {
          tuning.offlineBodies = true;
          if (adjust) adjust(tuning);
        }) {
    imap->setFolders({IMAPFolder{"INBOX", "/", {}, FolderRole::inbox},
                      IMAPFolder{"Trash", "/", {"trash"}, FolderRole::trash},
                      IMAPFolder{"Lists", "/", {}, FolderRole::custom},
                      IMAPFolder{"Spam", "/", {"junk"}, FolderRole::junk},
                      IMAPFolder{"Archive", "/", {"archive"}, FolderRole::archive},
                      IMAPFolder{"Sent", "/", {"sent"}, FolderRole::sent}});
    for (const IMAPFolder& folder : imap->folders()) {
      imap->addMailbox(folder.path);
      for (int i = 0; i < 2; ++i)
        imap->append(
            folder.path,
            rawMessage(folder.path + std::to_string(i), folder.path + std::to_string(i) + "@x"),
            clock->now());
    }
  }

  // The folders the download opened, in order, each once.
  std::vector<std::string> openedFolders(std::size_t from) {
    std::vector<std::string> paths;
    for (const std::string& entry : logFrom(from)) {
      if (!entry.starts_with("examine ")) continue;
      const std::string path = entry.substr(8);
      if (paths.empty() || paths.back() != path) paths.push_back(path);
    }
    return paths;
  }
};

TEST(EngineOfflineBodies, FillsFolderByFolderInRoleOrderAndNeverTrashOrJunk) {
  OfflineFixture fixture;
  const AccountID id = fixture.start();
  const std::size_t before = fixture.imap->log().size();
  fixture.engine->core().sync().syncAndWait(id, SyncScope::allFolders());
  ASSERT_TRUE(testsupport::offlineDownloadEnds(*fixture.engine, id));
  EXPECT_EQ(fixture.openedFolders(before),
            (std::vector<std::string>{"INBOX", "Sent", "Archive", "Lists"}));
  EXPECT_EQ(fixture.store->messagesMissingBody(fixture.folder(id, "Trash").id, 10, 0).size(), 2u);
}

TEST(EngineOfflineBodies, AFullCacheFetchesNothing) {
  OfflineFixture fixture([](EngineTuning& tuning) { tuning.cachePolicy.maxTotalBytes = 0; });
  const AccountID id = fixture.start();
  fixture.engine->core().sync().syncAndWait(id, SyncScope::allFolders());
  ASSERT_TRUE(testsupport::offlineDownloadEnds(*fixture.engine, id));
  EXPECT_EQ(fixture.imap->count("fetchMessage 1"), 0u);
}

TEST(EngineOfflineBodies, AMessageThatFailsIsSkippedForGoodANetworkFailureEndsTheDownload) {
  OfflineFixture fixture;
  // Over the whole-message limit, and its text part cannot be read: a failure of that message.
  fixture.imap->editMailbox("INBOX", [](auto& mailbox) {
    mailbox.messages.at(2).raw = rawMessage("Huge", "huge@x", "", std::string(1'100'000, 'h'));
  });
  const AccountID id = fixture.start();
  fixture.engine->core().sync().syncAndWait(id, SyncScope::allFolders());
  ASSERT_TRUE(testsupport::offlineDownloadEnds(*fixture.engine, id));
  EXPECT_EQ(fixture.imap->count("fetchPart 2 1"), 1u);
  EXPECT_EQ(fixture.store->messagesMissingBody(fixture.folder(id, "INBOX").id, 10, 0).size(), 1u);
  EXPECT_EQ(fixture.store->messagesMissingBody(fixture.folder(id, "Lists").id, 10, 0).size(), 0u)
      << "the download went on past it";

  // The next download does not ask for it again.
  fixture.engine->core().sync().syncAndWait(id, SyncScope::allFolders());
  ASSERT_TRUE(testsupport::offlineDownloadEnds(*fixture.engine, id));
  EXPECT_EQ(fixture.imap->count("fetchPart 2 1"), 1u);

  // A connection lost with no new one to be had (the server gone) and no attempt left ends the
  // download at once; the next pass starts a new one.
  OfflineFixture dropping([](EngineTuning& tuning) { tuning.offlineBodiesRetryDelays = {}; });
  const AccountID other = dropping.start();
  std::atomic<int> fetches{0};
  dropping.imap->setHook([&](const std::string& operation) {
    if (operation == "fetchMessage" && ++fetches == 1)
      throw MailError::network(NetworkFailureKind::connectionLost, "dropped");
    if (operation == "connect" && fetches > 0)
      throw MailError::network(NetworkFailureKind::connectionRefused, "gone");
  });
  dropping.engine->core().sync().syncAndWait(other, SyncScope::allFolders());
  ASSERT_TRUE(testsupport::offlineDownloadEnds(*dropping.engine, other));
  EXPECT_EQ(fetches.load(), 1);
  EXPECT_EQ(dropping.store->messagesMissingBody(dropping.folder(other, "INBOX").id, 10, 0).size(),
            2u);
  dropping.imap->setHook({});
  dropping.engine->core().sync().syncAndWait(other, SyncScope::allFolders());
  ASSERT_TRUE(testsupport::offlineDownloadEnds(*dropping.engine, other));
  EXPECT_EQ(dropping.store->messagesMissingBody(dropping.folder(other, "INBOX").id, 10, 0).size(),
            0u);
}

// A lost connection ends the download, but every outcome of the bodies fetched before it still
// counts: a body that failed for good (here: the store refuses it) is not asked for again by the
// next download, which fetches only the messages the first did not reach (here the download
// does not go on by itself after the loss).
TEST(EngineOfflineBodies, OutcomesBeforeALostConnectionCountTheUnreachedAreLeftForTheNext) {
  OfflineFixture fixture([](EngineTuning& tuning) { tuning.offlineBodiesRetryDelays = {}; });
  for (int i = 2; i < 6; ++i)
    fixture.imap->append("INBOX", rawMessage("INBOX" + std::to_string(i), std::to_string(i) + "@x"),
                         fixture.clock->now());
  // The answer breaks off after three bodies; their group's transaction fails, and so does the
  // first of them on its own: that one failed for good, the other two are stored.
  std::atomic<int> fetches{0};
  fixture.imap->setHook([&](const std::string& operation) {
    if (operation == "fetchMessage" && ++fetches == 4)
      throw MailError::network(NetworkFailureKind::connectionLost, "dropped");
    if (operation == "connect" && fetches >= 4) // and no new connection to be had
      throw MailError::network(NetworkFailureKind::connectionRefused, "gone");
  });
  std::atomic<int> stores{0};
  fixture.store->setHook([&](const std::string& operation) {
    if (operation == "storeFetchedBodies" && ++stores <= 2)
      throw MailError::storage(StorageFailureKind::other, "disk I/O error");
  });
  const AccountID id = fixture.start();
  fixture.engine->core().sync().syncAndWait(id, SyncScope::allFolders());
  ASSERT_TRUE(testsupport::offlineDownloadEnds(*fixture.engine, id));
  fixture.imap->setHook({});
  fixture.store->setHook({});
  const FolderID inbox = fixture.folder(id, "INBOX").id;
  ASSERT_EQ(fetches.load(), 4);
  ASSERT_EQ(fixture.store->messagesMissingBody(inbox, 10, 0).size(), 4u)
      << "one failed for good, three not reached";

  const std::size_t before = fixture.imap->log().size();
  fixture.engine->core().sync().syncAndWait(id, SyncScope::allFolders());
  ASSERT_TRUE(testsupport::offlineDownloadEnds(*fixture.engine, id));
  std::vector<std::string> fetched; // of the inbox
  bool inInbox = false;
  for (const std::string& entry : fixture.logFrom(before)) {
    if (entry.starts_with("examine ") || entry.starts_with("select "))
      inInbox = entry.ends_with(" INBOX");
    if (inInbox && entry.starts_with("fetchMessage ")) fetched.push_back(entry.substr(13));
  }
  EXPECT_EQ(fetched.size(), 3u) << "only the messages the first download did not reach";
  const std::vector<MessageID> missing = fixture.store->messagesMissingBody(inbox, 10, 0);
  ASSERT_EQ(missing.size(), 1u) << "the one that failed for good";
  EXPECT_EQ(std::count(fetched.begin(), fetched.end(),
                       fixture.store->message(missing[0])->fields.uid->description()),
            0);
  EXPECT_EQ(fixture.store->messagesMissingBody(fixture.folder(id, "Lists").id, 10, 0).size(), 0u);
}

// A set's bodies are stored as they arrive: when its answer breaks off, the bodies that came
// before are stored and none is fetched twice. With a new connection to be had, the rest is
// narrowed on it and stored too, whoever asks; with none (the server gone), the rest carries the
// failure.
TEST(EngineBodySets, BodiesThatCameBeforeTheAnswerBrokeOffAreStored) {
  for (const bool stopAtConnectionLoss : {true, false}) {
    for (const bool serverGone : {false, true}) {
      SCOPED_TRACE(std::string(stopAtConnectionLoss ? "stops at a lost connection" : "goes on") +
                   (serverGone ? ", the server gone" : ", the server still there"));
      SyncFixture fixture;
      const auto [id, inbox, ids] = syncedInbox(fixture, 6);
      ASSERT_EQ(ids.size(), 6u);

      std::atomic<int> fetches{0};
      fixture.imap->setHook([&](const std::string& operation) {
        if (operation == "fetchMessage" && ++fetches == 4)
          throw MailError::network(NetworkFailureKind::connectionLost, "dropped");
        if (serverGone && operation == "connect" && fetches >= 4)
          throw MailError::network(NetworkFailureKind::connectionRefused, "gone");
      });
      const std::size_t before = fixture.imap->log().size();
      const std::map<MessageID, MailError> outcomes =
          fixture.engine->core().read().fetchAndStoreBodies(ids, std::nullopt,
                                                            stopAtConnectionLoss);
      fixture.imap->setHook({});
      const std::vector<MessageID> missing = fixture.store->messagesMissingBody(inbox, 10, 0);
      std::vector<std::string> fetched = fetchedUIDs(fixture.logFrom(before));
      std::sort(fetched.begin(), fetched.end());
      EXPECT_EQ(std::adjacent_find(fetched.begin(), fetched.end()), fetched.end())
          << "a body fetched twice";

      if (serverGone) {
        EXPECT_EQ(fetched.size(), 3u);
        ASSERT_EQ(missing.size(), 3u) << "the three bodies that came are stored";
        ASSERT_EQ(outcomes.size(), 3u);
        for (const MessageID& message : missing) {
          ASSERT_TRUE(outcomes.contains(message));
          EXPECT_EQ(outcomes.at(message).errorCase(), MailError::Case::network);
        }
      } else {
        EXPECT_EQ(fetched.size(), 6u);
        EXPECT_TRUE(outcomes.empty());
        EXPECT_TRUE(missing.empty());
      }
    }
  }
}

// The offline download lists the bodies it wants, and the new-mail prefetch may store some of
// them before the download gets to them: a body stored by then (here by an earlier call) is
// not fetched again, and counts as stored.
TEST(EngineBodySets, ABodyStoredSinceItWasListedIsNotFetchedAgain) {
  SyncFixture fixture;
  const auto [id, inbox, ids] = syncedInbox(fixture, 3);
  ASSERT_EQ(ids.size(), 3u);
  ReadUnit& read = fixture.engine->core().read();
  EXPECT_TRUE(read.fetchAndStoreBodies({ids[0], ids[1]}, std::nullopt, true).empty());

  const std::size_t before = fixture.imap->log().size();
  const std::unique_ptr<BodyDownload> download = read.bodyDownload(std::nullopt, true, false);
  download->add(ids);
  std::map<MessageID, std::optional<MailError>> outcomes;
  for (BodyDownload::Outcome& outcome : download->takeSettled(true))
    EXPECT_TRUE(outcomes.emplace(outcome.first, std::move(outcome.second)).second) << "twice";
  EXPECT_EQ(outcomes.size(), 3u);
  for (const auto& [message, error] : outcomes)
    EXPECT_FALSE(error) << message.description() << ": " << error->errorDescription();
  EXPECT_TRUE(download->unsettled().empty());
  EXPECT_EQ(fetchedUIDs(fixture.logFrom(before)).size(), 1u) << "only the body still missing";
  EXPECT_TRUE(fixture.store->messagesMissingBody(inbox, 10, 0).empty());
}

// A download that meets a body another download holds waits for it, then reads what became of it.
// When the store cannot answer that read for the whole list, each message is read on its own:
// the body the other download stored counts as stored, and adding throws nothing else than
// offline and cancelled (the download's caller goes on with the outcomes).
TEST(EngineBodySets, AFailedReadAfterWaitingForAnotherDownloadIsReadMessageByMessage) {
  SyncFixture fixture;
  const SyncedInbox synced = syncedInbox(fixture, 3);
  const FolderID& inbox = synced.inbox;
  const std::vector<MessageID>& ids = synced.ids;
  ASSERT_EQ(ids.size(), 3u);

  // The first download holds ids[0] while its store waits; the second meets it, and fetching
  // its own two lets the first go on.
  testsupport::Signal storing;
  testsupport::Signal letStore;
  std::atomic<bool> failListReads{false};
  fixture.store->setHook([&](const std::string& operation) {
    if (operation == "storeFetchedBodies" && !storing.isOpen()) {
      storing.open();
      letStore.wait();
    }
    if (operation == "messages" && failListReads)
      throw MailError::storage(StorageFailureKind::other, "disk I/O error");
  });
  fixture.imap->setHook([&](const std::string& operation) {
    if (operation == "fetchMessage" && storing.isOpen()) letStore.open();
  });
  const std::size_t before = fixture.imap->log().size();
  ReadUnit& read = fixture.engine->core().read();
  const std::unique_ptr<BodyDownload> first = read.bodyDownload(std::nullopt, false, false);
  first->add({ids[0]});
  storing.wait();

  failListReads = true;
  const std::unique_ptr<BodyDownload> second = read.bodyDownload(std::nullopt, false, false);
  std::optional<MailError> thrown;
  try {
    second->add(ids);
  } catch (const MailError& error) {
    thrown = error;
  }
  EXPECT_FALSE(thrown) << thrown->errorDescription();
  std::map<MessageID, std::optional<MailError>> outcomes;
  for (BodyDownload::Outcome& outcome : second->takeSettled(true))
    EXPECT_TRUE(outcomes.emplace(outcome.first, std::move(outcome.second)).second) << "twice";
  failListReads = false;
  fixture.store->setHook({});
  fixture.imap->setHook({});
  EXPECT_TRUE(second->unsettled().empty());
  EXPECT_EQ(outcomes.size(), ids.size());
  for (const auto& [message, error] : outcomes)
    EXPECT_FALSE(error) << message.description() << ": " << error->errorDescription();
  const std::vector<BodyDownload::Outcome> firstOutcomes = first->takeSettled(true);
  ASSERT_EQ(firstOutcomes.size(), 1u);
  EXPECT_FALSE(firstOutcomes[0].second);
  EXPECT_TRUE(fixture.store->messagesMissingBody(inbox, 10, 0).empty());
  std::vector<std::string> fetched = fetchedUIDs(fixture.logFrom(before));
  std::sort(fetched.begin(), fetched.end());
  EXPECT_EQ(fetched.size(), 3u);
  EXPECT_EQ(std::adjacent_find(fetched.begin(), fetched.end()), fetched.end())
      << "a body fetched twice";
}

TEST(EngineServerSearch, ServerMatchesFillUpToTheLimitFromAWindowOfFifty) {
  SyncFixture fixture;
  for (int i = 0; i < 60; ++i)
    fixture.imap->append("INBOX",
                         rawMessage("Old " + std::to_string(i), "old" + std::to_string(i) + "@x",
                                    "", "a zebra crossing"),
                         fixture.clock->now().addingTimeInterval(-90 * 86400));
  const AccountID id = fixture.start("ann", SyncWindow::days30);
  fixture.engine->core().sync().syncAndWait(id, SyncScope::allFolders());
  SearchQuery query;
  query.text = "zebra";
  query.accountID = id;
  query.limit = 10;
  EXPECT_TRUE(fixture.engine->search(query, SearchScope::localOnly).empty());
  const std::size_t before = fixture.imap->log().size();
  const std::vector<SearchHit> hits = fixture.engine->search(query, SearchScope::localAndServer);
  EXPECT_EQ(hits.size(), 10u);
  // The 50 highest UIDs of the folder's answer were stored, one request.
  const std::vector<std::string> fetches = [&] {
    std::vector<std::string> picked;
    for (const std::string& entry : fixture.logFrom(before)) {
      if (entry.starts_with("fetchSummaries ")) picked.push_back(entry);
    }
    return picked;
  }();
  EXPECT_EQ(fetches, std::vector<std::string>{"fetchSummaries 11:60 63"});
  for (const SearchHit& hit : hits) {
    EXPECT_FALSE(hit.excerpt);
    EXPECT_EQ(hit.rank, 0);
  }
  EXPECT_EQ(hits.front().row.subject, "Old 59") << "highest UID first";

  // A disabled account named in the query is not asked.
  auto runtime = fixture.engine->core().runtime(id);
  fixture.engine->core().isolated(
      [&](const ActorMutex::Held& held) { runtime->config(held).isEnabled = false; });
  const std::size_t quiet = fixture.imap->log().size();
  fixture.engine->search(query, SearchScope::localAndServer);
  EXPECT_EQ(fixture.imap->log().size(), quiet);
}

} // namespace zarodido::engine_new_mail_test
