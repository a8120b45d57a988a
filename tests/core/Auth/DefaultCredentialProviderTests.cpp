/*
 * Exercises the credential provider with a manual clock, an in-memory store and a token endpoint
 * that answers from a queue, to establish when it reads, refreshes, saves and reports. The fixture
 * and the provider share these fakes, so a test can change them between requests or while one is
 * under way. Tests of races follow a fixed order: hold a fake, start the request on a task, wait
 * until the fake has counted it, change the stored credentials, then release and join. Waiting on
 * counts instead of sleeping makes the overlap certain, and a missed release would leave the task
 * blocked.
 */
#include "Auth/DefaultCredentialProvider.h"

#include "Auth/OAuthProviderTable.h"
#include "Support/Concurrency/TaskHandle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace zarodido {
namespace {

// An in-memory credential store whose reads and writes can be made to fail, and whose writes can
// be held back: a held write waits, before it touches the stored credentials, until
// releaseWrites(), as a save queued behind another writer's lock would; put() is not held.
class ProviderTestStore final : public CredentialStore {
public:
  std::optional<Credentials> credentials(const AccountID& id) override {
    std::lock_guard lock(mutex_);
    // Counted before a possible failure, so reads() tells whether the store was asked at all, not
    // whether it answered.
    ++reads_;
    if (readFailure)
      throw *readFailure;
    const auto found = accounts_.find(id.rawValue());
    if (found == accounts_.end())
      return std::nullopt;
    return found->second;
  }
  void setCredentials(const Credentials& credentials, const AccountID& id) override {
    // Waits before taking mutex_. While a write is held, put(), stored() and reads can therefore
    // still go on, which is what lets a test change the account underneath it.
    waitWhileHeld();
    std::lock_guard lock(mutex_);
    // A refused write counts as well, so a test can see a retry that failed.
    ++writes_;
    if (writeFailure)
      throw *writeFailure;
    accounts_.insert_or_assign(id.rawValue(), credentials);
  }
  // Replaces the credentials only if they are still the expected ones, with check and write under
  // one lock. The check comes after the hold: if a test puts a new sign-in while this call waits,
  // the comparison fails, the result is false and the sign-in stays.
  bool replaceCredentials(const Credentials& expected, const Credentials& replacement,
                          const AccountID& id) override {
    waitWhileHeld();
    std::lock_guard lock(mutex_);
    ++writes_;
    if (writeFailure)
      throw *writeFailure;
    const auto found = accounts_.find(id.rawValue());
    // An account without credentials is treated like one with different ones, so a deleted account
    // does not come back.
    if (found == accounts_.end() || !(found->second == expected))
      return false;
    found->second = replacement;
    return true;
  }
  // Neither held nor counted as a write.
  void deleteCredentials(const AccountID& id) override {
    std::lock_guard lock(mutex_);
    accounts_.erase(id.rawValue());
  }
  // The provider's tests use no other secrets, so none is found and changes to them are dropped.
  std::optional<std::string> secret(const SecretKey&) override { return std::nullopt; }
  void setSecret(const std::string&, const SecretKey&) override {}
  void deleteSecret(const SecretKey&) override {}

  // Stands for a writer other than the provider. It also ignores writeFailure and leaves writes()
  // unchanged, so arranging a test does not disturb its counts.
  void put(const AccountID& id, const Credentials& credentials) {
    std::lock_guard lock(mutex_);
    accounts_.insert_or_assign(id.rawValue(), credentials);
  }
  // Lets a test look at the account without adding to reads() or running into readFailure.
  std::optional<Credentials> stored(const AccountID& id) {
    std::lock_guard lock(mutex_);
    const auto found = accounts_.find(id.rawValue());
    if (found == accounts_.end())
      return std::nullopt;
    return found->second;
  }
  int reads() {
    std::lock_guard lock(mutex_);
    return reads_;
  }
  int writes() {
    std::lock_guard lock(mutex_);
    return writes_;
  }

  // Affects writes that begin after this call; one already past its wait goes through.
  void holdWrites() {
    std::lock_guard lock(holdMutex_);
    holding_ = true;
  }
  // Returns once this many writes are waiting at the same time, so the caller knows that they have
  // begun but not yet touched the accounts.
  void waitForHeldWrites(int count) {
    std::unique_lock lock(holdMutex_);
    holdChanged_.wait(lock, [&] { return held_ >= count; });
  }
  void releaseWrites() {
    std::lock_guard lock(holdMutex_);
    holding_ = false;
    // Wakes all waiting writes. Each of them still needs mutex_, so they change the accounts one
    // at a time.
    holdChanged_.notify_all();
  }

  // Set before the provider runs, or while no request is under way.
  std::optional<MailError> readFailure;
  // While set, writes by the provider fail and leave the stored credentials as they were.
  std::optional<MailError> writeFailure;

private:
  void waitWhileHeld() {
    std::unique_lock lock(holdMutex_);
    if (!holding_)
      return;
    // Counted and announced before waiting, or waitForHeldWrites() would never learn of this
    // write. The same condition variable serves both directions, so each side must notify all
    // waiters.
    ++held_;
    holdChanged_.notify_all();
    holdChanged_.wait(lock, [&] { return !holding_; });
    --held_;
  }

  // Separate from mutex_, so that holding writes back does not block the rest of the store.
  std::mutex holdMutex_;
  std::condition_variable holdChanged_;
  bool holding_ = false;
  int held_ = 0;
  std::mutex mutex_;
  std::map<std::string, Credentials> accounts_;
  int reads_ = 0;
  int writes_ = 0;
};

// A token endpoint that answers from a queue; with `hold` set each call waits for release().
class ProviderTestRefresher final : public TokenRefresher {
public:
  // Exactly one of the two is set: answer() fills in the tokens and fail() the error.
  struct Answer {
    std::optional<OAuthTokens> tokens;
    std::optional<MailError> error;
  };

  OAuthTokens refresh(const std::string& refreshToken, const OAuthProviderConfig& config) override {
    std::unique_lock lock(mutex_);
    // Counted before the hold, so waitForCalls(1) returns while the call is still waiting for its
    // answer.
    ++calls_;
    lastRefreshToken_ = refreshToken;
    lastProviderKey_ = config.providerKey;
    changed_.notify_all();
    // Passes at once unless calls are held. Waiting gives up the mutex, so a test can queue
    // answers and read the counters meanwhile.
    changed_.wait(lock, [&] { return !hold_ || released_; });
    // An unplanned refresh ends in this error instead of blocking, so it shows up as a failed
    // request in the test that caused it.
    if (answers_.empty())
      throw MailError::network(NetworkFailureKind::other, "no answer queued");
    // Copied before the entry is removed, since a reference to the front would dangle after
    // pop_front().
    Answer answer = answers_.front();
    answers_.pop_front();
    if (answer.error)
      throw *answer.error;
    return *answer.tokens;
  }

  void answer(OAuthTokens tokens) {
    std::lock_guard lock(mutex_);
    answers_.push_back({std::move(tokens), std::nullopt});
  }
  void fail(MailError error) {
    std::lock_guard lock(mutex_);
    answers_.push_back({std::nullopt, std::move(error)});
  }
  void holdCalls() {
    std::lock_guard lock(mutex_);
    hold_ = true;
  }
  // Counts calls since the refresher was made, not those still running.
  void waitForCalls(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return calls_ >= count; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    // Never set back to false: after the first release, later calls pass without waiting even
    // though hold_ stays true.
    released_ = true;
    changed_.notify_all();
  }
  int calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::string lastRefreshToken() {
    std::lock_guard lock(mutex_);
    return lastRefreshToken_;
  }
  std::string lastProviderKey() {
    std::lock_guard lock(mutex_);
    return lastProviderKey_;
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Answer> answers_;
  bool hold_ = false;
  bool released_ = false;
  int calls_ = 0;
  std::string lastRefreshToken_;
  std::string lastProviderKey_;
};

// Turns any stored state into text, so a comparison still gives a readable message when the
// account is empty or holds a password.
std::string accessTokenOf(const std::optional<Credentials>& credentials) {
  if (!credentials)
    return "(none)";
  const auto* oauth = credentials->as<Credentials::OAuth>();
  return oauth ? oauth->accessToken : "(not OAuth)";
}

struct SaveReport {
  std::string account;
  MailError error;
};

// Provides one Gmail account with an OAuth client, and a provider whose failed saves are collected
// in reports.
class DefaultCredentialProviderTest : public ::testing::Test {
protected:
  DefaultCredentialProviderTest() {
    auto configuration = OAuthClientConfiguration::empty();
    // Gives the registry a configuration for Google, so refreshes for the key "gmail" can reach
    // the fake endpoint.
    configuration.googleClientID = "client";
    registry =
        std::make_shared<StaticOAuthProviderRegistry>(OAuthProviderTable::configs(configuration));
    account.id = AccountID("acct-1");
    account.providerKey = "gmail";
    provider = std::make_unique<DefaultCredentialProvider>(
        store, refresher, registry, clock, [this](const AccountID& id, const MailError& error) {
          // The provider may call back on another thread than the one running the test, so the
          // list has its own lock.
          std::lock_guard lock(reportsMutex);
          reports.push_back({id.rawValue(), error});
        });
  }

  // OAuth credentials whose access token expires `seconds` after the clock's now.
  Credentials oauthExpiringIn(double seconds, std::optional<std::string> refreshToken = "rt-old",
                              const std::string& accessToken = "at-old") {
    // Zero or a negative number gives a token that has already expired. The time is fixed at the
    // call, so advancing the clock later brings the expiry nearer.
    return Credentials::oauth(accessToken, std::move(refreshToken),
                              clock->now().addingTimeInterval(seconds));
  }
  // An answer as the endpoint gives it, valid for an hour. By default it brings no new refresh
  // token, and the old one then has to be kept.
  OAuthTokens tokensFor(const std::string& accessToken,
                        std::optional<std::string> refreshToken = std::nullopt) {
    return OAuthTokens{accessToken, std::move(refreshToken), clock->now().addingTimeInterval(3600),
                       std::nullopt, std::nullopt};
  }
  // For requests that must fail with a MailError. If one succeeds, the test is marked as failed
  // and a default error is returned, so the caller's comparison can still run.
  MailError failureOf(bool forceRefresh) {
    try {
      provider->credentials(account, forceRefresh);
    } catch (const MailError& error) {
      return error;
    }
    ADD_FAILURE() << "credentials did not fail";
    return MailError();
  }
  std::vector<SaveReport> saveReports() {
    // Copies the list under the lock, so a test can go through it while the provider may still add
    // to it.
    std::lock_guard lock(reportsMutex);
    return reports;
  }

  // Time stands still unless a test advances it, which makes expiry and cooldown limits exact to
  // the second.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(Date(700'000'000));
  std::shared_ptr<ProviderTestStore> store = std::make_shared<ProviderTestStore>();
  std::shared_ptr<ProviderTestRefresher> refresher = std::make_shared<ProviderTestRefresher>();
  std::shared_ptr<StaticOAuthProviderRegistry> registry;
  AccountConfig account;
  std::mutex reportsMutex;
  std::vector<SaveReport> reports;
  // Declared last and so destroyed first, while the list and the mutex that its callback uses
  // still exist.
  std::unique_ptr<DefaultCredentialProvider> provider;
};

TEST_F(DefaultCredentialProviderTest, PasswordsComeBackUnchanged) {
  for (const auto& credentials : {Credentials::password("pw"), Credentials::appPassword("app")}) {
    // Even a forced request has nothing to refresh for a password.
    for (bool force : {false, true}) {
      SCOPED_TRACE(credentials.description() + (force ? " forced" : ""));
      store->put(account.id, credentials);
      EXPECT_EQ(provider->credentials(account, force), credentials);
    }
  }
  EXPECT_EQ(refresher->calls(), 0);
  EXPECT_EQ(store->writes(), 0);
}

TEST_F(DefaultCredentialProviderTest, RefreshesOnlyWithinTheSkew) {
  const struct {
    double expiresIn;
    bool refreshes;
  } cases[] = {{3600, false}, {61, false}, {60, true}, {0, true}, {-500, true}};
  // The limit is 60 seconds and includes its end: 61 seconds left is long enough, exactly 60
  // already refreshes, and so does a token that expired 500 seconds ago.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expiresIn);
    // The rounds share one provider. This drops what it remembers of the previous round before the
    // account is changed.
    provider->credentialsDidChange(account.id);
    const auto stored = oauthExpiringIn(c.expiresIn);
    store->put(account.id, stored);
    const int callsBefore = refresher->calls();
    // Queued only for rows that should refresh; an unwanted refresh in another row would find no
    // answer and fail.
    if (c.refreshes)
      refresher->answer(tokensFor("at-new"));
    const auto result = provider->credentials(account, false);
    if (c.refreshes) {
      EXPECT_EQ(refresher->calls(), callsBefore + 1);
      // The answer had no refresh token, so the result joins the new access token and expiry with
      // the old "rt-old".
      EXPECT_EQ(result,
                Credentials::oauth("at-new", "rt-old", clock->now().addingTimeInterval(3600)));
      // What the caller gets and what is saved must be the same, or the next start would use
      // outdated credentials.
      EXPECT_EQ(store->stored(account.id), result);
      EXPECT_EQ(refresher->lastRefreshToken(), "rt-old");
      EXPECT_EQ(refresher->lastProviderKey(), "gmail");
    } else {
      EXPECT_EQ(refresher->calls(), callsBefore);
      EXPECT_EQ(result, stored);
    }
  }
}

TEST_F(DefaultCredentialProviderTest, RefreshTokenReplacedOnlyWhenANewOneComes) {
  // An empty refresh token in an answer counts as none. Storing it would leave the account unable
  // to refresh again.
  const struct {
    std::optional<std::string> answered;
    std::string kept;
  } cases[] = {{std::nullopt, "rt-old"}, {"", "rt-old"}, {"rt-new", "rt-new"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answered.value_or("(none)"));
    provider->credentialsDidChange(account.id);
    // Ten seconds left is inside the 60-second limit, so each round refreshes without being
    // forced.
    store->put(account.id, oauthExpiringIn(10));
    refresher->answer(tokensFor("at-new", c.answered));
    const auto result = provider->credentials(account, false);
    ASSERT_TRUE(result.isOAuth());
    EXPECT_EQ(result.as<Credentials::OAuth>()->refreshToken, c.kept);
    EXPECT_EQ(store->stored(account.id), result);
  }
}

TEST_F(DefaultCredentialProviderTest, ConcurrentRequestsShareOneRefresh) {
  store->put(account.id, oauthExpiringIn(5));
  refresher->holdCalls();
  // A single answer for ten requests: a second refresh would find the queue empty and fail the
  // request that started it.
  refresher->answer(tokensFor("at-shared"));
  constexpr int requests = 10;
  // Sized before the tasks start. Each task writes only its own element and the vector does not
  // grow, so no lock is needed.
  std::vector<std::optional<Credentials>> results(requests);
  std::vector<TaskHandle> tasks;
  for (int i = 0; i < requests; ++i)
    tasks.push_back(
        TaskHandle::spawn([&, i] { results[i] = provider->credentials(account, false); }));
  // Makes sure that the refresh is running and held before the waiting requests are counted.
  refresher->waitForCalls(1);
  // Released only once every request waits for the refresh: none of them may start another.
  clock->waitForWaiters(requests);
  refresher->release();
  for (auto& task : tasks)
    task.result();
  EXPECT_EQ(refresher->calls(), 1);
  for (const auto& result : results) {
    ASSERT_TRUE(result);
    EXPECT_EQ(result->as<Credentials::OAuth>()->accessToken, "at-shared");
  }
}

TEST_F(DefaultCredentialProviderTest, ForcedRefreshHasACooldown) {
  // An hour is left, so only the forced flag can cause the refreshes in this test.
  store->put(account.id, oauthExpiringIn(3600));
  refresher->answer(tokensFor("at-1"));
  EXPECT_EQ(provider->credentials(account, true).as<Credentials::OAuth>()->accessToken, "at-1");

  clock->advance(10);
  // Ten seconds after a refresh, a forced request gets the token from that refresh. No second
  // answer is queued yet, so an actual refresh would have failed.
  EXPECT_EQ(provider->credentials(account, true).as<Credentials::OAuth>()->accessToken, "at-1");
  EXPECT_EQ(refresher->calls(), 1);

  // 10 and 20 make 30 seconds, the first moment at which a forced refresh is allowed again; the
  // end of the cooldown is included.
  clock->advance(20); // 30 s after the refresh
  refresher->answer(tokensFor("at-2"));
  EXPECT_EQ(provider->credentials(account, true).as<Credentials::OAuth>()->accessToken, "at-2");
  EXPECT_EQ(refresher->calls(), 2);
}

TEST_F(DefaultCredentialProviderTest, SignInErrorsAreRecordedUntilTheCredentialsChange) {
  // Each row expects an auth error whose first argument is true. The rows fail at successive
  // stages: reading the store, finding a refresh token, finding the configuration and asking the
  // endpoint.
  const struct {
    const char* name;
    Credentials stored;
    bool hasStored;
    std::string providerKey;
    std::optional<MailError> refresherError;
    MailError expected;
  } cases[] = {
      {"nothing stored", Credentials(), false, "gmail", std::nullopt,
       MailError::auth(true, "no stored credentials")},
      {"no refresh token", oauthExpiringIn(0, std::nullopt), true, "gmail", std::nullopt,
       MailError::auth(true, "no refresh token")},
      {"empty refresh token", oauthExpiringIn(0, ""), true, "gmail", std::nullopt,
       MailError::auth(true, "no refresh token")},
      {"no configuration", oauthExpiringIn(0), true, "Gmail", std::nullopt,
       MailError::auth(true, "no OAuth configuration for provider")},
      {"endpoint refuses the grant", oauthExpiringIn(0), true, "gmail",
       MailError::auth(true, "invalid_grant"), MailError::auth(true, "invalid_grant")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the error recorded by the previous row, which would otherwise be returned again in
    // this one.
    provider->credentialsDidChange(account.id);
    store->deleteCredentials(account.id);
    if (c.hasStored)
      store->put(account.id, c.stored);
    if (c.refresherError)
      refresher->fail(*c.refresherError);
    // One row uses "Gmail" with a capital letter: provider keys are compared exactly, so no
    // configuration is found for it.
    account.providerKey = c.providerKey;
    EXPECT_EQ(failureOf(false), c.expected);
    // The check for a recorded error covers only rows that had credentials to begin with.
    if (c.hasStored) {
      // Recorded: the next request fails at once without reading the store.
      const int reads = store->reads();
      // Forcing does not get past a recorded error either.
      EXPECT_EQ(failureOf(true), c.expected);
      EXPECT_EQ(store->reads(), reads);
    }
  }

  // After new credentials arrive, requests work again.
  account.providerKey = "gmail";
  // Stored first and announced second: the announcement clears the recorded error, and the next
  // request then reads the new password.
  store->put(account.id, Credentials::password("pw"));
  provider->credentialsDidChange(account.id);
  EXPECT_EQ(provider->credentials(account, false), Credentials::password("pw"));
}

TEST_F(DefaultCredentialProviderTest, OtherFailuresLeaveNoTrace) {
  store->put(account.id, oauthExpiringIn(0));
  // Includes an auth error whose first argument is false. That flag separates it from the sign-in
  // errors that block later requests.
  const MailError failures[] = {MailError::network(NetworkFailureKind::timeout, "slow"),
                                MailError::auth(false, "401"), MailError::rateLimited(30.0)};
  for (const auto& failure : failures) {
    SCOPED_TRACE(failure.errorDescription());
    refresher->fail(failure);
    // Each failure has to come from a new call to the endpoint; a remembered one would return the
    // previous round's error.
    EXPECT_EQ(failureOf(false), failure);
  }
  refresher->answer(tokensFor("at-new"));
  EXPECT_EQ(provider->credentials(account, false).as<Credentials::OAuth>()->accessToken, "at-new");
  // Three failures and one success, each with its own call.
  EXPECT_EQ(refresher->calls(), 4);
}

TEST_F(DefaultCredentialProviderTest, StoreReadFailurePassesThrough) {
  store->readFailure = MailError::storage(StorageFailureKind::ioError, "keyring locked");
  // The store's error reaches the caller unchanged and is not turned into a sign-in error.
  EXPECT_EQ(failureOf(false), *store->readFailure);
  // Nothing is announced before the next request, so its success shows that the failed read was
  // not recorded.
  store->readFailure.reset();
  store->put(account.id, Credentials::password("pw"));
  EXPECT_EQ(provider->credentials(account, false), Credentials::password("pw"));
}

TEST_F(DefaultCredentialProviderTest, UnsavedRefreshIsReportedKeptAndSavedLater) {
  const auto old = oauthExpiringIn(0);
  store->put(account.id, old);
  const MailError refusal = MailError::storage(StorageFailureKind::ioError, "keyring refused");
  // Refuses saves only. The refresh itself succeeds, so the provider holds credentials that the
  // store does not have.
  store->writeFailure = refusal;
  refresher->answer(tokensFor("at-new", "rt-new"));

  const auto fresh = provider->credentials(account, false);
  // The request succeeds despite the refused save, because the token is valid whether or not it
  // was stored.
  EXPECT_EQ(fresh.as<Credentials::OAuth>()->accessToken, "at-new");
  EXPECT_EQ(store->stored(account.id), old);
  // The store still has the old refresh token, so the provider must remember that a save is
  // outstanding.
  EXPECT_TRUE(provider->hasUnsavedCredentials(account.id));
  auto reported = saveReports();
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].account, "acct-1");
  EXPECT_EQ(reported[0].error, refusal);

  // The next request tries the save again and still hands out the newer credentials.
  const int writes = store->writes();
  EXPECT_EQ(provider->credentials(account, false), fresh);
  // Exactly one more attempt for the request, even though the store is still refusing.
  EXPECT_EQ(store->writes(), writes + 1);
  EXPECT_EQ(saveReports().size(), 1u); // reported once, not on every retry

  // A forced request inside the cooldown also prefers them over the store's older ones.
  EXPECT_EQ(provider->credentials(account, true), fresh);
  // The same refreshed credentials served every request so far; dropping them would have cost a
  // second refresh with the old token.
  EXPECT_EQ(refresher->calls(), 1);

  store->writeFailure.reset();
  // No special call is needed once the store works again: an ordinary request carries out the
  // outstanding save.
  EXPECT_EQ(provider->credentials(account, false), fresh);
  EXPECT_EQ(store->stored(account.id), fresh);
  EXPECT_FALSE(provider->hasUnsavedCredentials(account.id));
}

TEST_F(DefaultCredentialProviderTest, ChangeDuringRefreshWinsOverTheRefresh) {
  store->put(account.id, oauthExpiringIn(0));
  // Must come before the request starts, or the refresh could finish before the credentials are
  // changed.
  refresher->holdCalls();
  refresher->answer(tokensFor("at-stale"));
  std::optional<Credentials> result;
  auto task = TaskHandle::spawn([&] { result = provider->credentials(account, false); });
  refresher->waitForCalls(1);

  // Expires 100,000,000 seconds after the clock's fixed time, so the replacement itself needs no
  // refresh.
  const auto replacement = Credentials::oauth("at-user", "rt-user", Date(800'000'000));
  store->put(account.id, replacement);
  // Announced while the refresh is still held, so its answer arrives for credentials that are no
  // longer in use.
  provider->credentialsDidChange(account.id);
  refresher->release();
  task.result();

  // The waiting request gets the replacement, not the token it originally waited for.
  EXPECT_EQ(result, replacement);
  EXPECT_EQ(store->stored(account.id), replacement);
  // The stale refresh recorded nothing: a forced request refreshes again at once.
  refresher->release();
  // The clock has not moved, so a cooldown started by the outdated refresh would have prevented
  // this one.
  refresher->answer(tokensFor("at-forced"));
  EXPECT_EQ(provider->credentials(account, true).as<Credentials::OAuth>()->accessToken,
            "at-forced");
}

TEST_F(DefaultCredentialProviderTest, StaleRefreshThatCannotSaveLeavesNothingBehind) {
  store->put(account.id, oauthExpiringIn(0));
  // Left in place for the whole test, so an attempt to save the outdated tokens cannot succeed.
  // The replacement still gets in, because put() ignores it.
  store->writeFailure = MailError::storage(StorageFailureKind::ioError, "refused");
  refresher->holdCalls();
  refresher->answer(tokensFor("at-stale"));
  auto task = TaskHandle::spawn([&] { (void)provider->credentials(account, false); });
  refresher->waitForCalls(1);
  const auto replacement = Credentials::password("new-password");
  store->put(account.id, replacement);
  provider->credentialsDidChange(account.id);
  refresher->release();
  // Joined before the checks below, so that a late report or an unsaved entry would be seen.
  task.result();
  // An unsaved entry kept here would be tried again later and could take the place of the new
  // password.
  EXPECT_FALSE(provider->hasUnsavedCredentials(account.id));
  EXPECT_TRUE(saveReports().empty());
  EXPECT_EQ(provider->credentials(account, false), replacement);
}

// Account management stores a new sign-in and then announces it with credentialsDidChange, while
// a save of refreshed credentials (a refresh's, or the retry of one the store refused) already
// waits for the store. Whether the announcement comes before or after that save goes through,
// the new sign-in stays stored and is what the request gets.
TEST_F(DefaultCredentialProviderTest, SaveQueuedBehindANewSignInNeverUndoesIt) {
  // Both kinds of save are combined with both moments of the announcement, which gives the four
  // rows.
  const struct {
    const char* name;
    bool retryOfARefusedSave;
    bool announcedBeforeTheSave;
  } cases[] = {
      {"refresh, announced before the save", false, true},
      {"refresh, announced after the save", false, false},
      {"retry, announced before the save", true, true},
      {"retry, announced after the save", true, false},
  };
  // Gives each row its own access tokens, so a value left over from an earlier row cannot pass for
  // the expected one.
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    provider->credentialsDidChange(account.id);
    store->put(account.id, oauthExpiringIn(0));
    refresher->answer(tokensFor("at-refreshed-" + std::to_string(++round)));
    // Sets up the retry: a first request refreshes and fails to save, and the store then accepts
    // writes again. The held request below therefore brings the outstanding save instead of a new
    // refresh.
    if (c.retryOfARefusedSave) {
      store->writeFailure = MailError::storage(StorageFailureKind::ioError, "refused");
      (void)provider->credentials(account, false);
      ASSERT_TRUE(provider->hasUnsavedCredentials(account.id));
      store->writeFailure.reset();
    }

    // Only after the setup above, whose own save would otherwise wait here with nobody to release
    // it.
    store->holdWrites();
    std::optional<Credentials> result;
    auto request = TaskHandle::spawn([&] { result = provider->credentials(account, false); });
    // From here on the save is waiting with the older credentials, before its comparison with the
    // stored ones.
    store->waitForHeldWrites(1);
    const auto signIn = Credentials::oauth("at-user-" + std::to_string(round), "rt-user",
                                           clock->now().addingTimeInterval(3600));
    // Not held back, so the sign-in is stored ahead of the waiting save. On release,
    // replaceCredentials() finds other credentials than it expects and writes nothing.
    store->put(account.id, signIn);
    if (c.announcedBeforeTheSave)
      provider->credentialsDidChange(account.id);
    store->releaseWrites();
    // Joined before the later announcement, so in those rows the save has certainly been decided
    // first.
    request.result();
    if (!c.announcedBeforeTheSave)
      provider->credentialsDidChange(account.id);

    // Compared by access token, which tells the sign-in from the refreshed credentials in a
    // failure's message (the printed form of credentials hides every token).
    EXPECT_EQ(accessTokenOf(store->stored(account.id)), accessTokenOf(signIn));
    EXPECT_EQ(accessTokenOf(result), accessTokenOf(signIn));
    EXPECT_FALSE(provider->hasUnsavedCredentials(account.id));
    // A further request must agree as well, which shows that the provider did not keep the
    // refreshed credentials for itself.
    EXPECT_EQ(accessTokenOf(provider->credentials(account, false)), accessTokenOf(signIn));
  }
  EXPECT_EQ(saveReports().size(), 2u); // the refused saves that set up the two retry cases
}

TEST_F(DefaultCredentialProviderTest, CancelledWaiterLeavesTheSharedRefreshRunning) {
  store->put(account.id, oauthExpiringIn(0));
  refresher->holdCalls();
  refresher->answer(tokensFor("at-new"));
  // Set by the waiter's task; it stays false if the request succeeds or fails with some other
  // error.
  std::atomic<bool> cancelled{false};
  auto waiter = TaskHandle::spawn([&] {
    try {
      (void)provider->credentials(account, false);
    } catch (const MailError& error) {
      cancelled = error == MailError::cancelled();
    }
  });
  // The waiter has to be cancelled while its refresh is under way, not before it begins.
  refresher->waitForCalls(1);
  waiter.cancel();
  // The refresh is still held at this point, so the waiter can only end because of its own
  // cancellation.
  waiter.wait();
  EXPECT_TRUE(cancelled);

  std::optional<Credentials> result;
  // May join the running refresh or arrive just after it ends. Either way it must get "at-new"
  // from the one queued answer.
  auto second = TaskHandle::spawn([&] { result = provider->credentials(account, false); });
  refresher->release();
  second.result();
  EXPECT_EQ(result->as<Credentials::OAuth>()->accessToken, "at-new");
  // Had the cancellation stopped the refresh, the second request would have needed another call.
  EXPECT_EQ(refresher->calls(), 1);
}

} // namespace
} // namespace zarodido
