// Replication between devices through a real relay: settings (last writer wins and union sets),
// accounts (add, approve, edit, delete, resurrect), badges, and what the relay gets to see.

#include "SyncGroup.h"

#include "Sync/SyncSettingsCatalog.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zarodido {
namespace {

using synctest::syncErrorOf;
using synctest::SyncGroup;
using synctest::TestDevice;

SyncJSON names(std::initializer_list<const char*> items) {
  SyncJSON::Array out;
  for (const char* item : items)
    out.push_back(SyncJSON::string(item));
  return SyncJSON::array(out);
}

struct Pair {
  SyncGroup group;
  TestDevice& a = group.device("A");
  TestDevice& b = group.device("B");
  Pair() { group.pair(a, b); }
  void sync(int times = 2) { group.syncAll({&a, &b}, times); }
};

TEST(DeviceSyncSettings, TheGroupsSettingsWinOnJoinThenLastWriterWinsBothWays) {
  SyncGroup group;
  TestDevice& a = group.device("A");
  TestDevice& b = group.device("B");
  a.settings->set("settings.general.readingPane", SyncJSON::string("right"));
  b.settings->set("settings.general.readingPane", SyncJSON::string("bottom"));
  b.settings->set("settings.ai.enabled", SyncJSON::boolean(true));
  ASSERT_NO_FATAL_FAILURE(group.pair(a, b));
  group.syncAll({&a, &b});
  // The joiner adopted the group's value and did not offer its own.
  EXPECT_EQ(b.settings->value("settings.general.readingPane"), SyncJSON::string("right"));
  EXPECT_FALSE(b.state().adoptRemoteSettings);

  b.settings->set("settings.general.readingPane", SyncJSON::string("off"));
  group.syncAll({&b, &a});
  EXPECT_EQ(a.settings->value("settings.general.readingPane"), SyncJSON::string("off"));
  a.settings->set("settings.composing.undoSendSeconds", SyncJSON::integer(10));
  a.settings->set("settings.not.synced", SyncJSON::integer(1));
  group.syncAll({&a, &b});
  EXPECT_EQ(b.settings->value("settings.composing.undoSendSeconds"), SyncJSON::integer(10));
  EXPECT_EQ(b.settings->value("settings.not.synced"), std::nullopt);
}

TEST(DeviceSyncSettings, UnionSettingsMergeEditsFromBothDevices) {
  Pair p;
  p.a.settings->set("settings.contacts.vip", names({"ann@x", "bob@x"}));
  p.sync();
  EXPECT_EQ(p.b.settings->value("settings.contacts.vip"), names({"ann@x", "bob@x"}));
  // Concurrent edits: A removes bob, B adds cat; both survive the merge.
  p.a.settings->set("settings.contacts.vip", names({"ann@x"}));
  p.b.settings->set("settings.contacts.vip", names({"ann@x", "bob@x", "cat@x"}));
  p.a.sync->syncNow();
  p.b.sync->syncNow();
  p.a.sync->syncNow();
  p.b.sync->syncNow();
  EXPECT_EQ(p.a.settings->value("settings.contacts.vip"), names({"ann@x", "cat@x"}));
  EXPECT_EQ(p.b.settings->value("settings.contacts.vip"), names({"ann@x", "cat@x"}));
}

// A setting the user changes while a round runs keeps the user's value: the merged value from the
// other device is not applied over it, and the next round publishes the user's change.
TEST(DeviceSyncSettings, AChangeDuringTheRoundIsNotOverwritten) {
  Pair p;
  p.sync(); // past the joiner's first round, which takes the group's settings as they are
  p.a.settings->set("settings.general.readingPane", SyncJSON::string("from-a"));
  p.a.sync->syncNow();
  // B's round reads its settings twice: at the start and when applying. The user changes the
  // value in between.
  p.b.settings->onRead([](synctest::FakeSettingsHost& host, int read) {
    if (read == 2)
      host.set("settings.general.readingPane", SyncJSON::string("from-user"));
  });
  p.b.sync->syncNow();
  EXPECT_EQ(p.b.settings->value("settings.general.readingPane"), SyncJSON::string("from-user"));
  p.b.settings->onRead(nullptr);
  p.b.sync->syncNow();
  p.a.sync->syncNow();
  EXPECT_EQ(p.a.settings->value("settings.general.readingPane"), SyncJSON::string("from-user"));
}

// Secret settings (AI keys, custom headers) follow the "include passwords" choice as account
// passwords do: without it, the device's writes carry none of them.
TEST(DeviceSyncSettings, SecretSettingsFollowTheIncludePasswordsChoice) {
  Pair p;
  p.a.sync->setIncludePasswords(false);
  p.a.settings->set("settings.ai.apiKey", SyncJSON::string("sk-secret-a"));
  p.a.settings->set("settings.ai.custom.headers", SyncJSON::string("X-Token: abc"));
  p.a.settings->set("settings.ai.model", SyncJSON::string("model-a"));
  p.sync();
  EXPECT_EQ(p.b.settings->value("settings.ai.model"), SyncJSON::string("model-a"));
  EXPECT_EQ(p.b.settings->value("settings.ai.apiKey"), std::nullopt);
  EXPECT_EQ(p.b.settings->value("settings.ai.custom.headers"), std::nullopt);
  EXPECT_EQ(p.a.settings->value("settings.ai.apiKey"), SyncJSON::string("sk-secret-a"));

  p.a.sync->setIncludePasswords(true);
  p.a.settings->set("settings.ai.apiKey", SyncJSON::string("sk-secret-2"));
  p.sync();
  EXPECT_EQ(p.b.settings->value("settings.ai.apiKey"), SyncJSON::string("sk-secret-2"));
}

TEST(DeviceSyncAccounts, AddApproveEditDeleteAcrossDevices) {
  Pair p;
  p.a.accounts->add("ann@example.org", "pw-ann");
  p.sync();
  // B does not have the account: it waits for the user's approval.
  const SyncStatus waiting = p.b.sync->status();
  ASSERT_EQ(waiting.accountApprovals.size(), 1u);
  const SyncAccountApprovalView view = waiting.accountApprovals[0];
  EXPECT_EQ(view.email, "ann@example.org");
  EXPECT_EQ(view.fromDevice, p.a.sync->deviceId());
  EXPECT_EQ(view.fromDeviceName, "A");
  EXPECT_EQ(view.imapHost, "imap.example.org");
  EXPECT_EQ(p.b.accounts->count(), 0u);
  p.b.sync->approveAccounts({{view.id, view.token}});
  ASSERT_TRUE(p.b.accounts->find("ann@example.org"));
  EXPECT_EQ(p.b.accounts->credentialsOf("ann@example.org"), Credentials::password("pw-ann"));
  EXPECT_TRUE(p.b.sync->status().accountApprovals.empty());
  EXPECT_FALSE(p.b.state().approvals.has_value());

  // An edit of the display name and a new password reach B without asking.
  p.a.accounts->edit("ann@example.org", [](AccountConfig& c) { c.displayName = "Ann A."; });
  p.a.accounts->setPassword("ann@example.org", "pw-new");
  p.sync();
  EXPECT_EQ(p.b.accounts->find("ann@example.org")->displayName, "Ann A.");
  EXPECT_EQ(p.b.accounts->credentialsOf("ann@example.org"), Credentials::password("pw-new"));

  // Deleting on B deletes on A.
  p.b.accounts->removeLocal("ann@example.org");
  p.sync();
  EXPECT_FALSE(p.a.accounts->find("ann@example.org"));
  EXPECT_TRUE(p.a.state().deletedAccounts.has_value());
  EXPECT_TRUE(p.b.state().accountMap.empty());
}

TEST(DeviceSyncAccounts, StaleApprovalTokenIsRefusedAndDeclineIsKept) {
  Pair p;
  p.a.accounts->add("ann@example.org", "pw");
  p.a.accounts->add("bob@example.org", "pw");
  p.sync();
  auto approvals = p.b.sync->status().accountApprovals;
  ASSERT_EQ(approvals.size(), 2u);
  p.b.sync->declineAccount(approvals[1].id);
  EXPECT_TRUE(p.b.sync->status().accountApprovals[1].declined);
  // A newer version of ann's record changes its token.
  p.a.accounts->edit("ann@example.org", [](AccountConfig& c) { c.displayName = "Ann 2"; });
  p.sync();
  const auto annView = std::find_if(approvals.begin(), approvals.end(),
                                    [](const auto& v) { return v.email == "ann@example.org"; });
  const auto bobView = std::find_if(approvals.begin(), approvals.end(),
                                    [](const auto& v) { return v.email == "bob@example.org"; });
  EXPECT_EQ(
      syncErrorOf([&] {
        p.b.sync->approveAccounts({{annView->id, annView->token}, {bobView->id, bobView->token}});
      }),
      SyncError::transport(
          "Another device changed this since it was shown. Review the list and try again."));
  EXPECT_TRUE(p.b.accounts->find("bob@example.org"));
  EXPECT_FALSE(p.b.accounts->find("ann@example.org"));
  ASSERT_EQ(p.b.sync->status().accountApprovals.size(), 1u);
}

// A synced change of where an existing account connects is that account's at once, as any other
// change of it: its servers, ports, security and login name, with or without its password, are
// applied to the account the device has (never offered as a new account to add).
TEST(DeviceSyncAccounts, AServerChangeOfAnExistingAccountIsAppliedToIt) {
  struct Case {
    std::string name;
    bool includePasswords;
    std::function<void(AccountConfig&)> change;
  } cases[] = {
      {"incoming port and security",
       false,
       [](AccountConfig& c) {
         c.imap.port = 143;
         c.imap.security = TransportSecurity::startTLS;
       }},
      {"outgoing server", true, [](AccountConfig& c) { c.smtp.host = "smtp2.example.org"; }},
      {"login name and both hosts", false,
       [](AccountConfig& c) {
         c.username = "ann.login";
         c.imap.host = "mail.example.org";
         c.smtp.host = "mail.example.org";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p;
    p.a.accounts->add("ann@example.org", "pw");
    p.sync();
    synctest::approveAll(p.b);
    p.sync();
    const int updatesBefore = p.b.accounts->updates();
    p.a.sync->setIncludePasswords(c.includePasswords);
    p.a.accounts->edit("ann@example.org", c.change);
    p.sync();
    const auto expected = *p.a.accounts->find("ann@example.org");
    const auto applied = *p.b.accounts->find("ann@example.org");
    EXPECT_EQ(applied.imap, expected.imap);
    EXPECT_EQ(applied.smtp, expected.smtp);
    EXPECT_EQ(applied.username, expected.username);
    EXPECT_EQ(p.b.accounts->updates(), updatesBefore + 1);
    EXPECT_EQ(p.b.accounts->count(), 1u);
    EXPECT_TRUE(p.b.sync->status().accountApprovals.empty());
    EXPECT_EQ(p.b.accounts->credentialsOf("ann@example.org"), Credentials::password("pw"));
  }
}

// A pending account whose password the server refuses is tried again with a growing delay, not in
// every round.
TEST(DeviceSyncAccounts, WrongPasswordIsRetriedWithAGrowingDelay) {
  Pair p;
  p.b.sync->setAddsAccountsUnasked(true);
  p.b.accounts->rejectPassword("wrong");
  p.a.accounts->add("ann@example.org", "wrong");
  p.sync(1);
  EXPECT_EQ(p.b.accounts->imports(), 1);
  EXPECT_EQ(p.b.sync->status().pendingAccounts.at("ann@example.org"),
            "The server did not accept that password.");
  for (int i = 0; i < 5; ++i)
    p.b.sync->syncNow();
  EXPECT_EQ(p.b.accounts->imports(), 1);
  p.b.clock->advance(61);
  p.b.sync->syncNow();
  EXPECT_EQ(p.b.accounts->imports(), 2);
  p.b.clock->advance(61);
  p.b.sync->syncNow();
  EXPECT_EQ(p.b.accounts->imports(), 2);
  p.b.clock->advance(60);
  p.b.sync->syncNow();
  EXPECT_EQ(p.b.accounts->imports(), 3);
  // After many failures the delay stops growing at six hours.
  for (int i = 0; i < 12; ++i) {
    p.b.clock->advance(6 * 3600);
    p.b.sync->syncNow();
  }
  EXPECT_EQ(p.b.accounts->imports(), 15);
  // The user's own password is tried at once.
  EXPECT_EQ(syncErrorOf([&] {
              p.b.sync->completePendingAccount("ANN@example.org", Credentials::password("wrong"));
            }),
            SyncError::transport("The server did not accept that password."));
  p.b.sync->completePendingAccount("ann@example.org", Credentials::password("right"));
  EXPECT_EQ(p.b.accounts->credentialsOf("ann@example.org"), Credentials::password("right"));
  EXPECT_TRUE(p.b.sync->status().pendingAccounts.empty());
  EXPECT_FALSE(p.b.state().pendingRetries.has_value());
}

TEST(DeviceSyncAccounts, WithoutPasswordsTheAccountWaitsForOne) {
  Pair p;
  p.a.sync->setIncludePasswords(false);
  p.b.sync->setAddsAccountsUnasked(true);
  p.a.accounts->add("ann@example.org", "pw");
  p.sync();
  EXPECT_EQ(p.b.sync->status().pendingAccounts.at("ann@example.org"), "needs password");
  p.b.sync->completePendingAccount("ann@example.org", Credentials::password("typed"));
  EXPECT_EQ(p.b.accounts->credentialsOf("ann@example.org"), Credentials::password("typed"));
}

TEST(DeviceSyncAccounts, ConcurrentEditsKeepTheLosingCopyAsAConflict) {
  Pair p;
  p.a.accounts->add("ann@example.org", "pw");
  p.sync();
  synctest::approveAll(p.b);
  p.sync();
  p.a.accounts->edit("ann@example.org", [](AccountConfig& c) { c.displayName = "From A"; });
  p.b.accounts->edit("ann@example.org", [](AccountConfig& c) { c.displayName = "From B"; });
  p.a.sync->syncNow();
  p.b.sync->syncNow();
  p.a.sync->syncNow();
  const auto conflictsA = p.a.sync->status().conflicts;
  const auto conflictsB = p.b.sync->status().conflicts;
  ASSERT_EQ(conflictsA.size() + conflictsB.size(), 1u);
  // Both devices end with the same account; the user can take the other copy back.
  const std::string kept = p.a.accounts->find("ann@example.org")->displayName;
  EXPECT_EQ(p.b.accounts->find("ann@example.org")->displayName, kept);
  TestDevice& holder = conflictsA.empty() ? p.b : p.a;
  const SyncConflict conflict = conflictsA.empty() ? conflictsB[0] : conflictsA[0];
  EXPECT_EQ(conflict.id.size(), 11u);
  holder.sync->resolveConflict(conflict.id, true);
  p.sync();
  EXPECT_EQ(p.a.accounts->find("ann@example.org")->displayName,
            p.b.accounts->find("ann@example.org")->displayName);
  EXPECT_NE(p.a.accounts->find("ann@example.org")->displayName, kept);
  EXPECT_TRUE(holder.sync->status().conflicts.empty());
}

// A device that deleted an account keeps its tombstone when it leaves and joins again; a relay
// that then serves an old live copy of the account (rolled back) does not bring the account back:
// the copy is recognised as a resurrection and buried under a newer deletion.
TEST(DeviceSyncAccounts, AResurrectedAccountIsBuriedAgain) {
  SyncGroup group;
  TestDevice& a = group.device("A");
  TestDevice& b = group.device("B");
  ASSERT_NO_FATAL_FAILURE(group.pair(a, b));
  a.accounts->add("ann@example.org", "pw");
  a.sync->syncNow();
  b.sync->syncNow();
  const auto view = b.sync->status().accountApprovals.at(0);
  b.sync->approveAccounts({{view.id, view.token}});
  b.accounts->edit("ann@example.org", [](AccountConfig& c) { c.displayName = "Edited on B"; });
  b.sync->syncNow();
  a.sync->syncNow();
  ASSERT_EQ(a.accounts->find("ann@example.org")->displayName, "Edited on B");
  const std::string key = "account." + view.id;
  const std::string mailbox = *a.state().mailbox;
  const int64_t liveVersion = a.state().versions.at(key);

  a.accounts->removeLocal("ann@example.org");
  a.sync->syncNow();
  ASSERT_TRUE(a.state().deletedAccounts && a.state().deletedAccounts->count(view.id));
  a.sync->leave();
  EXPECT_TRUE(a.state().deletedAccounts && a.state().deletedAccounts->count(view.id));
  ASSERT_NO_FATAL_FAILURE(group.pair(b, a));
  group.relay.command({{"cmd", "replay"},
                       {"mailbox", mailbox},
                       {"key", key},
                       {"version", liveVersion},
                       {"keepVersion", true}});
  a.sync->syncNow();
  EXPECT_FALSE(a.accounts->find("ann@example.org"));
  EXPECT_TRUE(a.sync->status().accountApprovals.empty());
  EXPECT_FALSE(a.state().resurrected.has_value());
  const auto buried = group.relay.dump()["mailboxes"][mailbox]["records"][key];
  EXPECT_EQ(buried["version"].get<int64_t>(), liveVersion + 1);
  b.sync->syncNow();
  EXPECT_FALSE(b.accounts->find("ann@example.org"));
  EXPECT_TRUE(b.state().accountRecords.at(view.id).deleted);
}

TEST(DeviceSyncMarkers, BadgesFollowTheNewestChange) {
  Pair p;
  p.a.accounts->add("ann@example.org", "pw");
  p.sync();
  synctest::approveAll(p.b);
  p.sync();
  p.a.accounts->setMarker("ann@example.org", AccountMarker::emoji("\xF0\x9F\x98\x80"), 100);
  p.sync();
  ASSERT_TRUE(p.b.accounts->markerOf("ann@example.org"));
  EXPECT_EQ(p.b.accounts->markerOf("ann@example.org")->marker,
            AccountMarker::emoji("\xF0\x9F\x98\x80"));
  p.b.accounts->setMarker("ann@example.org", AccountMarker::none(), 200);
  p.sync();
  EXPECT_EQ(p.a.accounts->markerOf("ann@example.org")->marker, AccountMarker::none());
  EXPECT_EQ(p.a.accounts->markerOf("ann@example.org")->updatedAt, 200);
}

// The relay never sees what it carries: no address, password, setting value or device name of
// anything synced appears in any blob or pairing room it ever stored.
TEST(DeviceSyncPrivacy, NothingReadableAtTheRelay) {
  // Member names travel in the signed keyrings by design; everything synced must not.
  synctest::Trio trio;
  SyncGroup& group = trio.group;
  TestDevice& a = trio.a;
  TestDevice& b = trio.b;
  TestDevice& c = trio.c;
  a.accounts->add("ann.secret@example.org", "p4ssw0rd-ann", "imap.secret-host.example");
  a.settings->set("settings.composing.signature", SyncJSON::string("Kind regards, Ann Q. Public"));
  a.settings->set("settings.ai.apiKey", SyncJSON::string("sk-live-0123456789"));
  a.settings->set("settings.contacts.vip", names({"vip.person@example.org"}));
  a.accounts->setMarker("ann.secret@example.org", AccountMarker::emoji("\xF0\x9F\x90\xA7"), 5);
  group.syncAll({&a, &b, &c});
  for (TestDevice* device : {&b, &c})
    synctest::approveAll(*device);
  group.syncAll({&a, &b, &c});
  a.sync->revoke(c.sync->deviceId());
  group.syncAll({&a, &b});
  ASSERT_EQ(b.accounts->credentialsOf("ann.secret@example.org"),
            Credentials::password("p4ssw0rd-ann"));
  ASSERT_EQ(b.settings->value("settings.ai.apiKey"), SyncJSON::string("sk-live-0123456789"));

  const std::vector<std::string> secrets = {"ann.secret",      "p4ssw0rd", "secret-host",
                                            "Kind regards",    "sk-live",  "vip.person",
                                            "\xF0\x9F\x90\xA7"};
  const auto texts = group.relay.storedTexts();
  EXPECT_GE(texts.size(), 8u);
  for (const std::string& text : texts)
    for (const std::string& secret : secrets)
      EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text.substr(0, 80);
}

} // namespace
} // namespace zarodido
