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

#include <map>
#include <set>
#include <mutex>

#include <sys/stat.h>

namespace zarodido::engine_unreadable_later_peer {

using testsupport::EngineHarness;
using testsupport::storedFolder;
using testsupport::storedUIDs;
using testsupport::syncAll;
using testsupport::syncErrorReports;
using testsupport::taggedMessages;
using testsupport::unreadableCountOf;

std::string reportOf(int64_t count) {
  return MailError::protocolViolation(ProtocolIssueKind::malformedResponse,
                                      unreadableMessagesDetail("INBOX", count))
      .errorDescription();
}

// Makes the messages readable again when the test ends, however it ends (the server is shared).
struct Unreadable {
  testsupport::EngineServers& servers;
  std::string user;
  std::vector<uint32_t> uids;
  std::string mailbox = "INBOX";
  void set(bool readable) const {
    for (uint32_t uid : uids) servers.dovecot().setMessageReadable(user, mailbox, uid, readable);
  }
  ~Unreadable() {
    try {
      set(true);
    } catch (...) {
    }
  }
};

// The message file's mode alone: what the server cached of it stays.
void chmodOnly(testsupport::EngineServers& servers, const std::string& user, uint32_t uid,
               mode_t mode) {
  const std::filesystem::path file = servers.dovecot().home(user) / "sdbox" / "mailboxes" /
                                     "INBOX" / "dbox-Mails" / ("u." + std::to_string(uid));
  ASSERT_EQ(::chmod(file.c_str(), mode), 0) << file;
}

// How many summary or flag fetches the engine sent for each UID alone.
class AloneFetches {
public:
  void install(testsupport::EngineTraceLog& trace) {
    trace.observer = [state = state_](ProtocolTraceDirection direction, const std::string& line) {
      if (direction != ProtocolTraceDirection::clientToServer) return;
      const std::size_t at = line.find(" UID FETCH ");
      if (at == std::string::npos) return;
      const std::string set = line.substr(at + 11, line.find(' ', at + 11) - at - 11);
      if (set.empty() || set.find_first_not_of("0123456789") != std::string::npos) return;
      std::lock_guard lock(state->mutex);
      ++state->counts[static_cast<uint32_t>(std::stoul(set))];
    };
  }
  int of(uint32_t uid) const {
    std::lock_guard lock(state_->mutex);
    const auto found = state_->counts.find(uid);
    return found == state_->counts.end() ? 0 : found->second;
  }

private:
  struct State {
    std::mutex mutex;
    std::map<uint32_t, int> counts;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The offline download takes every body; a failed pass ends its run at once.
EngineTuning downloadingEverything() {
  EngineTuning tuning;
  tuning.offlineBodies = true;
  tuning.offlineBodiesFill = 1.0;
  tuning.cachePolicy.maxTotalBytes = int64_t{1} << 30;
  tuning.syncRetryDelays = {};
  return tuning;
}

class EngineUnreadableLaterPeerTest : public testsupport::PollingServersTest {};

TEST_F(EngineUnreadableLaterPeerTest, ReadableAgainItIsReadOnTheSlowRetryAndTheNoticeGoes) {
  const EngineTuning tuning = downloadingEverything();
  EngineHarness harness(*servers_, tuning, ConnectionTimeouts{10, 20, 1500, 20, 40}, true, true);
  testsupport::appendDated(harness, "u1", "INBOX", taggedMessages("m", 60, "later.test"));
  constexpr uint32_t bad = 30;
  Unreadable unreadable{*servers_, "u1", {bad}};
  unreadable.set(false);
  const AccountID id = testsupport::storedAccount(harness, "u1");
  harness.engine->start();
  auto events = harness.engine->events();

  ASSERT_FALSE(syncAll(harness, id));
  ASSERT_TRUE(testsupport::offlineDownloadEnds(*harness.engine, id));
  EXPECT_EQ(syncErrorReports(*events), std::vector<std::string>{reportOf(1)});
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
  EngineTuning tuning = testsupport::noBackgroundBodies();
  tuning.syncRetryDelays = {};
  EngineHarness harness(*servers_, tuning);
  testsupport::appendDated(harness, "u2", "INBOX", taggedMessages("m", 40, "later.test"));
  constexpr uint32_t bad = 12;
  Unreadable unreadable{*servers_, "u2", {bad}};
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
    EngineTuning tuning = testsupport::noBackgroundBodies();
    tuning.syncRetryDelays = {};
    EngineHarness harness(*servers_, tuning);
    if (std::string(c.mailbox) != "INBOX")
      servers_->dovecot().doveadm({"mailbox", "create", "-u", c.user, c.mailbox});
    testsupport::appendDated(harness, c.user, c.mailbox,
                             taggedMessages("m", c.count, "later.test"));
    Unreadable unreadable{*servers_, c.user, c.bad, c.mailbox};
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
              std::vector<std::string>{
                  MailError::protocolViolation(ProtocolIssueKind::malformedResponse,
                                               unreadableMessagesDetail(c.mailbox, count))
                      .errorDescription()});
    EXPECT_EQ(unreadableCountOf(harness, id), count);
  }
}

TEST_F(EngineUnreadableLaterPeerTest, ABodyTheServerCannotGiveIsRecordedAloneAndReadOnTheRetry) {
  constexpr uint32_t bad = 20;
  {
    // An earlier client read every summary: the server has them cached.
    EngineHarness earlier(*servers_, testsupport::noBackgroundBodies());
    testsupport::appendDated(earlier, "u4", "INBOX", taggedMessages("m", 40, "later.test"));
    const AccountID id = testsupport::storedAccount(earlier, "u4");
    earlier.engine->start();
    ASSERT_FALSE(syncAll(earlier, id));
  }
  chmodOnly(*servers_, "u4", bad, 0000);
  Unreadable restore{*servers_, "u4", {bad}};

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
  EXPECT_EQ(syncErrorReports(*events), std::vector<std::string>{reportOf(1)});
  EXPECT_EQ(unreadableCountOf(harness, id), 1);

  chmodOnly(*servers_, "u4", bad, 0600);
  harness.clock->advance(tuning.unreadableRetryDelays.front() + 1);
  EXPECT_FALSE(syncAll(harness, id));
  ASSERT_TRUE(testsupport::offlineDownloadEnds(*harness.engine, id));
  EXPECT_TRUE(harness.store->messagesMissingBody(inbox.id, 100, 0).empty());
  EXPECT_EQ(unreadableCountOf(harness, id), 0);
}

TEST_F(EngineUnreadableLaterPeerTest, ManyUnreadableCompleteAndEachIsAskedOnceAStepAlone) {
  EngineTuning tuning = testsupport::noBackgroundBodies();
  tuning.syncRetryDelays = {};
  EngineHarness harness(*servers_, tuning);
  testsupport::appendDated(harness, "u5", "INBOX", taggedMessages("m", 300, "later.test"));
  Unreadable unreadable{*servers_, "u5", {}};
  for (uint32_t uid = 5; uid <= 300; uid += 5) unreadable.uids.push_back(uid); // 60 of them
  unreadable.set(false);
  AloneFetches alone;
  alone.install(*harness.trace);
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
    EXPECT_LE(alone.of(uid), 9) << uid;
    if (alone.of(uid) == 9) ++probedToo;
  }
  EXPECT_LE(probedToo, 3);
}

TEST_F(EngineUnreadableLaterPeerTest, AFolderOfWhichNothingCanBeReadFailsWithinTheNarrowingsLimit) {
  // Every message file of the folder unreadable (a restore under another owner): that is the
  // server failing the folder, not one message, and finding so costs no more requests than a
  // narrowing makes before it gives up, whatever the folder's size.
  EngineTuning tuning = testsupport::noBackgroundBodies();
  tuning.syncRetryDelays = {};
  EngineHarness harness(*servers_, tuning);
  servers_->dovecot().doveadm({"mailbox", "create", "-u", "u2", "Restored"});
  testsupport::appendDated(harness, "u2", "Restored", taggedMessages("m", 120, "later.test"));
  Unreadable unreadable{*servers_, "u2", {}, "Restored"};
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
  EngineTuning tuning = testsupport::noBackgroundBodies();
  tuning.syncRetryDelays = {};
  EngineHarness harness(*servers_, tuning);
  servers_->dovecot().doveadm({"mailbox", "create", "-u", "u3", "Rebuilt"});
  testsupport::appendDated(harness, "u3", "Rebuilt", taggedMessages("m", 30, "later.test"));
  Unreadable unreadable{*servers_, "u3", {15}, "Rebuilt"};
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
