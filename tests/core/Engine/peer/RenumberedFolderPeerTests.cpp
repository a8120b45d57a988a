// A change queued for a message whose folder the server renumbers before the change runs (a new
// UIDVALIDITY: the stored UIDs name nothing there), against Dovecot: the change is done to the
// message when one copy alone fits its stored row, with or without a Message-ID, beside another
// message with the same Message-ID; where an exact copy sits beside it (same bytes, same internal
// date) nothing tells the two apart, and the change is done to neither and the app told so, never
// that the message is gone.

#include "support/EngineHarness.h"
#include "support/EngineOutboxPeer.h"
#include "support/ServerCopies.h"

#include "Engine/AccountRuntime.h"
#include "Engine/EngineCore.h"

#include <gtest/gtest.h>

#include <sstream>

namespace zarodido::renumbered_folder_peer {

using testsupport::EngineServers;
using testsupport::OutboxPeer;

enum class Change { markRead, archive };

struct Case {
  const char* name;
  const char* user;
  bool withID;
  /// Another message with alpha's Message-ID, delivered before it.
  bool namesake;
  /// An exact copy of alpha in the same folder.
  bool twin;
  Change change;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class RenumberedFolderPeerTest : public ::testing::TestWithParam<Case> {
protected:
  static void SetUpTestSuite() { servers_ = new EngineServers(6); }
  static void TearDownTestSuite() {
    delete servers_;
    servers_ = nullptr;
  }
  static EngineServers* servers_;
};

EngineServers* RenumberedFolderPeerTest::servers_ = nullptr;

std::string message(const std::string& subject, const std::string& messageID) {
  std::string text = "From: Ann <ann@example.test>\r\nTo: someone@example.test\r\nSubject: " +
                     subject + "\r\n";
  if (!messageID.empty()) text += "Message-ID: <" + messageID + ">\r\n";
  return text + "Date: Tue, 5 Mar 2024 10:00:00 +0000\r\n\r\nHello there, " + subject + ".\r\n";
}

TEST_P(RenumberedFolderPeerTest, TheChangeIsDoneToTheMessageOnlyWhereOneCopyAloneFitsIt) {
  const Case& c = GetParam();
  const std::string user = c.user;
  auto& dovecot = servers_->dovecot();
  dovecot.doveadm({"mailbox", "create", "-u", user, "Archive"});
  OutboxPeer peer(*servers_, user, testsupport::noBackgroundBodies());
  const std::string id = c.withID ? peer.messageID("alpha") : "";
  if (c.namesake) servers_->deliver(user, message("alpha-other", peer.messageID("alpha")));
  servers_->deliver(user, message("alpha", id));
  servers_->deliver(user, message("beta", ""));
  if (c.twin)
    dovecot.doveadm({"copy", "-u", user, "INBOX", "mailbox", "INBOX", "subject", "alpha"});
  peer.start();
  std::vector<std::string> told;
  auto events = peer.harness.engine->events();
  const auto drainEvents = [&] {
    while (auto event = events->tryNext())
      if (const auto* error = event->as<EngineEvent::SyncError>())
        told.push_back((std::ostringstream() << error->error).str());
  };
  drainEvents();
  told.clear();

  std::vector<MessageID> alpha;
  for (const LocalUIDEntry& entry :
       peer.harness.store->localEntries(peer.folder("INBOX").id, std::nullopt))
    if (peer.harness.store->message(entry.id)->fields.subject == "alpha") alpha.push_back(entry.id);
  ASSERT_EQ(alpha.size(), c.twin ? 2u : 1u);
  {
    // The change is claimed and waits for the lane while the server renumbers the folder.
    auto runtime = peer.harness.engine->core().runtime(peer.account);
    AsyncGate::Guard lane = runtime->gate(IMAPLane::sync).acquireGuard();
    if (c.change == Change::markRead) peer.harness.engine->markRead({alpha.front()}, true);
    if (c.change == Change::archive) peer.harness.engine->archive({alpha.front()});
    ASSERT_TRUE(testsupport::awaitUntil([&] {
      for (const OutboxItem& item : peer.harness.store->items(peer.account))
        if (item.state == OutboxState::inFlight) return true;
      return false;
    }));
    dovecot.setUIDValidity(user, "INBOX", 4711);
  }
  peer.settle();
  EXPECT_TRUE(peer.harness.store->items(peer.account).empty()) << "left in the outbox";
  peer.harness.engine->core().sync().syncAndWait(peer.account, SyncScope::allFolders());
  drainEvents();
  std::ostringstream said;
  for (const std::string& line : told) said << line << "; ";

  const auto copies = [&](const std::string& mailbox, const std::string& subject) {
    return testsupport::serverCopies(dovecot, user, mailbox, subject);
  };
  // What no change was for stays where it was, unread.
  for (const char* other : {"beta", "alpha-other"}) {
    SCOPED_TRACE(other);
    for (const auto& copy : copies("Archive", other)) ADD_FAILURE() << "archived #" << copy.uid;
    for (const auto& copy : copies("INBOX", other))
      EXPECT_EQ(copy.flags.find("\\Seen"), std::string::npos) << "read #" << copy.uid;
  }
  EXPECT_EQ(said.str().find("no longer on the server"), std::string::npos) << said.str();
  const auto inInbox = copies("INBOX", "alpha");
  const auto archived = copies("Archive", "alpha");
  if (c.twin) {
    // Nothing tells the two copies apart: neither is changed, and the app hears why.
    EXPECT_EQ(inInbox.size(), 2u);
    EXPECT_TRUE(archived.empty());
    for (const auto& copy : inInbox)
      EXPECT_EQ(copy.flags.find("\\Seen"), std::string::npos) << "read #" << copy.uid;
    EXPECT_NE(said.str().find("cannot be told apart"), std::string::npos) << said.str();
  } else if (c.change == Change::markRead) {
    ASSERT_EQ(inInbox.size(), 1u);
    EXPECT_NE(inInbox.front().flags.find("\\Seen"), std::string::npos) << said.str();
  } else {
    EXPECT_TRUE(inInbox.empty()) << said.str();
    EXPECT_EQ(archived.size(), 1u) << said.str();
  }
  // One row per server copy once the folders are synced.
  for (const char* mailbox : {"INBOX", "Archive"}) {
    const std::string all =
        dovecot.doveadm({"-f", "flow", "fetch", "-u", user, "uid", "mailbox", mailbox, "all"});
    std::size_t onServer = 0;
    for (std::size_t at = all.find("uid="); at != std::string::npos; at = all.find("uid=", at + 1))
      ++onServer;
    EXPECT_EQ(peer.harness.store->localEntries(peer.folder(mailbox).id, std::nullopt).size(),
              onServer)
        << mailbox;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Renumbered, RenumberedFolderPeerTest,
    ::testing::Values(Case{"bareReadMark", "u1", false, false, false, Change::markRead},
                      Case{"bareArchive", "u2", false, false, false, Change::archive},
                      Case{"besideNamesakeArchive", "u3", true, true, false, Change::archive},
                      Case{"besideNamesakeReadMark", "u4", true, true, false, Change::markRead},
                      Case{"bareTwinReadMark", "u5", false, false, true, Change::markRead},
                      Case{"twinWithIDArchive", "u6", true, false, true, Change::archive}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace zarodido::renumbered_folder_peer
