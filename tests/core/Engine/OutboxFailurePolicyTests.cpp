// The outbox's failure tables on their own: error, attempt number and tuning in, decision out, for
// the mailbox operations, draft copies and sends. (What the engine then writes for each decision
// is shown against the in-memory server in OutboxFailureTests and OutboxSendTests.)

#include "Engine/Outbox/OutboxFailurePolicy.h"

#include <gtest/gtest.h>

namespace zarodido::outbox_failure_policy_test {

using Action = OutboxFailureDecision::Action;

// Jitter is off so that waits can be compared as exact numbers. Everything else stays at the
// engine's defaults, so a change to the default delay table, attempt limit or rate-limit values
// shows up as failing rows below.
EngineTuning tuning() {
  EngineTuning tuning;
  tuning.applyJitter = false;
  return tuning;
}

const MailError lost = MailError::network(NetworkFailureKind::connectionLost, "reset");
// Also a network error, but one the tables treat apart from lost: the server may have acted on the
// command, so a blind retry could carry it out twice.
const MailError unknown = MailError::network(NetworkFailureKind::outcomeUnknown, "after the dot");
const MailError closed = MailError::protocolViolation(ProtocolIssueKind::serverClosed, "bye");
const MailError gone = MailError::protocolViolation(ProtocolIssueKind::messageGone, "no such UID");
const MailError rejected = MailError::protocolViolation(ProtocolIssueKind::commandRejected, "NO");
const MailError tls = MailError::tls(TLSFailureKind::handshakeFailed, "x");
const MailError storage = MailError::storage(StorageFailureKind::ioError, "disk");
const MailError capability = MailError::unsupportedCapability("MOVE");
// The boolean is what separates the two auth errors: false is retried after a wait, true stops the
// item until the user signs in.
const MailError temporaryAuth = MailError::auth(false, "try later");
const MailError signIn = MailError::auth(true, "refused");

// With counts false the wait is the same but the attempt is not to be counted. In these tables
// only temporary auth failures of sends expect that.
OutboxFailureDecision retry(double wait, bool counts = true) {
  return OutboxFailureDecision::retry(wait, counts);
}
// The wait matters only for pause and wait; rows that leave it out expect 0.
OutboxFailureDecision of(Action action, double wait = 0) {
  return OutboxFailureDecision::of(action, wait);
}

// One error at one attempt, with the decision expected under each of the two rule sets, so that a
// difference between them stands in a single row.
struct Row {
  const char* name;
  MailError error;
  // Counted from 1 and including the attempt that has just failed: attempt 1 takes the first entry
  // of the delay table.
  int64_t attempt;
  OutboxFailureDecision mailbox;
  OutboxFailureDecision draftCopy;
};

// The default waits run 5, 15, 45 and so on up to 1800 seconds at attempt 7, and attempt 8 is the
// last. Sign-in, offline and cancelled are tried at attempt 8 on purpose: the limit does not touch
// them, because they say nothing against the operation itself.
TEST(OutboxFailurePolicy, MailboxOperationsAndDraftCopies) {
  // The columns part in two places only. A rate limit pauses for mailbox operations, even at
  // attempt 8, while a draft copy treats it as an ordinary failure that retries and then runs out.
  // A missing message is its own outcome for mailbox operations and a final failure for a draft
  // copy.
  const std::vector<Row> rows = {
      {"networkFirst", lost, 1, retry(5), retry(5)},
      {"networkThird", lost, 3, retry(45), retry(45)},
      {"networkSeventh", lost, 7, retry(1800), retry(1800)},
      {"networkEighth", lost, 8, of(Action::failForGood), of(Action::failForGood)},
      {"networkPastTheLimit", lost, 12, of(Action::failForGood), of(Action::failForGood)},
      {"authTemporary", temporaryAuth, 2, retry(15), retry(15)},
      {"serverClosed", closed, 1, retry(5), retry(5)},
      {"signIn", signIn, 8, of(Action::waitForSignIn), of(Action::waitForSignIn)},
      {"rateLimitNamed", MailError::rateLimited(120), 1, of(Action::pause, 120), retry(5)},
      {"rateLimitCapped", MailError::rateLimited(7200), 1, of(Action::pause, 3600), retry(5)},
      {"rateLimitDefault", MailError::rateLimited(), 8, of(Action::pause, 60),
       of(Action::failForGood)},
      {"offline", MailError::offline(), 8, of(Action::wait, 30), of(Action::wait, 30)},
      {"cancelled", MailError::cancelled(), 8, of(Action::putBack), of(Action::putBack)},
      {"messageGone", gone, 1, of(Action::messageGone), of(Action::failForGood)},
      {"commandRejected", rejected, 1, of(Action::failForGood), of(Action::failForGood)},
      {"tls", tls, 1, of(Action::failForGood), of(Action::failForGood)},
      {"storage", storage, 1, of(Action::failForGood), of(Action::failForGood)},
      {"capability", capability, 1, of(Action::failForGood), of(Action::failForGood)},
  };
  const EngineTuning t = tuning();
  for (const Row& row : rows) {
    EXPECT_EQ(OutboxFailurePolicy::decide(row.error, row.attempt, t), row.mailbox) << row.name;
    // Leaving the rules out gives the mailbox behaviour; both switched off gives that of draft
    // copies.
    EXPECT_EQ(
        OutboxFailurePolicy::decide(row.error, row.attempt, t, OutboxFailureRules{false, false}),
        row.draftCopy)
        << row.name;
  }
}

// Each value is set away from its default, so a number fixed inside the policy instead of read
// from the tuning would fail here.
TEST(OutboxFailurePolicy, TheTuningSetsTheLimitsAndTheRetryWaits) {
  EngineTuning t = tuning();
  t.maxOperationAttempts = 2;
  // With two attempts allowed, the first failure waits 1 second and the second is final, so the
  // entry 2 is not reached.
  t.outboxRetryDelays = {1, 2};
  t.rateLimitDefault = 10;
  // The cap bounds what the server asks for: 99 seconds become 20. A limit that names no time gets
  // the default of 10, which is under the cap.
  t.rateLimitCap = 20;
  t.offlineRetry = 3;
  EXPECT_EQ(OutboxFailurePolicy::decide(lost, 1, t), retry(1));
  EXPECT_EQ(OutboxFailurePolicy::decide(lost, 2, t), of(Action::failForGood));
  EXPECT_EQ(OutboxFailurePolicy::decide(MailError::rateLimited(), 1, t), of(Action::pause, 10));
  EXPECT_EQ(OutboxFailurePolicy::decide(MailError::rateLimited(99), 1, t), of(Action::pause, 20));
  EXPECT_EQ(OutboxFailurePolicy::decide(MailError::offline(), 1, t), of(Action::wait, 3));
  // With jitter the wait stays within a fifth of the table's entry.
  t.applyJitter = true;
  const OutboxFailureDecision jittered = OutboxFailurePolicy::decide(lost, 1, t);
  EXPECT_EQ(jittered.action, Action::retry);
  // The table's entry is 1 second, so a fifth either way gives 0.8 to 1.2. The exact value varies,
  // hence a range and not an equality.
  EXPECT_GE(jittered.wait, 0.8);
  EXPECT_LE(jittered.wait, 1.2);
}

// Like Row, but a send is judged by facts about its history as well as by the attempt number.
struct SendRow {
  const char* name;
  MailError error;
  int64_t attempt;
  // First whether the send is past its retry window, then how many auth failures it has had, the
  // present one included.
  SendFailureFacts facts;
  OutboxFailureDecision decision;
};

// Sends have no attempt limit: attempt 30 still retries, at the table's last wait of 1800 seconds.
// What ends the retries of a lost connection is the window, so the same error at attempt 2 fails
// for good once the window has passed.
TEST(OutboxFailurePolicy, Sends) {
  const SendFailureFacts fresh{false, 0};
  const SendFailureFacts late{true, 0};
  // The window does not decide everything. An unknown outcome must be settled, offline and
  // cancelled leave the send waiting, and a temporary auth failure goes by its own count: 5
  // seconds, then 15, then a sign-in request at the third. A rate limit pauses within the window
  // but fails the send after it.
  const std::vector<SendRow> rows = {
      {"network", lost, 1, fresh, retry(5)},
      {"networkLate", lost, 30, fresh, retry(1800)},
      {"networkPastWindow", lost, 2, late, of(Action::failForGood)},
      {"outcomeUnknown", unknown, 1, late, of(Action::settleUncertain)},
      {"serverClosed", closed, 2, fresh, retry(15)},
      {"serverClosedPastWindow", closed, 2, late, of(Action::failForGood)},
      {"commandRejected", rejected, 1, fresh, of(Action::failForGood)},
      {"tls", tls, 1, fresh, of(Action::failForGood)},
      {"storage", storage, 1, fresh, of(Action::failForGood)},
      {"capability", capability, 1, fresh, of(Action::failForGood)},
      {"signIn", signIn, 1, fresh, of(Action::waitForSignIn)},
      {"authFirst", temporaryAuth, 1, SendFailureFacts{false, 1}, retry(5, false)},
      {"authSecond", temporaryAuth, 2, SendFailureFacts{false, 2}, retry(15, false)},
      {"authThird", temporaryAuth, 3, SendFailureFacts{false, 3}, of(Action::waitForSignIn)},
      {"authPastWindow", temporaryAuth, 1, SendFailureFacts{true, 1}, retry(5, false)},
      {"rateLimit", MailError::rateLimited(7200), 1, fresh, of(Action::pause, 3600)},
      {"rateLimitPastWindow", MailError::rateLimited(), 1, late, of(Action::failForGood)},
      {"offline", MailError::offline(), 1, late, of(Action::wait, 30)},
      {"cancelled", MailError::cancelled(), 1, late, of(Action::putBack)},
  };
  for (const SendRow& row : rows)
    EXPECT_EQ(OutboxFailurePolicy::decideSend(row.error, row.attempt, tuning(), row.facts),
              row.decision)
        << row.name;
}

// This predicate picks the errors that feed the auth failure count in SendFailureFacts. A refused
// sign-in stays out because it asks for the user at once and needs no count.
TEST(OutboxFailurePolicy, OnlyAnAuthFailureWithoutSignInCountsForSends) {
  EXPECT_TRUE(OutboxFailurePolicy::isSendAuthFailure(temporaryAuth));
  EXPECT_FALSE(OutboxFailurePolicy::isSendAuthFailure(signIn));
  EXPECT_FALSE(OutboxFailurePolicy::isSendAuthFailure(lost));
}

// A closed connection counts as missing although it is a protocol error, and an unknown outcome
// does not although it is a network error: the class of the error is not enough to tell.
TEST(OutboxFailurePolicy, OnlyAMissingConnectionIsWaitedOutUntilTheServerIsBack) {
  const std::vector<std::pair<MailError, bool>> rows = {
      {lost, true},          {MailError::offline(), true}, {closed, true},
      {unknown, false},      {gone, false},                {rejected, false},
      {tls, false},          {storage, false},             {capability, false},
      {temporaryAuth, false}, {signIn, false},             {MailError::rateLimited(60), false},
      {MailError::cancelled(), false},
  };
  for (const auto& [error, waits] : rows)
    EXPECT_EQ(OutboxFailurePolicy::waitsForConnection(error), waits) << error.errorDescription();
}

// The last argument of decide, true here, says that an earlier attempt may have taken effect.
// Failing such an item would undo locally something the server may have done, so each decision
// that would be failForGood or messageGone becomes settleUncertain.
TEST(OutboxFailurePolicy, AnItemThatMayHaveBeenCarriedOutIsSettledByALookNeverFailed) {
  // What would fail it for good or vanish it is looked into instead; what waits keeps waiting.
  const MailError refused = MailError::network(NetworkFailureKind::connectionRefused, "refused");
  // Compare with the first table: a network error at attempt 8 gave failForGood and gives
  // settleUncertain here. The draft copy's rate limit at attempt 8 changes likewise, since for it
  // that is an ordinary failure at the limit, while the mailbox column still pauses.
  const std::vector<Row> rows = {
      {"refusedFirst", refused, 2, retry(15), retry(15)},
      {"refusedAtTheLast", refused, 8, of(Action::settleUncertain), of(Action::settleUncertain)},
      {"refusedPastTheLast", refused, 9, of(Action::settleUncertain),
       of(Action::settleUncertain)},
      {"rejected", rejected, 2, of(Action::settleUncertain), of(Action::settleUncertain)},
      {"messageGone", gone, 2, of(Action::settleUncertain), of(Action::settleUncertain)},
      {"tls", tls, 3, of(Action::settleUncertain), of(Action::settleUncertain)},
      {"signIn", signIn, 8, of(Action::waitForSignIn), of(Action::waitForSignIn)},
      {"rateLimit", MailError::rateLimited(120), 8, of(Action::pause, 120),
       of(Action::settleUncertain)},
      {"offline", MailError::offline(), 8, of(Action::wait, 30), of(Action::wait, 30)},
      {"cancelled", MailError::cancelled(), 8, of(Action::putBack), of(Action::putBack)},
  };
  const EngineTuning t = tuning();
  for (const Row& row : rows) {
    // The empty braces are the default rules, written out only to reach the last argument.
    EXPECT_EQ(OutboxFailurePolicy::decide(row.error, row.attempt, t, {}, true), row.mailbox)
        << row.name;
    EXPECT_EQ(OutboxFailurePolicy::decide(row.error, row.attempt, t,
                                          OutboxFailureRules{false, false}, true),
              row.draftCopy)
        << row.name;
  }
}

// A later, harmless-looking error must not overwrite the knowledge that the item may have been
// carried out, so the new error is wrapped in one that still reads as an unknown outcome.
TEST(OutboxFailurePolicy, AnItemThatMayHaveBeenCarriedOutKeepsSayingSo) {
  const MailError refused = MailError::network(NetworkFailureKind::connectionRefused, "refused");
  for (const MailError& error : {refused, rejected, signIn, MailError::offline(), tls}) {
    const MailError stored = OutboxFailurePolicy::outcomeStillUnknown(error);
    EXPECT_TRUE(isOutcomeUnknown(stored)) << error.errorDescription();
    // The text of the latest error survives inside the wrapper, so the user can still see what
    // went wrong last.
    EXPECT_NE(stored.errorDescription().find(error.errorDescription()), std::string::npos);
    EXPECT_FALSE(OutboxFailurePolicy::waitsForConnection(stored));
    // A move's next attempt is its look: it is worth having when the server is back.
    EXPECT_TRUE(OutboxFailurePolicy::moveWaitsForConnection(stored));
  }
  // For a plain error the move variant agrees with waitsForConnection on these three; it is the
  // wrapping that turns rejected and tls from false to true in the loop above.
  EXPECT_TRUE(OutboxFailurePolicy::moveWaitsForConnection(lost));
  EXPECT_FALSE(OutboxFailurePolicy::moveWaitsForConnection(rejected));
  EXPECT_FALSE(OutboxFailurePolicy::moveWaitsForConnection(tls));
  // An error that already says the outcome is unknown comes back unchanged, so repeated calls do
  // not nest the text.
  EXPECT_EQ(OutboxFailurePolicy::outcomeStillUnknown(unknown), unknown);
  // Running out of attempts does not settle the question either: the error stored then still
  // counts as an unknown outcome.
  EXPECT_TRUE(isOutcomeUnknown(OutboxFailurePolicy::unsettledAtLastAttempt(refused)));
}

} // namespace zarodido::outbox_failure_policy_test
