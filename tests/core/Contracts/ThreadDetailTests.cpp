/*
 * Checks how MessageDetail and ThreadDetail are built and compared, how a thread reports the
 * messages that failed to load, and that cachedOnly and ifMissing stay distinct policies. The
 * message tests share one sample whose id also sets its date.
 */
#include "Contracts/ThreadDetail.h"

#include <gtest/gtest.h>

namespace zarodido {
namespace {

// The constructor goes by position and several arguments share a type, so each address is
// different: a swapped to and replyTo would show.
MessageDetail sampleMessageDetail(int64_t id) {
  return MessageDetail(MessageID(id), ThreadID(1), AccountID("A"), FolderID(2),
                       {MailAddress("from@example.org")}, {MailAddress("to@example.org")}, {},
                       "Subject", Date(static_cast<double>(id)), MessageFlags(), std::nullopt,
                       std::nullopt, BodyState::notFetched, {}, MessageLocalState::synced,
                       {MailAddress("reply@example.org")}, std::nullopt, true);
}

TEST(MessageDetail, InitialiserPlacesReplyToAndLeavesEngineExtrasEmpty) {
  const auto message = sampleMessageDetail(5);
  EXPECT_EQ(message.replyTo, std::vector<MailAddress>{MailAddress("reply@example.org")});
  EXPECT_EQ(message.to, std::vector<MailAddress>{MailAddress("to@example.org")});
  EXPECT_TRUE(message.dmarcPass);
  // These stay absent after construction; the tests below assign loadError to the finished object.
  EXPECT_EQ(message.bounce, std::nullopt);
  EXPECT_EQ(message.bounceReportID, std::nullopt);
  EXPECT_EQ(message.bounceOriginalID, std::nullopt);
  EXPECT_EQ(message.loadError, std::nullopt);
  EXPECT_EQ(message.readReceipt, std::nullopt);
}

TEST(MessageDetail, LoadErrorTakesPartInEquality) {
  auto failed = sampleMessageDetail(5);
  // All else is the same, so only loadError can make the two differ.
  failed.loadError = MailError::offline();
  EXPECT_NE(failed, sampleMessageDetail(5));
}

TEST(ThreadDetail, FailedMessageIDsListsFailuresInMessageOrder) {
  ThreadDetail thread{ThreadID(1),
                      "Subject",
                      {sampleMessageDetail(1), sampleMessageDetail(2), sampleMessageDetail(3)}};
  EXPECT_TRUE(thread.failedMessageIDs().empty());

  thread.messages[1].loadError = MailError::network(NetworkFailureKind::timeout, "timed out");
  EXPECT_EQ(thread.failedMessageIDs(), std::vector<MessageID>{MessageID(2)});

  // Errors now reach message 3 before message 1, yet the result is 1, 2, 3: the list follows the
  // order of messages, not of the failures. A cancelled load counts as a failure too.
  thread.messages[2].loadError = MailError::cancelled();
  thread.messages[0].loadError = MailError::offline();
  EXPECT_EQ(thread.failedMessageIDs(),
            (std::vector<MessageID>{MessageID(1), MessageID(2), MessageID(3)}));
}

TEST(BodyFetchPolicy, CasesDifferInEqualityAndHash) {
  EXPECT_NE(BodyFetchPolicy::cachedOnly, BodyFetchPolicy::ifMissing);
  const std::hash<BodyFetchPolicy> hash;
  EXPECT_NE(hash(BodyFetchPolicy::cachedOnly), hash(BodyFetchPolicy::ifMissing));
}

} // namespace
} // namespace zarodido
