// The account feed: what one account list says (a table of statuses and settings, one row per
// account), and what the app does with lists — accounts seen for the first time sync once, a list
// that only says who is syncing reloads nothing, a new account reloads, and an account that starts
// to need sign-in is told once.

#include "Auth/OAuthProviderTable.h"
#include "Bridge/AccountFeed.h"
#include "app/Bridge/DriverTestKit.h"

#include <gtest/gtest.h>

namespace brisvane {
namespace {
using namespace zarodido;
using testsupport::DriverKit;

// The defaults describe a password account with a 30-day window, so a row in the table spells out
// only what differs.
AccountSummary summary(const std::string& id, AccountStatus status, ProviderAuth auth = ProviderAuth::password,
                       const std::string& provider = "custom", SyncWindow window = SyncWindow::days30) {
  AccountSummary s;
  s.config.id = AccountID(id);
  s.config.displayName = "Name " + id;
  s.config.email = id + "@example.test";
  s.config.providerKey = provider;
  s.config.authKind = auth;
  s.config.syncWindow = window;
  s.status = std::move(status);
  return s;
}

TEST(AccountFeed, WhatAListSays) {
  struct Row {
    AccountSummary summary;
    // The trouble known before the list arrives; the next field is the trouble expected after it.
    std::optional<SyncTrouble> current;
    std::optional<SyncTrouble> trouble;
    bool signIn;
    std::optional<std::string> oauth;
    std::string window;
  };
  // Built apart from the table because the helper has no argument for this flag. The status is
  // idle, so the flag alone must make the account ask for sign-in.
  AccountSummary sending = summary("g", AccountStatus::idle(), ProviderAuth::oauth, std::string(OAuthProviderTable::googleKey), SyncWindow::year1);
  sending.sendingNeedsSignIn = true;
  // Rows h and i differ only in what was known before: a syncing account keeps its offline
  // trouble, or stays without one. In f a cancelled error clears an earlier failure. An offline
  // status (b) and an offline error (d) give different troubles.
  const std::vector<Row> rows = {
      {summary("a", AccountStatus::idle()), std::nullopt, std::nullopt, false, std::nullopt, "30 days"},
      {summary("b", AccountStatus::offline()), std::nullopt, SyncTrouble::offline, false, std::nullopt, "30 days"},
      {summary("c", AccountStatus::error(MailError::network(NetworkFailureKind::timeout, "t"))), std::nullopt,
       SyncTrouble::unreachable, false, std::nullopt, "30 days"},
      {summary("d", AccountStatus::error(MailError::offline())), std::nullopt, SyncTrouble::unreachable, false, std::nullopt,
       "30 days"},
      {summary("e", AccountStatus::error(MailError::tls(TLSFailureKind::certificateExpired, "x"))), std::nullopt,
       SyncTrouble::failed, false, std::nullopt, "30 days"},
      {summary("f", AccountStatus::error(MailError::cancelled())), SyncTrouble::failed, std::nullopt, false, std::nullopt,
       "30 days"},
      {summary("h", AccountStatus::syncing()), SyncTrouble::offline, SyncTrouble::offline, false, std::nullopt, "30 days"},
      {summary("i", AccountStatus::syncing()), std::nullopt, std::nullopt, false, std::nullopt, "30 days"},
      {summary("j", AccountStatus::needsReauth(), ProviderAuth::oauth, "microsoft", SyncWindow::everything), std::nullopt,
       std::nullopt, true, "Microsoft", "Everything"},
      {sending, std::nullopt, std::nullopt, true, "Google", "1 year"},
  };
  std::vector<AccountSummary> summaries;
  std::map<std::string, SyncTrouble> current;
  for (const auto& r : rows) {
    summaries.push_back(r.summary);
    // An account without trouble has no entry in the map, rather than an empty one.
    if (r.current) current[r.summary.config.id.rawValue()] = *r.current;
  }
  DefaultAppModelAdapter adapter(nullptr, EngineStoreAdapter("en_US", TimeZone::utc()));
  const auto list = AccountFeed::describe(summaries, adapter, current);
  // Stops the test on a mismatch, since the loop indexes the records by row. The records must also
  // keep the order of the summaries.
  ASSERT_EQ(list.records.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string key = rows[i].summary.config.id.rawValue();
    EXPECT_EQ(list.records[i].key, key);
    EXPECT_EQ(list.records[i].name, "Name " + key);
    auto trouble = list.trouble.find(key);
    // A missing key is turned into an empty optional, so that one comparison covers both "no
    // trouble" and "the wrong trouble".
    EXPECT_EQ(trouble == list.trouble.end() ? std::nullopt : std::optional<SyncTrouble>(trouble->second), rows[i].trouble) << key;
    EXPECT_EQ(list.signIn.count(key) != 0, rows[i].signIn) << key;
    auto oauth = list.oauth.find(key);
    EXPECT_EQ(oauth == list.oauth.end() ? std::nullopt : std::optional<std::string>(oauth->second), rows[i].oauth) << key;
    EXPECT_EQ(list.syncWindowLabels.at(key), rows[i].window) << key;
  }
}

TEST(AccountFeed, OnlyAChangeOfTheAccountsReloadsAndANeedToSignInIsToldOnce) {
  DriverKit kit(3);
  AppStore& store = kit.start();
  ASSERT_EQ(store.state().accounts.size(), 1u);
  // Taken once the kit's first load is over, and used as the baseline for both reload checks
  // below.
  const auto reloads = store.driver().reloadsCompleted();
  // A copy of the cached list: the edits below reach the driver only when the list is handed to
  // it.
  auto summaries = store.engineCache().summaries;
  ASSERT_EQ(summaries.size(), 1u);

  summaries[0].status = AccountStatus::syncing();
  store.driver().engineAccountsChanged(summaries);
  summaries[0].status = AccountStatus::idle();
  store.driver().engineAccountsChanged(summaries);
  // Moves the app's clock on by 2 seconds in ten steps, handling events after each, so that a
  // reload the lists had scheduled gets the chance to run. settle() would not do here, as it waits
  // for a list turn that must not come.
  for (int i = 0; i < 10; ++i) kit.fixture.clock.advance(0.2), QCoreApplication::processEvents();
  EXPECT_EQ(store.driver().reloadsCompleted(), reloads) << "who is syncing changes no row";

  summaries[0].status = AccountStatus::needsReauth();
  store.driver().engineAccountsChanged(summaries);
  // Read straight after the call, with no events handled in between: the toast is set while the
  // list is being taken in. "Test" is the display name of the kit's account.
  EXPECT_EQ(store.toast(), "Test: password rejected, update it in Settings");
  // Replaces the toast, so that a second telling of the same need would show as a changed text.
  store.flash("something else");
  store.driver().engineAccountsChanged(summaries);
  EXPECT_EQ(store.toast(), "something else") << "told once";
  // The account stays marked as needing sign-in, although the toast is not repeated.
  EXPECT_EQ(store.state().reauthAccounts.count(DriverKit::account), 1u);

  summaries[0].config.syncWindow = SyncWindow::everything;
  store.driver().engineAccountsChanged(summaries);
  // settle() is also content with a list turn that only patches rows, so the reload count is
  // checked separately below.
  EXPECT_TRUE(kit.settle());
  EXPECT_GT(store.driver().reloadsCompleted(), reloads) << "a changed setting reloads";
  EXPECT_EQ(store.state().syncWindowLabels.at(DriverKit::account), "Everything");
}

} // namespace
} // namespace brisvane
