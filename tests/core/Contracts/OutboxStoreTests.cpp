/*
 * Checks what OutboxStore itself gives its implementations: shorter calls of fail and
 * recordProgress, and an answer for stores that keep no sign-in holds. A mock takes the place of
 * the storage and shows which full argument list each short call arrives with.
 */
#include "Contracts/OutboxStore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zarodido {
namespace {

using ::testing::Eq;
using ::testing::Return;

// resumeSignInHolds is left out, so a call to it runs the base class version that the last test
// checks.
class MockOutboxStore : public OutboxStore {
public:
  MOCK_METHOD(std::optional<OutboxItem>, enqueue,
              (const AccountID&, const OutboxOperation&, Date, Date), (override));
  MOCK_METHOD(std::vector<OutboxItem>, dueItems, (const std::optional<AccountID>&, Date, int64_t),
              (override));
  MOCK_METHOD(std::vector<OutboxItem>, items, (const std::optional<AccountID>&), (override));
  MOCK_METHOD(bool, markInFlight, (const OutboxItemID&), (override));
  MOCK_METHOD(bool, recordProgress,
              (const OutboxItemID&, const MailError&, const std::optional<SendPhase>&), (override));
  MOCK_METHOD(void, complete, (const OutboxItemID&), (override));
  MOCK_METHOD(void, fail,
              (const OutboxItemID&, const MailError&, const std::optional<Date>&, bool,
               const std::optional<SendPhase>&),
              (override));
  MOCK_METHOD(bool, releaseHold, (const OutboxItemID&), (override));
  MOCK_METHOD(void, release, (const OutboxItemID&, Date), (override));
  MOCK_METHOD(bool, cancel, (const OutboxItemID&), (override));
  MOCK_METHOD(void, retry, (const OutboxItemID&, Date), (override));
  MOCK_METHOD(void, recoverInFlight, (), (override));
};

TEST(OutboxStoreDefaults, ShortFormsCountTheAttemptAndKeepThePhase) {
  MockOutboxStore mock;
  // The short forms belong to the base class. The mock declares the same names with full argument
  // lists and no defaults, so a short call through the mock type would not compile.
  OutboxStore& store = mock;
  const OutboxItemID id("I-1");
  const auto error = MailError::network(NetworkFailureKind::other, "smtp-accepted");
  const std::optional<Date> retryAt = Date(60);
  const std::optional<SendPhase> noPhase;

  // Each expectation has to be set before its call. The two omitted arguments must arrive as true
  // and as an empty phase.
  EXPECT_CALL(mock, fail(id, error, Eq(retryAt), true, Eq(noPhase)));
  store.fail(id, error, retryAt);

  // Here false is passed explicitly, and only the phase is filled in.
  EXPECT_CALL(mock, fail(id, error, Eq(std::optional<Date>()), false, Eq(noPhase)));
  store.fail(id, error, std::nullopt, false);

  // An unconfigured mock returns false for bool, so returning true shows that the short form
  // passes the store's answer back.
  EXPECT_CALL(mock, recordProgress(id, error, Eq(noPhase))).WillOnce(Return(true));
  EXPECT_TRUE(store.recordProgress(id, error));
}

TEST(OutboxStoreDefaults, StoresWithoutSignInHoldsResumeNothing) {
  MockOutboxStore mock;
  EXPECT_EQ(static_cast<OutboxStore&>(mock).resumeSignInHolds(AccountID("A")), 0);
}

} // namespace
} // namespace zarodido
