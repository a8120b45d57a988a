#pragma once

// What becomes of an outbox item whose attempt failed, decided from the error, the number of the
// attempt and the engine's tuning alone. Pure (no store, no clock, no engine), so the tables are
// tested on their own; the outbox runner and the send code carry each decision out (the store
// writes, the account's pause or sign-in state, the undo of the local change, the events).

#include "Contracts/MailError.h"
#include "Engine/EngineTuning.h"

#include <cstdint>

namespace zarodido {

/// What the failure handling does with the item that failed.
struct OutboxFailureDecision {
  enum class Action {
    /// Due again after `wait` seconds, as `countsAttempt` says.
    retry,
    /// Due again at once without counting the attempt; the account waits for a new sign-in.
    waitForSignIn,
    /// Due again after `wait` without counting the attempt; the account's server work (for a
    /// send: its sends) pauses as long.
    pause,
    /// Due again after `wait` without counting the attempt (the device is offline).
    wait,
    /// Back in the queue at once, the attempt not counted and the last error kept (cancelled).
    putBack,
    /// The server no longer has the message: the item goes, and so do local leftovers of it.
    messageGone,
    /// Failed for good, the attempt counted: the item waits for the user's retry or discard, and
    /// the local side of the change is taken back.
    failForGood,
    /// A send that may have reached the server: settled by a look in the Sent folder, never
    /// submitted again by the engine.
    settleUncertain,
  };

  Action action = Action::failForGood;
  /// Seconds until the item is due again (retry, pause, wait); 0 otherwise.
  double wait = 0;
  /// Whether the attempt counts towards the item's attempts (retry only; the other actions fix it).
  bool countsAttempt = true;

  static OutboxFailureDecision retry(double wait, bool countsAttempt = true) {
    return {Action::retry, wait, countsAttempt};
  }
  static OutboxFailureDecision of(Action action, double wait = 0) {
    return {action, wait, action == Action::failForGood};
  }

  friend bool operator==(const OutboxFailureDecision&, const OutboxFailureDecision&) = default;
};

/// Where the tables of the mailbox operations and of draft copies differ.
struct OutboxFailureRules {
  /// A rate limit pauses the account's server work (true), or is backed off like a network
  /// failure (false: draft copies).
  bool rateLimitPauses = true;
  /// A server that says the message is gone vanishes the operation (true), or fails it for good
  /// (false: a draft copy has no server message to lose).
  bool messageGoneVanishes = true;
};

/// What the send failure handling knows beside the error.
struct SendFailureFacts {
  /// The send has waited in the outbox longer than tuning.sendRetryWindow.
  bool pastWindow = false;
  /// Authentication failures that asked for no new sign-in since the last accepted send or
  /// sign-in, this one included (0 when the error is not one).
  int64_t authFailures = 0;
};

namespace OutboxFailurePolicy {

/// Authentication failures without a request for a new sign-in after which a send waits for the
/// user to sign in again.
inline constexpr int64_t sendAuthFailureLimit = 3;

/// The decision for a mailbox operation or draft copy whose attempt number `attempt` (1-based,
/// this attempt included) failed with `error`:
///   network, auth without sign-in, protocolViolation serverClosed (and with !rateLimitPauses a
///     rate limit): retry after delay(outboxRetryDelays, attempt), counted; failForGood from
///     maxOperationAttempts on;
///   auth asking for sign-in: waitForSignIn;
///   rateLimited: pause for min(retryAfter or rateLimitDefault, rateLimitCap);
///   offline: wait offlineRetry;  cancelled: putBack;
///   protocolViolation messageGone: messageGone (failForGood without messageGoneVanishes);
///   tls, storage, unsupportedCapability and every other protocolViolation: failForGood.
/// With outcomeUnknown (a command of the item went out and neither its answer nor a look at
/// where its message is was had since) what would fail the item for good or vanish it
/// (failForGood, messageGone) settles it by a look instead (settleUncertain): failed, its local
/// change would be taken back while the server may hold what it asked.
/// Never fails.
OutboxFailureDecision decide(const MailError& error, int64_t attempt, const EngineTuning& tuning,
                             OutboxFailureRules rules = {}, bool outcomeUnknown = false);

/// The decision for a send whose submission attempt number `attempt` failed with `error`:
///   network: settleUncertain when the outcome is unknown; past the window failForGood; else
///     retry after delay(outboxRetryDelays, attempt), counted;
///   protocolViolation serverClosed: as a network failure with a known outcome; any other kind,
///     tls, storage, unsupportedCapability: failForGood;
///   auth: waitForSignIn when it asks for sign-in or facts.authFailures reached
///     sendAuthFailureLimit; else retry after the same delay, not counted;
///   rateLimited: past the window failForGood; else pause (the account's sends only);
///   offline: wait offlineRetry;  cancelled: putBack.
/// Never fails.
OutboxFailureDecision decideSend(const MailError& error, int64_t attempt,
                                 const EngineTuning& tuning, const SendFailureFacts& facts);

/// Whether error counts as one of the send's authentication failures (auth asking no sign-in).
bool isSendAuthFailure(const MailError& error);

/// Whether the look after a move's lost answer failed with error because what it must read is
/// more than the engine reads (a message above the largest body fetched, whose text cannot be
/// compared with its copy's): no later look can do better. Otherwise a look that fails is worth
/// trying again for as long as the move is queued.
bool lookCanNeverSettle(const MailError& error);

/// The failure for good of a move whose look can never settle it (lookCanNeverSettle): the row
/// goes back to the source, and a copy may be in the folder the message was moved to.
MailError uncomparableMove();

/// The error an item whose outcome is not known is stored with after an attempt that failed
/// with error and settled nothing: the outcome still unknown (outcomeUnknown), so that what the
/// store and the failure handling decide from it keeps treating the item as one that may have
/// been carried out; error itself when it says so already.
MailError outcomeStillUnknown(const MailError& error);

/// What the user is told when an item whose outcome is not known reaches its last attempt and
/// the look at where its message is cannot be had (error says why): it stays in the outbox and
/// is looked for again, nothing taken back.
MailError unsettledAtLastAttempt(const MailError& error);

/// Whether an item whose last attempt failed with error waits only for the server to be reached
/// again: a network failure whose outcome is known, the device offline, or a server that closed
/// the connection. Such an item is worth trying at once when the server is seen again.
bool waitsForConnection(const MailError& error);

/// The same for a move or delete, which also waits for the server when its outcome is not known:
/// its next attempt is the look at where its message is, worth having as soon as the server is
/// seen again.
bool moveWaitsForConnection(const MailError& error);

} // namespace OutboxFailurePolicy

} // namespace zarodido
