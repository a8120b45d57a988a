/*
 * Checks the engine's event values: equality, access to the payload and printed form. An event is
 * made by a factory function named after its case, and as<T>() gives a pointer to the payload, or
 * null when the event holds another case. Equality covers the case as well as the payload,
 * including the send results and new-mail events that can be wrapped in one.
 */
#include "Contracts/EngineEvent.h"

#include <gtest/gtest.h>

#include <sstream>

namespace zarodido {
namespace {

TEST(EngineEvent, MessageListsCompareInOrder) {
  const AccountID account("A");
  EXPECT_EQ(EngineEvent::flagsChanged(account, {MessageID(1), MessageID(2)}),
            EngineEvent::flagsChanged(account, {MessageID(1), MessageID(2)}));
  // The same ids in another order make a different event, so whoever compares events must keep the
  // list order stable.
  EXPECT_NE(EngineEvent::flagsChanged(account, {MessageID(1), MessageID(2)}),
            EngineEvent::flagsChanged(account, {MessageID(2), MessageID(1)}));
  // Same payload shape, different case.
  EXPECT_NE(EngineEvent::flagsChanged(account, {MessageID(1)}),
            EngineEvent::messagesRemoved(account, {MessageID(1)}));
  // Both carry only the same account, so the case alone has to tell them apart.
  EXPECT_NE(EngineEvent::foldersChanged(account), EngineEvent::outboxChanged(account));
}

TEST(EngineEvent, CarriesItsPayloadAndPrintsCaseAndAccount) {
  AccountConfig config;
  // Only the id is set, since it is what the summary hands back and what the printed form shows.
  config.id = AccountID("acct-9");
  const auto changed = EngineEvent::accountChanged(
      AccountSummary(config, AccountStatus::idle(), 0, std::nullopt, 0));
  EXPECT_EQ(changed.kind(), EngineEvent::Case::accountChanged);
  EXPECT_EQ(changed.as<EngineEvent::AccountChanged>()->summary.id(), AccountID("acct-9"));
  std::ostringstream printed;
  printed << changed;
  EXPECT_EQ(printed.str(), "accountChanged(acct-9)");

  const auto error = MailError::network(NetworkFailureKind::connectionLost, "eof");
  const auto syncError = EngineEvent::syncError(AccountID("B"), error);
  EXPECT_EQ(syncError.as<EngineEvent::SyncError>()->error, error);
  // Asking for a payload the event does not hold gives null, so callers can test the pointer
  // instead of checking the kind first.
  EXPECT_EQ(syncError.as<NewMailEvent>(), nullptr);
}

TEST(NewMailEvent, MayStandForMoreMessagesThanItCarries) {
  NewMailEvent event{AccountID("A"), FolderID(1), {}, 35};
  // The event carries at most maxRows messages, here 20, while totalNew keeps the full 35. The
  // remaining 15 exist only in the count, so the list size must not be used as the number of new
  // messages.
  event.messages.resize(static_cast<std::size_t>(NewMailEvent::maxRows));
  EXPECT_EQ(event.messages.size(), 20u);
  EXPECT_EQ(event.totalNew, 35);
  EXPECT_EQ(EngineEvent::newMail(event).as<NewMailEvent>()->totalNew, 35);
}

TEST(SendResultOutcome, FailedDiffersByWillRetryAndCasesDiffer) {
  const auto error = MailError::network(NetworkFailureKind::timeout, "timed out");
  // The error is the same on both sides; only the retry flag differs, and that is enough.
  EXPECT_NE(SendResult::Outcome::failed(error, true), SendResult::Outcome::failed(error, false));
  EXPECT_EQ(SendResult::Outcome::failed(error, true), SendResult::Outcome::failed(error, true));
  // A send with a listed address is not equal to one with an empty list.
  EXPECT_NE(SendResult::Outcome::sent({}), SendResult::Outcome::sent({"bad@example.org"}));
  EXPECT_NE(SendResult::Outcome::sent({}), SendResult::Outcome::cancelled());

  const SendResult result{OutboxItemID("O-1"), AccountID("A"), InternetMessageID("m@x"),
                          SendResult::Outcome::cancelled()};
  auto other = result;
  // Changes one id and leaves account, message id and outcome alone, so the inequality below must
  // come from that field.
  other.outboxItemID = OutboxItemID("O-2");
  EXPECT_NE(EngineEvent::sendResult(result), EngineEvent::sendResult(other));
}

} // namespace
} // namespace zarodido
