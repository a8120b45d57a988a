/*
 * Checks account summaries, account states and folder summaries as plain values: what the
 * constructor fills in, and which differences make two of them unequal. Each test builds its own
 * values, so the tests share no state.
 */
#include "Contracts/AccountSummary.h"

#include "Contracts/FolderSummary.h"

#include <gtest/gtest.h>

namespace zarodido {
namespace {

TEST(AccountSummary, InitialiserLeavesSignInFlagOffAndTakesIdentityFromConfig) {
  AccountConfig config;
  config.id = AccountID("acct-1");
  config.email = "ann@example.org";
  const AccountSummary summary(config, AccountStatus::syncing(), 4, Date(99), 2);
  EXPECT_FALSE(summary.sendingNeedsSignIn);
  EXPECT_EQ(summary.id(), AccountID("acct-1"));
  EXPECT_EQ(summary.status, AccountStatus::syncing());
  EXPECT_EQ(summary.unreadCount, 4);
  EXPECT_EQ(summary.lastSyncedAt, Date(99));
  EXPECT_EQ(summary.pendingOperationCount, 2);

  // Only the flag differs here, so the inequality shows that it takes part in the comparison.
  auto flagged = summary;
  flagged.sendingNeedsSignIn = true;
  EXPECT_NE(flagged, summary);
}

TEST(AccountStatus, ErrorsAreEqualOnlyWithEqualErrors) {
  const auto timeout = AccountStatus::error(MailError::network(NetworkFailureKind::timeout, "t"));
  EXPECT_EQ(timeout, AccountStatus::error(MailError::network(NetworkFailureKind::timeout, "t")));
  // The kind matches and only the detail text differs, which is enough to make the errors unequal.
  EXPECT_NE(timeout, AccountStatus::error(MailError::network(NetworkFailureKind::timeout, "u")));
  EXPECT_NE(timeout, AccountStatus::error(MailError::offline()));
  const AccountStatus others[] = {AccountStatus::idle(), AccountStatus::syncing(),
                                  AccountStatus::needsReauth(), AccountStatus::offline()};
  for (const auto& other : others)
    EXPECT_NE(timeout, other) << other;
  // Being offline and having failed with an offline error are two different states.
  EXPECT_NE(AccountStatus::error(MailError::offline()), AccountStatus::offline());
  EXPECT_EQ(timeout.as<AccountStatus::Error>()->error,
            MailError::network(NetworkFailureKind::timeout, "t"));
}

TEST(FolderSummary, DelimiterIsOptionalAndIdentitySurvivesCountChanges) {
  const FolderSummary folder{FolderID(7), AccountID("A"), "Inbox", "INBOX", FolderRole::inbox, 3,
                             10,          std::nullopt};
  EXPECT_EQ(folder.delimiter, std::nullopt);
  // A new count makes the values unequal but leaves the id alone, so the same folder is recognised
  // by id, not by equality.
  auto recounted = folder;
  recounted.unreadCount = 4;
  EXPECT_NE(recounted, folder);
  EXPECT_EQ(recounted.id, folder.id);
}

} // namespace
} // namespace zarodido
