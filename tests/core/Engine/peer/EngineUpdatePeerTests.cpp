// The update of a folder after another client's mix of changes (new mail, flag changes,
// expunges), against a real Dovecot that offers QRESYNC, CONDSTORE alone, or neither: after one
// pass the store holds exactly what the server holds, and where QRESYNC's report names every
// expunge the folder's UIDs are not searched again. Then the same update meeting a NO for the
// change report, and a connection dropped in the middle of it: the store keeps no half of the
// report, and once the fault is gone the next passes bring the rest.
//
// The servers hide IDLE and the accounts are stored rather than added, so the only sync runs are
// the test's own.

#include "support/EngineMessageFaults.h"
#include "support/EngineSyncPeer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <sstream>

namespace zarodido::engine_update_peer {

using testsupport::EngineHarness;
using testsupport::EngineServers;
using testsupport::MessageFaults;
using testsupport::storedFolder;
using testsupport::syncAll;

// Seen and flagged, by UID: what the server holds and what the store holds.
using FlagsByUID = std::map<uint32_t, std::pair<bool, bool>>;

FlagsByUID serverFlags(EngineServers& servers, const std::string& user) {
  std::istringstream lines(servers.dovecot().doveadm(
      {"fetch", "-u", user, "uid flags", "mailbox", "INBOX", "all"}));
  FlagsByUID flags;
  uint32_t uid = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("uid: ")) uid = static_cast<uint32_t>(std::stoul(line.substr(5)));
    if (line.starts_with("flags:"))
      flags[uid] = {line.find("\\Seen") != std::string::npos,
                    line.find("\\Flagged") != std::string::npos};
  }
  return flags;
}

FlagsByUID storedFlags(MailStore& store, const FolderID& folder) {
  FlagsByUID flags;
  for (const LocalUIDEntry& entry : store.localEntries(folder, std::nullopt))
    flags[entry.uid.rawValue()] = {entry.flags.system.contains(MessageFlags::System::seen),
                                   entry.flags.system.contains(MessageFlags::System::flagged)};
  return flags;
}

constexpr int base = 40;

// Another client's change: three new messages, five messages read, one flagged, four expunged.
void changeOnServer(EngineServers& servers, const std::string& user) {
  servers.dovecot().doveadm(
      {"flags", "add", "-u", user, "\\Seen", "mailbox", "INBOX", "uid", "2,4,6,8,10"});
  servers.dovecot().doveadm({"flags", "add", "-u", user, "\\Flagged", "mailbox", "INBOX", "uid", "12"});
  servers.dovecot().doveadm({"expunge", "-u", user, "mailbox", "INBOX", "uid", "3,5,7,9"});
  for (int i = 0; i < 3; ++i)
    servers.deliver(user, testsupport::plainMessage("New " + std::to_string(i),
                                                    user + "-new" + std::to_string(i) + "@up.test"));
}

void fillInbox(EngineServers& servers, const std::string& user) {
  for (int i = 0; i < base; ++i)
    servers.deliver(user, testsupport::plainMessage("Base " + std::to_string(i),
                                                    user + "-" + std::to_string(i) + "@up.test"));
}

EngineTuning quietTuning() {
  EngineTuning tuning = testsupport::noBackgroundBodies();
  tuning.prefetchBodyCount = 0;
  tuning.syncRetryDelays = {}; // a failed pass ends its run at once
  return tuning;
}

// Searches of the whole folder's UIDs: the expunge detection.
std::size_t wholeFolderSearches(testsupport::EngineTraceLog& trace) {
  return trace.count("UID SEARCH RETURN (ALL) UID 1:*") + trace.count("UID SEARCH UID 1:*");
}

// Ends every session of the server and lets the engine meet that: a pass that may fail on the
// ended session (the engine makes new sessions when it next needs them).
void endSessions(EngineServers& servers, EngineHarness& harness, const AccountID& id) {
  servers.dovecot().takeDown();
  servers.dovecot().restart();
  syncAll(harness, id, SyncScope::inboxOnly());
}

TEST(EngineUpdatePeer, OnePassBringsAnotherClientsMixOnEveryServerKind) {
  struct Case {
    const char* name;
    std::vector<std::string> hidden;
    bool searchedAgain; // the expunge detection searches the folder's UIDs
  };
  const std::vector<Case> cases = {
      {"QRESYNC", {"IDLE"}, false},
      {"CONDSTORE alone", {"IDLE", "QRESYNC"}, true},
      {"neither", {"IDLE", "CONDSTORE", "QRESYNC"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineServers servers(1, testsupport::DovecotHarness::hidingCapabilities(c.hidden));
    fillInbox(servers, "u1");
    EngineHarness harness(servers, quietTuning());
    const AccountID id = testsupport::storedAccount(harness, "u1");
    harness.engine->start();
    ASSERT_FALSE(syncAll(harness, id));
    const FolderRecord inbox = storedFolder(*harness.store, id, "INBOX");
    ASSERT_EQ(harness.store->localEntries(inbox.id, std::nullopt).size(),
              static_cast<std::size_t>(base));

    changeOnServer(servers, "u1");
    const std::size_t searches = wholeFolderSearches(*harness.trace);
    ASSERT_FALSE(syncAll(harness, id, SyncScope::inboxOnly()));
    const FlagsByUID onServer = serverFlags(servers, "u1");
    ASSERT_EQ(onServer.size(), static_cast<std::size_t>(base - 4 + 3));
    EXPECT_EQ(storedFlags(*harness.store, inbox.id), onServer);
    EXPECT_EQ(storedFolder(*harness.store, id, "INBOX").cursor.serverExists,
              static_cast<int64_t>(onServer.size()));
    EXPECT_EQ(wholeFolderSearches(*harness.trace) > searches, c.searchedAgain);

    // A pass with nothing new changes nothing and still agrees.
    ASSERT_FALSE(syncAll(harness, id, SyncScope::inboxOnly()));
    EXPECT_EQ(storedFlags(*harness.store, inbox.id), serverFlags(servers, "u1"));
  }
}

// The engine's streams through the message faults while `on`, plainly afterwards (a stream made
// while faulted stays so until its connection ends).
class SwitchedFaults final : public ByteStreamFactory {
public:
  SwitchedFaults(std::shared_ptr<const ByteStreamFactory> inner,
                 std::shared_ptr<MessageFaults> faults)
      : plain_(inner), faulted_(testsupport::messageFaultStreams(inner, std::move(faults))) {}
  std::unique_ptr<ByteStream> makeStream(const ServerEndpoint& endpoint,
                                         const ConnectionTimeouts& timeouts) const override {
    return (on ? faulted_ : plain_)->makeStream(endpoint, timeouts);
  }
  mutable std::atomic<bool> on{false};

private:
  std::shared_ptr<const ByteStreamFactory> plain_;
  std::shared_ptr<const ByteStreamFactory> faulted_;
};

TEST(EngineUpdatePeer, AFaultInTheChangeReportLeavesNoHalfOfItAndTheNextPassBringsIt) {
  struct Case {
    const char* name;
    MessageFaults::Kind kind;
  };
  // UID 2 is one of the messages another client reads: it is in the change report.
  constexpr uint32_t bad = 2;
  const std::vector<Case> cases = {
      {"a NO for the change report", MessageFaults::Kind::refused},
      {"the connection dropped in its middle", MessageFaults::Kind::byeMidAnswer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineServers servers(1, testsupport::DovecotHarness::hidingCapabilities({"IDLE"}));
    fillInbox(servers, "u1");
    auto faults = std::make_shared<MessageFaults>(c.kind, bad);
    std::shared_ptr<SwitchedFaults> streams;
    EngineHarness harness(servers, quietTuning(), ConnectionTimeouts{5, 3, 1500, 3, 6}, true,
                          false, [&](std::shared_ptr<const ByteStreamFactory> inner) {
                            streams = std::make_shared<SwitchedFaults>(std::move(inner), faults);
                            return streams;
                          });
    const AccountID id = testsupport::storedAccount(harness, "u1");
    harness.engine->start();
    ASSERT_FALSE(syncAll(harness, id));
    const FolderRecord inbox = storedFolder(*harness.store, id, "INBOX");

    // The sessions the first pass left open are not faulted: their successors are, made by a
    // pass with nothing to bring (the first may meet the ended session).
    streams->on = true;
    endSessions(servers, harness, id);
    syncAll(harness, id, SyncScope::inboxOnly());
    ASSERT_EQ(faults->faulted(), 0);
    changeOnServer(servers, "u1");
    syncAll(harness, id, SyncScope::inboxOnly()); // it may fail: the next pass must not
    streams->on = false;
    EXPECT_GT(faults->faulted(), 0);
    const FolderRecord after = storedFolder(*harness.store, id, "INBOX");
    const FlagsByUID onServer = serverFlags(servers, "u1");
    const FlagsByUID stored = storedFlags(*harness.store, inbox.id);
    if (after.cursor.highestModSeq == inbox.cursor.highestModSeq) {
      // The pass did not complete: what it stored of the report is all of it or none of it.
      std::size_t removed = 0, read = 0;
      for (uint32_t uid : {3u, 5u, 7u, 9u}) removed += !stored.contains(uid);
      for (uint32_t uid : {4u, 6u, 8u, 10u}) read += stored.at(uid).first;
      EXPECT_TRUE((removed == 0 && read == 0) || (removed == 4 && read == 4))
          << removed << " removed, " << read << " read";
    } else {
      // It completed around the bad message: everything else is as on the server.
      FlagsByUID others = stored, expected = onServer;
      others.erase(bad);
      expected.erase(bad);
      EXPECT_EQ(others, expected);
    }

    // Unfaulted sessions again: the passes bring the rest.
    endSessions(servers, harness, id);
    const std::optional<MailError> next = syncAll(harness, id, SyncScope::inboxOnly());
    EXPECT_FALSE(next) << next->errorDescription();
    FlagsByUID others = storedFlags(*harness.store, inbox.id), expected = onServer;
    others.erase(bad);
    expected.erase(bad);
    EXPECT_EQ(others, expected);
    EXPECT_EQ(storedFolder(*harness.store, id, "INBOX").cursor.serverExists,
              static_cast<int64_t>(onServer.size()));
  }
}

} // namespace zarodido::engine_update_peer
