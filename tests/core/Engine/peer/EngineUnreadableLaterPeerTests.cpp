// What becomes of a message a real Dovecot cannot read once it was recorded as unreadable: made
// readable again, it is read whole on the slow retry and the account's notice goes; expunged by
// another client, its record goes; several such messages side by side in one chunk are each kept
// and counted; one whose summary the server still has but whose body it cannot give is stored
// with the rest, recorded for its body alone and read on the retry. And a folder where many
// messages cannot be read still completes, with a bounded number of sign-ins.
//
// The servers hide IDLE, so the engine polls on its virtual clock, far beyond the tests; accounts
// are stored rather than added, so the only sync runs are the tests' own.

#include "support/EngineUnreadablePeer.h"

#include "Contracts/MailEngineExtras.h"
#include "Engine/RangeNarrowing.h"

#include <gtest/gtest.h>

#include <set>

#include <sys/stat.h>

namespace zarodido::engine_unreadable_later_peer {

using testsupport::downloadingEverything;
using testsupport::EngineHarness;
using testsupport::FetchedUIDs;
using testsupport::oneAttempt;
using testsupport::storedFolder;
using testsupport::storedUIDs;
using testsupport::syncAll;
using testsupport::syncErrorReports;
using testsupport::taggedMessages;
using testsupport::unreadableReport;
using testsupport::unreadableCountOf;
using testsupport::UnreadableMessages;

// count tagged messages in the user's mailbox, made first unless it is the inbox.
void fill(EngineHarness& harness, const std::string& user, const std::string& mailbox, int count) {
  if (mailbox != "INBOX")
    harness.servers().dovecot().doveadm({"mailbox", "create", "-u", user, mailbox});
  testsupport::appendDated(harness, user, mailbox, taggedMessages("m", count, "later.test"));
}

// The message file's mode alone: what the server cached of it stays.
void chmodOnly(testsupport::EngineServers& servers, const std::string& user, uint32_t uid,
               mode_t mode) {
  const std::filesystem::path file = servers.dovecot().home(user) / "sdbox" / "mailboxes" /
                                     "INBOX" / "dbox-Mails" / ("u." + std::to_string(uid));
  ASSERT_EQ(::chmod(file.c_str(), mode), 0) << file;
}

class EngineUnreadableLaterPeerTest : public testsupport::PollingServersTest {};

TEST_F(EngineUnreadableLaterPeerTest, ReadableAgainItIsReadOnTheSlowRetryAndTheNoticeGoes) {
  const EngineTuning tuning = downloadingEverything();
  EngineHarness harness(*servers_, tuning, ConnectionTimeouts{10, 20, 1500, 20, 40}, true, true);
  fill(harness, "u1", "INBOX", 60);
  constexpr uint32_t bad = 30;
  UnreadableMessages unreadable{*servers_, "u1", {bad}};
  unreadable.set(false);
  const AccountID id = testsupport::storedAccount(harness, "u1");
  harness.engine->start();
  auto events = harness.engine->events();

  ASSERT_FALSE(syncAll(harness, id));
  ASSERT_TRUE(testsupport::offlineDownloadEnds(*harness.engine, id));
  EXPECT_EQ(syncErrorReports(*events), std::vector<std::string>{unreadableReport(1)});
  ASSERT_EQ(unreadableCountOf(harness, id), 1);

  unreadable.set(true);
  harness.clock->advance(tuning.unreadableRetryDelays.front() + 1);
  EXPECT_FALSE(syncAll(harness, id));
  ASSERT_TRUE(testsupport::offlineDownloadEnds(*harness.engine, id));
  EXPECT_FALSE(syncAll(harness, id)); // the download of what the retry read, on the next pass
  ASSERT_TRUE(testsupport::offlineDownloadEnds(*harness.engine, id));
  const FolderRecord inbox = storedFolder(*harness.store, id, "INBOX");
  EXPECT_EQ(storedUIDs(*harness.store, inbox.id).size(), 60u);
  for (const LocalUIDEntry& entry : harness.store->localEntries(inbox.id, std::nullopt)) {
    if (entry.uid.rawValue() == bad) {
      EXPECT_EQ(harness.store->message(entry.id)->fields.subject, "m 29");
    }
  }
  EXPECT_EQ(unreadableCountOf(harness, id), 0) << "the notice stays";
  EXPECT_TRUE(harness.store->messagesMissingBody(inbox.id, 100, 0).empty()) << "its body never comes";
  EXPECT_TRUE(syncErrorReports(*events).empty());
}

TEST_F(EngineUnreadableLaterPeerTest, ExpungedByAnotherClientItsRecordGoes) {
  EngineHarness harness(*servers_, oneAttempt());
  fill(harness, "u2", "INBOX", 40);
  constexpr uint32_t bad = 12;
  UnreadableMessages unreadable{*servers_, "u2", {bad}};
  unreadable.set(false);
  const AccountID id = testsupport::storedAccount(harness, "u2");
  harness.engine->start();

  ASSERT_FALSE(syncAll(harness, id));
  ASSERT_EQ(unreadableCountOf(harness, id), 1);

  servers_->dovecot().doveadm(
      {"expunge", "-u", "u2", "mailbox", "INBOX", "uid", std::to_string(bad)});
  ASSERT_EQ(testsupport::serverUIDs(*servers_, "u2").size(), 39u);
  EXPECT_FALSE(syncAll(harness, id));
  const FolderRecord inbox = storedFolder(*harness.store, id, "INBOX");
  EXPECT_EQ(storedUIDs(*harness.store, inbox.id), testsupport::serverUIDs(*servers_, "u2"))
      << "the expunged one is still listed";
  EXPECT_EQ(unreadableCountOf(harness, id), 0) << "the notice stays for a message that is gone";
}

TEST_F(EngineUnreadableLaterPeerTest, SeveralInOneChunkAreEachKeptAndCountedAndTheFolderCompletes) {
  struct Case {
    const char* name;
    const char* user;
    const char* mailbox;
    int count;
    std::vector<uint32_t> bad;
  };
  std::vector<uint32_t> newestChunk;
  for (uint32_t uid = 161; uid <= 200; ++uid) newestChunk.push_back(uid);
  const std::vector<Case> cases = {
      {"three side by side and one apart", "u3", "INBOX", 40, {10, 11, 12, 25}},
      // A day of mail left unreadable by a delivery agent running as another user: the newest
      // 40, the whole first chunk of a new account's first sync.
      {"the whole first chunk of a new account", "u1", "Archive", 200, newestChunk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineHarness harness(*servers_, oneAttempt());
    fill(harness, c.user, c.mailbox, c.count);
    UnreadableMessages unreadable{*servers_, c.user, c.bad, c.mailbox};
    unreadable.set(false);
    const AccountID id = testsupport::storedAccount(harness, c.user);
    harness.engine->start();
    auto events = harness.engine->events();

    const std::optional<MailError> error = syncAll(harness, id);
    EXPECT_FALSE(error) << error->errorDescription();
    const FolderRecord folder = storedFolder(*harness.store, id, c.mailbox);
    EXPECT_TRUE(folder.cursor.initialWindowComplete);
    EXPECT_EQ(storedUIDs(*harness.store, folder.id).size(), static_cast<std::size_t>(c.count));
    const std::set<uint32_t> bad(c.bad.begin(), c.bad.end());
    for (const LocalUIDEntry& entry : harness.store->localEntries(folder.id, std::nullopt)) {
      const uint32_t uid = entry.uid.rawValue();
      const std::string subject = harness.store->message(entry.id)->fields.subject;
      EXPECT_EQ(subject, bad.contains(uid) ? "" : "m " + std::to_string(uid - 1)) << uid;
    }
    const auto count = static_cast<int64_t>(c.bad.size());
    EXPECT_EQ(syncErrorReports(*events),
              std::vector<std::string>{unreadableReport(count, c.mailbox)});
    EXPECT_EQ(unreadableCountOf(harness, id), count);
  }
}

TEST_F(EngineUnreadableLaterPeerTest, ABodyTheServerCannotGiveIsRecordedAloneAndReadOnTheRetry) {
  constexpr uint32_t bad = 20;
  {
    // An earlier client read every summary: the server has them cached.
    EngineHarness earlier(*servers_, testsupport::noBackgroundBodies());
    fill(earlier, "u4", "INBOX", 40);
    const AccountID id = testsupport::storedAccount(earlier, "u4");
    earlier.engine->start();
    ASSERT_FALSE(syncAll(earlier, id));
  }
  ASSERT_NO_FATAL_FAILURE(chmodOnly(*servers_, "u4", bad, 0000));
  UnreadableMessages restore{*servers_, "u4", {bad}};

  const EngineTuning tuning = downloadingEverything();
  EngineHarness harness(*servers_, tuning, ConnectionTimeouts{10, 20, 1500, 20, 40}, true, true);
  const AccountID id = testsupport::storedAccount(harness, "u4");
  harness.engine->start();
  auto events = harness.engine->events();

  const std::optional<MailError> error = syncAll(harness, id);
  EXPECT_FALSE(error) << error->errorDescription();
  ASSERT_TRUE(testsupport::offlineDownloadEnds(*harness.engine, id));
  const FolderRecord inbox = storedFolder(*harness.store, id, "INBOX");
  EXPECT_EQ(storedUIDs(*harness.store, inbox.id).size(), 40u);
  for (const LocalUIDEntry& entry : harness.store->localEntries(inbox.id, std::nullopt))
    EXPECT_EQ(harness.store->message(entry.id)->fields.subject,
              "m " + std::to_string(entry.uid.rawValue() - 1));
  const std::vector<MessageID> missing = harness.store->messagesMissingBody(inbox.id, 100, 0);
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(harness.store->message(missing.front())->fields.uid, IMAPUID(bad));
  EXPECT_EQ(syncErrorReports(*events), std::vector<std::string>{unreadableReport(1)});
  EXPECT_EQ(unreadableCountOf(harness, id), 1);

  ASSERT_NO_FATAL_FAILURE(chmodOnly(*servers_, "u4", bad, 0600));
  harness.clock->advance(tuning.unreadableRetryDelays.front() + 1);
  EXPECT_FALSE(syncAll(harness, id));
  ASSERT_TRUE(testsupport::offlineDownloadEnds(*harness.engine, id));
  EXPECT_TRUE(harness.store->messagesMissingBody(inbox.id, 100, 0).empty());
  EXPECT_EQ(unreadableCountOf(harness, id), 0);
}

TEST_F(EngineUnreadableLaterPeerTest, ManyUnreadableCompleteAndEachIsAskedOnceAStepAlone) {
  EngineHarness harness(*servers_, oneAttempt());
  fill(harness, "u5", "INBOX", 300);
  UnreadableMessages unreadable{*servers_, "u5", {}};
  for (uint32_t uid = 5; uid <= 300; uid += 5) unreadable.uids.push_back(uid); // 60 of them
  unreadable.set(false);
  FetchedUIDs fetched;
  fetched.install(*harness.trace);
  const AccountID id = testsupport::storedAccount(harness, "u5");
  harness.engine->start();

  const auto began = std::chrono::steady_clock::now();
  const std::optional<MailError> error = syncAll(harness, id);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  EXPECT_FALSE(error) << error->errorDescription();
  const FolderRecord inbox = storedFolder(*harness.store, id, "INBOX");
  EXPECT_EQ(storedUIDs(*harness.store, inbox.id).size(), 300u);
  EXPECT_EQ(unreadableCountOf(harness, id), 60);
  std::cout << "60 unreadable of 300: " << harness.trace->count("SELECT") << " sessions, "
            << harness.trace->count("UID FETCH") << " fetches, " << seconds << " s\n";
  // A message the server drops the connection for, every time, is asked for once a step (seven
  // at most) and once more for the first step that dropped: a second try is for a network that
  // drops now and then, not for a message that makes the server drop every try. Beside the first
  // chunk, of which nothing is read whole, up to three others are asked once whether the server
  // reads any message of the folder (the newest, middle and oldest of the rest): one of those may
  // be unreadable too, and is then asked once more than the others.
  int probedToo = 0;
  for (uint32_t uid : unreadable.uids) {
    EXPECT_LE(fetched.alone(uid), 9) << uid;
    if (fetched.alone(uid) == 9) ++probedToo;
  }
  EXPECT_LE(probedToo, 3);
}

TEST_F(EngineUnreadableLaterPeerTest, AFolderOfWhichNothingCanBeReadFailsWithinTheNarrowingsLimit) {
  // Every message file of the folder unreadable (a restore under another owner): that is the
  // server failing the folder, not one message, and finding so costs no more requests than a
  // narrowing makes before it gives up, whatever the folder's size.
  EngineHarness harness(*servers_, oneAttempt());
  fill(harness, "u2", "Restored", 120);
  UnreadableMessages unreadable{*servers_, "u2", {}, "Restored"};
  for (uint32_t uid = 1; uid <= 120; ++uid) unreadable.uids.push_back(uid);
  unreadable.set(false);
  const AccountID id = testsupport::storedAccount(harness, "u2");
  harness.engine->start();

  const std::optional<MailError> error = syncAll(harness, id);
  EXPECT_TRUE(error);
  const std::size_t sessions = harness.trace->count("SELECT");
  std::cout << "120 of 120 unreadable: " << sessions << " sessions, "
            << harness.trace->count("UID FETCH") << " fetches in the failed pass\n";
  EXPECT_LE(sessions, static_cast<std::size_t>(engine::fruitlessTriesBeforeGivingUp + 16));
}

TEST_F(EngineUnreadableLaterPeerTest, ANewUIDValidityTakesTheRecordAwayWithTheFolder) {
  EngineHarness harness(*servers_, oneAttempt());
  fill(harness, "u3", "Rebuilt", 30);
  UnreadableMessages unreadable{*servers_, "u3", {15}, "Rebuilt"};
  unreadable.set(false);
  const AccountID id = testsupport::storedAccount(harness, "u3");
  harness.engine->start();
  auto events = harness.engine->events();
  ASSERT_FALSE(syncAll(harness, id));
  ASSERT_EQ(unreadableCountOf(harness, id), 1);
  syncErrorReports(*events);

  // The server rebuilds the folder (its UIDs name other messages now), and can read it again.
  unreadable.set(true);
  servers_->dovecot().setUIDValidity("u3", "Rebuilt", 777);
  EXPECT_FALSE(syncAll(harness, id));
  const FolderRecord folder = storedFolder(*harness.store, id, "Rebuilt");
  EXPECT_EQ(folder.cursor.uidValidity, UIDValidity(777));
  EXPECT_EQ(storedUIDs(*harness.store, folder.id).size(), 30u);
  for (const LocalUIDEntry& entry : harness.store->localEntries(folder.id, std::nullopt))
    EXPECT_EQ(harness.store->message(entry.id)->fields.subject,
              "m " + std::to_string(entry.uid.rawValue() - 1));
  EXPECT_EQ(unreadableCountOf(harness, id), 0);
  EXPECT_TRUE(syncErrorReports(*events).empty());
}

} // namespace zarodido::engine_unreadable_later_peer
