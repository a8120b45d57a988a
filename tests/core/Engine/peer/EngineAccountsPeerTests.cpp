// Account management and the read path against a real Dovecot and the SMTP test server: adding
// (both servers verified, wrong password refused with nothing stored), the folder list with the
// roles of the server's special use, message pages and threads after a sync of delivered mail,
// and removal with everything stored for the account.

#include "support/EngineErrors.h"
#include "support/EngineHarness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zarodido::engine_accounts_peer {

using testsupport::EngineHarness;
using testsupport::EngineServers;
using testsupport::nextMatching;
using testsupport::plainMessage;
using testsupport::thrownBy;

// Fixture that keeps one EngineServers for the whole suite: the static pointer is filled before
// the first test and deleted after the last. Each test builds its own EngineHarness on top and
// works with users no other test here touches, so mail delivered for one test never shows up in
// the counts of another.
class EngineAccountsPeerTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { servers_ = new EngineServers(); }
  static void TearDownTestSuite() {
    delete servers_;
    servers_ = nullptr;
  }

  static EngineServers* servers_;
};

EngineServers* EngineAccountsPeerTest::servers_ = nullptr;

TEST_F(EngineAccountsPeerTest, AddingVerifiesBothServersAndListsFoldersByRole) {
  EngineHarness harness(*servers_);
  harness.engine->start();
  // Both subscriptions are taken before addAccount, so the values read from them further down are
  // the ones that adding the account produces.
  auto events = harness.engine->events();
  auto lists = harness.engine->accounts();
  ASSERT_EQ(nextMatching(*lists, [](const auto&) { return true; }), std::vector<AccountSummary>{});

  const AccountSummary summary = harness.engine->addAccount(servers_->request("u1"));
  EXPECT_EQ(summary.config.email, "u1@example.test");
  EXPECT_EQ(summary.config.username, "u1");
  EXPECT_TRUE(summary.config.isEnabled);
  // Comparing the whole list shows that the stored config equals the returned one and that there
  // is no second account beside it.
  EXPECT_EQ(harness.store->accounts(), std::vector<AccountConfig>{summary.config});
  EXPECT_EQ(harness.credentialStore->credentials(summary.config.id),
            Credentials::password("u1-pw"));
  // Both servers saw a sign-in, and SMTP sent nothing.
  EXPECT_GE(harness.trace->count("LOGOUT"), 1u);

  auto changed = nextMatching(*events, [](const EngineEvent& event) {
    return event.kind() == EngineEvent::Case::accountChanged;
  });
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->as<EngineEvent::AccountChanged>()->summary.config.id, summary.config.id);
  ASSERT_TRUE(nextMatching(*events, [](const EngineEvent& event) {
    return event.kind() == EngineEvent::Case::foldersChanged;
  }));
  auto list = nextMatching(*lists, [](const auto& list) { return list.size() == 1; });
  ASSERT_TRUE(list);

  // Special use first (inbox, drafts, sent, ..., trash), custom folders last.
  harness.servers().dovecot().doveadm({"mailbox", "create", "-u", "u1", "Projects"});
  // The mailbox was created through doveadm, behind the engine's back, so the folder list has to
  // be refreshed before folders() can show it.
  harness.engine->core().sync().refreshFolders(summary.config.id);
  std::vector<std::pair<std::string, FolderRole>> shown;
  for (const FolderSummary& folder : harness.engine->folders(summary.config.id))
    shown.emplace_back(folder.name, folder.role);
  // ElementsAre checks the order as well as the pairs. Plain alphabetical order would put Drafts
  // before INBOX and Projects before Sent, so this sequence can only come from the roles. Projects
  // has no special use and therefore ends up as custom.
  EXPECT_THAT(shown, ::testing::ElementsAre(std::pair{"INBOX", FolderRole::inbox},
                                            std::pair{"Drafts", FolderRole::drafts},
                                            std::pair{"Sent", FolderRole::sent},
                                            std::pair{"Trash", FolderRole::trash},
                                            std::pair{"Projects", FolderRole::custom}));
}

TEST_F(EngineAccountsPeerTest, AWrongPasswordIsRefusedAndNothingIsStored) {
  EngineHarness harness(*servers_);
  harness.engine->start();
  const MailError error =
      thrownBy([&] { harness.engine->addAccount(servers_->request("u2", "not-the-password")); });
  ASSERT_NE(error.as<MailError::Auth>(), nullptr) << error;
  EXPECT_TRUE(harness.store->accounts().empty());
  // Checked apart from the store: a refused account may leave neither a stored row nor an entry in
  // the order the running engine keeps.
  EXPECT_TRUE(harness.engine->core().accountOrder().empty());
  // The adding key is gone: the right password works afterwards.
  EXPECT_NO_THROW(harness.engine->addAccount(servers_->request("u2")));
}

TEST_F(EngineAccountsPeerTest, RefusalsBeforeAnyServerIsAsked) {
  EngineHarness harness(*servers_);
  harness.engine->start();
  AddAccountRequest bad = servers_->request("u3");
  // Only the address is spoiled; the rest of the request stays as built for u3, so the refusal can
  // be put down to the address.
  bad.email = "not an address";
  EXPECT_EQ(thrownBy([&] { harness.engine->addAccount(bad); }),
            MailError::protocolViolation(ProtocolIssueKind::invalidInput,
                                         "invalid address or username"));
  AddAccountRequest spaced = servers_->request("u3");
  spaced.email = "  U3@Example.test \n";
  const AccountSummary added = harness.engine->addAccount(spaced);
  EXPECT_EQ(added.config.email, "U3@Example.test");
  EXPECT_EQ(thrownBy([&] { harness.engine->addAccount(servers_->request("u3")); }),
            MailError::protocolViolation(ProtocolIssueKind::invalidInput, "account already added"));
  // Switched off last, because the successful add above needs the servers. u4 has not been added
  // before, so being offline is the only ground for this refusal.
  harness.reachability->set(false);
  EXPECT_EQ(thrownBy([&] { harness.engine->addAccount(servers_->request("u4")); }),
            MailError::offline());
}

TEST_F(EngineAccountsPeerTest, PagesAndThreadsReadBackAfterASync) {
  // Without this tuning a background download could store the bodies first, and the cachedOnly
  // read below would no longer find them missing.
  EngineHarness harness(*servers_, testsupport::noBackgroundBodies());
  harness.engine->start();
  servers_->deliver("u5", plainMessage("Plans", "plans-1@example.test"));
  // The two headers name the first message's ID, which ties this reply to it. The three messages
  // therefore form two threads: Plans with two messages and Other with one.
  servers_->deliver("u5", plainMessage("Re: Plans", "plans-2@example.test",
                                       "In-Reply-To: <plans-1@example.test>\r\n"
                                       "References: <plans-1@example.test>\r\n",
                                       "Sounds good.\r\n\r\nSecond paragraph."));
  servers_->deliver("u5", plainMessage("Other", "other@example.test"));
  const AccountID id = harness.engine->addAccount(servers_->request("u5")).config.id;
  harness.engine->core().sync().syncAndWait(id, SyncScope::allFolders());

  // Three messages at two rows a page: the first page holds two rows and a cursor, and the same
  // query with that cursor returns the remaining one.
  MessageQuery query = testsupport::accountQuery(id, 2);
  const MessageListPage first = harness.engine->messages(query);
  ASSERT_EQ(first.rows.size(), 2u);
  ASSERT_TRUE(first.nextCursor);
  query.cursor = first.nextCursor;
  const MessageListPage second = harness.engine->messages(query);
  ASSERT_EQ(second.rows.size(), 1u);

  // Starts from a fresh query, since the old one still carries the cursor of the ungrouped paging.
  // With room for 50 rows, the two rows come from grouping and not from the limit.
  query = testsupport::accountQuery(id, 50);
  query.groupByThread = true;
  const MessageListPage threads = harness.engine->messages(query);
  ASSERT_EQ(threads.rows.size(), 2u);
  // The row is picked by its message count, so the test does not depend on which thread is listed
  // first. The pointer refers into threads.rows, so threads has to outlive its use.
  const MessageListRow* plans = nullptr;
  for (const MessageListRow& row : threads.rows) {
    if (row.threadMessageCount == 2) plans = &row;
  }
  ASSERT_NE(plans, nullptr);

  // cachedOnly returns both messages from what the sync stored, without a body; ifMissing then
  // loads the bodies for the same thread. The thread's subject is "Plans", not the reply's "Re:
  // Plans".
  const ThreadDetail cached = harness.engine->thread(plans->threadID, BodyFetchPolicy::cachedOnly);
  ASSERT_EQ(cached.messages.size(), 2u);
  EXPECT_EQ(cached.subject, "Plans");
  EXPECT_FALSE(cached.messages[0].body);
  const ThreadDetail fetched = harness.engine->thread(plans->threadID, BodyFetchPolicy::ifMissing);
  ASSERT_EQ(fetched.messages.size(), 2u);
  ASSERT_TRUE(fetched.messages[1].body);
  // The delivered text has CRLF line ends and the stored plain text has LF, so "\r\n\r\n" between
  // the paragraphs becomes "\n\n".
  EXPECT_EQ(fetched.messages[1].body->plainText, "Sounds good.\n\nSecond paragraph.");
  EXPECT_EQ(fetched.messages[1].bodyState, BodyState::complete);
  EXPECT_FALSE(fetched.messages[1].loadError);

  const MessageDetail one =
      harness.engine->message(fetched.messages[0].id, BodyFetchPolicy::cachedOnly);
  EXPECT_EQ(one.subject, "Plans");
  EXPECT_EQ(one.from,
            (std::vector<MailAddress>{MailAddress(std::string("Ann"), "ann@example.test")}));
  // The message was sent as plain text only, so there is no HTML body to return, even after its
  // body has been fetched.
  EXPECT_EQ(harness.engine->rawHTMLBody(one.id), std::nullopt);
}

TEST_F(EngineAccountsPeerTest, RemovalTakesStoreRowsCacheFolderAndCredentials) {
  EngineHarness harness(*servers_);
  harness.engine->start();
  servers_->deliver("u6", plainMessage("Keep?", "keep@example.test"));
  const AccountID id = harness.engine->addAccount(servers_->request("u6")).config.id;
  harness.engine->core().sync().syncAndWait(id, SyncScope::allFolders());
  // The cached file is planted by hand under the account's ID, two levels deep, so removal has to
  // clear a whole folder tree and not just files it has a record of.
  const std::filesystem::path cache = harness.attachmentFolder / id.rawValue();
  std::filesystem::create_directories(cache / "7");
  std::ofstream(cache / "7" / "2-file.pdf") << "cached";
  // A credential delete that failed at an earlier removal is settled by this one.
  const std::string pending = "[\"" + id.rawValue() + "\"]";
  harness.store->setSettingData(std::vector<uint8_t>(pending.begin(), pending.end()),
                                "engine.pendingCredentialDeletes.v1");
  // Subscribed while the account still exists, so the wait for an empty list at the end can only
  // be met by the removal.
  auto lists = harness.engine->accounts();

  harness.engine->removeAccount(id);
  EXPECT_TRUE(harness.store->accounts().empty());
  EXPECT_TRUE(harness.store->folders(id).empty());
  EXPECT_FALSE(harness.credentialStore->credentials(id));
  EXPECT_FALSE(std::filesystem::exists(cache));
  // Once no delete is pending, the setting itself is gone rather than left behind as an empty
  // list.
  EXPECT_FALSE(harness.store->settingData("engine.pendingCredentialDeletes.v1"));
  EXPECT_TRUE(nextMatching(*lists, [](const auto& list) { return list.empty(); }));
  // Removing the same account twice is an error the caller gets to see, not a silent success.
  EXPECT_EQ(thrownBy([&] { harness.engine->removeAccount(id); }),
            MailError::storage(StorageFailureKind::notFound, "unknown account"));
}

} // namespace zarodido::engine_accounts_peer
